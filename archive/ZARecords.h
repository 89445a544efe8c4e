#pragma once
// The on-disk ZIP records, the in-memory directory item and the decoding of
// one entry's variable part (name, extra field, comment) into that item.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ZATypes.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "platform/text.h"

namespace qv {

class TZADirArray;

// Record signatures as read little-endian; on disk each begins with "PK".
constexpr uint32_t ZALocalFileHeaderSignature = 0x04034B50;
constexpr uint32_t ZACentralDirSignature = 0x02014B50;
constexpr uint32_t ZADataDescriptorSignature = 0x08074B50;
constexpr uint32_t ZAZip64CentralDirEndSignature = 0x06064B50;
constexpr uint32_t ZAZip64CentralDirEndLocatorSignature = 0x07064B50;
constexpr uint32_t ZACentralDirEndSignature = 0x06054B50;

// Sentinels: the value lives in the Zip64 extended information block.
constexpr uint32_t ZAZip64Sentinel32 = 0xFFFFFFFF;
constexpr uint16_t ZAZip64Sentinel16 = 0xFFFF;

// General purpose flag bits the directory code tests.
constexpr uint16_t ZAFlagEncrypted = 0x0001;
constexpr uint16_t ZAFlagDataDescriptor = 0x0008;
constexpr uint16_t ZAFlagUtf8Name = 0x0800;
// Strong encryption (PKWARE's certificate and key-file schemes): a method
// of encryption this component does not implement.
constexpr uint16_t ZAFlagStrongEncryption = 0x0040;
// The central directory is encrypted, and the local headers' names, sizes
// and CRC-32 are masked: nothing of the entries can be read without it.
constexpr uint16_t ZAFlagMaskedHeaders = 0x2000;

// Compression methods by number: the component decodes the first two; the
// rest are known only by name, to be refused or listed.
constexpr uint16_t ZAMethodStored = 0;
constexpr uint16_t ZAMethodDeflate = 8;
constexpr uint16_t ZAMethodDeflate64 = 9; // refused with its own error
constexpr uint16_t ZAMethodBZip2 = 12;
constexpr uint16_t ZAMethodLzma = 14;
constexpr uint16_t ZAMethodZstd = 93;
constexpr uint16_t ZAMethodXz = 95;
constexpr uint16_t ZAMethodPPMd = 98;

// From this "version needed" on, an encrypted entry uses the component's own
// encryption format rather than the application note's; such an entry gets
// no CRC-32 test.
constexpr uint16_t ZAOwnEncryptionVersion = 0x4114;

// Extra block IDs that are interpreted.
constexpr uint16_t ZAZip64ExtraID = 0x0001;
constexpr uint16_t ZAUnicodeNameExtraID = 0x554E;
constexpr uint16_t ZAAesExtraID = 0x9901;
constexpr uint16_t ZAUnicodePathExtraID = 0x7075;
// Additional signature at the start of a Unicode name block ("NUCX").
constexpr int32_t ZAUnicodeNameSignature = 0x5843554E;

// The fixed records. Their fields have the stored widths and order; they are
// filled from bytes and written back through the bounds-checked cursor,
// never by casting a buffer, so the in-memory structs keep natural alignment
// (a packed struct would hand out misaligned references to its fields) and
// the layout holds on any host. The stored size of each record is asserted
// below as the sum of its field widths.

// Central directory file header: 46 fixed bytes, then name, extra, comment.
struct TZAZipCentralDir {
    uint32_t signature;
    uint16_t versionMadeBy;
    uint16_t extractVersion;
    uint16_t genPurposeFlag;
    uint16_t compMethod;
    uint16_t lastModTime;
    uint16_t lastModDate;
    uint32_t crc32;
    uint32_t compSize;
    uint32_t unCompSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskNumberStart;
    uint16_t internalAttr;
    uint32_t externalAttr;
    uint32_t relOffsetLH;

    static constexpr size_t StoredSize = 46;
    static TZAZipCentralDir FromBytes(const uint8_t* p, size_t size);
    void ToBytes(uint8_t* p) const;
};

// End of central directory record: 22 fixed bytes, then the archive comment.
struct TZAZipCentralDirEnd {
    uint32_t signature;
    uint16_t diskNumber;
    uint16_t startDiskNumber;
    uint16_t entriesOnDisk;
    uint16_t entriesCentralDir;
    uint32_t centralDirSize;
    uint32_t offsetStartDir;
    uint16_t commentLength;

    static constexpr size_t StoredSize = 22;
    static TZAZipCentralDirEnd FromBytes(const uint8_t* p, size_t size);
    // No field defers to the Zip64 records: the record holds every value.
    bool IsPlain() const {
        return diskNumber != ZAZip64Sentinel16 && startDiskNumber != ZAZip64Sentinel16 &&
               entriesOnDisk != ZAZip64Sentinel16 && entriesCentralDir != ZAZip64Sentinel16 &&
               centralDirSize != ZAZip64Sentinel32 && offsetStartDir != ZAZip64Sentinel32;
    }
    void ToBytes(uint8_t* p) const;
};

struct TZAZip64CentralDirEndLocator {
    uint32_t signature;
    uint32_t startDiskNumber;
    int64_t offsetStartDirEnd;
    uint32_t totalNumberOfDisks;

    static constexpr size_t StoredSize = 20;
    static TZAZip64CentralDirEndLocator FromBytes(const uint8_t* p, size_t size);
    void ToBytes(uint8_t* p) const;
};

// The fixed part of the Zip64 end record; an extensible data sector after it
// is never read.
struct TZAZip64CentralDirEnd {
    uint32_t signature;
    int64_t centralDirEndSize;
    uint16_t versionMadeBy;
    uint16_t versionNeededToExtract;
    uint32_t diskNumber;
    uint32_t startDiskNumber;
    int64_t entriesOnDisk;
    int64_t entriesCentralDir;
    int64_t centralDirSize;
    int64_t offsetStartDir;

    static constexpr size_t StoredSize = 56;
    static TZAZip64CentralDirEnd FromBytes(const uint8_t* p, size_t size);
    void ToBytes(uint8_t* p) const;
};

namespace detail {
template <typename... F> constexpr size_t Widths(const F&...) {
    return (sizeof(F) + ...);
}
inline constexpr TZAZipCentralDir cd{};
inline constexpr TZAZipCentralDirEnd cde{};
inline constexpr TZAZip64CentralDirEndLocator loc{};
inline constexpr TZAZip64CentralDirEnd z64{};
} // namespace detail

static_assert(detail::Widths(detail::cd.signature, detail::cd.versionMadeBy,
                             detail::cd.extractVersion, detail::cd.genPurposeFlag,
                             detail::cd.compMethod, detail::cd.lastModTime, detail::cd.lastModDate,
                             detail::cd.crc32, detail::cd.compSize, detail::cd.unCompSize,
                             detail::cd.nameLength, detail::cd.extraLength,
                             detail::cd.commentLength, detail::cd.diskNumberStart,
                             detail::cd.internalAttr, detail::cd.externalAttr,
                             detail::cd.relOffsetLH) == TZAZipCentralDir::StoredSize);
static_assert(detail::Widths(detail::cde.signature, detail::cde.diskNumber,
                             detail::cde.startDiskNumber, detail::cde.entriesOnDisk,
                             detail::cde.entriesCentralDir, detail::cde.centralDirSize,
                             detail::cde.offsetStartDir,
                             detail::cde.commentLength) == TZAZipCentralDirEnd::StoredSize);
static_assert(detail::Widths(detail::loc.signature, detail::loc.startDiskNumber,
                             detail::loc.offsetStartDirEnd, detail::loc.totalNumberOfDisks) ==
              TZAZip64CentralDirEndLocator::StoredSize);
static_assert(detail::Widths(detail::z64.signature, detail::z64.centralDirEndSize,
                             detail::z64.versionMadeBy, detail::z64.versionNeededToExtract,
                             detail::z64.diskNumber, detail::z64.startDiskNumber,
                             detail::z64.entriesOnDisk, detail::z64.entriesCentralDir,
                             detail::z64.centralDirSize,
                             detail::z64.offsetStartDir) == TZAZip64CentralDirEnd::StoredSize);

// The local file header has no record type of its own in the format's
// vocabulary; this is the decoded view of its 30 fixed bytes.
struct TZALocalFileHeader {
    uint32_t signature = 0;
    uint16_t extractVersion = 0;
    uint16_t genPurposeFlag = 0;
    uint16_t compMethod = 0;
    uint16_t lastModTime = 0;
    uint16_t lastModDate = 0;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;

    static constexpr size_t StoredSize = 30;
    static TZALocalFileHeader FromBytes(const uint8_t* p, size_t size);
};

// The local header's fixed part, as a stream length: its name and extra
// field follow it.
constexpr auto ZALocalHeaderSize = static_cast<int64_t>(TZALocalFileHeader::StoredSize);

// Data descriptor with its signature (the form without one and the Zip64
// form are not recognised).
struct TZADataDescriptor {
    uint32_t signature = 0;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;

    static constexpr size_t StoredSize = 16;
    static TZADataDescriptor FromBytes(const uint8_t* p, size_t size);
};

// The sizes of a local header, 64-bit: a field holding the sentinel takes
// its value from the header's Zip64 block (uncompressed first, then
// compressed, as they appear there); without a Zip64 block a sentinel is
// the size itself. False when the block lacks such a value.
bool ZALocalHeaderSizes(const TZALocalFileHeader& lh, const uint8_t* extra, size_t extraLength,
                        int64_t& comp, int64_t& uncomp);

// Reads a fixed record from the stream's current position (the stream's
// read error when it ends early).
template <typename R> R ZAReadRecord(TStream& stream) {
    uint8_t buf[R::StoredSize];
    stream.ReadBuffer(buf, sizeof buf);
    return R::FromBytes(buf, sizeof buf);
}

// One block of an extra field, kept as stored.
struct TZAExtraFieldDataBlock {
    uint16_t headerID = 0;
    uint16_t dataSize = 0;      // after clamping to the extra field
    std::vector<uint8_t> pData; // dataSize bytes; empty when dataSize is 0
};

struct TZAZip64ExtendedInfo {
    int64_t uncompSize = 0;
    int64_t compSize = 0;
    int64_t relOffsetLH = 0;
    uint32_t diskNumberStart = 0;
};

// One entry of the loaded directory. Copies are deep: every extra block is
// the copy's own.
struct TDirItem {
    TZAZipCentralDir CentralDir{};
    UString Name; // set only through TZADirArray so the name index keeps in step
    UString OldName;
    std::string Comment; // raw bytes, no code-page conversion
    std::vector<TZAExtraFieldDataBlock> ExtraFields;
    TZACryptoAlgorithm ZAEncryptionAlgorithm = caPkzipClassic;
    bool bHugeFile = false;
    TZAZip64ExtendedInfo Zip64ExtInfo;
    bool Modified = false;
    std::string Password;
    std::shared_ptr<TStream> Stream; // writing side only; null after loading
    bool bDestroyStream = false;
    int32_t Position = 0;
    bool Tagged = false;
    UString SrcFileName;
    uint16_t CompressionMethod = 0;
    uint8_t CompressionMode = 0;
    TZAProcessOperation Operation = poAdd;
    bool UseOldRijndael = false;

    // The 64-bit values, whichever field holds them.
    int64_t LocalHeaderOffset() const;
    int64_t CompressedSize() const;
    int64_t UncompressedSize() const;
    bool IsFolder() const { return (CentralDir.externalAttr & faDirectory) != 0; }
};

// The component's Unicode name block (ID 0x554E).
class TUnicodeExtendedInfo {
  public:
    // Copies the block into a memory stream and loads from it.
    bool Load(const uint8_t* Data, int32_t Size);
    // False (Name unchanged) unless the block starts with "NUCX" and holds
    // every code unit its count announces; a negative count does not load.
    bool LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;

    const UString& Name() const { return FName; }
    void SetName(const UString& name) { FName = name; }
    int32_t AdditionalSignature() const { return FAdditionalSignature; }

  private:
    UString FName;
    int32_t FAdditionalSignature = 0;
};

// What entry decoding needs from its caller.
struct TZAEntryDecodeContext {
    uint32_t endSignature = ZACentralDirEndSignature; // signature of the found end record
    bool oemFileNames = true;                         // Options.OEMFileNames
};

// Decodes the variable part of one central header into item index, whose
// CentralDir is already filled: the encryption and method, the name (OEM
// step, Unicode blocks), the extra blocks and the comment. The stream stands
// at the entry's name and is left at the next central header.
void ZADecodeEntry(TZADirArray& dir, int32_t index, TStream& stream,
                   const TZAEntryDecodeContext& ctx);

// Whether a stored name takes the OEM step (OEM code page to ANSI): a name
// not marked UTF-8, read under an ordinary end record with OEMFileNames on.
bool ZATakesOemStep(uint16_t genPurposeFlag, const TZAEntryDecodeContext& ctx);

// A name stored in the OEM code page, as UTF-16: UTF-8 when its bytes, put
// in the ANSI page, are well-formed UTF-8; otherwise each OEM character as
// itself, up to the first zero byte, and the bytes from there on in the ANSI
// page.
UString ZADecodeOemName(std::string_view bytes);

// The name step alone (OEM step when it applies, then ZADecodeEntryName).
UString ZADecodeStoredName(std::string bytes, uint16_t genPurposeFlag,
                           const TZAEntryDecodeContext& ctx, uint16_t versionMadeBy = 0);

// The name of a standard Unicode Path block (ID 0x7075: version 1, the
// CRC-32 of the stored name bytes, the name in UTF-8) among the item's
// extra blocks, taken only when that CRC-32 matches StoredName, so a name
// renamed by a tool that kept the old block is not undone. The last such
// block wins. False when there is none.
bool ZAUnicodePathName(const TDirItem& item, std::string_view storedName, UString& name);

// Reads Length bytes of extra field from the stream and fills item Index:
// every block kept in stored order, the Zip64, Unicode name and AES blocks
// interpreted.
void ZADecodeExtraFields(TZADirArray& dir, int32_t index, TStream& stream, uint32_t length);

// Interprets one Zip64 or AES block on the item (no-op for other IDs; the
// Unicode name block needs the directory array and is handled by
// ZADecodeExtraFields).
void ZAInterpretZip64Block(TDirItem& item, const TZAExtraFieldDataBlock& block);
void ZAInterpretAesBlock(TDirItem& item, const TZAExtraFieldDataBlock& block);
// The vendor version of an item's AES extra block (1 for AE-1, 2 for AE-2),
// 0 when it has none.
uint16_t ZAAesVendorVersion(const TDirItem& item);

} // namespace qv
