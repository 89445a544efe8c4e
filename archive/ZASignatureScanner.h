#pragma once
// Finds a 4-byte record signature forward through a stream, in windows that
// overlap by 3 bytes so a signature is never split. The last window stays
// cached: a scan that asks again and again from just behind its previous
// match reads the stream only once.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/ZAByteCursor.h"
#include "platform/streams.h"

namespace qv {

class TZASignatureScanner {
  public:
    TZASignatureScanner(TStream& stream, uint32_t signature, int64_t window)
        : FStream(stream), FSignature(signature), FSize(stream.Size()), FWindow(window) {}

    // The first position at or after F where the signature lies, or -1. The
    // stream's position is restored.
    int64_t Find(int64_t F) {
        const int64_t pos = FStream.Position();
        int64_t at = F < 0 ? 0 : F;
        int64_t found = -1;
        while (at + 4 <= FSize) {
            if (!(at >= FStart && at + 4 <= FStart + FLen))
                Load(at);
            const int64_t end = FStart + FLen;
            for (int64_t k = at; k + 4 <= end; ++k)
                if (ZALoadLE32(FBuf.data() + (k - FStart)) == FSignature) {
                    found = k;
                    break;
                }
            if (found >= 0 || end >= FSize)
                break;
            at = end - 3;
        }
        FStream.SetPosition(pos);
        return found;
    }

  private:
    void Load(int64_t start) {
        FStart = start;
        FLen = std::min(FWindow, FSize - start);
        FBuf.resize(static_cast<size_t>(FLen));
        FStream.SetPosition(start);
        FStream.ReadBuffer(FBuf.data(), FLen);
    }

    TStream& FStream;
    uint32_t FSignature;
    int64_t FSize;
    int64_t FWindow;
    std::vector<uint8_t> FBuf;
    int64_t FStart = 0;
    int64_t FLen = 0;
};

} // namespace qv
