/*
 * Reads a whole file as raw bytes through a binary stream; ReadFileText copies those same bytes
 * into a string.
 */
#include "tests/support/test_util.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::string ReadFileText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace testsupport
