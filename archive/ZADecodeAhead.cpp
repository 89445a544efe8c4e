// Ordered parallel decoding: the workers, their queue and budget, and the
// delivery of an entry decoded ahead (see ZADecodeAhead.h).
#include "archive/ZADecodeAhead.h"

#include <algorithm>
#include <bit>
#include <new>
#include <system_error>

#include "archive/ZADecompress.h"
#include "archive/ZADirArray.h"
#include "archive/ZADirManager.h"
#include "archive/ZARecords.h"
#include "archive/ZAWholeInflate.h"
#include "archive/ZipArchiver.h"
#include "platform/assert.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace qv {

namespace {

// What a job costs beyond its buffers, so that many empty entries cannot
// queue without bound.
constexpr int64_t ZAAheadJobOverhead = 256;
// Jobs queued at most: enough to keep every worker busy between two
// entries however small they are, few enough to search quickly.
constexpr size_t ZAAheadMaxJobs = 256;
// An idle worker is woken once this many jobs wait for it, or when fewer
// than ZAAheadLowWater decoded entries are left ahead of the batch: waking
// it for every entry queued costs two system calls an entry.
constexpr size_t ZAAheadWakeJobs = 32;
constexpr size_t ZAAheadLowWater = 8;
// The calling thread waits for a running job this many times as long as
// such a job takes on average, and at least ZAAheadMinPatience; until the
// first job of its kind and size has finished, ZAAheadFirstPatience. A
// worker that lost its core takes far longer than that.
constexpr int ZAAheadPatienceFactor = 4;
constexpr std::chrono::microseconds ZAAheadMinPatience{200};
constexpr std::chrono::milliseconds ZAAheadFirstPatience{4};
// A job that reads and writes this many bytes or more is timed by the
// byte: decoding dominates it. Smaller ones are timed as a whole.
constexpr int64_t ZAAheadLargeJobBytes = 64 * 1024;

// The bytes a job reads and produces, which its time follows.
int64_t JobBytes(int64_t packed, int64_t unpacked) {
    return packed + std::max<int64_t>(unpacked, 0);
}

// True for an entry whose encryption the workers can undo.
bool CanDecryptAhead(const TDirItem& item) {
    // The component's own format takes no CRC-32 check; strong encryption
    // is refused by the extraction itself, in line.
    if (item.CentralDir.extractVersion >= ZAOwnEncryptionVersion ||
        (item.CentralDir.genPurposeFlag & ZAFlagStrongEncryption) != 0)
        return false;
    return ZAAesStrength(item) != 0 || item.ZAEncryptionAlgorithm == caPkzipClassic;
}

// Undoes an encrypted entry's encryption in memory, as the extraction would
// with the same password, and checks it: the password, then for AES the
// authentication code. Data is the entry's packed bytes; Plain and
// PlainSize receive the data proper, decrypted in place.
bool DecryptAhead(const std::string& password, int32_t aesStrength, uint16_t method,
                  const TZALocalFileHeader& local, uint8_t* data, int64_t size, uint8_t*& plain,
                  int64_t& plainSize, std::unique_ptr<TZACryptoTransform>& transform) {
    if (aesStrength == 0) {
        PkzipKeys keys;
        if (password.empty() || size < ZAPkzipHeaderSize ||
            !CheckPkzipHeader(keys, password, data, local.genPurposeFlag, local.lastModTime,
                              local.crc32))
            return false;
        plain = data + ZAPkzipHeaderSize;
        plainSize = size - ZAPkzipHeaderSize;
        PkzipDecodeBuffer(keys, plain, static_cast<size_t>(plainSize));
        return true;
    }
    // As the extraction makes it: vendor version 2, so the code is checked.
    auto aes = std::make_unique<TAESCryptoTransform>(aesStrength, 2, method);
    aes->GenerateKey(password);
    const int64_t start = aes->GetFileStorageStartBlockSize();
    const int64_t end = aes->GetFileStorageEndBlockSize();
    if (size < start + end)
        return false;
    aes->LoadStartBlock(data);
    if (!aes->PasswordVerifies(password))
        return false;
    plain = data + start;
    plainSize = size - start - end;
    // A block is at most ZAInputBlockSize bytes, well inside 32 bits.
    aes->DecryptBuffer(plain, 0, static_cast<int32_t>(plainSize), plain, 0);
    aes->LoadEndBlock(plain + plainSize);
    if (!aes->AuthenticationCodeMatches())
        return false;
    transform = std::move(aes);
    return true;
}

} // namespace

size_t TZAOutputPool::CapacityFor(size_t size) {
    return std::bit_ceil(std::max<size_t>(size, 4096));
}

int TZAOutputPool::ClassOf(size_t capacity) {
    // Only capacities CapacityFor gives: a class for each power of two.
    QV_ASSERT(std::has_single_bit(capacity) && capacity >= 4096);
    return std::countr_zero(capacity) - 12; // 4 KiB is class 0
}

std::unique_ptr<uint8_t[]> TZAOutputPool::Get(size_t capacity) {
    const int c = ClassOf(capacity);
    if (c < kClasses) {
        const std::lock_guard<std::mutex> lock(FMutex);
        if (!FFree[c].empty()) {
            std::unique_ptr<uint8_t[]> buffer = std::move(FFree[c].back());
            FFree[c].pop_back();
            FKept -= static_cast<int64_t>(capacity);
            return buffer;
        }
    }
    return std::make_unique_for_overwrite<uint8_t[]>(capacity);
}

void TZAOutputPool::Put(std::unique_ptr<uint8_t[]> buffer, size_t capacity) {
    const int c = ClassOf(capacity);
    const std::lock_guard<std::mutex> lock(FMutex);
    if (c >= kClasses || FKept + static_cast<int64_t>(capacity) > FLimit)
        return; // freed here
    try {
        FFree[c].push_back(std::move(buffer));
        FKept += static_cast<int64_t>(capacity);
    } catch (const std::bad_alloc&) {
        // No room to keep it: the buffer is freed instead.
    }
}

unsigned ZADecodeAheadWorkers() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware > 1 ? hardware - 1 : 1u, 1u, ZADecodeAheadMaxWorkers);
}

bool ZACanDecodeAhead(const TDirItem& item) {
    if (item.IsFolder())
        return false;
    if ((item.CentralDir.genPurposeFlag & ZAFlagEncrypted) != 0 && !CanDecryptAhead(item))
        return false;
    const int64_t packed = item.CompressedSize();
    if (packed <= 0 || packed > ZAInputBlockSize)
        return false;
    // A stored entry goes ahead only to be decrypted: reading and
    // checksumming it is little beside writing it, and on a machine where
    // another program holds a core, handing that little over made the batch
    // slower than doing it in line.
    if (item.CompressionMethod == ZAMethodStored)
        return (item.CentralDir.genPurposeFlag & ZAFlagEncrypted) != 0;
    const int64_t unpacked = item.UncompressedSize();
    return item.CompressionMethod == ZAMethodDeflate && unpacked >= 0 &&
           unpacked < ZAInflateBufferSize;
}

TZADecodeAhead::TZADecodeAhead(const TFileStream& stream, int64_t centralDirOffset,
                               unsigned workers)
    : FStream(stream), FCentralDirOffset(centralDirOffset), FWorkerCount(workers) {}

TZADecodeAhead::~TZADecodeAhead() {
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    FWorkReady.notify_all();
    for (std::thread& t : FThreads)
        t.join();
}

void TZADecodeAhead::StartWorkersLocked() {
    if (!FThreads.empty() || FStop)
        return;
    try {
        for (unsigned n = 0; n < FWorkerCount; ++n)
            FReaders.push_back(std::make_unique<TFileReader>(FStream));
    } catch (const EFOpenError&) {
        // No second handle on the archive (it was opened for exclusive
        // use): whatever readers exist do the work, or nothing goes ahead.
    }
    for (const auto& reader : FReaders) {
        try {
            FThreads.emplace_back([this, r = reader.get()] { RunWorker(*r); });
        } catch (const std::system_error&) {
            break; // no more threads to be had: fewer workers
        }
    }
    // Nobody to run the work: stop queueing, everything goes in line.
    if (FThreads.empty())
        FStop = true;
}

void TZADecodeAhead::Advance(const TZADirArray& dir, int32_t current) {
    const std::lock_guard<std::mutex> lock(FMutex);
    if (FStop)
        return;
    // Jobs are in entry order: the stale ones lead.
    std::vector<TJobPtr> stale;
    for (const TJobPtr& job : FJobs) {
        if (job->Index >= current)
            break;
        if (!job->Dropped)
            stale.push_back(job);
    }
    for (const TJobPtr& job : stale)
        DropLocked(job);

    FCurrent = current;
    FNext = std::max(FNext, current + 1);
    bool queued = false;
    for (; FNext < dir.Count(); ++FNext) {
        const TDirItem& item = *dir.ItemsPtr(FNext);
        if (!item.Tagged || !ZACanDecodeAhead(item))
            continue;
        const bool encrypted = (item.CentralDir.genPurposeFlag & ZAFlagEncrypted) != 0;
        // No password has opened an entry yet: these are the calling
        // thread's, which asks for one.
        if (encrypted && !FPassword)
            continue;
        const int64_t headerAt = item.LocalHeaderOffset();
        if (headerAt < 0 || headerAt >= FCentralDirOffset)
            continue;
        const int64_t packed = item.CompressedSize();
        const int64_t guess = ZAHeaderAndDataGuess(item, FCentralDirOffset);
        if (guess < ZALocalHeaderSize)
            continue;
        const int64_t unpacked = item.UncompressedSize();
        // A stored entry is read, header and all, straight into its buffer.
        const bool stored = item.CompressionMethod == ZAMethodStored;
        const size_t capacity = TZAOutputPool::CapacityFor(
            static_cast<size_t>(stored ? guess : std::max<int64_t>(unpacked, 1)));
        const int64_t cost = static_cast<int64_t>(capacity) + ZAAheadJobOverhead;
        // Checked before anything is made: most calls find the budget spent.
        if (FOutstanding + cost > ZADecodeAheadBudget || FJobs.size() >= ZAAheadMaxJobs)
            break;
        auto job = std::make_shared<TJob>();
        job->Item = &item;
        job->Index = FNext;
        job->Method = item.CompressionMethod;
        job->HeaderAt = headerAt;
        job->Guess = guess;
        job->Packed = packed;
        job->Unpacked = unpacked;
        job->Capacity = capacity;
        job->Cost = cost;
        if (encrypted) {
            job->Password = FPassword;
            job->AesStrength = ZAAesStrength(item);
            // PKWARE entries and AE-1 entries carry the CRC-32 of their
            // data; AE-2 entries carry none.
            job->CheckCrc = job->AesStrength == 0 || ZAAesVendorVersion(item) == 1;
            job->Crc32 = item.CentralDir.crc32;
        }
        FOutstanding += job->Cost;
        FJobs.push_back(job);
        FQueue.push_back(job);
        ++FWaiting;
        queued = true;
    }
    if (!queued)
        return;
    StartWorkersLocked();
    // Jobs a worker has taken on (running or done) are what the batch will
    // find ready.
    const size_t ready = FJobs.size() - FWaiting;
    if (FIdle > 0 &&
        (FNext >= dir.Count() || FWaiting >= ZAAheadWakeJobs || ready < ZAAheadLowWater))
        FWorkReady.notify_all();
}

std::unique_ptr<TZADecodedEntry> TZADecodeAhead::Take(const TDirItem& item,
                                                      const std::string& password) {
    std::unique_lock<std::mutex> lock(FMutex);
    const auto it = std::find_if(FJobs.begin(), FJobs.end(), [&](const TJobPtr& job) {
        return job->Item == &item && !job->Dropped;
    });
    if (it == FJobs.end())
        return nullptr;
    const TJobPtr job = *it;
    // Not started yet: decoding it here is sooner than waiting for a worker.
    // Made with another password than the one the extraction now holds (a
    // handler changed it): the extraction's own road decides.
    if (job->State == TState::Queued || (job->Password && *job->Password != password)) {
        DropLocked(job);
        return nullptr;
    }
    const auto ended = [&] { return job->State == TState::Done || job->State == TState::Failed; };
    const TClock::time_point deadline = job->Started + PatienceLocked(*job);
    while (!ended()) {
        // A worker that has not finished long after jobs like this one
        // take has most likely lost its core: doing the entry here is
        // sooner.
        if (TClock::now() >= deadline) {
            DropLocked(job);
            return nullptr;
        }
        // Rather than sit idle, this thread decodes the next job no worker
        // has started, as a worker would.
        if (TDecoder* decoder = CallerDecoderLocked()) {
            if (const TJobPtr next = NextJobLocked()) {
                RunJobLocked(lock, next, *decoder);
                continue;
            }
        }
        FJobEnded.wait_until(lock, deadline, ended);
    }
    DropLocked(job);
    if (job->State == TState::Failed)
        return nullptr;
    return std::make_unique<TZADecodedEntry>(std::move(job->Result));
}

TZADecodeAhead::TDecoder* TZADecodeAhead::CallerDecoderLocked() {
    if (!FCallerDecoder && !FCallerHasNoReader) {
        try {
            FCallerReader = std::make_unique<TFileReader>(FStream);
            FCallerDecoder = std::make_unique<TDecoder>(*FCallerReader);
        } catch (const EFOpenError&) {
            FCallerHasNoReader = true; // it waits instead
        }
    }
    return FCallerDecoder.get();
}

TZADecodeAhead::TClock::duration TZADecodeAhead::PatienceLocked(const TJob& job) const {
    const TRunTimes& times = FRunTimes[job.Password ? 1 : 0];
    const int64_t bytes = JobBytes(job.Packed, job.Unpacked);
    TClock::duration expected{};
    if (bytes >= ZAAheadLargeJobBytes) {
        if (times.NanosecondsPerByte <= 0)
            return ZAAheadFirstPatience;
        // What the large jobs cost by the byte, on top of what any job
        // costs as a whole (an encrypted entry's key, mostly).
        expected = times.Small + std::chrono::duration_cast<TClock::duration>(
                                     std::chrono::duration<double, std::nano>(
                                         times.NanosecondsPerByte * static_cast<double>(bytes)));
    } else {
        if (times.Small == TClock::duration::zero())
            return ZAAheadFirstPatience;
        expected = times.Small;
    }
    return std::max<TClock::duration>(expected * ZAAheadPatienceFactor, ZAAheadMinPatience);
}

void TZADecodeAhead::Discard() {
    const std::lock_guard<std::mutex> lock(FMutex);
    DiscardLocked();
}

void TZADecodeAhead::DiscardLocked() {
    const std::vector<TJobPtr> all(FJobs.begin(), FJobs.end());
    for (const TJobPtr& job : all)
        if (!job->Dropped)
            DropLocked(job);
    FNext = -1;
}

void TZADecodeAhead::UsePassword(const std::string& password) {
    const std::lock_guard<std::mutex> lock(FMutex);
    if (FPassword && *FPassword == password)
        return;
    // Entries skipped for want of a password, and entries queued with the
    // old one, are queued afresh by the next Advance.
    DiscardLocked();
    FPassword = std::make_shared<const std::string>(password);
}

void TZADecodeAhead::DropLocked(const TJobPtr& job) {
    // A running job belongs to its worker until it ends; the worker then
    // removes it.
    if (job->State == TState::Running) {
        job->Dropped = true;
        return;
    }
    if (job->State == TState::Queued) {
        QV_ASSERT(FWaiting > 0);
        job->State = TState::Withdrawn;
        --FWaiting;
    }
    const auto it = std::find(FJobs.begin(), FJobs.end(), job);
    if (it == FJobs.end())
        return;
    FJobs.erase(it);
    FOutstanding -= job->Cost;
    // FOutstanding is the cost of the jobs still in FJobs, each above 0.
    QV_ASSERT(FOutstanding >= 0 && (FOutstanding == 0) == FJobs.empty());
}

TZADecodeAhead::TJobPtr TZADecodeAhead::NextJobLocked() {
    for (;;) {
        while (!FQueue.empty() && FQueue.front()->State == TState::Withdrawn)
            FQueue.pop_front();
        if (FQueue.empty())
            return nullptr;
        TJobPtr job = FQueue.front();
        FQueue.pop_front();
        // The entry being delivered is the calling thread's: it takes the
        // job back rather than wait for it.
        if (job->Index <= FCurrent) {
            DropLocked(job);
            continue;
        }
        return job;
    }
}

void TZADecodeAhead::RunWorker(TFileReader& reader) {
    // Each worker keeps its own decompressor and buffer for the compressed
    // bytes for all the entries it decodes.
    TDecoder decoder{reader};
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        if (FStop)
            return;
        const TJobPtr job = NextJobLocked();
        if (!job) {
            ++FIdle;
            FWorkReady.wait(lock);
            --FIdle;
            continue;
        }
        RunJobLocked(lock, job, decoder);
    }
}

void TZADecodeAhead::RunJobLocked(std::unique_lock<std::mutex>& lock, const TJobPtr& job,
                                  TDecoder& decoder) {
    // A job is taken from the queue once: no other thread has it.
    QV_ASSERT(job->State == TState::Queued && FWaiting > 0);
    job->State = TState::Running;
    --FWaiting;
    job->Started = TClock::now();
    lock.unlock();
    const bool ok = Decode(decoder, *job);
    const TClock::duration took = TClock::now() - job->Started;
    lock.lock();
    // While it ran, the job was this thread's alone: the calling thread
    // only marked it dropped.
    QV_ASSERT(job->State == TState::Running);
    job->State = ok ? TState::Done : TState::Failed;
    // Running averages over the last few jobs of the kind and size.
    TRunTimes& times = FRunTimes[job->Password ? 1 : 0];
    const int64_t bytes = JobBytes(job->Packed, job->Unpacked);
    if (bytes >= ZAAheadLargeJobBytes) {
        const double rate =
            std::chrono::duration<double, std::nano>(took).count() / static_cast<double>(bytes);
        times.NanosecondsPerByte =
            times.NanosecondsPerByte <= 0 ? rate : (times.NanosecondsPerByte * 7 + rate) / 8;
    } else {
        times.Small = times.Small == TClock::duration::zero() ? took : (times.Small * 7 + took) / 8;
    }
    if (job->Dropped) {
        job->Dropped = false;
        DropLocked(job);
    }
    FJobEnded.notify_all();
}

bool TZADecodeAhead::Decode(TDecoder& decoder, TJob& job) {
    TFileReader& reader = decoder.Reader;
    TZAWholeInflater& inflater = decoder.Inflater;
    std::vector<uint8_t>& input = decoder.Input;
    TZADecodedEntry& r = job.Result;
    r.Method = job.Method;
    r.Encrypted = job.Password != nullptr;
    const bool stored = job.Method == ZAMethodStored;
    try {
        // The local header and, most often, the data with it: its name and
        // extra field are skipped as the extraction skips them. Stored data
        // is its own output, so it is read into the output buffer.
        r.Capacity = job.Capacity;
        r.Pool = &FPool;
        uint8_t* buffer = nullptr;
        if (stored) {
            r.Decoded = FPool.Get(r.Capacity);
            buffer = r.Decoded.get();
        } else {
            if (input.size() < static_cast<size_t>(job.Guess))
                input.resize(static_cast<size_t>(job.Guess));
            buffer = input.data();
        }
        const int64_t got = reader.ReadAt(job.HeaderAt, buffer, job.Guess);
        if (got < ZALocalHeaderSize)
            return false;
        std::copy(buffer, buffer + ZALocalHeaderSize, r.LocalHeader);
        const TZALocalFileHeader local = TZALocalFileHeader::FromBytes(buffer, ZALocalHeaderSize);
        const int64_t skip = int64_t{local.nameLength} + local.extraLength;
        r.DataStart = job.HeaderAt + ZALocalHeaderSize + skip;
        r.PackedSize = std::max<int64_t>(std::min(job.Packed, FCentralDirOffset - r.DataStart), 0);
        if (r.PackedSize == 0)
            return false;
        uint8_t* data = buffer + ZALocalHeaderSize + skip;
        if (ZALocalHeaderSize + skip + r.PackedSize > got) {
            // The local name and extra field were longer than the guess:
            // the data alone, from the buffer's start. The stored buffer
            // holds the guess, which is never smaller than the data: both
            // are cut where the central directory starts, and the guess
            // counts the data's header and slack on top.
            QV_ASSERT(!stored || r.PackedSize <= static_cast<int64_t>(r.Capacity));
            if (!stored && input.size() < static_cast<size_t>(r.PackedSize)) {
                input.resize(static_cast<size_t>(r.PackedSize));
                buffer = input.data();
            }
            if (reader.ReadAt(r.DataStart, buffer, r.PackedSize) != r.PackedSize)
                return false;
            data = buffer;
        }
        int64_t plainSize = r.PackedSize;
        if (job.Password && !DecryptAhead(*job.Password, job.AesStrength, job.Method, local, data,
                                          r.PackedSize, data, plainSize, r.Transform))
            return false;
        if (stored) {
            r.Output = data;
            r.OutputSize = plainSize;
        } else {
            // Only a stream that ends exactly with the entry's data goes
            // ahead: anything else (damage, early end, bytes after the end,
            // more output than announced) is for the block loop to judge.
            const auto outSize = static_cast<size_t>(job.Unpacked);
            r.Decoded = FPool.Get(r.Capacity);
            size_t inUsed = 0, outWritten = 0;
            const auto inSize = static_cast<size_t>(plainSize);
            if (!inflater.Inflate(data, inSize, r.Decoded.get(), outSize, inUsed, outWritten) ||
                inUsed != inSize)
                return false;
            r.Output = r.Decoded.get();
            r.OutputSize = static_cast<int64_t>(outWritten);
        }
        r.Crc = UpdateCrc32(0xFFFFFFFFu, r.Output, static_cast<size_t>(r.OutputSize));
        // Decrypted data that fails its CRC-32 may be a wrong password that
        // passed the one-byte PKWARE check: the calling thread judges it.
        return !job.CheckCrc || ~r.Crc == job.Crc32;
    } catch (const std::bad_alloc&) {
        return false; // no memory for it now: the entry is decoded in line
    }
}

TZADecodeAheadScope::TZADecodeAheadScope(TZABaseArchiver& arc, TZAProcessOperation operation,
                                         int32_t index)
    : FArc(arc), FOuter(arc.FBatchAhead) {
    if (FOuter != nullptr)
        FOuter->Discard();
    arc.FBatchAhead = nullptr;
    // Only a file the workers can read on their own: not a caller's stream
    // (its reads and position are the caller's to see), not memory, not a
    // multi-volume set. Single-entry batches gain nothing.
    const auto* file = dynamic_cast<const TFileStream*>(arc.FCompressedStream);
    if (!arc.FDecodeAhead || (operation != poExtract && operation != poTest) || index != -1 ||
        arc.FProcessedFileCount < 2 || arc.IsCustomStream || arc.FInMemory ||
        arc.FSpanningMode != smNone || file == nullptr || !arc.DMHandle)
        return;
    FOwn = std::make_unique<TZADecodeAhead>(*file, arc.DMHandle->CentralDirOffset,
                                            ZADecodeAheadWorkers());
    arc.FBatchAhead = FOwn.get();
}

TZADecodeAheadScope::~TZADecodeAheadScope() {
    FArc.FBatchAhead = FOuter;
    FOwn.reset();
}

void TZADecodeAheadScope::Advance(int32_t index) const {
    if (FOwn)
        FOwn->Advance(FArc.DMHandle->CDir, index);
}

bool TZABaseArchiver::DeliverDecodedAhead(TZAExtractState& s, TZAEntryOutcome& outcome) {
    const std::unique_ptr<TZADecodedEntry> e = std::move(s.Ahead);
    if (!e)
        return false;
    // The entry as the extraction measured it must be the one the worker
    // decoded: the same method, data start, size and encryption.
    const int64_t dataStart =
        s.Item->LocalHeaderOffset() + ZALocalHeaderSize + s.Local.nameLength + s.Local.extraLength;
    if (e->Method != s.Method || e->DataStart != dataStart || e->PackedSize != s.PackedSize ||
        e->Encrypted != s.Encrypted || (e->Transform != nullptr) != (s.Transform != nullptr))
        return false;
    // The block loop's read leaves the stream after the data.
    if (s.Prefetched == nullptr)
        s.Src->SetPosition(dataStart + s.PackedSize);
    int64_t size = s.PackedSize;
    if (s.Encrypted) {
        // What the password step leaves: the data proper, and for AES the
        // transform whose code the extraction checks after the data, read
        // from where the block loop would have left the stream.
        if (e->Transform) {
            const int64_t end = e->Transform->GetFileStorageEndBlockSize();
            size -= e->Transform->GetFileStorageStartBlockSize() + end;
            s.NextRead = dataStart + s.PackedSize - end;
            s.Transform = std::move(e->Transform);
        } else {
            size -= ZAPkzipHeaderSize;
        }
        s.PackedSize = size;
    }

    // UnpackBlock for the one block, from memory.
    s.BlockOut = 0;
    if (s.Method == ZAMethodStored) {
        outcome = WriteStoredPieces(s, e->Output, size, false);
        s.Crc = e->Crc;
    } else {
        // One inflate call gives all the output: one report before it.
        FProgress = s.TotalOut;
        outcome = TZAEntryOutcome::Cancelled;
        if (!ReportBlockProgress(s) && WriteOutput(*s.Dest, e->Output, e->OutputSize)) {
            s.Crc = e->Crc;
            s.BlockOut = e->OutputSize;
            outcome = TZAEntryOutcome::Done;
        }
    }
    s.TotalOut += s.BlockOut;
    s.ReadSoFar += size;
    ++FDeliveredAhead;
    // A whole entry with no range: the loop ends here, cancelled or not.
    return true;
}

} // namespace qv
