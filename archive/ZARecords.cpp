// The fixed records, the directory item and entry decoding.
#include "archive/ZARecords.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <utility>

#include "archive/ZAByteCursor.h"
#include "archive/ZADecompress.h"
#include "archive/ZADirArray.h"
#include "archive/ZAPaths.h"
#include "platform/codepage.h"

namespace qv {

namespace {

// Writes little-endian numbers into a record's stored form.
class TLEWriter {
  public:
    explicit TLEWriter(uint8_t* p) : FP(p) {}
    void U16(uint16_t v) {
        *FP++ = static_cast<uint8_t>(v);
        *FP++ = static_cast<uint8_t>(v >> 8);
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }

  private:
    uint8_t* FP;
};

TZAByteCursor RecordCursor(const uint8_t* p, size_t size, size_t need) {
    if (size < need)
        throw EReadError();
    return TZAByteCursor(p, need);
}

// Walks the blocks of an extra field: f(headerID, block) for each, the block
// cut to what the field still holds (one that runs past the end keeps what
// remains), until f returns false. Up to 3 trailing bytes are no block.
template <typename F> void WalkExtraField(TZAByteCursor field, F&& f) {
    while (field.Has(4)) {
        const uint16_t id = field.U16();
        const uint16_t announced = field.U16();
        if (!f(id, field.Sub(std::min<size_t>(announced, field.Remaining()))))
            return;
    }
}

// Takes the values of a Zip64 block in their stored order, one for each
// field whose 32-bit form holds the sentinel. Stops at the first value the
// block does not hold whole and says false: the values after it would start
// inside it, so only those before it are taken.
bool TakeZip64Values(TZAByteCursor& block,
                     std::initializer_list<std::pair<bool, int64_t*>> sentinelFields) {
    for (const auto& [wanted, field] : sentinelFields) {
        uint64_t v = 0;
        if (!wanted)
            continue;
        if (!block.TryU64(v))
            return false;
        *field = static_cast<int64_t>(v);
    }
    return true;
}

} // namespace

TZAZipCentralDir TZAZipCentralDir::FromBytes(const uint8_t* p, size_t size) {
    TZAByteCursor c = RecordCursor(p, size, StoredSize);
    TZAZipCentralDir r;
    r.signature = c.U32();
    r.versionMadeBy = c.U16();
    r.extractVersion = c.U16();
    r.genPurposeFlag = c.U16();
    r.compMethod = c.U16();
    r.lastModTime = c.U16();
    r.lastModDate = c.U16();
    r.crc32 = c.U32();
    r.compSize = c.U32();
    r.unCompSize = c.U32();
    r.nameLength = c.U16();
    r.extraLength = c.U16();
    r.commentLength = c.U16();
    r.diskNumberStart = c.U16();
    r.internalAttr = c.U16();
    r.externalAttr = c.U32();
    r.relOffsetLH = c.U32();
    return r;
}

void TZAZipCentralDir::ToBytes(uint8_t* p) const {
    TLEWriter w(p);
    w.U32(signature);
    w.U16(versionMadeBy);
    w.U16(extractVersion);
    w.U16(genPurposeFlag);
    w.U16(compMethod);
    w.U16(lastModTime);
    w.U16(lastModDate);
    w.U32(crc32);
    w.U32(compSize);
    w.U32(unCompSize);
    w.U16(nameLength);
    w.U16(extraLength);
    w.U16(commentLength);
    w.U16(diskNumberStart);
    w.U16(internalAttr);
    w.U32(externalAttr);
    w.U32(relOffsetLH);
}

TZAZipCentralDirEnd TZAZipCentralDirEnd::FromBytes(const uint8_t* p, size_t size) {
    TZAByteCursor c = RecordCursor(p, size, StoredSize);
    TZAZipCentralDirEnd r;
    r.signature = c.U32();
    r.diskNumber = c.U16();
    r.startDiskNumber = c.U16();
    r.entriesOnDisk = c.U16();
    r.entriesCentralDir = c.U16();
    r.centralDirSize = c.U32();
    r.offsetStartDir = c.U32();
    r.commentLength = c.U16();
    return r;
}

void TZAZipCentralDirEnd::ToBytes(uint8_t* p) const {
    TLEWriter w(p);
    w.U32(signature);
    w.U16(diskNumber);
    w.U16(startDiskNumber);
    w.U16(entriesOnDisk);
    w.U16(entriesCentralDir);
    w.U32(centralDirSize);
    w.U32(offsetStartDir);
    w.U16(commentLength);
}

TZAZip64CentralDirEndLocator TZAZip64CentralDirEndLocator::FromBytes(const uint8_t* p,
                                                                     size_t size) {
    TZAByteCursor c = RecordCursor(p, size, StoredSize);
    TZAZip64CentralDirEndLocator r;
    r.signature = c.U32();
    r.startDiskNumber = c.U32();
    r.offsetStartDirEnd = c.I64();
    r.totalNumberOfDisks = c.U32();
    return r;
}

void TZAZip64CentralDirEndLocator::ToBytes(uint8_t* p) const {
    TLEWriter w(p);
    w.U32(signature);
    w.U32(startDiskNumber);
    w.U64(static_cast<uint64_t>(offsetStartDirEnd));
    w.U32(totalNumberOfDisks);
}

TZAZip64CentralDirEnd TZAZip64CentralDirEnd::FromBytes(const uint8_t* p, size_t size) {
    TZAByteCursor c = RecordCursor(p, size, StoredSize);
    TZAZip64CentralDirEnd r;
    r.signature = c.U32();
    r.centralDirEndSize = c.I64();
    r.versionMadeBy = c.U16();
    r.versionNeededToExtract = c.U16();
    r.diskNumber = c.U32();
    r.startDiskNumber = c.U32();
    r.entriesOnDisk = c.I64();
    r.entriesCentralDir = c.I64();
    r.centralDirSize = c.I64();
    r.offsetStartDir = c.I64();
    return r;
}

void TZAZip64CentralDirEnd::ToBytes(uint8_t* p) const {
    TLEWriter w(p);
    w.U32(signature);
    w.U64(static_cast<uint64_t>(centralDirEndSize));
    w.U16(versionMadeBy);
    w.U16(versionNeededToExtract);
    w.U32(diskNumber);
    w.U32(startDiskNumber);
    w.U64(static_cast<uint64_t>(entriesOnDisk));
    w.U64(static_cast<uint64_t>(entriesCentralDir));
    w.U64(static_cast<uint64_t>(centralDirSize));
    w.U64(static_cast<uint64_t>(offsetStartDir));
}

TZALocalFileHeader TZALocalFileHeader::FromBytes(const uint8_t* p, size_t size) {
    TZAByteCursor c = RecordCursor(p, size, StoredSize);
    TZALocalFileHeader r;
    r.signature = c.U32();
    r.extractVersion = c.U16();
    r.genPurposeFlag = c.U16();
    r.compMethod = c.U16();
    r.lastModTime = c.U16();
    r.lastModDate = c.U16();
    r.crc32 = c.U32();
    r.compSize = c.U32();
    r.unCompSize = c.U32();
    r.nameLength = c.U16();
    r.extraLength = c.U16();
    return r;
}

TZADataDescriptor TZADataDescriptor::FromBytes(const uint8_t* p, size_t size) {
    TZAByteCursor c = RecordCursor(p, size, StoredSize);
    TZADataDescriptor r;
    r.signature = c.U32();
    r.crc32 = c.U32();
    r.compSize = c.U32();
    r.unCompSize = c.U32();
    return r;
}

bool ZALocalHeaderSizes(const TZALocalFileHeader& lh, const uint8_t* extra, size_t extraLength,
                        int64_t& comp, int64_t& uncomp) {
    comp = lh.compSize;
    uncomp = lh.unCompSize;
    if (lh.compSize != ZAZip64Sentinel32 && lh.unCompSize != ZAZip64Sentinel32)
        return true;
    // Without a Zip64 block the sentinel is the size itself.
    bool whole = true;
    WalkExtraField(TZAByteCursor(extra, extraLength), [&](uint16_t id, TZAByteCursor block) {
        if (id != ZAZip64ExtraID)
            return true;
        whole = TakeZip64Values(block, {{lh.unCompSize == ZAZip64Sentinel32, &uncomp},
                                        {lh.compSize == ZAZip64Sentinel32, &comp}});
        return false;
    });
    return whole;
}

int64_t TDirItem::LocalHeaderOffset() const {
    return CentralDir.relOffsetLH == ZAZip64Sentinel32 ? Zip64ExtInfo.relOffsetLH
                                                       : CentralDir.relOffsetLH;
}

int64_t TDirItem::CompressedSize() const {
    return CentralDir.compSize == ZAZip64Sentinel32 ? Zip64ExtInfo.compSize : CentralDir.compSize;
}

int64_t TDirItem::UncompressedSize() const {
    return CentralDir.unCompSize == ZAZip64Sentinel32 ? Zip64ExtInfo.uncompSize
                                                      : CentralDir.unCompSize;
}

bool TUnicodeExtendedInfo::Load(const uint8_t* Data, int32_t Size) {
    TZAByteCursor c(Data, Size > 0 ? static_cast<size_t>(Size) : 0);
    uint32_t word = 0;
    if (!c.TryU32(word))
        return false;
    FAdditionalSignature = static_cast<int32_t>(word);
    if (FAdditionalSignature != ZAUnicodeNameSignature || !c.TryU32(word))
        return false;
    const int32_t count = static_cast<int32_t>(word);
    // A count that is negative or needs more bytes than the block holds
    // would read outside it: such a block does not load.
    if (count < 0 || !c.Has(static_cast<size_t>(count) * 2))
        return false;
    UString name(static_cast<size_t>(count), u'\0');
    for (char16_t& unit : name)
        unit = c.U16();
    FName = std::move(name);
    return true;
}

bool TUnicodeExtendedInfo::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(Stream.Size(), 0)));
    const int64_t got = Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    return Load(bytes.data(), static_cast<int32_t>(std::min<int64_t>(got, INT32_MAX)));
}

void TUnicodeExtendedInfo::SaveToStream(TStream& Stream) const {
    std::vector<uint8_t> out(8 + FName.size() * 2);
    TLEWriter w(out.data());
    w.U32(static_cast<uint32_t>(ZAUnicodeNameSignature));
    w.U32(static_cast<uint32_t>(FName.size()));
    for (char16_t c : FName)
        w.U16(c);
    Stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void ZAInterpretZip64Block(TDirItem& item, const TZAExtraFieldDataBlock& block) {
    if (block.headerID != ZAZip64ExtraID)
        return;
    // A value that does not fit completely in the block is not taken: the
    // field stays 0.
    TZAByteCursor c(block.pData.data(), block.pData.size());
    const TZAZipCentralDir& cd = item.CentralDir;
    const bool whole =
        TakeZip64Values(c, {{cd.unCompSize == ZAZip64Sentinel32, &item.Zip64ExtInfo.uncompSize},
                            {cd.compSize == ZAZip64Sentinel32, &item.Zip64ExtInfo.compSize},
                            {cd.relOffsetLH == ZAZip64Sentinel32, &item.Zip64ExtInfo.relOffsetLH}});
    // Only 2 bytes of the disk number are taken (the note says 4).
    uint16_t disk = 0;
    if (whole && cd.diskNumberStart == ZAZip64Sentinel16 && c.TryU16(disk))
        item.Zip64ExtInfo.diskNumberStart = disk;
    item.bHugeFile = true;
}

uint16_t ZAAesVendorVersion(const TDirItem& item) {
    for (const TZAExtraFieldDataBlock& block : item.ExtraFields)
        if (block.headerID == ZAAesExtraID && block.pData.size() >= 7)
            return static_cast<uint16_t>(block.pData[0] | (block.pData[1] << 8));
    return 0;
}

void ZAInterpretAesBlock(TDirItem& item, const TZAExtraFieldDataBlock& block) {
    if (block.headerID != ZAAesExtraID || item.CentralDir.extractVersion >= ZAOwnEncryptionVersion)
        return;
    // A block too short for its 7 bytes carries nothing that can be trusted.
    if (block.pData.size() < 7)
        return;
    TZAByteCursor c(block.pData.data(), block.pData.size());
    c.U16(); // vendor version, not checked
    c.U16(); // vendor ID, not checked
    const uint8_t strength = c.U8();
    const uint16_t method = c.U16();
    switch (strength) {
    case 1:
        item.ZAEncryptionAlgorithm = caAES_128;
        break;
    case 2:
        item.ZAEncryptionAlgorithm = caAES_192;
        break;
    case 3:
        item.ZAEncryptionAlgorithm = caAES_256;
        break;
    default:
        break;
    }
    item.CompressionMethod = method;
}

namespace {

// A 32-bit size or offset of exactly 0xFFFFFFFF defers to a Zip64 block only
// when the entry has one. Without it, the value is what it says (a writer
// that knows nothing of Zip64 stores a size of 4 GiB less one so), and is
// taken as it stands rather than as the 0 of an absent Zip64 value.
void TakeSentinelsAsStored(TDirItem& item) {
    if (item.bHugeFile)
        return;
    const TZAZipCentralDir& cd = item.CentralDir;
    TZAZip64ExtendedInfo& z = item.Zip64ExtInfo;
    if (cd.unCompSize == ZAZip64Sentinel32)
        z.uncompSize = ZAZip64Sentinel32;
    if (cd.compSize == ZAZip64Sentinel32)
        z.compSize = ZAZip64Sentinel32;
    if (cd.relOffsetLH == ZAZip64Sentinel32)
        z.relOffsetLH = ZAZip64Sentinel32;
}

} // namespace

void ZADecodeExtraFields(TZADirArray& dir, int32_t index, TStream& stream, uint32_t length) {
    if (length == 0) {
        TakeSentinelsAsStored(*dir.GetItemPtr(index));
        return;
    }
    // The whole extra field is read at once (a short read fails as any read
    // of an announced count does); blocks are then cut from it.
    std::vector<uint8_t> raw(length);
    stream.ReadBuffer(raw.data(), length);

    dir.GetItemPtr(index)->bHugeFile = false;
    WalkExtraField(TZAByteCursor(raw.data(), raw.size()), [&](uint16_t id, TZAByteCursor data) {
        TZAExtraFieldDataBlock block;
        block.headerID = id;
        block.dataSize = static_cast<uint16_t>(data.Size());
        block.pData.resize(block.dataSize);
        data.Bytes(block.pData.data(), block.dataSize);

        TDirItem* item = dir.GetItemPtr(index);
        ZAInterpretZip64Block(*item, block);
        if (block.headerID == ZAUnicodeNameExtraID) {
            TUnicodeExtendedInfo info;
            if (info.Load(block.pData.data(), block.dataSize))
                dir.SetItemName(index, info.Name());
        }
        item = dir.GetItemPtr(index);
        ZAInterpretAesBlock(*item, block);
        item->ExtraFields.push_back(std::move(block));
        return true;
    });
    TakeSentinelsAsStored(*dir.GetItemPtr(index));
}

bool ZATakesOemStep(uint16_t genPurposeFlag, const TZAEntryDecodeContext& ctx) {
    return ctx.endSignature == ZACentralDirEndSignature && ctx.oemFileNames &&
           (genPurposeFlag & ZAFlagUtf8Name) == 0;
}

UString ZADecodeStoredName(std::string bytes, uint16_t genPurposeFlag,
                           const TZAEntryDecodeContext& ctx, uint16_t versionMadeBy) {
    if (bytes.empty())
        return UString();
    // The two pages agree on ASCII: a name without a high byte needs no
    // conversion (and the conversion's tables are not even built).
    if (ZAHasHighByte(bytes) && ZATakesOemStep(genPurposeFlag, ctx) &&
        !ZAIsUnixUtf8Name(bytes, versionMadeBy))
        return ZADecodeOemName(bytes);
    return ZADecodeEntryName(bytes);
}

UString ZADecodeOemName(std::string_view bytes) {
    // The OEM step ends at the first zero byte; what follows it is read as
    // it stands, in the ANSI page.
    const size_t zero = std::min(bytes.size(), bytes.find('\0'));
    // UTF-8 is still taken when the name, put in the ANSI page, is
    // well-formed UTF-8 (as the name has always been read). Otherwise the
    // OEM bytes go straight to UTF-16: through the ANSI page, the characters
    // it lacks became "?", and two names that differ only in them became
    // one ("\xF0\xF2.txt" and "\xF2\xF0.txt" both "??.txt").
    const std::string ansi = OemToAnsiBytes(bytes);
    if (ZAHasHighByte(ansi) && ZAIsWellFormedUtf8(ansi))
        return FromUtf8(ansi);
    return OemToUnicode(bytes.substr(0, zero)) + AnsiToUnicode(bytes.substr(zero));
}

bool ZAUnicodePathName(const TDirItem& item, std::string_view storedName, UString& name) {
    bool found = false;
    for (const TZAExtraFieldDataBlock& block : item.ExtraFields) {
        if (block.headerID != ZAUnicodePathExtraID)
            continue;
        TZAByteCursor c(block.pData.data(), block.pData.size());
        uint32_t crc = 0;
        if (!c.Has(1) || c.U8() != 1 || !c.TryU32(crc))
            continue;
        if (crc != ~UpdateCrc32(0xFFFFFFFFu, storedName.data(), storedName.size()))
            continue;
        std::string utf8(c.Remaining(), '\0');
        c.Bytes(utf8.data(), utf8.size());
        if (utf8.empty() || !ZAIsWellFormedUtf8(utf8))
            continue;
        name = FromUtf8(utf8);
        found = true;
    }
    return found;
}

namespace {

// The component's own Unicode name block loads for the item: it wins over
// every other source of the name.
bool HasOwnUnicodeName(const TDirItem& item) {
    for (const TZAExtraFieldDataBlock& block : item.ExtraFields) {
        TUnicodeExtendedInfo info;
        if (block.headerID == ZAUnicodeNameExtraID && info.Load(block.pData.data(), block.dataSize))
            return true;
    }
    return false;
}

} // namespace

void ZADecodeEntry(TZADirArray& dir, int32_t index, TStream& stream,
                   const TZAEntryDecodeContext& ctx) {
    TDirItem* item = dir.GetItemPtr(index);
    const TZAZipCentralDir cd = item->CentralDir;

    if ((cd.genPurposeFlag & ZAFlagEncrypted) != 0 && cd.extractVersion < ZAOwnEncryptionVersion)
        item->ZAEncryptionAlgorithm = caPkzipClassic;
    item->CompressionMethod = cd.compMethod;

    std::string raw(cd.nameLength, '\0');
    stream.ReadBuffer(raw.data(), cd.nameLength);
    dir.SetItemName(index, ZADecodeStoredName(raw, cd.genPurposeFlag, ctx, cd.versionMadeBy));

    ZADecodeExtraFields(dir, index, stream, cd.extraLength);

    item = dir.GetItemPtr(index);
    UString unicodePath;
    if (ZAUnicodePathName(*item, raw, unicodePath) && !HasOwnUnicodeName(*item)) {
        dir.SetItemName(index, unicodePath);
        item = dir.GetItemPtr(index);
    }
    item->Comment.assign(cd.commentLength, '\0');
    stream.ReadBuffer(item->Comment.data(), cd.commentLength);
}

} // namespace qv
