#pragma once
// Ordered parallel decoding. While a batch delivers one entry on the calling
// thread (its events, confirmation, overwrite rules, writes and failure
// protocol, all in order), worker threads decode the next small deflated
// entries into memory (and small encrypted stored ones, whose key costs far
// more than their bytes; a plain stored entry, only read and checksummed,
// saves less ahead than its hand-over costs once another program takes a
// core, so it stays in line). When the batch reaches such an
// entry, the extraction delivers the decoded bytes with the very events,
// writes and counters the block loop would have made, and every check after
// it (size, CRC-32, authentication code, shared bytes) runs as for any
// entry. An entry whose work is not ready, failed, or looks any different
// from what the calling thread found is decoded in line, so the work ahead
// never decides anything: damaged data is always judged by the block loop
// itself.
//
// Encrypted entries go ahead once a password has opened one in line: the
// workers take the encrypted entries after it with that password, derive
// the key (AES) or run the key schedule (PKWARE), check the password,
// decrypt, decode, and check the authentication code and the CRC-32. Any
// check that fails there leaves the entry to the calling thread, which asks
// for a password or fails it exactly as without the work ahead; so does an
// entry decrypted with another password than the one the batch holds when
// it gets there.
//
// Workers only read and decode into memory. They read through handles of
// their own on the archive's file (TFileReader), so the calling thread's
// stream, its position and every event handler that uses it are never
// disturbed; an archive on a caller's stream, in memory or in a
// multi-volume set is decoded in line.
//
// The calling thread never sits idle for an entry it could do itself, which
// matters on a busy machine, where a worker may lose its core half way
// through an entry: it takes back a job no worker has started (workers never
// start the entry being delivered), decodes the next unstarted job while a
// worker finishes the one it waits for, and waits for a running job only
// about as long as such jobs take before it does the entry itself.
//
// Who touches what: the calling thread queues, takes and discards work
// (Advance, Take, Discard, UsePassword) under the work's mutex; each thread
// owns the job it runs until it marks it finished under the same mutex. A
// job never points into the directory: the item pointer only identifies the
// entry, and what a job needs of it is copied into the job.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/ZACrypto.h"
#include "archive/ZARecords.h"
#include "archive/ZATypes.h"
#include "archive/ZAWholeInflate.h"

namespace qv {

class TFileStream;
class TFileReader;
class TZABaseArchiver;
class TZADirArray;

// Memory the work ahead holds at most in decoded entries waiting for their
// turn, counted by the buffers they take. The entry being delivered, each
// thread's buffer for compressed bytes and the buffers kept for reuse come
// on top.
constexpr int64_t ZADecodeAheadBudget = 8 * 1024 * 1024;
// Most worker threads, whatever the machine.
constexpr unsigned ZADecodeAheadMaxWorkers = 8;

// Worker threads for this machine: one fewer than its hardware threads, at
// least one, at most ZADecodeAheadMaxWorkers.
unsigned ZADecodeAheadWorkers();

// True for an entry the workers may take: not a folder, its data one input
// block; deflated with its output smaller than one inflate call's buffer
// (so the block loop would raise exactly one progress event for it), or
// stored and encrypted; unencrypted, or encrypted with AES or PKWARE's
// traditional scheme (workers take those only once a password is known).
bool ZACanDecodeAhead(const TDirItem& item);

// Buffers for decoded entries, handed back when an entry has been delivered
// or thrown away and given to the next one: fresh memory for every entry
// costs the system a page fault for each page written, more than the
// decoding saves on two cores. Capacities are powers of two from 4 KiB;
// what is kept is bounded. Any thread may get and put.
class TZAOutputPool {
  public:
    explicit TZAOutputPool(int64_t limit) : FLimit(limit) {}
    // The capacity a buffer for Size bytes has.
    static size_t CapacityFor(size_t size);
    std::unique_ptr<uint8_t[]> Get(size_t capacity);
    void Put(std::unique_ptr<uint8_t[]> buffer, size_t capacity);

  private:
    static constexpr int kClasses = 12; // 4 KiB to 8 MiB
    static int ClassOf(size_t capacity);
    std::mutex FMutex;
    std::vector<std::unique_ptr<uint8_t[]>> FFree[kClasses];
    int64_t FKept = 0;
    const int64_t FLimit;
};

// One entry decoded ahead, handed to the extraction; its buffer goes back
// to the pool when it is gone.
struct TZADecodedEntry {
    TZADecodedEntry() = default;
    TZADecodedEntry(TZADecodedEntry&&) = default;
    TZADecodedEntry& operator=(TZADecodedEntry&&) = default;
    ~TZADecodedEntry() {
        if (Pool != nullptr && Decoded)
            Pool->Put(std::move(Decoded), Capacity);
    }

    uint16_t Method = 0;
    bool Encrypted = false; // decrypted with the batch's password
    // The fixed part of the local header as read, which the extraction
    // takes instead of reading it again.
    uint8_t LocalHeader[TZALocalFileHeader::StoredSize] = {};
    int64_t DataStart = 0;  // where the data begins in the archive
    int64_t PackedSize = 0; // data bytes, cut at the central directory
    const uint8_t* Output = nullptr;
    int64_t OutputSize = 0;
    uint32_t Crc = 0xFFFFFFFFu; // the running register after all the output
    // An AES entry's transform, its authentication code loaded and checked,
    // for the extraction's own check after the data.
    std::unique_ptr<TZACryptoTransform> Transform;
    TZAOutputPool* Pool = nullptr;
    size_t Capacity = 0;
    std::unique_ptr<uint8_t[]> Decoded;
};

class TZADecodeAhead {
  public:
    // Workers read through readers on Stream's file; none starts before the
    // first job is queued.
    TZADecodeAhead(const TFileStream& stream, int64_t centralDirOffset, unsigned workers);
    // Stops the workers and joins them; work not taken is thrown away.
    ~TZADecodeAhead();
    TZADecodeAhead(const TZADecodeAhead&) = delete;
    TZADecodeAhead& operator=(const TZADecodeAhead&) = delete;

    // The batch is at entry Current: work for earlier entries is dropped
    // (they were refused, kept, failed or already delivered), and tagged
    // entries after it are queued in order while the budget allows.
    void Advance(const TZADirArray& dir, int32_t current);
    // The decoded entry when its work is done; waits a while when a worker
    // is on it; null (decode in line) when it was never queued, not yet
    // started, failed, took too long, or was decrypted with another
    // password than Password.
    std::unique_ptr<TZADecodedEntry> Take(const TDirItem& item, const std::string& password);
    // Throws all work away; later Advance calls queue afresh.
    void Discard();
    // Password has just opened an encrypted entry: encrypted entries after
    // it go ahead with it. A password other than the one in use throws all
    // work away, so that nothing made with the old one is queued.
    void UsePassword(const std::string& password);

  private:
    enum class TState { Queued, Running, Done, Failed, Withdrawn };
    using TClock = std::chrono::steady_clock;
    struct TJob {
        const TDirItem* Item = nullptr; // identifies the entry, never read
        int32_t Index = 0;
        uint16_t Method = 0;
        // Encrypted entries: the password, AES key strength in bits (0 for
        // PKWARE), the local header's check values come with the header.
        std::shared_ptr<const std::string> Password;
        int32_t AesStrength = 0;
        bool CheckCrc = false; // the directory's CRC-32 is the data's
        uint32_t Crc32 = 0;
        int64_t HeaderAt = 0;
        int64_t Guess = 0; // bytes read with the local header
        int64_t Packed = 0;
        int64_t Unpacked = 0;
        size_t Capacity = 0; // of the buffer its output goes into
        int64_t Cost = 0;
        TState State = TState::Queued;
        bool Dropped = false; // discarded while running: its worker removes it
        TClock::time_point Started;
        TZADecodedEntry Result;
    };
    using TJobPtr = std::shared_ptr<TJob>;
    // What a thread decodes with: its reader, its decompressor and its
    // buffer for the compressed bytes, kept for every job it runs.
    struct TDecoder {
        explicit TDecoder(TFileReader& reader) : Reader(reader) {}
        TFileReader& Reader;
        TZAWholeInflater Inflater;
        std::vector<uint8_t> Input;
    };

    void RunWorker(TFileReader& reader);
    // Under the mutex, which it lets go while the job runs.
    void RunJobLocked(std::unique_lock<std::mutex>& lock, const TJobPtr& job, TDecoder& decoder);
    bool Decode(TDecoder& decoder, TJob& job);
    // The calling thread's decoder, made when it first helps; null when it
    // cannot read the archive on its own.
    TDecoder* CallerDecoderLocked();
    // Under the mutex: removes the job (or lets its worker remove it).
    void DropLocked(const TJobPtr& job);
    void DiscardLocked();
    void StartWorkersLocked();
    // Under the mutex: the next job a worker may start, or null.
    TJobPtr NextJobLocked();
    // How long the calling thread waits for a running job before it does
    // the entry itself.
    TClock::duration PatienceLocked(const TJob& job) const;

    // First, so that it outlives every job and entry that holds its buffers.
    TZAOutputPool FPool{ZADecodeAheadBudget / 2};
    const TFileStream& FStream;
    const int64_t FCentralDirOffset;
    const unsigned FWorkerCount;
    std::mutex FMutex;
    std::condition_variable FWorkReady; // a job was queued, or stop
    std::condition_variable FJobEnded;  // a job was done or failed
    std::deque<TJobPtr> FJobs;          // every job not yet taken, in entry order
    std::deque<TJobPtr> FQueue;         // jobs no worker has started, in order
    int64_t FOutstanding = 0;           // cost of the jobs in FJobs
    size_t FWaiting = 0;                // jobs in FQueue still to be started
    unsigned FIdle = 0;                 // workers waiting for work
    int32_t FCurrent = -1;              // the entry the batch is at
    int32_t FNext = -1;                 // the next entry to consider queueing
    // The password encrypted entries go ahead with; null until one opened
    // an entry.
    std::shared_ptr<const std::string> FPassword;
    // How long jobs take, on average, for each kind (plain, encrypted):
    // small ones as a whole (their reads, key and bookkeeping), large ones
    // by the byte, so that a large entry is not taken for a lost worker
    // because most entries are small.
    struct TRunTimes {
        TClock::duration Small{};
        double NanosecondsPerByte = 0;
    };
    TRunTimes FRunTimes[2];
    bool FStop = false;
    std::vector<std::unique_ptr<TFileReader>> FReaders;
    std::unique_ptr<TFileReader> FCallerReader;
    std::unique_ptr<TDecoder> FCallerDecoder;
    bool FCallerHasNoReader = false;
    std::vector<std::thread> FThreads;
};

// The work ahead of one batch, made when the batch starts and thrown away
// (its workers joined) when the batch ends by any road. A batch started
// from an event of a running one discards the running one's work first,
// so the two never hold more than one budget between them.
class TZADecodeAheadScope {
  public:
    TZADecodeAheadScope(TZABaseArchiver& arc, TZAProcessOperation operation, int32_t index);
    ~TZADecodeAheadScope();
    TZADecodeAheadScope(const TZADecodeAheadScope&) = delete;
    TZADecodeAheadScope& operator=(const TZADecodeAheadScope&) = delete;

    // Before the attempts at entry Index.
    void Advance(int32_t index) const;

  private:
    TZABaseArchiver& FArc;
    TZADecodeAhead* FOuter;
    std::unique_ptr<TZADecodeAhead> FOwn;
};

} // namespace qv
