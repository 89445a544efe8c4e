#pragma once
// Writes ZIP bytes exactly as a test asks: local and central headers with
// any field values, extra blocks, comments, a stub in front with offsets
// relative to the archive or counting the stub, Zip64 end records and the
// locator, data descriptors, and deflated data made with zlib.
//
//   ZipBuilder zb;
//   zb.stub = std::string(1000, 'S');
//   zb.Add("a.txt", "hello");
//   auto& e = zb.Add("b.bin", big, 8);
//   e.patchCentral = [](CentralHeader& cd) { cd.compSize = 0xFFFFFFFF; };
//   std::vector<uint8_t> bytes = zb.Build();
//
// Every record is written here field by field from the format's own layout,
// never with the component's record code: a slip made the same way in the
// component's reading and writing of a record would otherwise pass every
// test built on these bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace qv::test {

using Bytes = std::vector<uint8_t>;

// One extra block: header ID, the stored data size (by default the data's
// length; set it to lie) and the data.
struct ExtraBlock {
    uint16_t id = 0;
    std::string data;
    std::optional<uint16_t> storedSize;
};
std::string ExtraBytes(const std::vector<ExtraBlock>& blocks);

// Little-endian pieces for hand-made extra data.
std::string LE16(uint16_t v);
std::string LE32(uint32_t v);
std::string LE64(uint64_t v);

// The format's signatures, the flag and extra block ID the builder sets, and
// the values that say "look in the Zip64 records".
inline constexpr uint32_t LocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t CentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t EndRecordSignature = 0x06054B50;
inline constexpr uint32_t Zip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
inline constexpr uint32_t DataDescriptorSignature = 0x08074B50;
inline constexpr uint16_t DataDescriptorFlag = 0x0008;
inline constexpr uint16_t Zip64ExtraId = 0x0001;
inline constexpr uint16_t Sentinel16 = 0xFFFF;
inline constexpr uint32_t Sentinel32 = 0xFFFFFFFF;

// The records as the builder writes them, fields in the order they are
// stored, each written little-endian at its own width.
struct LocalHeader { // 30 bytes
    uint32_t signature = LocalHeaderSignature;
    uint16_t extractVersion = 20;
    uint16_t genPurposeFlag = 0;
    uint16_t compMethod = 0;
    uint16_t lastModTime = 0;
    uint16_t lastModDate = 0;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
};

struct CentralHeader { // 46 bytes
    uint32_t signature = CentralHeaderSignature;
    uint16_t versionMadeBy = 20;
    uint16_t extractVersion = 20;
    uint16_t genPurposeFlag = 0;
    uint16_t compMethod = 0;
    uint16_t lastModTime = 0;
    uint16_t lastModDate = 0;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttr = 0;
    uint32_t externalAttr = 0;
    uint32_t relOffsetLH = 0;
};

struct EndRecord { // 22 bytes
    uint32_t signature = EndRecordSignature;
    uint16_t diskNumber = 0;
    uint16_t startDiskNumber = 0;
    uint16_t entriesOnDisk = 0;
    uint16_t entriesCentralDir = 0;
    uint32_t centralDirSize = 0;
    uint32_t offsetStartDir = 0;
    uint16_t commentLength = 0;
};

struct Zip64EndRecord { // 56 bytes
    uint32_t signature = Zip64EndRecordSignature;
    uint64_t centralDirEndSize = 44; // the bytes after this field
    uint16_t versionMadeBy = 45;
    uint16_t versionNeededToExtract = 45;
    uint32_t diskNumber = 0;
    uint32_t startDiskNumber = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t entriesCentralDir = 0;
    uint64_t centralDirSize = 0;
    uint64_t offsetStartDir = 0;
};

struct Zip64Locator { // 20 bytes
    uint32_t signature = Zip64LocatorSignature;
    uint32_t startDiskNumber = 0;
    uint64_t offsetStartDirEnd = 0;
    uint32_t totalNumberOfDisks = 1;
};

struct ZipEntry {
    std::string name;    // stored bytes
    std::string data;    // uncompressed content
    uint16_t method = 0; // 0 stored, 8 deflated with zlib; anything else stored as given
    uint16_t flags = 0;
    uint16_t versionMadeBy = 20;
    uint16_t extractVersion = 20;
    uint16_t time = 0x6000; // 12:00:00
    uint16_t date = 0x5821; // 2024-01-01
    uint32_t externalAttr = 0x20;
    uint16_t internalAttr = 0;
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    // Writes sizes and CRC-32 as zeros in the local header, sets flag bit 3
    // and puts a signed 16-byte descriptor after the data.
    bool dataDescriptor = false;
    // Stores the central sizes and local-header offset as 0xFFFFFFFF with a
    // Zip64 block (appended to centralExtra) holding the real values.
    bool zip64Sizes = false;
    bool zip64Offset = false;
    // Bytes written as the compressed data instead of the real ones.
    std::optional<std::string> rawData;
    // Last words on the headers, after every computed value is in.
    std::function<void(LocalHeader&)> patchLocal;
    std::function<void(CentralHeader&)> patchCentral;
    // Filled by Build: where the local header was written in the output.
    int64_t localHeaderPos = -1;
};

class ZipBuilder {
  public:
    enum class Offsets { Relative, Absolute };

    std::string stub;                    // bytes in front of the archive
    Offsets offsets = Offsets::Relative; // local and directory offsets count from ...
    std::string comment;                 // archive comment
    std::string junk;                    // bytes after the end record and comment
    bool zip64 = false;                  // write the Zip64 end record and locator
    bool zip64Sentinels = true;          // with zip64: 0xFFFF/0xFFFFFFFF in the end record
    bool writeCentral = true;            // false: local headers and data only
    bool writeEnd = true;                // false: no end record at all
    std::function<void(EndRecord&)> patchEnd;
    std::function<void(Zip64EndRecord&)> patchZip64End;
    std::function<void(Zip64Locator&)> patchLocator;

    ZipEntry& Add(std::string name, std::string data, uint16_t method = 0);
    std::vector<ZipEntry>& Entries() { return entries_; }

    Bytes Build();

    // Positions in the last Build output.
    int64_t centralDirPos = -1;
    int64_t endRecordPos = -1;
    int64_t zip64EndPos = -1;

  private:
    std::vector<ZipEntry> entries_;
};

// Text that deflate shrinks, different in every position and for every seed.
std::string Compressible(size_t n, uint32_t seed = 1);

// Deflates with zlib as a raw deflate stream (what ZIP method 8 stores).
std::string Deflate(const std::string& data, int level = 6);
uint32_t Crc32(const std::string& data);

// A 46-byte central header followed by its variable part, as one stream for
// entry-decoding tests; the stream stands after the 46 bytes.
Bytes CentralHeaderBytes(const CentralHeader& cd, const std::string& name, const std::string& extra,
                         const std::string& comment);

void WriteFile(const std::string& path, const Bytes& bytes);
// A memory stream holding the bytes, positioned at 0.
void Fill(TMemoryStream& ms, const Bytes& bytes);

} // namespace qv::test
