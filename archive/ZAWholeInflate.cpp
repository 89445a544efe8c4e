// Whole-entry decoding with libdeflate's raw deflate decompressor.
#include "archive/ZAWholeInflate.h"

#include <libdeflate.h>

namespace qv {

void TZAWholeInflater::Free::operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
}

TZAWholeInflater::TZAWholeInflater() = default;
TZAWholeInflater::~TZAWholeInflater() = default;

bool TZAWholeInflater::Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                               size_t& inUsed, size_t& outWritten) {
    inUsed = 0;
    outWritten = 0;
    if (!d_) {
        d_.reset(libdeflate_alloc_decompressor());
        if (!d_)
            return false;
    }
    size_t used = 0, written = 0;
    // With both counts asked for, libdeflate accepts a stream that ends
    // before the input or the output space does, and says where.
    if (libdeflate_deflate_decompress_ex(d_.get(), in, inSize, out, outSize, &used, &written) !=
        LIBDEFLATE_SUCCESS)
        return false;
    inUsed = used;
    outWritten = written;
    return true;
}

bool InflateWhole(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& inUsed,
                  size_t& outWritten) {
    TZAWholeInflater inflater;
    return inflater.Inflate(in, inSize, out, outSize, inUsed, outWritten);
}

} // namespace qv
