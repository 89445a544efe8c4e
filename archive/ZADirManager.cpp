// Directory loading: the end records, the central directory, and the stub
// in front of an archive appended to an executable.
#include "archive/ZADirManager.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/ZAByteCursor.h"
#include "archive/ZAErrors.h"
#include "archive/ZASignatureScanner.h"
#include "archive/ZipArchiver.h"
#include "platform/scope_exit.h"

namespace qv {

namespace {

constexpr int64_t EndSearchWindow = 65600;
constexpr int64_t ForwardWindow = 10000;

// Puts a stream back at its position when a search or probe is done with it.
auto PositionRestorer(TStream& s) {
    return TScopeExit([&s, position = s.Position()] { s.SetPosition(position); });
}

// Reads ahead of a stream in large blocks. The central directory is read
// entry by entry in pieces of a few dozen bytes; served from one block, a
// directory of 200 000 entries costs a few hundred reads instead of a
// million. It only reads: the stream's content is what it serves.
class TReadAheadStream : public TStream {
  public:
    TReadAheadStream(TStream& source, int64_t position)
        : FSource(source), FSize(source.Size()), FPos(position) {}

    int64_t Read(void* buffer, int64_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            if (FPos < FStart || FPos >= FStart + FLen) {
                if (!Fill())
                    break;
            }
            const int64_t n = std::min(count - done, FStart + FLen - FPos);
            std::copy_n(FBuf.data() + (FPos - FStart), n, out + done);
            done += n;
            FPos += n;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::Begin     ? 0
                             : origin == SeekOrigin::Current ? FPos
                                                             : FSize;
        if (base + offset >= 0)
            FPos = base + offset;
        return FPos;
    }
    int64_t Size() override { return FSize; }
    void SetSize(int64_t) override { throw EWriteError(); }

  private:
    bool Fill() {
        if (FPos >= FSize)
            return false;
        FStart = FPos;
        FLen = std::min<int64_t>(BlockSize, FSize - FPos);
        FBuf.resize(static_cast<size_t>(FLen));
        FSource.SetPosition(FStart);
        FLen = FSource.Read(FBuf.data(), FLen);
        return FLen > 0;
    }

    static constexpr int64_t BlockSize = 1 << 18;
    TStream& FSource;
    int64_t FSize;
    int64_t FPos;
    std::vector<uint8_t> FBuf;
    int64_t FStart = 0;
    int64_t FLen = 0;
};

} // namespace

TZADirManager::TZADirManager(TZABaseArchiver* arc, TStream* stream, bool create,
                             bool isCustomStream)
    : FCompressedStream(stream), FCreate(create), FIsCustomStream(isCustomStream), FArc(arc) {
    ResetDirectory();
}

TZADirManager::~TZADirManager() = default;

void TZADirManager::ResetDirectory() {
    CDir.SetCount(0);
    Rebuilt = false;
    FUsedRanges.Clear();
    CentralDirEnd = TZAZipCentralDirEnd{};
    CentralDirEnd.signature = ZACentralDirEndSignature;
    CentralDirEnd.diskNumber = 0;
    CentralDirEnd.startDiskNumber = 0;
    StubSize = 0;
}

TZAEntryDecodeContext TZADirManager::DecodeContext() const {
    TZAEntryDecodeContext ctx;
    ctx.endSignature = CentralDirEnd.signature;
    ctx.oemFileNames = FArc == nullptr || FArc->Options().OEMFileNames;
    return ctx;
}

bool TZADirManager::HasCentralDirEnd(bool openCorrupted) {
    int64_t p = -1;
    TEndBytes endBytes{};
    const bool found = FindCentralDirEnd(p, endBytes);
    if (found)
        CentralDirEnd = TZAZipCentralDirEnd::FromBytes(endBytes.data(), endBytes.size());
    return found || openCorrupted;
}

bool TZADirManager::IsValidCentralDirEnd(int64_t at, TEndBytes& endBytes) {
    const auto restorePosition = PositionRestorer(*FCompressedStream);
    const int64_t size = FCompressedStream->Size();
    if (at < 0 || size - at < static_cast<int64_t>(TZAZipCentralDirEnd::StoredSize))
        return false;
    FCompressedStream->SetPosition(at);
    FCompressedStream->ReadBuffer(endBytes.data(), endBytes.size());
    const auto e = TZAZipCentralDirEnd::FromBytes(endBytes.data(), endBytes.size());
    const int64_t after = at + static_cast<int64_t>(TZAZipCentralDirEnd::StoredSize);
    if (e.startDiskNumber > e.diskNumber)
        return false;
    if (e.entriesOnDisk > e.entriesCentralDir)
        return false;
    if (e.centralDirSize != ZAZip64Sentinel32 && static_cast<int64_t>(e.centralDirSize) >= after)
        return false;
    if (e.startDiskNumber == e.diskNumber && e.offsetStartDir != ZAZip64Sentinel32 &&
        static_cast<int64_t>(e.offsetStartDir) >= after - static_cast<int64_t>(e.centralDirSize))
        return false;
    // A comment that runs past the end of the file is read as cut short, as
    // every other reader reads it: passing such a record over made the
    // search go on backwards to an end record hidden in an entry's data, and
    // the archive read here was not the one other tools show.
    // Records that defer to the Zip64 records, or that belong to a set of
    // volumes, are judged when those are read.
    if (HasZip64LocatorBefore(at) || e.diskNumber != 0 || !e.IsPlain())
        return true;
    return DirectoryStartsAt(at - static_cast<int64_t>(e.centralDirSize), e.entriesCentralDir);
}

bool TZADirManager::DirectoryStartsAt(int64_t dirStart, int64_t count) {
    // An empty directory has nothing to show; otherwise its first central
    // header must be where the end record puts it. An end-record signature
    // in a comment or in entry data rarely passes this as well.
    if (count == 0)
        return true;
    const int64_t size = FCompressedStream->Size();
    if (dirStart < 0 || size - dirStart < 4)
        return false;
    const auto restorePosition = PositionRestorer(*FCompressedStream);
    uint8_t sig[4];
    FCompressedStream->SetPosition(dirStart);
    FCompressedStream->ReadBuffer(sig, sizeof sig);
    return ZALoadLE32(sig) == ZACentralDirSignature;
}

bool TZADirManager::HasZip64LocatorBefore(int64_t recordPos) {
    const auto n = static_cast<int64_t>(TZAZip64CentralDirEndLocator::StoredSize);
    if (recordPos <= n)
        return false;
    const auto restorePosition = PositionRestorer(*FCompressedStream);
    uint8_t sig[4];
    FCompressedStream->SetPosition(recordPos - n);
    FCompressedStream->ReadBuffer(sig, sizeof sig);
    return ZALoadLE32(sig) == ZAZip64CentralDirEndLocatorSignature;
}

bool TZADirManager::FindCentralDirEnd(int64_t& recordPos, TEndBytes& endBytes) {
    recordPos = -1;
    ArchiveComment.clear();
    endBytes.fill(0);
    const int64_t size = FCompressedStream->Size();
    const int64_t w = std::min(size, EndSearchWindow);
    if (w < 4)
        return false;
    std::vector<uint8_t> buf(static_cast<size_t>(w));
    FCompressedStream->SetPosition(size - w);
    FCompressedStream->ReadBuffer(buf.data(), w);
    for (int64_t j = w - 1; j >= 3; --j) {
        const uint8_t* p = buf.data() + j - 3;
        if (ZALoadLE32(p) != ZACentralDirEndSignature)
            continue;
        const int64_t candidate = size - w + j - 3;
        if (!IsValidCentralDirEnd(candidate, endBytes))
            continue;
        recordPos = candidate;
        const auto e = TZAZipCentralDirEnd::FromBytes(endBytes.data(), endBytes.size());
        const int64_t commentAt = recordPos + static_cast<int64_t>(TZAZipCentralDirEnd::StoredSize);
        const int64_t comment = std::min<int64_t>(e.commentLength, size - commentAt);
        if (comment > 0) {
            ArchiveComment.assign(static_cast<size_t>(comment), '\0');
            FCompressedStream->SetPosition(commentAt);
            FCompressedStream->ReadBuffer(ArchiveComment.data(), comment);
        }
        return true;
    }
    return false;
}

bool TZADirManager::ReadZip64Locator(int64_t& recordPos) {
    const auto n = static_cast<int64_t>(TZAZip64CentralDirEndLocator::StoredSize);
    if (recordPos <= n)
        return false;
    FCompressedStream->SetPosition(recordPos - n);
    Zip64CentralDirEndLocator = ZAReadRecord<TZAZip64CentralDirEndLocator>(*FCompressedStream);
    if (Zip64CentralDirEndLocator.signature != ZAZip64CentralDirEndLocatorSignature)
        return false;
    recordPos -= n;
    return true;
}

bool TZADirManager::ReadZip64CentralDirEnd(int64_t& recordPos) {
    const auto n = static_cast<int64_t>(TZAZip64CentralDirEnd::StoredSize);
    if (recordPos <= n)
        return false;
    const int64_t size = FCompressedStream->Size();
    auto readAt = [&](int64_t at) {
        if (at < 0 || at > size - n)
            return false;
        FCompressedStream->SetPosition(at);
        Zip64CentralDirEnd = ZAReadRecord<TZAZip64CentralDirEnd>(*FCompressedStream);
        return Zip64CentralDirEnd.signature == ZAZip64CentralDirEndSignature;
    };
    // The locator's offset counts from the archive start; behind a stub the
    // record is not there. A writer puts the record right before the
    // locator, so that place is the second choice.
    if (!readAt(Zip64CentralDirEndLocator.offsetStartDirEnd) && !readAt(recordPos - n))
        return false;
    recordPos -= n;
    return true;
}

void TZADirManager::LoadDir(bool openCorrupted) {
    ResetDirectory();

    int64_t recordPos = -1;
    TEndBytes endBytes{};
    if (!FindCentralDirEnd(recordPos, endBytes)) {
        RebuildDirectory(endBytes);
        return;
    }
    CentralDirEnd = TZAZipCentralDirEnd::FromBytes(endBytes.data(), endBytes.size());

    FZip64 = ReadZip64Locator(recordPos);
    if (FZip64 && !ReadZip64CentralDirEnd(recordPos)) {
        // The locator's signature may be bytes of a name or of data that
        // happen to stand there. An end record that holds every value
        // itself, and whose directory is where it says, is the archive's
        // own, as other readers take it; only without one is this an error.
        recordPos += static_cast<int64_t>(TZAZip64CentralDirEndLocator::StoredSize);
        if (!PlainEndRecordHolds(recordPos))
            throw EZAException(ZA_ER_ZIP64_END, nullptr);
        FZip64 = false;
    }
    if (!FZip64 && CentralDirEnd.entriesCentralDir == ZAZip64Sentinel16) {
        RebuildDirectory(endBytes);
        return;
    }

    const int64_t lastVolume = LastVolumeNumber();
    const TZASpanningMode spanning = FArc != nullptr ? FArc->SpanningMode() : smNone;
    // Multi-volume sets are not read by this component: volume switching
    // has nothing to switch to, and the directory is taken from this stream.
    const bool singleFile = spanning == smNone;

    // The stored sizes and offsets are hostile until checked: one that
    // places the directory before the stream start is caught below, and
    // none may overflow on the way.
    auto before = [](int64_t p, int64_t dirSize) { return dirSize < 0 ? -1 : p - dirSize; };
    int64_t dirStart;
    int32_t count;
    if (FZip64) {
        dirStart = singleFile ? before(recordPos, Zip64CentralDirEnd.centralDirSize)
                              : Zip64CentralDirEnd.offsetStartDir;
        count = static_cast<int32_t>(static_cast<uint32_t>(Zip64CentralDirEnd.entriesCentralDir));
    } else {
        dirStart = singleFile ? before(recordPos, CentralDirEnd.centralDirSize)
                              : static_cast<int64_t>(CentralDirEnd.offsetStartDir);
        count = CentralDirEnd.entriesCentralDir;
    }

    try {
        // Every entry needs its 46 fixed bytes: a count the stream cannot
        // hold would fail on reading anyway, and is refused before the
        // directory is sized for it.
        const int64_t size = FCompressedStream->Size();
        if (count < 0 || dirStart < 0 || dirStart > size ||
            static_cast<int64_t>(count) * static_cast<int64_t>(TZAZipCentralDir::StoredSize) >
                size - dirStart)
            throw EReadError();
        FCompressedStream->SetPosition(dirStart);
        CDir.SetCount(count);
        ReadEntries(count);
    } catch (const Exception&) {
        if (!openCorrupted)
            throw;
        RebuildDirectory(endBytes);
        return;
    }

    if (!openCorrupted && spanning == smNone)
        CheckCompressedTotal();
    if (lastVolume == 0)
        ComputeStubSize(recordPos);
    if (!OffsetsIncludeStub())
        ApplyStubOffset();
}

bool TZADirManager::PlainEndRecordHolds(int64_t recordPos) {
    return CentralDirEnd.IsPlain() && CentralDirEnd.diskNumber == 0 &&
           DirectoryStartsAt(recordPos - static_cast<int64_t>(CentralDirEnd.centralDirSize),
                             CentralDirEnd.entriesCentralDir);
}

int64_t TZADirManager::LastVolumeNumber() const {
    if (CentralDirEnd.diskNumber != ZAZip64Sentinel16)
        return CentralDirEnd.diskNumber;
    return FZip64 ? static_cast<int64_t>(Zip64CentralDirEndLocator.totalNumberOfDisks) - 1 : 0;
}

void TZADirManager::ReadEntries(int32_t count) {
    const TZAEntryDecodeContext ctx = DecodeContext();
    TReadAheadStream in(*FCompressedStream, FCompressedStream->Position());
    for (int32_t i = 0; i < count; ++i) {
        if (i == 0)
            CentralDirOffset = in.Position();
        CDir.GetItemPtr(i)->CentralDir = ZAReadRecord<TZAZipCentralDir>(in);
        ZADecodeEntry(CDir, i, in, ctx);
    }
    FCompressedStream->SetPosition(in.Position());
}

void TZADirManager::CheckCompressedTotal() {
    int64_t total = 0;
    const int64_t size = FCompressedStream->Size();
    for (int32_t i = 0; i < CDir.Count(); ++i) {
        const int64_t c = CDir.GetItemPtr(i)->CompressedSize();
        // Summed with a guard: hostile 64-bit sizes must not wrap around.
        if (c < 0 || c > size - total)
            throw EZAException(ZA_ER_COMPRESSED_TOTAL, nullptr);
        total += c;
    }
}

bool TZADirManager::MatchesFirstLocalHeader(int64_t headerPos) {
    const auto restorePosition = PositionRestorer(*FCompressedStream);
    const int64_t size = FCompressedStream->Size();
    if (headerPos < 0 || size - headerPos < ZALocalHeaderSize)
        return false;
    FCompressedStream->SetPosition(headerPos);
    const auto lh = ZAReadRecord<TZALocalFileHeader>(*FCompressedStream);
    if (size - (headerPos + ZALocalHeaderSize) < lh.nameLength)
        return false;
    if (lh.signature != ZALocalFileHeaderSignature)
        return false;
    if (headerPos == 0)
        return true;
    const TDirItem& first = *CDir.GetItemPtr(0);
    const TZAZipCentralDir& cd = first.CentralDir;
    if (lh.crc32 != cd.crc32 || lh.extractVersion != cd.extractVersion ||
        lh.compMethod != cd.compMethod || lh.lastModTime != cd.lastModTime ||
        lh.lastModDate != cd.lastModDate)
        return false;
    if (lh.compSize == cd.compSize && lh.unCompSize == cd.unCompSize)
        return true;
    // Zip64 writers put sizes in a Zip64 block in one header and plainly in
    // the other (a streamed local header carries the sentinel, a central
    // header only needs it past 4 GiB): compare the 64-bit values then.
    int64_t comp = lh.compSize;
    int64_t uncomp = lh.unCompSize;
    if (lh.compSize == ZAZip64Sentinel32 || lh.unCompSize == ZAZip64Sentinel32) {
        const int64_t extraAt = headerPos + ZALocalHeaderSize + lh.nameLength;
        if (size - extraAt < lh.extraLength)
            return false;
        std::vector<uint8_t> extra(lh.extraLength);
        FCompressedStream->SetPosition(extraAt);
        FCompressedStream->ReadBuffer(extra.data(), static_cast<int64_t>(extra.size()));
        if (!ZALocalHeaderSizes(lh, extra.data(), extra.size(), comp, uncomp))
            return false;
    }
    return comp == first.CompressedSize() && uncomp == first.UncompressedSize();
}

void TZADirManager::ComputeStubSize(int64_t recordPos) {
    // Decided by the loaded count: a Zip64 archive may leave 0 in the 16-bit
    // field and hold the real count in its Zip64 record.
    if (CDir.Count() == 0) {
        StubSize = recordPos;
        return;
    }
    int64_t from = CDir.GetItemPtr(0)->LocalHeaderOffset();
    const int64_t size = FCompressedStream->Size();
    // One scanner for the whole search: each try goes on from just behind
    // the previous candidate, in the window already read.
    TZASignatureScanner headers(*FCompressedStream, ZALocalFileHeaderSignature, ForwardWindow);
    while (from >= 0 && from < size) {
        const int64_t headerPos = headers.Find(from);
        if (headerPos < 0)
            break;
        if (MatchesFirstLocalHeader(headerPos)) {
            StubSize = headerPos;
            return;
        }
        from = headerPos + 1;
    }
    StubSize = StubSizeFromDirectory();
}

int64_t TZADirManager::StubSizeFromDirectory() {
    // No local header matches the first entry when a streaming writer left
    // its CRC-32 and sizes to a data descriptor. Where the directory really
    // starts, less where the end record says it starts, is then the stub in
    // front of an archive whose offsets count from its own start; the first
    // entry's local header must be found where that puts it.
    const int64_t stated = FZip64 ? Zip64CentralDirEnd.offsetStartDir
                           : CentralDirEnd.offsetStartDir == ZAZip64Sentinel32
                               ? -1
                               : static_cast<int64_t>(CentralDirEnd.offsetStartDir);
    if (stated < 0 || stated >= CentralDirOffset)
        return 0;
    const int64_t stub = CentralDirOffset - stated;
    const int64_t first = CDir.GetItemPtr(0)->LocalHeaderOffset();
    const int64_t size = FCompressedStream->Size();
    if (first < 0 || first > size - stub - ZALocalHeaderSize)
        return 0;
    const auto restorePosition = PositionRestorer(*FCompressedStream);
    FCompressedStream->SetPosition(first + stub);
    uint8_t sig[4];
    FCompressedStream->ReadBuffer(sig, sizeof sig);
    return ZALoadLE32(sig) == ZALocalFileHeaderSignature ? stub : 0;
}

bool TZADirManager::OffsetsIncludeStub() const {
    for (int32_t i = 0; i < CDir.Count(); ++i) {
        const TDirItem* item = CDir.GetItemPtr(i);
        if (item->CompressedSize() <= 0)
            continue;
        // The 64-bit offset where the 32-bit field holds the sentinel: the
        // sentinel itself says nothing about the stub.
        return item->LocalHeaderOffset() >= StubSize;
    }
    return true;
}

void TZADirManager::ApplyStubOffset() {
    for (int32_t i = 0; i < CDir.Count(); ++i) {
        TDirItem* item = CDir.GetItemPtr(i);
        if (item->IsFolder())
            continue;
        // Corrected in 64 bits; an offset that no longer fits the 32-bit
        // field moves to the Zip64 value, the field keeping the sentinel.
        const int64_t stored = item->LocalHeaderOffset();
        // A stored 64-bit offset beyond any stream points nowhere either
        // way; it is left alone rather than overflowed.
        if (stored < 0 || stored > INT64_MAX - StubSize)
            continue;
        const int64_t corrected = stored + StubSize;
        if (item->CentralDir.relOffsetLH == ZAZip64Sentinel32 || corrected >= ZAZip64Sentinel32) {
            item->CentralDir.relOffsetLH = ZAZip64Sentinel32;
            item->Zip64ExtInfo.relOffsetLH = corrected;
        } else {
            item->CentralDir.relOffsetLH = static_cast<uint32_t>(corrected);
        }
    }
}

bool TZADirManager::ClaimEntryBytes(const TDirItem& Item, int64_t Start, int64_t End) {
    if (!FUsedRanges.Reserved())
        FUsedRanges.ReserveFrom(CentralDirOffset);
    return FUsedRanges.Claim(&Item, Start, End);
}

bool TZADirManager::IsSFXArchive() const {
    return CDir.Count() > 0 && CDir.GetItemPtr(0)->CentralDir.relOffsetLH > 0;
}

bool TZADirManager::IsEncrypted() const {
    return CDir.Count() > 0 &&
           (CDir.GetItemPtr(0)->CentralDir.genPurposeFlag & ZAFlagEncrypted) != 0;
}

void TZADirManager::SaveEmptyDir() {
    uint8_t end[TZAZipCentralDirEnd::StoredSize] = {};
    CentralDirEnd.ToBytes(end);
    FCompressedStream->SetPosition(StubSize);
    FCompressedStream->WriteBuffer(end, sizeof end);
    FCompressedStream->SetSize(StubSize + static_cast<int64_t>(sizeof end));
}

} // namespace qv
