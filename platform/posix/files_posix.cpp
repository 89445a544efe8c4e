// POSIX side of streams, OS errors and the file system.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/streams.h"

namespace qv {

UString SysErrorMessage(uint32_t code) {
    return FromUtf8(std::strerror(static_cast<int>(code)));
}

uint32_t GetLastOSError() {
    return static_cast<uint32_t>(errno);
}

namespace {
std::string Native(const UString& s) {
    return ToUtf8(s);
}

// Whole transfers at an offset: the system may move fewer bytes than asked,
// or be interrupted; a short count means the end of the file or an error.
// Step(done) moves the bytes from Done on and returns the system's count.
template <typename Step> int64_t TransferFully(int64_t count, Step step) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t ReadFullyAt(intptr_t fd, void* buffer, int64_t count, int64_t offset) {
    auto* p = static_cast<char*>(buffer);
    return TransferFully(count, [&](int64_t done) {
        return ::pread(static_cast<int>(fd), p + done, static_cast<size_t>(count - done),
                       offset + done);
    });
}

int64_t WriteFullyAt(intptr_t fd, const void* buffer, int64_t count, int64_t offset) {
    const auto* p = static_cast<const char*>(buffer);
    return TransferFully(count, [&](int64_t done) {
        return ::pwrite(static_cast<int>(fd), p + done, static_cast<size_t>(count - done),
                        offset + done);
    });
}

// Of the attributes only read-only has a meaning here: it takes the write
// permissions away; without it the owner may write.
mode_t ModeWithAttr(mode_t mode, uint32_t attr) {
    mode_t m = mode & 07777;
    if (attr & faReadOnly)
        m &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        m |= S_IWUSR;
    return m;
}

// Local broken-down time to seconds since 1970, as mktime would with the
// daylight flag left to the zone. mktime reads the zone again on every call
// (a stat of its file each time, once per extracted file); localtime_r
// reads it once. The offset at the guess, then at the corrected time,
// settles a daylight-saving change in between.
// The files of an archive mostly share a few times: the last answer (on
// this thread) is tried first and kept when the zone, as it is now, still
// agrees with it; one look-up instead of two.
bool LocalToUtc(std::tm tm, time_t& result) {
    const time_t asUtc = ::timegm(&tm);
    if (asUtc == static_cast<time_t>(-1))
        return false;
    thread_local time_t lastAsUtc = -1, lastResult = 0;
    if (asUtc == lastAsUtc) {
        std::tm local{};
        if (::localtime_r(&lastResult, &local) != nullptr &&
            lastResult == asUtc - local.tm_gmtoff) {
            result = lastResult;
            return true;
        }
    }
    time_t t = asUtc;
    for (int round = 0; round < 2; ++round) {
        std::tm local{};
        if (::localtime_r(&t, &local) == nullptr)
            return false;
        t = asUtc - local.tm_gmtoff;
    }
    lastAsUtc = asUtc;
    lastResult = t;
    result = t;
    return true;
}
} // namespace

TFileStream::TFileStream(const UString& fileName, uint16_t mode)
    : fileName_(fileName), handle_(-1) {
    int flags = 0;
    if (mode == fmCreate) {
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 3) {
        case fmOpenWrite:
            flags = O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags = O_RDWR;
            break;
        default:
            flags = O_RDONLY;
        }
    }
    const int fd = ::open(Native(fileName).c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        const auto err = static_cast<uint32_t>(errno);
        if (mode == fmCreate)
            throw EFCreateError(fileName, err);
        throw EFOpenError(fileName, err);
    }
    handle_ = fd;
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const UString& fileName) {
    const int fd = ::open(Native(fileName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<TFileStream> file(new TFileStream(FromHandle{}, fileName, fd));
    file->fresh_ = true;
    return file;
}

TFileStream::~TFileStream() {
    Close();
}

bool TFileStream::Close() {
    if (handle_ < 0)
        return true;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Interrupted, the descriptor is gone all the same on this system, and
    // closing it again could close another thread's new file.
    return ::close(fd) == 0 || errno == EINTR;
}

// The position is kept here rather than in the open file: a seek, which the
// component makes before every entry it reads, then costs no system call.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    const int64_t done = ReadFullyAt(handle_, buffer, count, pos_);
    pos_ += done;
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    const int64_t done = WriteFullyAt(handle_, buffer, count, pos_);
    pos_ += done;
    return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    if (origin == SeekOrigin::Current) {
        base = pos_;
    } else if (origin == SeekOrigin::End) {
        struct stat st {};
        if (::fstat(static_cast<int>(handle_), &st) != 0)
            return -1;
        base = st.st_size;
    }
    // As lseek: a position before the start is refused and nothing moves.
    if (offset < 0 ? base + offset < 0 : base > INT64_MAX - offset)
        return -1;
    pos_ = base + offset;
    return pos_;
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0)
        return 0;
    return st.st_size;
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(static_cast<int>(handle_), size) != 0)
        RaiseLastOSError();
}

void TFileStream::Flush() {
    ::fsync(static_cast<int>(handle_));
}

bool TFileStream::SetDosDateTime(uint32_t dosDateTime) {
    const uint16_t date = static_cast<uint16_t>(dosDateTime >> 16);
    const uint16_t time = static_cast<uint16_t>(dosDateTime & 0xFFFF);
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    time_t t = 0;
    if (!LocalToUtc(tm, t))
        return true;
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    return ::futimens(static_cast<int>(handle_), ts) == 0;
}

bool TFileStream::SetAttributes(uint32_t attr) {
    // A file just made has the permissions the system gives new files (the
    // umask, the folder's default ACL): without read-only there is nothing
    // to take away, and they are not ours to widen, so no status is asked.
    if (fresh_ && (attr & faReadOnly) == 0)
        return true;
    fresh_ = false;
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0)
        return false;
    const mode_t m = ModeWithAttr(st.st_mode, attr);
    return m == (st.st_mode & 07777) || ::fchmod(static_cast<int>(handle_), m) == 0;
}

TFileReader::TFileReader(const TFileStream& stream) : handle_(-1) {
    // A duplicate shares the open file, but pread never uses its offset.
    const int fd = ::fcntl(static_cast<int>(stream.handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw EFOpenError(stream.FileName(), static_cast<uint32_t>(errno));
    handle_ = fd;
}

TFileReader::~TFileReader() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

int64_t TFileReader::ReadAt(int64_t offset, void* buffer, int64_t count) {
    return ReadFullyAt(handle_, buffer, count, offset);
}

bool FileExists(const UString& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const UString& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t FileGetAttr(const UString& path) {
    struct stat st {};
    if (::lstat(Native(path).c_str(), &st) != 0)
        return -1;
    int32_t attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    if (S_ISLNK(st.st_mode))
        attr |= faReparsePoint;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    return attr;
}

bool FileSetAttr(const UString& path, uint32_t attr) {
    struct stat st {};
    const std::string p = Native(path);
    if (::stat(p.c_str(), &st) != 0)
        return false;
    const mode_t m = ModeWithAttr(st.st_mode, attr);
    return m == (st.st_mode & 07777) || ::chmod(p.c_str(), m) == 0;
}

bool RemoveFile(const UString& path) {
    return ::unlink(Native(path).c_str()) == 0;
}

namespace {
class HeldFolder : public TFolderHold {
  public:
    explicit HeldFolder(int fd) : fd_(fd) {}
    ~HeldFolder() override { ::close(fd_); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

  private:
    int fd_;
};
} // namespace

std::unique_ptr<TFolderHold> HoldFolderItself(const UString& path, uint32_t& attributes,
                                              uint32_t& error) {
    // The name itself, a link included: O_PATH opens what O_NOFOLLOW names.
    const int fd = ::open(Native(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = static_cast<uint32_t>(errno);
        return nullptr;
    }
    auto hold = std::make_unique<HeldFolder>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = static_cast<uint32_t>(errno);
        return nullptr;
    }
    attributes = S_ISLNK(st.st_mode) ? faReparsePoint : S_ISDIR(st.st_mode) ? faDirectory : 0;
    error = 0;
    return hold;
}

NameKind GetNameKind(const UString& path) {
    struct stat st {};
    if (::lstat(Native(path).c_str(), &st) != 0)
        return NameKind::None;
    if (S_ISLNK(st.st_mode))
        return NameKind::Link;
    return S_ISDIR(st.st_mode) ? NameKind::Folder : NameKind::File;
}

bool RemoveNameItself(const UString& path) {
    // Removing a name needs no permission on the file: its mode, or that of
    // a file a link names, stays as it is.
    return ::unlink(Native(path).c_str()) == 0;
}

bool RemoveDir(const UString& path) {
    return ::rmdir(Native(path).c_str()) == 0;
}

bool CreateDir(const UString& path) {
    return ::mkdir(Native(path).c_str(), 0755) == 0;
}

int32_t FileAge(const UString& path) {
    struct stat st {};
    if (::stat(Native(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    std::tm tm{};
    if (::localtime_r(&st.st_mtime, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207)
        return -1;
    const uint32_t date =
        static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | time);
}

UString GetCurrentDir() {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr)
        return UString();
    return FromUtf8(buf);
}

UString SameFileKey(const UString& path) {
    return FromUtf8(std::filesystem::path(Native(path)).lexically_normal().string());
}

DriveKind GetDriveKind(const UString&) {
    return DriveKind::Fixed;
}

bool ListFolder(const UString& folder, const std::function<void(const FoundEntry&)>& visit) {
    DIR* d = ::opendir(Native(folder).c_str());
    if (d == nullptr)
        return false;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        FoundEntry fe{FromUtf8(e->d_name), 0};
        const int32_t a = FileGetAttr(IncludeTrailingPathDelimiter(folder) + fe.name);
        fe.attr = a < 0 ? 0 : static_cast<uint32_t>(a);
        visit(fe);
    }
    ::closedir(d);
    return true;
}

} // namespace qv
