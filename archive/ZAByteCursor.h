#pragma once
// One small cursor over a byte buffer. Every number the archive reader takes
// from disk goes through it: it reads a little-endian field and advances, and
// it hands out a sub-cursor for a length-prefixed block. All bounds checks live
// here, so a hostile length can only make a read fail, never run past the
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/exceptions.h"

namespace qv {

// Little-endian loads from a place the caller has already bounds-checked.
inline uint16_t ZALoadLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ZALoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ZALoadLE64(const uint8_t* p) {
    return static_cast<uint64_t>(ZALoadLE32(p)) | (static_cast<uint64_t>(ZALoadLE32(p + 4)) << 32);
}

class TZAByteCursor {
  public:
    TZAByteCursor() = default;
    TZAByteCursor(const uint8_t* data, size_t size) : FData(data), FSize(data ? size : 0) {}

    size_t Size() const { return FSize; }
    size_t Offset() const { return FPos; }
    size_t Remaining() const { return FSize - FPos; }
    bool Has(size_t n) const { return n <= Remaining(); }
    const uint8_t* Here() const { return FData + FPos; }

    // Reads that fail with the stream's read error when the bytes are not
    // there: the same failure a short read of the archive stream gives.
    uint8_t U8() { return *Take(1); }
    uint16_t U16() { return ZALoadLE16(Take(2)); }
    uint32_t U32() { return ZALoadLE32(Take(4)); }
    uint64_t U64() { return ZALoadLE64(Take(8)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    void Bytes(void* out, size_t n) {
        const uint8_t* p = Take(n);
        if (n != 0)
            std::memcpy(out, p, n);
    }
    void Skip(size_t n) { Take(n); }

    // Reads that report a missing field instead of failing.
    bool TryU16(uint16_t& v) {
        if (!Has(2))
            return false;
        v = U16();
        return true;
    }
    bool TryU32(uint32_t& v) {
        if (!Has(4))
            return false;
        v = U32();
        return true;
    }
    bool TryU64(uint64_t& v) {
        if (!Has(8))
            return false;
        v = U64();
        return true;
    }

    // The next n bytes as a cursor of their own; this cursor moves past them.
    TZAByteCursor Sub(size_t n) {
        const uint8_t* p = Take(n);
        return TZAByteCursor(p, n);
    }

  private:
    const uint8_t* Take(size_t n) {
        if (!Has(n))
            throw EReadError();
        const uint8_t* p = FData + FPos;
        FPos += n;
        return p;
    }

    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FPos = 0;
};

} // namespace qv
