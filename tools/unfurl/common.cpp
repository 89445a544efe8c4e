// What the subcommands of unfurl share: opening, failures and formatting.
#include <cstdio>

#include "archive/ZARecords.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tools/unfurl/commands.h"

namespace qv::unfurl {

// Sets the name before opening, then opens for reading without denying others any access. Any
// Exception from either step is written through ReportFailure and turns into false, so callers
// only test the result.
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

// Writes nothing and returns false when the directory was read as it stands. Otherwise it warns
// with the count of entries found by scanning: n == 1 gives "1 entry", n == 3 gives "3 entries".
bool ReportRebuilt(const TZipArchiver& arc, const UString& path, std::ostream& err) {
    if (!arc.DirectoryRebuilt())
        return false;
    const int32_t n = arc.RebuiltEntryCount();
    err << "unfurl: " << Printable(path)
        << ": the central directory is missing or damaged (truncated archive?); rebuilt from "
           "the local headers, "
        << n << (n == 1 ? " entry" : " entries") << " found by scanning\n";
    return true;
}

// The message goes through Printable, so control characters in it reach the terminal only as
// escapes. Returning code lets a caller write "return ReportFailure(err, e, code)".
int ReportFailure(std::ostream& err, const std::exception& e, int code) {
    err << "unfurl: " << Printable(MessageOf(e)) << "\n";
    return code;
}

// Returns -1 when the command should run, and otherwise the exit code to end with. ParseArgs has
// already written the error and usage to err in the Usage case.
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

// Copies runs of ordinary characters as UTF-8 and writes each C0 control, DEL or C1 control as a
// "\xNN" escape. For example, u"a\tb" becomes "a\x09b". The variable from marks the start of the
// run not yet copied.
std::string Printable(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F))
            continue;
        out += ToUtf8(text.substr(from, i - from));
        char hex[8];
        // Only characters up to 0x9F get here, so two hex digits suffice and the 8-byte buffer
        // always holds "\x", the digits and the terminator.
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
        out += hex;
        from = i + 1;
    }
    out += ToUtf8(text.substr(from));
    return out;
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
        // An unnamed method keeps its number, so 99 gives "M99".
        return "M" + std::to_string(method);
    }
}

std::string UnsupportedText(const TDirItem& item) {
    const uint16_t flags = item.CentralDir.genPurposeFlag;
    // Strong encryption is reported before the method, so such an entry names no method even when
    // its method is Stored.
    if ((flags & ZAFlagEncrypted) != 0 && (flags & ZAFlagStrongEncryption) != 0)
        return " (strong encryption is not supported)";
    const uint16_t m = item.CompressionMethod;
    if (m == ZAMethodStored || m == ZAMethodDeflate)
        return std::string();
    const std::string name = MethodName(m);
    const std::string number = std::to_string(m);
    // The name equals "M" plus the number only when MethodName fell to its default. Method 99 then
    // gives " (method 99 is not supported)", while a named method gives " (method NAME (N) is not
    // supported)".
    return " (method " + (name == "M" + number ? number : name + " (" + number + ")") +
           " is not supported)";
}

} // namespace qv::unfurl
