#pragma once
// Small helpers the tests share: what a call raised, and a file's bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZAErrors.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace testsupport {

// The message of the exception f raises, or "(no exception)".
template <typename F> qv::UString MessageOf(F&& f) {
    try {
        f();
    } catch (const qv::Exception& e) {
        return e.Message();
    }
    return u"(no exception)";
}

// The native error number of the component's exception f raises, or -1
// when it raises none.
template <typename F> int32_t NativeOf(F&& f) {
    try {
        f();
    } catch (const qv::EZAException& e) {
        return e.NativeError;
    }
    return -1;
}

// How many failure events the batch that Run starts on Arc raises, each
// left to the component's default answer; the handler is gone afterwards.
template <typename A, typename F> int FailuresOf(A& arc, F&& run) {
    int failures = 0;
    arc.OnProcessFileFailure = [&failures](auto*, const auto&, auto, int32_t, int32_t, const auto&,
                                           auto&) { ++failures; };
    run();
    arc.OnProcessFileFailure = nullptr;
    return failures;
}

// The whole file, or nothing when it cannot be opened.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
// The same bytes as a string, to compare with text.
std::string ReadFileText(const std::filesystem::path& path);

} // namespace testsupport
