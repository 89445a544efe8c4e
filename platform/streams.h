#pragma once
// Seekable byte streams: the abstract stream, files opened by the file-mode
// word, and memory streams.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text.h"

namespace qv {

enum class SeekOrigin { Begin, Current, End };

class TStream {
  public:
    virtual ~TStream() = default;
    // Plain reads and writes: return the count actually transferred.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }

    // Exact transfers: EReadError / EWriteError when the count is not met.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies Count bytes from Source (its whole content from 0 when Count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

// The file-mode word: low 2 bits access, bits 4-6 sharing, 0xFF00 create.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

class TFileStream : public TStream {
  public:
    // Raises EFOpenError (or EFCreateError for fmCreate) with the system's reason.
    TFileStream(const UString& fileName, uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Creates FileName as a new file, as fmCreate would, only when nothing
    // of that name exists and its folder does; nullptr otherwise, whatever
    // the reason. The common case of an extraction into a fresh folder in
    // one system call, without asking first whether the file or its folder
    // exists; a caller that gets nullptr takes its careful road.
    static std::unique_ptr<TFileStream> CreateNew(const UString& fileName);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    const UString& FileName() const { return fileName_; }
    // Writes the system's buffers for this file to the disk.
    void Flush();
    // Sets the last-write time (local MS-DOS date/time in the high/low words).
    // False only when the system refuses to set it; a date-time the system
    // cannot read as a time (a zero month, as archives made without times
    // carry) leaves the file's time as it is.
    bool SetDosDateTime(uint32_t dosDateTime);
    // Sets the file's attributes as FileSetAttr does by name, through the
    // open file (no second look-up of the name).
    bool SetAttributes(uint32_t attr);
    // Closes the file now; false, with the system's error, when the close
    // reports one (data the system could not write, a filter that refused
    // the file). The stream is closed either way; a second call does
    // nothing and answers true.
    bool Close();

  private:
    friend class TFileReader;
    struct FromHandle {};
    TFileStream(FromHandle, const UString& fileName, intptr_t handle)
        : fileName_(fileName), handle_(handle) {}
    UString fileName_;
    intptr_t handle_;
    // Where the next read or write goes, where the system does not keep it.
    int64_t pos_ = 0;
    // Made new by CreateNew, its permissions untouched since, where the
    // system keeps permissions rather than attributes.
    bool fresh_ = false;
};

// Reads the file behind a file stream at given offsets, on any thread,
// without moving the stream: it holds a handle of its own on the same open
// file, so the stream's position is never shared. One reader per thread.
class TFileReader {
  public:
    // Raises EFOpenError when no second handle can be had.
    explicit TFileReader(const TFileStream& stream);
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // Reads up to Count bytes from Offset; returns the count read, short at
    // the end of the file or on a read error.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count);

  private:
    intptr_t handle_;
};

class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override;

    void Clear();
    const uint8_t* Memory() const { return data_.data(); }
    uint8_t* Memory() { return data_.data(); }
    std::vector<uint8_t>& Data() { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

} // namespace qv
