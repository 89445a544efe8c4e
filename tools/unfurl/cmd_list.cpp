// unfurl l ARCHIVE: lists the loaded directory.
#include <cinttypes>
#include <cstdio>

#include "archive/ZADirManager.h"
#include "tools/unfurl/commands.h"

namespace qv::unfurl {

namespace {

std::string Line(const char* fmt, auto... values) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, values...);
    return buf;
}

} // namespace

int RunList(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) {
        err << "usage: unfurl l ARCHIVE\n";
        return 2;
    }
    try {
        const auto arc = OpenForReading(args[0]);
        const TZADirArray& dir = arc->DirManager()->CDir;
        out << "    Length  Compressed  Method     CRC-32    Date       Time      Name\n"
            << "----------  ----------  ---------  --------  ---------- --------  ----\n";
        int64_t length = 0;
        int64_t compressed = 0;
        for (int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& item = *dir.GetItemPtr(i);
            // Encrypted entries carry a "*" after their method.
            const std::string method =
                MethodName(item.CompressionMethod) +
                ((item.CentralDir.genPurposeFlag & ZAFlagEncrypted) != 0 ? "*" : "");
            out << Line("%10" PRId64 "  %10" PRId64 "  %-9s  %08" PRIx32 "  %s  ",
                        item.UncompressedSize(), item.CompressedSize(), method.c_str(),
                        item.CentralDir.crc32,
                        DosDateTimeText(item.CentralDir.lastModDate, item.CentralDir.lastModTime)
                            .c_str())
                << Utf8(item.Name) << "\n";
            length += item.UncompressedSize();
            compressed += item.CompressedSize();
        }
        out << "----------  ----------" << std::string(44, ' ') << "----\n"
            << Line("%10" PRId64 "  %10" PRId64 "%44s", length, compressed, "") << dir.Count()
            << (dir.Count() == 1 ? " entry\n" : " entries\n");
        return 0;
    } catch (const std::exception& e) {
        return ReportFailure(err, e);
    }
}

} // namespace qv::unfurl
