// What the subcommands of unfurl share: opening, failures and formatting.
#include "archive/ZARecords.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tools/unfurl/commands.h"

namespace qv::unfurl {

bool OpenForReading(TZipArchiver& arc, const UString& path, std::ostream& err) {
    try {
        arc.SetFileName(path);
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        return true;
    } catch (const Exception& e) {
        ReportFailure(err, e);
        return false;
    }
}

bool ReportRebuilt(const TZipArchiver& arc, const UString& path, std::ostream& err) {
    if (!arc.DirectoryRebuilt())
        return false;
    const int32_t n = arc.RebuiltEntryCount();
    err << "unfurl: " << Utf8(path)
        << ": the central directory is missing or damaged (truncated archive?); rebuilt from "
           "the local headers, "
        << n << (n == 1 ? " entry" : " entries") << " found by scanning\n";
    return true;
}

int ReportFailure(std::ostream& err, const std::exception& e, int code) {
    err << "unfurl: " << ToUtf8(MessageOf(e)) << "\n";
    return code;
}

int ParseCommand(const CommandSpec& spec, const Args& args, ParsedArgs& parsed, std::ostream& out,
                 std::ostream& err) {
    switch (ParseArgs(spec, args, parsed, err)) {
    case ParseResult::Help:
        PrintUsage(spec, out);
        return ExitOk;
    case ParseResult::Usage:
        return ExitUsage;
    case ParseResult::Run:
        break;
    }
    return -1;
}

std::string Utf8(const UString& s) {
    return ToUtf8(s);
}

std::string MethodName(uint16_t method) {
    switch (method) {
    case ZAMethodStored:
        return "Stored";
    case ZAMethodDeflate:
        return "Deflate";
    case ZAMethodDeflate64:
        return "Deflate64";
    case ZAMethodBZip2:
        return "BZip2";
    case ZAMethodLzma:
        return "LZMA";
    case ZAMethodZstd:
        return "Zstd";
    case ZAMethodXz:
        return "XZ";
    case ZAMethodPPMd:
        return "PPMd";
    default:
        return "M" + std::to_string(method);
    }
}

} // namespace qv::unfurl
