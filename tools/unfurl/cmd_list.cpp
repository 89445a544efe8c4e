// unfurl l ARCHIVE: lists the loaded directory.
#include <cinttypes>
#include <cstdio>

#include "archive/ZADirManager.h"
#include "tools/unfurl/commands.h"

namespace qv::unfurl {

const CommandSpec ListCommand = {
    "l", "ARCHIVE", "list the entries with sizes and a total", {}, 1, 1,
};

namespace {

std::string Line(const char* fmt, auto... values) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, values...);
    return buf;
}

// A sum of 64-bit sizes that cannot overflow: at most 2^31 entries of less
// than 2^64 bytes each stay below 2^95, and four 32-bit limbs hold that.
class SizeTotal {
  public:
    void Add(uint64_t v) {
        uint64_t carry = v;
        for (uint32_t& limb : limbs_) {
            const uint64_t sum = limb + (carry & 0xFFFFFFFFu);
            limb = static_cast<uint32_t>(sum);
            carry = (carry >> 32) + (sum >> 32);
        }
    }
    std::string Text() const {
        uint32_t n[4] = {limbs_[0], limbs_[1], limbs_[2], limbs_[3]};
        std::string digits;
        do {
            // One long division by 10, from the highest limb down.
            uint64_t rest = 0;
            for (int i = 3; i >= 0; --i) {
                const uint64_t cur = (rest << 32) | n[i];
                n[i] = static_cast<uint32_t>(cur / 10);
                rest = cur % 10;
            }
            digits.insert(digits.begin(), static_cast<char>('0' + rest));
        } while ((n[0] | n[1] | n[2] | n[3]) != 0);
        return digits;
    }

  private:
    uint32_t limbs_[4] = {};
};

// The sizes as the directory stores them: unsigned 64-bit values.
uint64_t Stored(int64_t v) {
    return static_cast<uint64_t>(v);
}

} // namespace

int RunList(const Args& args, std::ostream& out, std::ostream& err) {
    ParsedArgs parsed;
    if (const int code = ParseCommand(ListCommand, args, parsed, out, err); code >= 0)
        return code;
    TZipArchiver arc(nullptr);
    if (!OpenForReading(arc, parsed.operands[0], err))
        return ExitCannotOpen;
    const bool rebuilt = ReportRebuilt(arc, parsed.operands[0], err);
    try {
        const TZADirArray& dir = arc.DirManager()->CDir;
        out << "    Length  Compressed  Method     CRC-32    Date       Time      Name\n"
            << "----------  ----------  ---------  --------  ---------- --------  ----\n";
        SizeTotal length;
        SizeTotal compressed;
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
                          "%10" PRIu64 "  %10" PRIu64 "  %-9s  %08" PRIx32
                          "  %04u-%02u-%02u %02u:%02u:%02u  ",
                          Stored(item.UncompressedSize()), Stored(item.CompressedSize()),
                          method.c_str(), cd.crc32, 1980u + (d >> 9), (d >> 5) & 0x0Fu, d & 0x1Fu,
                          t >> 11u, (t >> 5) & 0x3Fu, (t & 0x1Fu) * 2);
            text += line;
            text += Printable(item.Name);
            text += '\n';
            if (text.size() > (1u << 16)) {
                out << text;
                text.clear();
            }
            length.Add(Stored(item.UncompressedSize()));
            compressed.Add(Stored(item.CompressedSize()));
        }
        out << text;
        out << "----------  ----------" << std::string(44, ' ') << "----\n"
            << Line("%10s  %10s%44s", length.Text().c_str(), compressed.Text().c_str(), "")
            << dir.Count() << (dir.Count() == 1 ? " entry\n" : " entries\n");
        return rebuilt ? ExitIncomplete : ExitOk;
    } catch (const std::exception& e) {
        return ReportFailure(err, e);
    }
}

} // namespace qv::unfurl
