/*
 * Implements the shared stream helpers on top of the virtual Read, Write and Seek, and a stream
 * held in a growable byte vector. ReadBuffer and WriteBuffer turn short transfers into exceptions,
 * and CopyFrom relies on them, so a short source stops a copy by throwing.
 */
#include "platform/streams.h"

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"

namespace qv {

int64_t TStream::Size() {
    // Size seeks to the end and back again, so the position is unchanged afterwards, but the
    // stream must be seekable.
    const int64_t pos = Seek(0, SeekOrigin::Current);
    const int64_t end = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count <= 0)
        return;
    if (Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0)
        return;
    if (Write(buffer, count) != count)
        throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds at most 1 MiB, so a 3 MiB copy takes three passes through the loop.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Reading at or past the end returns 0 rather than failing.
    if (count <= 0 || pos_ >= Size())
        return 0;
    const int64_t n = std::min(count, Size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0)
        return 0;
    if (pos_ + count > Size())
        data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    if (origin == SeekOrigin::Current)
        base = pos_;
    else if (origin == SeekOrigin::End)
        base = Size();
    const int64_t p = base + offset;
    // A target before the start is ignored and the old position returned; a target past the end is
    // kept.
    if (p >= 0)
        pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    // A position past the new end is pulled back to it.
    if (pos_ > size)
        pos_ = size;
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

} // namespace qv
