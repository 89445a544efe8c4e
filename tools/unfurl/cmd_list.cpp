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
        // Lines are gathered and written in large pieces: a directory of
        // 200 000 entries is printed in a few dozen writes.
        std::string text;
        char line[128];
        for (int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& item = *dir.GetItemPtr(i);
            const TZAZipCentralDir& cd = item.CentralDir;
            // Encrypted entries carry a "*" after their method.
            const std::string method = MethodName(item.CompressionMethod) +
                                       ((cd.genPurposeFlag & ZAFlagEncrypted) != 0 ? "*" : "");
            const uint16_t d = cd.lastModDate;
            const uint16_t t = cd.lastModTime;
            std::snprintf(line, sizeof line,
                          "%10" PRId64 "  %10" PRId64 "  %-9s  %08" PRIx32
                          "  %04u-%02u-%02u %02u:%02u:%02u  ",
                          item.UncompressedSize(), item.CompressedSize(), method.c_str(), cd.crc32,
                          1980u + (d >> 9), (d >> 5) & 0x0Fu, d & 0x1Fu, t >> 11u, (t >> 5) & 0x3Fu,
                          (t & 0x1Fu) * 2);
            text += line;
            text += Utf8(item.Name);
            text += '\n';
            if (text.size() > (1u << 16)) {
                out << text;
                text.clear();
            }
            length += item.UncompressedSize();
            compressed += item.CompressedSize();
        }
        out << text;
        out << "----------  ----------" << std::string(44, ' ') << "----\n"
            << Line("%10" PRId64 "  %10" PRId64 "%44s", length, compressed, "") << dir.Count()
            << (dir.Count() == 1 ? " entry\n" : " entries\n");
        return 0;
    } catch (const std::exception& e) {
        return ReportFailure(err, e);
    }
}

} // namespace qv::unfurl
