// The rebuild of a directory from the local headers, for an archive without
// a usable central directory (a damaged or truncated file).
#include <algorithm>
#include <vector>

#include "archive/ZAByteCursor.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "archive/ZASignatureScanner.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"

namespace qv {

namespace {

constexpr int64_t ScanWindow = 65535;
// Local extra fields longer than this are taken for noise, not a header.
constexpr uint16_t MaxLocalExtraLength = 260;

// The next local header at or after from that has its 30 fixed bytes
// before the end of the stream, or -1.
int64_t FindNextLocalHeader(TZASignatureScanner& headers, TStream& s, int64_t from) {
    const int64_t headerPos = headers.Find(from);
    if (headerPos < 0 ||
        s.Size() - headerPos < static_cast<int64_t>(TZALocalFileHeader::StoredSize))
        return -1;
    return headerPos;
}

// The first data descriptor after a local header (wherever it lies, also
// inside compressed data). The last search's answer is kept: headers that
// announce a descriptor that never comes would each search to the end of
// the stream, and the scan would grow with the square of their number.
class TDescriptorFinder {
  public:
    explicit TDescriptorFinder(TStream& s)
        : FStream(s), FScanner(s, ZADataDescriptorSignature, ScanWindow) {}

    // The position of the first descriptor signature at or after from, or -1.
    int64_t Find(int64_t from) {
        // The answer from an earlier start still holds when nothing lay
        // between that start and its answer: none at all, or one not before
        // this start.
        if (FFrom >= 0 && from >= FFrom && (FFound < 0 || FFound >= from))
            return FFound;
        FFrom = from;
        FFound = FScanner.Find(from);
        return FFound;
    }

    // Reads the descriptor at descriptorPos: 16 bytes, or 24 with 8-byte
    // sizes when the entry's local header carries a Zip64 block. False when
    // the stream ends before them.
    bool Read(int64_t descriptorPos, bool zip64, uint32_t& crc, int64_t& comp, int64_t& uncomp) {
        const int64_t n = zip64 ? 24 : static_cast<int64_t>(TZADataDescriptor::StoredSize);
        if (descriptorPos < 0 || FStream.Size() - descriptorPos < n)
            return false;
        uint8_t buf[24];
        const int64_t pos = FStream.Position();
        FStream.SetPosition(descriptorPos);
        FStream.ReadBuffer(buf, n);
        FStream.SetPosition(pos);
        TZAByteCursor c(buf, static_cast<size_t>(n));
        c.U32(); // signature
        crc = c.U32();
        comp = zip64 ? static_cast<int64_t>(c.U64()) : c.U32();
        uncomp = zip64 ? static_cast<int64_t>(c.U64()) : c.U32();
        return true;
    }

  private:
    TStream& FStream;
    TZASignatureScanner FScanner;
    int64_t FFrom = -1;
    int64_t FFound = -1;
};

// Sets a size of the item: the 32-bit field, or the sentinel there and the
// value in the Zip64 field when it does not fit.
void SetSize(uint32_t& field, int64_t& zip64Field, int64_t value) {
    if (value >= 0 && value < static_cast<int64_t>(ZAZip64Sentinel32)) {
        field = static_cast<uint32_t>(value);
    } else {
        field = ZAZip64Sentinel32;
        zip64Field = value;
    }
}

// Adds the item one local header describes (its name at the stream's
// position, its extra field at extraAt) to dir: the central header a writer
// would have made from it, with the sizes and CRC-32 of a data descriptor
// when the header defers them to one.
void AddItemFromLocalHeader(TZADirArray& dir, TStream& s, int64_t headerPos,
                            const TZALocalFileHeader& lh, int64_t extraAt,
                            const TZAEntryDecodeContext& ctx, TDescriptorFinder& descriptors) {
    const int32_t index = dir.Count();
    dir.SetCount(index + 1);
    TDirItem* item = dir.GetItemPtr(index);
    TZAZipCentralDir& cd = item->CentralDir;
    cd.signature = lh.signature;
    cd.versionMadeBy = lh.extractVersion;
    cd.extractVersion = lh.extractVersion;
    cd.genPurposeFlag = lh.genPurposeFlag;
    cd.compMethod = lh.compMethod;
    cd.lastModTime = lh.lastModTime;
    cd.lastModDate = lh.lastModDate;
    cd.crc32 = lh.crc32;
    cd.compSize = lh.compSize;
    cd.unCompSize = lh.unCompSize;
    cd.nameLength = lh.nameLength;
    cd.extraLength = lh.extraLength;
    cd.commentLength = 0;
    cd.diskNumberStart = 0;
    cd.internalAttr = 0;
    cd.relOffsetLH = static_cast<uint32_t>(headerPos);
    cd.externalAttr = faArchive;
    item->CompressionMethod = lh.compMethod;
    if ((lh.genPurposeFlag & ZAFlagEncrypted) != 0 && lh.extractVersion < ZAOwnEncryptionVersion)
        item->ZAEncryptionAlgorithm = caPkzipClassic;

    // A local header has no host field to say that a writer on Unix stored
    // its file system's UTF-8 names without the flag (Info-ZIP on Linux
    // does): well-formed UTF-8 with a byte of 0x80 or more is read as
    // UTF-8, which a name in a single-byte code page almost never is. Other
    // names take the OEM step where the rule asks for it, then ANSI.
    UString name;
    if (lh.nameLength > 0) {
        std::string raw(lh.nameLength, '\0');
        s.ReadBuffer(raw.data(), lh.nameLength);
        raw.resize(std::min(raw.size(), raw.find('\0')));
        if (ZAHasHighByte(raw) && ZAIsWellFormedUtf8(raw))
            name = FromUtf8(raw);
        else if (ZATakesOemStep(lh.genPurposeFlag, ctx))
            name = ZADecodeOemName(raw);
        else
            name = AnsiToUnicode(raw);
    }
    dir.SetItemName(index, name);

    s.SetPosition(extraAt);
    ZADecodeExtraFields(dir, index, s, lh.extraLength);

    item = dir.GetItemPtr(index);
    // A local header has no attributes. A zero-length entry is a folder only
    // when its name says so: an empty file is as common as a folder, and
    // taken for a folder it would be counted as written and never made.
    if (lh.unCompSize == 0 && (lh.genPurposeFlag & ZAFlagDataDescriptor) == 0 &&
        !item->Name.empty() && item->Name.back() == u'/')
        item->CentralDir.externalAttr = faDirectory;
    // Offsets past 4 GiB go to the 64-bit field, as a writer would put them.
    if (headerPos >= static_cast<int64_t>(ZAZip64Sentinel32)) {
        item->CentralDir.relOffsetLH = ZAZip64Sentinel32;
        item->Zip64ExtInfo.relOffsetLH = headerPos;
    }
    if ((lh.genPurposeFlag & ZAFlagDataDescriptor) != 0) {
        uint32_t crc = 0;
        int64_t comp = 0, uncomp = 0;
        if (descriptors.Read(descriptors.Find(headerPos), item->bHugeFile, crc, comp, uncomp)) {
            item->CentralDir.crc32 = crc;
            SetSize(item->CentralDir.compSize, item->Zip64ExtInfo.compSize, comp);
            SetSize(item->CentralDir.unCompSize, item->Zip64ExtInfo.uncompSize, uncomp);
        }
    }
}

} // namespace

void TZADirManager::RebuildDirectory(const TEndBytes& endBytes) {
    CDir.Clear();
    if (FArc != nullptr && FArc->SpanningMode() != smNone)
        throw EZAException(ZA_ER_REBUILD_SPANNED, nullptr);
    ScanLocalHeaders(endBytes);
    CentralDirOffset = FCompressedStream->Size();
    StubSize = 0;
    Rebuilt = true;
}

void TZADirManager::ScanLocalHeaders(const TEndBytes& endBytes) {
    TStream& s = *FCompressedStream;
    const int64_t size = s.Size();
    TZASignatureScanner headers(s, ZALocalFileHeaderSignature, ScanWindow);
    TDescriptorFinder descriptors(s);
    int64_t headerPos = FindNextLocalHeader(headers, s, 0);
    if (headerPos < 0)
        throw EZAException(ZA_ER_REBUILD_NO_HEADER, nullptr);

    // The OEM step looks at what the end-record search left behind.
    TZAEntryDecodeContext ctx = DecodeContext();
    ctx.endSignature = ZALoadLE32(endBytes.data());

    std::vector<uint8_t> extra;
    for (; headerPos >= 0; headerPos = FindNextLocalHeader(headers, s, headerPos + 4)) {
        s.SetPosition(headerPos);
        const auto lh = ZAReadRecord<TZALocalFileHeader>(s);
        if (lh.extraLength > MaxLocalExtraLength)
            continue;
        // A header cut short by the end of the stream (a truncated file) has
        // no data behind it: the entries before it are what is left.
        const int64_t nameAt = headerPos + static_cast<int64_t>(TZALocalFileHeader::StoredSize);
        const int64_t extraAt = nameAt + lh.nameLength;
        if (size - nameAt < static_cast<int64_t>(lh.nameLength) + lh.extraLength)
            continue;
        extra.resize(lh.extraLength);
        s.SetPosition(extraAt);
        s.ReadBuffer(extra.data(), lh.extraLength);
        // A size of 0xFFFFFFFF is in the header's Zip64 block (a Zip64
        // writer puts it there), not a size beyond the stream.
        int64_t packed = 0, unpacked = 0;
        if (!ZALocalHeaderSizes(lh, extra.data(), extra.size(), packed, unpacked) || packed >= size)
            continue;
        // Masked headers describe nothing: their names, sizes and CRC-32
        // are in the encrypted central directory. Rebuilt from them, the
        // entries would be empty folders that pass every test.
        constexpr uint16_t masked = ZAFlagMaskedHeaders | ZAFlagEncrypted;
        if ((lh.genPurposeFlag & masked) == masked)
            throw EZAException(ZA_ER_ENCRYPTED_DIRECTORY, nullptr);
        s.SetPosition(nameAt);

        AddItemFromLocalHeader(CDir, s, headerPos, lh, extraAt, ctx, descriptors);
    }
    // Signatures were found, but none of them was a header: nothing was
    // rebuilt, and an empty archive must not pass for the one that was
    // meant.
    if (CDir.Count() == 0)
        throw EZAException(ZA_ER_REBUILD_NO_HEADER, nullptr);
}

} // namespace qv
