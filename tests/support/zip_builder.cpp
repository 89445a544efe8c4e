/*
 * Turns a ZipBuilder's entries and settings into one byte vector. For each entry it writes a local
 * header, the name, the local extra, the stored or deflated payload and an optional data
 * descriptor. It then writes the central directory, an optional Zip64 end record with its locator,
 * the end record, the archive comment and trailing junk. Build keeps the CRC, sizes and offset of
 * each local entry in a side list, which the central pass reuses, and stores the positions it
 * wrote into the entry and the builder. Each record gets its computed values first and then goes
 * to its patch callback, so a test can override any field before it is serialized.
 */
#include "tests/support/zip_builder.h"

#include <fstream>
#include <stdexcept>
#include <zlib.h>

namespace qv::test {

namespace {

// Low byte first; for example, 0x1234 appends 0x34 and then 0x12.
void Put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Two Put16 calls, low half first, so 0x04034B50 is written as 50 4B 03 04.
void Put32(Bytes& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
void PutStr(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Emits the 30 fixed bytes in stored order. The caller appends the name, extra and data.
// nameLength and extraLength are written exactly as set, even when they disagree with what
// follows.
void PutLocal(Bytes& out, const LocalHeader& h) {
    Put32(out, h.signature);
    Put16(out, h.extractVersion);
    Put16(out, h.genPurposeFlag);
    Put16(out, h.compMethod);
    Put16(out, h.lastModTime);
    Put16(out, h.lastModDate);
    Put32(out, h.crc32);
    Put32(out, h.compSize);
    Put32(out, h.unCompSize);
    Put16(out, h.nameLength);
    Put16(out, h.extraLength);
}

// Low 32 bits first, matching the byte order of Put16 and Put32.
void Put64(Bytes& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// The 46 fixed bytes only; the name, extra and comment follow from the caller.
void PutCentral(Bytes& out, const CentralHeader& h) {
    Put32(out, h.signature);
    Put16(out, h.versionMadeBy);
    Put16(out, h.extractVersion);
    Put16(out, h.genPurposeFlag);
    Put16(out, h.compMethod);
    Put16(out, h.lastModTime);
    Put16(out, h.lastModDate);
    Put32(out, h.crc32);
    Put32(out, h.compSize);
    Put32(out, h.unCompSize);
    Put16(out, h.nameLength);
    Put16(out, h.extraLength);
    Put16(out, h.commentLength);
    Put16(out, h.diskNumberStart);
    Put16(out, h.internalAttr);
    Put32(out, h.externalAttr);
    Put32(out, h.relOffsetLH);
}

// The 22 fixed bytes; the archive comment is appended separately by Build.
void PutEnd(Bytes& out, const EndRecord& r) {
    Put32(out, r.signature);
    Put16(out, r.diskNumber);
    Put16(out, r.startDiskNumber);
    Put16(out, r.entriesOnDisk);
    Put16(out, r.entriesCentralDir);
    Put32(out, r.centralDirSize);
    Put32(out, r.offsetStartDir);
    Put16(out, r.commentLength);
}

// centralDirEndSize is written as set (44 by default) and is not computed from the fields.
void PutZip64End(Bytes& out, const Zip64EndRecord& r) {
    Put32(out, r.signature);
    Put64(out, r.centralDirEndSize);
    Put16(out, r.versionMadeBy);
    Put16(out, r.versionNeededToExtract);
    Put32(out, r.diskNumber);
    Put32(out, r.startDiskNumber);
    Put64(out, r.entriesOnDisk);
    Put64(out, r.entriesCentralDir);
    Put64(out, r.centralDirSize);
    Put64(out, r.offsetStartDir);
}

void PutLocator(Bytes& out, const Zip64Locator& r) {
    Put32(out, r.signature);
    Put32(out, r.startDiskNumber);
    Put64(out, r.offsetStartDirEnd);
    Put32(out, r.totalNumberOfDisks);
}

} // namespace

// Same byte order as Put16, but as a std::string, so tests can splice values into extra-field
// strings.
std::string LE16(uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string LE32(uint32_t v) {
    return LE16(static_cast<uint16_t>(v)) + LE16(static_cast<uint16_t>(v >> 16));
}
std::string LE64(uint64_t v) {
    return LE32(static_cast<uint32_t>(v)) + LE32(static_cast<uint32_t>(v >> 32));
}

// Each block becomes id, size, then data. The size is storedSize when set, otherwise the data
// length cast to 16 bits, so a header can claim more or fewer bytes than follow. Example: id 1
// with 8 data bytes gives 01 00 08 00 followed by the 8 bytes.
std::string ExtraBytes(const std::vector<ExtraBlock>& blocks) {
    std::string out;
    for (const auto& b : blocks)
        out +=
            LE16(b.id) + LE16(b.storedSize.value_or(static_cast<uint16_t>(b.data.size()))) + b.data;
    return out;
}

// A linear congruential generator picks each character from a ten-character alphabet using bits 16
// and up of its state. The small alphabet keeps the text compressible, and the same n and seed
// always give the same text.
std::string Compressible(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = "abcdefgh \n"[(x >> 16) % 10];
    }
    return s;
}

// windowBits -15 makes zlib write a raw stream with no zlib header or trailer. All input is
// compressed in one Z_FINISH call, so the output buffer is sized from deflateBound plus slack. Any
// result other than Z_STREAM_END throws.
std::string Deflate(const std::string& data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // deflateEnd runs before the result check, so the stream is released on the throwing path too.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    // Shrinks the buffer to the bytes zlib actually produced.
    out.resize(z.total_out);
    return out;
}

// zlib's crc32 started from 0 over the whole string; Build applies it to the uncompressed data.
uint32_t Crc32(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A name ending in '/' gets external attribute 0x10 instead of the entry's default. The returned
// reference points into entries_, and a later Add may reallocate the vector and invalidate it.
ZipEntry& ZipBuilder::Add(std::string name, std::string data, uint16_t method) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    if (!e.name.empty() && e.name.back() == '/')
        e.externalAttr = 0x10;
    entries_.push_back(std::move(e));
    return entries_.back();
}

Bytes ZipBuilder::Build() {
    Bytes out;
    // The stub goes first, so every absolute position in the output includes its length.
    PutStr(out, stub);
    // With Offsets::Relative, offsets written into headers and records subtract the stub length;
    // with Absolute they are plain positions. Example: with a 1000-byte stub and Relative, the
    // first local header sits at 1000 but is recorded as offset 0.
    const int64_t base = offsets == Offsets::Relative ? static_cast<int64_t>(stub.size()) : 0;

    // Values from the local pass, indexed like entries_, so the central pass repeats the same CRC,
    // sizes and offset.
    struct Written {
        uint32_t crc, compSize, unCompSize;
        int64_t offset;
    };
    std::vector<Written> written;
    for (auto& e : entries_) {
        // rawData wins even for method 8, method 8 is deflated, and any other method is stored
        // unchanged. The CRC and uncompressed size always come from data, not from the bytes
        // written.
        const std::string packed = e.rawData       ? *e.rawData
                                   : e.method == 8 ? Deflate(e.data)
                                                   : e.data;
        const uint32_t crc = Crc32(e.data);
        // localHeaderPos is absolute in the output; the offset kept in written subtracts base.
        e.localHeaderPos = static_cast<int64_t>(out.size());
        written.push_back({crc, static_cast<uint32_t>(packed.size()),
                           static_cast<uint32_t>(e.data.size()), e.localHeaderPos - base});

        LocalHeader h;
        h.extractVersion = e.extractVersion;
        // The descriptor bit is ORed into the test's own flags, so their other bits are kept.
        h.genPurposeFlag = e.flags | (e.dataDescriptor ? DataDescriptorFlag : 0);
        h.compMethod = e.method;
        h.lastModTime = e.time;
        h.lastModDate = e.date;
        // With a data descriptor the CRC and sizes stay 0 here and are written after the data
        // instead.
        if (!e.dataDescriptor) {
            h.crc32 = crc;
            h.compSize = static_cast<uint32_t>(packed.size());
            h.unCompSize = static_cast<uint32_t>(e.data.size());
        }
        h.nameLength = static_cast<uint16_t>(e.name.size());
        h.extraLength = static_cast<uint16_t>(e.localExtra.size());
        // The patch sees every computed value and changes only this header; the central pass still
        // uses the values in written.
        if (e.patchLocal)
            e.patchLocal(h);
        PutLocal(out, h);
        PutStr(out, e.name);
        PutStr(out, e.localExtra);
        PutStr(out, packed);
        // Signature, CRC, compressed size and uncompressed size, 4 bytes each: the 16-byte
        // descriptor.
        if (e.dataDescriptor) {
            Put32(out, DataDescriptorSignature);
            Put32(out, crc);
            Put32(out, static_cast<uint32_t>(packed.size()));
            Put32(out, static_cast<uint32_t>(e.data.size()));
        }
    }

    // Recorded even when writeCentral is false; the directory then has size 0 and starts where the
    // last entry ends.
    centralDirPos = static_cast<int64_t>(out.size());
    if (writeCentral) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            const ZipEntry& e = entries_[i];
            const Written& w = written[i];
            // The Zip64 block is appended after the entry's own centralExtra. The uncompressed
            // size comes before the compressed size, then the offset, and only flagged values are
            // included. Example: zip64Sizes alone gives 16 data bytes, 20 with the block header.
            std::string extra = e.centralExtra;
            if (e.zip64Sizes || e.zip64Offset) {
                std::string z;
                if (e.zip64Sizes)
                    z += LE64(w.unCompSize) + LE64(w.compSize);
                if (e.zip64Offset)
                    z += LE64(static_cast<uint64_t>(w.offset));
                extra += ExtraBytes({{Zip64ExtraId, z, std::nullopt}});
            }
            CentralHeader cd;
            cd.versionMadeBy = e.versionMadeBy;
            cd.extractVersion = e.extractVersion;
            cd.genPurposeFlag = e.flags | (e.dataDescriptor ? DataDescriptorFlag : 0);
            cd.compMethod = e.method;
            cd.lastModTime = e.time;
            cd.lastModDate = e.date;
            cd.crc32 = w.crc;
            // 0xFFFFFFFF in the 32-bit fields whenever the Zip64 block carries the real values.
            cd.compSize = e.zip64Sizes ? Sentinel32 : w.compSize;
            cd.unCompSize = e.zip64Sizes ? Sentinel32 : w.unCompSize;
            cd.nameLength = static_cast<uint16_t>(e.name.size());
            cd.extraLength = static_cast<uint16_t>(extra.size());
            cd.commentLength = static_cast<uint16_t>(e.comment.size());
            cd.diskNumberStart = 0;
            cd.internalAttr = e.internalAttr;
            cd.externalAttr = e.externalAttr;
            cd.relOffsetLH = e.zip64Offset ? Sentinel32 : static_cast<uint32_t>(w.offset);
            // extraLength already counts the Zip64 block; a patch that changes it makes the header
            // disagree with the bytes written after it.
            if (e.patchCentral)
                e.patchCentral(cd);
            PutCentral(out, cd);
            PutStr(out, e.name);
            PutStr(out, extra);
            PutStr(out, e.comment);
        }
    }
    // The size covers every central header with its name, extra and comment. The offset counts
    // from base, like the local offsets.
    const int64_t dirSize = static_cast<int64_t>(out.size()) - centralDirPos;
    const int64_t dirOffset = centralDirPos - base;

    // Reset on each Build, so a position from an earlier call does not survive when the record is
    // skipped.
    zip64EndPos = -1;
    // The Zip64 end record and locator go between the directory and the end record. The locator
    // points back at the Zip64 record, counted from base like the other offsets.
    if (zip64) {
        zip64EndPos = static_cast<int64_t>(out.size());
        Zip64EndRecord z;
        z.entriesOnDisk = entries_.size();
        z.entriesCentralDir = entries_.size();
        z.centralDirSize = static_cast<uint64_t>(dirSize);
        z.offsetStartDir = static_cast<uint64_t>(dirOffset);
        if (patchZip64End)
            patchZip64End(z);
        PutZip64End(out, z);
        Zip64Locator l;
        l.offsetStartDirEnd = static_cast<uint64_t>(zip64EndPos - base);
        if (patchLocator)
            patchLocator(l);
        PutLocator(out, l);
    }

    endRecordPos = -1;
    if (writeEnd) {
        endRecordPos = static_cast<int64_t>(out.size());
        EndRecord end;
        // With zip64, the counts become 0xFFFF when zip64Sentinels is set or when there are 65535
        // or more entries. Otherwise the count is cast to 16 bits.
        const bool many = entries_.size() >= 0xFFFF;
        const uint16_t count =
            zip64 && (zip64Sentinels || many) ? Sentinel16 : static_cast<uint16_t>(entries_.size());
        end.entriesOnDisk = count;
        end.entriesCentralDir = count;
        // Size and offset get the sentinel only when zip64Sentinels is set, unlike the counts
        // above.
        end.centralDirSize = zip64 && zip64Sentinels ? Sentinel32 : static_cast<uint32_t>(dirSize);
        end.offsetStartDir =
            zip64 && zip64Sentinels ? Sentinel32 : static_cast<uint32_t>(dirOffset);
        end.commentLength = static_cast<uint16_t>(comment.size());
        if (patchEnd)
            patchEnd(end);
        PutEnd(out, end);
        PutStr(out, comment);
    }
    // Junk lies after the end record and its comment, with nothing recording its length.
    PutStr(out, junk);
    return out;
}

// Fields are written as given; no length is recomputed from name, extra or comment.
Bytes CentralHeaderBytes(const CentralHeader& cd, const std::string& name, const std::string& extra,
                         const std::string& comment) {
    Bytes out;
    PutCentral(out, cd);
    PutStr(out, name);
    PutStr(out, extra);
    PutStr(out, comment);
    return out;
}

// trunc replaces any existing file. The stream state is checked after the write, so a failed open
// and a failed write both throw.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// Clear first so bytes from an earlier fill are gone. An empty vector writes nothing, and the
// position is reset so reading starts at 0.
void Fill(TMemoryStream& ms, const Bytes& bytes) {
    ms.Clear();
    if (!bytes.empty())
        ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
}

} // namespace qv::test
