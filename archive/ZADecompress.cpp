// Decompression and integrity: zlib behind a small decoder, the CRC-32, and
// the component's extraction of one entry into a stream.
#include "archive/ZADecompress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/assert.h"
#include "platform/exceptions.h"
#include "platform/scope_exit.h"

namespace qv {

int64_t ZAHeaderAndDataGuess(const TDirItem& item, int64_t centralDirOffset) {
    // Bytes read beyond the guessed end of the entry, so that a local extra
    // field a little longer than the central one still lets the entry come
    // in one read with its header.
    constexpr int64_t slack = 64;
    const TZAZipCentralDir& central = item.CentralDir;
    return std::min(ZALocalHeaderSize + central.nameLength + central.extraLength +
                        item.CompressedSize() + slack,
                    centralDirOffset - item.LocalHeaderOffset());
}

uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length) {
    // libdeflate, like zlib, keeps the register complemented between calls.
    return ~libdeflate_crc32(~crc, buffer, length);
}

struct TZAInflater::Impl {
    z_stream zs{};
    bool initialised = false;
    ~Impl() {
        if (initialised)
            inflateEnd(&zs);
    }
};

TZAInflater::TZAInflater() : impl_(std::make_unique<Impl>()) {}
TZAInflater::~TZAInflater() = default;

bool TZAInflater::Start() {
    z_stream& zs = impl_->zs;
    if (impl_->initialised)
        return inflateReset(&zs) == Z_OK;
    zs = z_stream{};
    // Entry data is raw deflate: negative window bits, 32 KiB window.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    impl_->initialised = true;
    return true;
}

void TZAInflater::SetInput(const uint8_t* data, size_t size) {
    impl_->zs.next_in = const_cast<Bytef*>(data);
    impl_->zs.avail_in = static_cast<uInt>(size);
}

size_t TZAInflater::InputLeft() const {
    return impl_->zs.avail_in;
}

int TZAInflater::Inflate(uint8_t* out, size_t outSize, size_t& produced) {
    z_stream& zs = impl_->zs;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(outSize);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced = outSize - zs.avail_out;
    return rc;
}

TZAExtractBuffers::TZAExtractBuffers()
    : Input(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ZAInputBlockSize) + 2)),
      Output(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ZAInflateBufferSize))) {}

namespace {

// Lends the batch's buffers to one extraction, or makes buffers of its own
// when there is no batch or the batch's are already in use (an extraction
// started from inside an event handler of another one).
class TBuffersLease {
  public:
    explicit TBuffersLease(const std::shared_ptr<TZAExtractBuffers>& shared) {
        if (shared && !shared->Busy) {
            buffers_ = shared;
        } else {
            buffers_ = std::make_shared<TZAExtractBuffers>();
        }
        buffers_->Busy = true;
    }
    ~TBuffersLease() { buffers_->Busy = false; }
    TBuffersLease(const TBuffersLease&) = delete;
    TBuffersLease& operator=(const TBuffersLease&) = delete;
    TZAExtractBuffers& operator*() const { return *buffers_; }

  private:
    std::shared_ptr<TZAExtractBuffers> buffers_;
};

// No archive stream reaches this far: a local-header offset beyond it is
// damage, and keeping offsets below it keeps their sums from overflowing.
constexpr int64_t ZAMaxStreamOffset = int64_t{1} << 60;

// Bytes that follow the end of a deflate stream inside the entry's data are
// read as the 4-byte check of a zlib wrapper would be: fewer than 4 are
// swallowed, 4 or more make the data damaged.
constexpr int64_t ZATrailingCheckSize = 4;

// Output the entry may still produce before it passes its declared size
// (none for a size no stream holds).
int64_t RoomLeft(const TZAExtractState& s) {
    return std::max<int64_t>(s.UnpackedSize - s.TotalOut - s.BlockOut, 0);
}

// Writes as much of a block as Dest takes in one call, and returns how much
// that was; Dest stands after it.
int64_t WriteAhead(TStream& dest, const uint8_t* data, int64_t size) {
    return std::clamp<int64_t>(dest.Write(data, size), 0, size);
}

} // namespace

TZAEntryOutcome TZABaseArchiver::ExtractItemToStream(int32_t index, TStream& dest, int32_t count,
                                                     int64_t startPosition, bool ownFile) {
    // A failed open leaves its directory manager and, for a caller's stream,
    // a pointer to that stream behind: only an open archive is read. A
    // single-file archive is its only volume, so its stream is open for as
    // long as the archive is.
    if (!FActive || !DMHandle || FCompressedStream == nullptr)
        throw EZAException(ZA_ER_NOT_OPEN, this);
    if (index < 0 || index >= DMHandle->CDir.Count())
        throw EZAException(ZA_ER_ITEM_INDEX, this);
    const TBusyScope busy(*this);
    TDirItem& item = *DMHandle->CDir.ItemsPtr(index);
    // The entry's volume and the last one are recorded as current; a
    // single-file archive reads them all from its one stream.
    const TZADirManager& dm = *DMHandle;
    const uint16_t disk = item.CentralDir.diskNumberStart;
    FVolumeNumberInfo.SetLastVolumeNumber(static_cast<int32_t>(dm.LastVolumeNumber()));
    FVolumeNumberInfo.SetVolumeNumber(
        disk != ZAZip64Sentinel16
            ? disk
            : (dm.IsZip64() ? static_cast<int32_t>(item.Zip64ExtInfo.diskNumberStart) : 0));
    FCompressedStream->SetPosition(item.LocalHeaderOffset());
    // An entry whose output is thrown away leaves the bytes it was read from
    // free for the entry they belong to.
    TScopeExit releaseUnlessKept(
        [&manager = *DMHandle, &item] { manager.ReleaseEntryBytes(item); });
    const TZAEntryOutcome outcome =
        ExtractItemData(*FCompressedStream, dest, item, count, startPosition, ownFile);
    // A cancelled or skipped entry raises nothing and keeps nothing.
    const bool damaged = outcome == TZAEntryOutcome::Damaged;
    if (outcome == TZAEntryOutcome::Done || (damaged && FExtractCorruptedFiles))
        releaseUnlessKept.Dismiss();
    if (damaged && !FExtractCorruptedFiles)
        throw EZAException(ZA_ER_ENTRY_DAMAGED, this);
    return outcome;
}

TZAEntryOutcome TZABaseArchiver::ExtractItemData(TStream& src, TStream& dest, TDirItem& item,
                                                 int32_t count, int64_t startPosition,
                                                 bool ownFile) {
    // A skip answered for an earlier entry is no answer for this one.
    FSkipFile = false;
    const TBuffersLease buffers(FExtractBuffers);
    TZAExtractState s;
    s.Src = &src;
    s.Dest = &dest;
    s.Item = &item;
    s.Buffers = &*buffers;
    s.Count = count;
    s.StartPosition = startPosition;
    const bool wholeEntry = count == 0 && startPosition == 0;
    s.OwnFile = ownFile && wholeEntry;
    const TZAZipCentralDir& central = item.CentralDir;
    s.Encrypted = (central.genPurposeFlag & ZAFlagEncrypted) != 0;
    s.Method = item.CompressionMethod;
    // Strong encryption is a method of its own, which this component does
    // not implement: refused at once, like an unknown compression method,
    // rather than asking for a password that could never open it.
    if (s.Encrypted && (central.genPurposeFlag & ZAFlagStrongEncryption) != 0)
        throw EZAException(ZA_ER_ENTRY_DAMAGED, this);
    if (s.Encrypted)
        PrepareDecryption(s);
    // What the batch's workers read or decoded ahead (ZADecodeAhead.h): its
    // data is not read again here.
    if (FBatchAhead != nullptr && wholeEntry)
        s.Ahead = FBatchAhead->Take(item, FPassword);
    if (!LocateEntryData(s))
        return TZAEntryOutcome::Damaged;

    // A range's end, kept from overflowing (its callers refuse such ranges).
    const int64_t rangeEnd = startPosition + std::min<int64_t>(count, INT64_MAX - startPosition);
    FProgressMax = rangeEnd != 0 ? rangeEnd : s.UnpackedSize;
    // The divisor of the progress fraction (ReportBlockProgress): an entry
    // that expects no output must not divide by 0. Nothing is written for it,
    // so its fraction stays 0 whatever the divisor; 2 is the value the
    // component has always set here.
    if (FProgressMax == 0)
        FProgressMax = 2;

    switch (s.Method) {
    case ZAMethodStored:
    case ZAMethodDeflate:
        break;
    case ZAMethodDeflate64:
        throw EZAException(ZA_ER_DEFLATE64, nullptr);
    default:
        return TZAEntryOutcome::Damaged;
    }
    // Nothing is judged of an entry cancelled or skipped part way.
    if (const TZAEntryOutcome outcome = InflateItem(s); outcome != TZAEntryOutcome::Done)
        return outcome;
    if (count == 0 && s.TotalOut != s.UnpackedSize)
        return TZAEntryOutcome::Damaged;
    if (count != 0 || central.extractVersion >= ZAOwnEncryptionVersion)
        return TZAEntryOutcome::Done;
    // AES entries are judged by the authentication code that follows their
    // data, AE-1 and AE-2 alike: the code covers every encrypted byte. An
    // AE-1 entry carries the CRC-32 of its plain data as well, and is
    // checked against it too; an AE-2 entry carries none.
    if (s.Transform) {
        // The last block's events may have moved the stream.
        if (s.NextRead >= 0)
            src.SetPosition(s.NextRead);
        s.Transform->LoadFileStorageEndBlock(src, 0);
        if (s.Transform->IsDirItemCorrupted(item, ~s.Crc))
            return TZAEntryOutcome::Damaged;
        return ZAAesVendorVersion(item) == 1 && ~s.Crc != central.crc32 ? TZAEntryOutcome::Damaged
                                                                        : TZAEntryOutcome::Done;
    }
    return ~s.Crc == central.crc32 ? TZAEntryOutcome::Done : TZAEntryOutcome::Damaged;
}

bool TZABaseArchiver::LocateEntryData(TZAExtractState& s) {
    // A header that cannot be read whole (an offset at the archive's end,
    // an archive cut short) is damage of this entry alone: false, like data
    // that cannot be read, and the batch goes on with the next one.
    // The local header is only measured: its name and extra field are
    // skipped; sizes, CRC-32 and method come from the directory. An entry
    // that fits one block is read together with its header, on the guess
    // that the local name and extra field are as long as the central ones
    // (give or take a little): one read instead of a read, a seek and a read.
    TStream& src = *s.Src;
    const TDirItem& item = *s.Item;
    const int64_t headerAt = item.LocalHeaderOffset();
    const int64_t packed = item.CompressedSize();
    // An offset no archive stream can hold is damage (and keeps the sums
    // below from overflowing).
    if (headerAt < 0 || headerAt > ZAMaxStreamOffset)
        return false;
    int64_t want = 0;
    if (!s.Encrypted && !s.Ahead && FSpanningMode == smNone && packed >= 0 &&
        packed <= ZAInputBlockSize) {
        want = ZAHeaderAndDataGuess(item, DMHandle->CentralDirOffset);
        if (want < ZALocalHeaderSize || want > ZAInputBlockSize)
            want = 0;
    }
    uint8_t* const input = s.Buffers->Input.get();
    uint8_t local[TZALocalFileHeader::StoredSize];
    int64_t fetched = 0;
    if (want > 0) {
        fetched = src.Read(input, want);
        if (fetched < ZALocalHeaderSize)
            return false;
        std::copy(input, input + ZALocalHeaderSize, local);
    } else if (s.Ahead) {
        // The worker read this header from the same file and place.
        std::copy(s.Ahead->LocalHeader, s.Ahead->LocalHeader + ZALocalHeaderSize, local);
        src.Seek(ZALocalHeaderSize, SeekOrigin::Current);
    } else if (src.Read(local, sizeof local) != static_cast<int64_t>(sizeof local)) {
        return false;
    }
    s.Local = TZALocalFileHeader::FromBytes(local, sizeof local);
    const int64_t skip = int64_t{s.Local.nameLength} + s.Local.extraLength;
    const int64_t dataStart = headerAt + ZALocalHeaderSize + skip;

    s.PackedSize = item.CompressedSize();
    s.UnpackedSize = item.UncompressedSize();
    // Never read into the central directory, whatever size the entry claims.
    if (FSpanningMode == smNone && s.PackedSize > DMHandle->CentralDirOffset - dataStart)
        s.PackedSize = DMHandle->CentralDirOffset - dataStart;
    s.PackedSize = std::max<int64_t>(s.PackedSize, 0);
    CheckEntryBytesUnshared(item, headerAt, dataStart + s.PackedSize);
    if (fetched > 0 && ZALocalHeaderSize + skip + s.PackedSize <= fetched)
        s.Prefetched = input + ZALocalHeaderSize + skip;
    else if (fetched > 0)
        src.SetPosition(dataStart);
    else
        src.Seek(skip, SeekOrigin::Current);
    return true;
}

void TZABaseArchiver::CheckEntryBytesUnshared(const TDirItem& item, int64_t start, int64_t end) {
    // Volumes of a multi-volume set each count their own positions.
    if (FSpanningMode != smNone)
        return;
    // Damage that no setting lets through: the bytes are another entry's,
    // so what they would give is not this entry's data.
    if (!DMHandle->ClaimEntryBytes(item, start, end))
        throw EZAException(ZA_ER_ENTRY_DAMAGED, this);
}

TZAEntryOutcome TZABaseArchiver::InflateItem(TZAExtractState& s) {
    // Work ahead (ZADecodeAhead.cpp): an entry the batch's workers already
    // decoded is delivered from memory, as the block loop below would.
    if (TZAEntryOutcome delivered{}; DeliverDecodedAhead(s, delivered))
        return delivered;
    if (s.Encrypted) {
        // The data proper lies between the encryption header (or the salt
        // and verification value) and, for AES, the authentication code.
        s.PackedSize -= s.Transform ? s.Transform->GetFileStorageStartBlockSize() +
                                          s.Transform->GetFileStorageEndBlockSize()
                                    : ZAPkzipHeaderSize;
        s.PackedSize = std::max<int64_t>(s.PackedSize, 0);
        if (const TZAEntryOutcome password = PasswordStep(s); password != TZAEntryOutcome::Done)
            return password;
    }
    TZAExtractBuffers& work = *s.Buffers;
    if (!work.Inflater.Start())
        return TZAEntryOutcome::Damaged;
    uint8_t* const input = work.Input.get();
    while (s.ReadSoFar < s.PackedSize) {
        const int64_t size = std::min(ZAInputBlockSize, s.PackedSize - s.ReadSoFar);
        // The whole entry came with its header: that is its one block.
        uint8_t* const block = s.Prefetched != nullptr ? s.Prefetched : input;
        if (s.Prefetched == nullptr && !ReadPackedBlock(s, input, size))
            return TZAEntryOutcome::Damaged;
        const TZAEntryOutcome unpacked = UnpackBlock(s, block, size);
        if (unpacked == TZAEntryOutcome::Damaged)
            return unpacked;
        s.TotalOut += s.BlockOut;
        s.ReadSoFar += size;
        QV_ASSERT(s.ReadSoFar <= s.PackedSize);

        // A range: output before it is overwritten by the next block, and
        // decoding stops after the block that reaches its end.
        if (s.TotalOut < s.StartPosition)
            s.Dest->SetPosition(0);
        else if (s.TotalOut - s.BlockOut < s.StartPosition)
            s.RangeOffset = s.BlockOut - (s.TotalOut - s.StartPosition);
        if (s.Count > 0 && s.TotalOut - s.StartPosition >= s.Count) {
            if (s.StartPosition > 0)
                s.Dest->SetPosition(s.RangeOffset);
            return unpacked;
        }
        // A cancelled entry raises nothing, and the cancelled batch ends.
        if (unpacked == TZAEntryOutcome::Cancelled)
            return unpacked;
    }
    // The entry ended before the range did. Dest may still hold output of
    // an earlier, longer block beyond what the last one wrote, which is no
    // part of the range: Dest is left at its end, where none of it is read.
    if (s.Count > 0)
        s.Dest->Seek(0, SeekOrigin::End);
    return TZAEntryOutcome::Done;
}

bool TZABaseArchiver::ReadPackedBlock(TZAExtractState& s, uint8_t* buffer, int64_t size) {
    // The events between blocks may read the archive stream themselves (a
    // batch or an extraction started from a handler): each block is read
    // from where the previous one ended, not from where the stream stands.
    // No block reaches past the entry's packed bytes into the next entry or
    // the central directory.
    QV_ASSERT(size >= 0 && s.ReadSoFar + size <= s.PackedSize);
    if (s.NextRead < 0)
        s.NextRead = s.Src->Position();
    else
        s.Src->SetPosition(s.NextRead);
    // A single-file archive has no next volume to continue in: a short read
    // is damaged data at once, rather than a read wrapped round to the
    // archive's start.
    const int64_t n = s.Src->Read(buffer, size);
    s.NextRead += size;
    return n == size;
}

bool TZABaseArchiver::ReportBlockProgress(const TZAExtractState& s) {
    if (!FProgressEnabled)
        return false;
    const double f = static_cast<double>(FProgress) / static_cast<double>(FProgressMax);
    DoOnFileProgress(s.Item->Name, f * 100.0, s.Item->Operation, ppProcess, FProgressCancel);
    if (FProgressCancel)
        return true;
    DoOnOverallProgress((f + FProcessedFileNo) / FProcessedFileCount * 100.0, s.Item->Operation,
                        ppProcess, FProgressCancel);
    return FProgressCancel;
}

TZAEntryOutcome TZABaseArchiver::WriteStoredPieces(TZAExtractState& s, const uint8_t* data,
                                                   int64_t size, bool checksum) {
    // Stored data goes out in pieces straight from the block, each after its
    // events. The extraction's own file takes the whole block in one write
    // ahead of them instead: a write per piece costs the file system about
    // as much again as the copy itself, and nobody but this extraction sees
    // the file before the entry completes (it is removed otherwise). When
    // that write falls short, the pieces carry on from where it stopped, so
    // a full disk is met at the same piece, with the same events.
    // Data beyond the entry's declared size is damage, and nothing of it is
    // written: a stored entry whose packed size claims more than it unpacks
    // to would otherwise fill the disk or the caller's memory before the
    // size check at its end.
    const int64_t room = RoomLeft(s);
    const bool overflow = size > room;
    if (overflow)
        size = room;
    const int64_t ahead =
        s.OwnFile && size > ZAStoredPieceSize ? WriteAhead(*s.Dest, data, size) : 0;
    for (int64_t done = 0; done < size;) {
        const int64_t piece = std::min(ZAStoredPieceSize, size - done);
        s.BlockOut += piece;
        if (checksum)
            s.Crc = UpdateCrc32(s.Crc, data + done, static_cast<size_t>(piece));
        const int64_t from = std::max(done, ahead);
        done += piece;
        FProgress = s.ReadSoFar + done;
        if (ReportBlockProgress(s) ||
            (from < done && !WriteOutput(*s.Dest, data + from, done - from)))
            return TZAEntryOutcome::Cancelled;
    }
    return overflow ? TZAEntryOutcome::Damaged : TZAEntryOutcome::Done;
}

TZAEntryOutcome TZABaseArchiver::UnpackBlock(TZAExtractState& s, uint8_t* data, int64_t size) {
    s.BlockOut = 0;
    if (s.Encrypted)
        DecryptBlock(s, data, size);
    if (s.Method == ZAMethodStored)
        return WriteStoredPieces(s, data, size, true);

    if (TZAEntryOutcome whole{}; InflateWholeBlock(s, data, size, whole))
        return whole;

    TZAInflater& inflater = s.Buffers->Inflater;
    uint8_t* const out = s.Buffers->Output.get();
    constexpr size_t outSize = static_cast<size_t>(ZAInflateBufferSize);
    inflater.SetInput(data, static_cast<size_t>(size));
    for (;;) {
        FProgress = s.TotalOut + s.BlockOut;
        if (ReportBlockProgress(s))
            return TZAEntryOutcome::Cancelled;
        if (s.StreamEnded) {
            // Everything here trails the deflate stream.
            s.Trailing += size;
            return s.Trailing < ZATrailingCheckSize ? TZAEntryOutcome::Done
                                                    : TZAEntryOutcome::Damaged;
        }
        // Room for one byte more than the entry declares is given, so that
        // the byte shows the overflow; what fits is written, the rest is not.
        const int64_t room = RoomLeft(s);
        const size_t give =
            room < static_cast<int64_t>(outSize) ? static_cast<size_t>(room) + 1 : outSize;
        size_t produced = 0;
        const int rc = inflater.Inflate(out, give, produced);
        if (static_cast<int64_t>(produced) > room) {
            if (!WriteOutput(*s.Dest, out, room))
                return TZAEntryOutcome::Cancelled;
            s.BlockOut += room;
            return TZAEntryOutcome::Damaged;
        }
        // Out of input only: the stream goes on in the next block.
        if (rc < 0)
            return rc == Z_BUF_ERROR && inflater.InputLeft() == 0 ? TZAEntryOutcome::Done
                                                                  : TZAEntryOutcome::Damaged;
        if (rc == Z_STREAM_END) {
            s.StreamEnded = true;
            s.Trailing = static_cast<int64_t>(inflater.InputLeft());
            if (s.Trailing >= ZATrailingCheckSize)
                return TZAEntryOutcome::Damaged;
        }
        if (!WriteOutput(*s.Dest, out, static_cast<int64_t>(produced)))
            return TZAEntryOutcome::Cancelled;
        s.Crc = UpdateCrc32(s.Crc, out, produced);
        s.BlockOut += static_cast<int64_t>(produced);
        if (rc == Z_STREAM_END || (produced < give && inflater.InputLeft() == 0))
            return TZAEntryOutcome::Done;
    }
}

bool TZABaseArchiver::InflateWholeBlock(TZAExtractState& s, const uint8_t* data, int64_t size,
                                        TZAEntryOutcome& outcome) {
    // The whole entry is in this block, and all of its output is wanted.
    if (s.ReadSoFar != 0 || size != s.PackedSize || s.Count != 0 || s.StartPosition != 0)
        return false;
    if (FWholeEntryCap <= 0 || s.UnpackedSize < 0 || s.UnpackedSize > FWholeEntryCap)
        return false;
    TZAExtractBuffers& work = *s.Buffers;
    const size_t want = static_cast<size_t>(s.UnpackedSize);
    if (work.WholeSize < want || !work.Whole) {
        work.Whole = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(want, 1));
        work.WholeSize = std::max<size_t>(want, 1);
    }
    size_t used = 0, written = 0;
    // Anything but a stream that gives exactly the directory's size and ends
    // where the data does (give or take the few bytes zlib swallows) goes
    // the streaming road, which finds and reports the damage as it always
    // has. Nothing has been reported or written yet.
    if (!work.WholeInflater.Inflate(data, static_cast<size_t>(size), work.Whole.get(), want, used,
                                    written) ||
        written != want || size - static_cast<int64_t>(used) >= ZATrailingCheckSize)
        return false;

    // The events and writes of the streaming road: before each piece of
    // output one inflate call would have produced, the block's progress at
    // that point; then the piece is written and checksummed. An empty entry
    // still makes its one call.
    const uint8_t* const out = work.Whole.get();
    constexpr int64_t piece = ZAInflateBufferSize;
    outcome = TZAEntryOutcome::Cancelled;
    int64_t done = 0;
    do {
        FProgress = s.TotalOut + s.BlockOut;
        const int64_t n = std::min(piece, s.UnpackedSize - done);
        if (ReportBlockProgress(s) || !WriteOutput(*s.Dest, out + done, n))
            return true;
        s.Crc = UpdateCrc32(s.Crc, out + done, static_cast<size_t>(n));
        s.BlockOut += n;
        done += n;
    } while (done < s.UnpackedSize);
    s.StreamEnded = true;
    s.Trailing = size - static_cast<int64_t>(used);
    outcome = TZAEntryOutcome::Done;
    return true;
}

bool TZABaseArchiver::WriteOutput(TStream& dest, const void* buffer, int64_t count) {
    if (count <= 0)
        return true;
    for (;;) {
        const int64_t written = dest.Write(buffer, count);
        if (written >= count)
            return true;
        // Where this write began, found only when it fell short, so a full
        // write costs no position query.
        const int64_t start = dest.Position() - std::max<int64_t>(written, 0);
        bool cancel = true;
        DoOnDiskFull(-1, FFileName, cancel);
        if (cancel) {
            FProgressCancel = true;
            return false;
        }
        dest.SetPosition(start);
    }
}

} // namespace qv
