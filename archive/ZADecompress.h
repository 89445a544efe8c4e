#pragma once
// Decompression and integrity: the CRC-32 of ZIP, the raw deflate decoder,
// the discarding stream used for testing, and the working state of one
// entry's extraction.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/ZACrypto.h"
#include "archive/ZADecodeAhead.h"
#include "archive/ZARecords.h"
#include "archive/ZAWholeInflate.h"
#include "platform/streams.h"

namespace qv {

struct TDirItem;

// Largest amount of entry data read and decoded at once.
constexpr int64_t ZAInputBlockSize = 1048576;
// Output space given to each inflate call.
constexpr int64_t ZAInflateBufferSize = 1048576;
// Largest piece of stored data checksummed and written at once.
constexpr int64_t ZAStoredPieceSize = 65535;

// Bytes read at an entry's local header so that its data comes in the same
// read: the header, a name and extra field as long as the central ones give
// or take a little, and the data, but nothing of the central directory,
// which starts at CentralDirOffset. The extraction and the work ahead both
// read this much.
int64_t ZAHeaderAndDataGuess(const TDirItem& item, int64_t centralDirOffset);

// CRC-32 of ZIP (polynomial EDB88320) on the running register: start with
// FFFFFFFF and complement at the end. Computed by libdeflate (folding with
// carry-less multiplication where the processor has it); the PKWARE key
// schedule keeps zlib's table for its single-byte steps.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length);

// Discards everything written to it; its position and size stay 0.
class TNullStream : public TStream {
  public:
    int64_t Read(void*, int64_t count) override { return count; }
    int64_t Write(const void*, int64_t count) override { return count; }
    int64_t Seek(int64_t, SeekOrigin) override { return 0; }
    int64_t Size() override { return 0; }
    void SetSize(int64_t) override {}
};

// A raw deflate decoder (zlib, default 32 KiB window). Made once and reset
// for every entry, so a batch sets up zlib's state once.
class TZAInflater {
  public:
    TZAInflater();
    ~TZAInflater();
    TZAInflater(const TZAInflater&) = delete;
    TZAInflater& operator=(const TZAInflater&) = delete;

    // Prepares for a new entry; false when zlib cannot be initialised.
    bool Start();
    void SetInput(const uint8_t* data, size_t size);
    size_t InputLeft() const;
    // One inflate call without flushing into Out; Produced receives the bytes
    // placed there. Returns zlib's result code.
    int Inflate(uint8_t* out, size_t outSize, size_t& produced);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The buffers and the decoder of extraction, made once per batch (or per
// single extraction) and reused by every entry and every block.
struct TZAExtractBuffers {
    TZAExtractBuffers();
    std::unique_ptr<uint8_t[]> Input;  // one block and 2 bytes of headroom
    std::unique_ptr<uint8_t[]> Output; // one inflate call's output
    TZAInflater Inflater;
    // Whole-entry decoding: the decompressor and the output of one entry,
    // grown to the largest entry met (at most ZAWholeEntryCap).
    TZAWholeInflater WholeInflater;
    std::unique_ptr<uint8_t[]> Whole;
    size_t WholeSize = 0;
    bool Busy = false; // lent to an extraction that is running
};

// Working state of one entry's extraction, shared by its inner steps.
struct TZAExtractState {
    TStream* Src = nullptr;
    TStream* Dest = nullptr;
    TDirItem* Item = nullptr;
    TZAExtractBuffers* Buffers = nullptr;
    uint16_t Method = 0;
    bool Encrypted = false;
    int64_t PackedSize = 0;
    int64_t UnpackedSize = 0;
    int64_t ReadSoFar = 0;
    int64_t TotalOut = 0;
    int64_t BlockOut = 0;
    uint32_t Crc = 0xFFFFFFFFu;
    int32_t Count = 0;
    int64_t StartPosition = 0;
    int64_t RangeOffset = 0;
    // Dest is the extraction's own file for the whole entry: stored data
    // may reach it ahead of its events (WriteStoredPieces).
    bool OwnFile = false;
    // The deflate stream has ended; later input only counts as trailing bytes.
    bool StreamEnded = false;
    int64_t Trailing = 0;
    // The entry's data, read together with its local header (one block).
    uint8_t* Prefetched = nullptr;
    // The local header as read; its flag, time and CRC-32 serve the PKWARE
    // password check.
    TZALocalFileHeader Local;
    // Decryption state: the PKWARE keys, or the AES transform of the entry.
    PkzipKeys Keys;
    std::unique_ptr<TZACryptoTransform> Transform;
    // Where the next block of entry data starts in Src (-1: where Src stands).
    int64_t NextRead = -1;
    // The entry as the batch's workers read or decoded it, when they did.
    std::unique_ptr<TZADecodedEntry> Ahead;
};

} // namespace qv
