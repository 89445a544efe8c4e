#pragma once
// Whole-entry decoding: an entry whose compressed data fits one input block
// and whose output fits a fixed cap is decoded in one call with libdeflate,
// which is much faster than zlib's streaming inflate. Everything around the
// decode (events, writes, CRC-32, size and damage checks) stays with the
// caller, which falls back to zlib whenever this refuses an entry.
#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_decompressor;

namespace qv {

// Largest output decoded whole; larger entries stream through zlib.
constexpr int64_t ZAWholeEntryCap = int64_t{8} << 20;

// One libdeflate decompressor, made on first use. Not shared between
// threads: each thread that decodes keeps its own.
class TZAWholeInflater {
  public:
    TZAWholeInflater();
    ~TZAWholeInflater();
    TZAWholeInflater(const TZAWholeInflater&) = delete;
    TZAWholeInflater& operator=(const TZAWholeInflater&) = delete;

    // Decodes the raw deflate stream at In into Out. True when the stream is
    // valid and complete and its output fits OutSize; InUsed then receives
    // the bytes of In the stream took (anything after it is trailing data)
    // and OutWritten the bytes placed in Out. False on damaged or truncated
    // data, on output longer than OutSize, and when no decompressor can be
    // made.
    bool Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& inUsed,
                 size_t& outWritten);

  private:
    struct Free {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, Free> d_;
};

// The same with a decompressor of its own for this one call, so it can run
// on any thread without shared state. Making and clearing the decompressor
// costs a few microseconds per call (measured on a 5 KB entry: 52 to 59 us
// with one kept, 59 to 60 us per call), so a thread that decodes many
// entries keeps a TZAWholeInflater instead.
bool InflateWhole(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& inUsed,
                  size_t& outWritten);

} // namespace qv
