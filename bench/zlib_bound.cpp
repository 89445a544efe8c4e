// The lower bound of extraction on this machine: reads a ZIP's central
// directory, then for every entry reads its data with pread, inflates it with
// zlib (or copies it when stored), updates zlib's CRC-32 and writes the
// output with plain write calls into a new file. Nothing else: no times,
// attributes, existence checks, overwrite rules or name checks, and folders
// are remembered so each is created once. With --no-crc the CRC-32 is skipped
// too. With --libdeflate the CRC-32 is libdeflate's and an entry whose data
// fits one block and whose output fits 8 MiB is decoded whole by libdeflate
// (the roads the component takes); the rest still streams through zlib.
// With --times each file also gets its entry's time (one futimens, the
// MS-DOS time taken as UTC: the call is what is measured), the one piece of
// per-file work every extractor must do beyond the copy.
// Independent of the archive component on purpose.
//
// usage: zlib_bound [--no-crc] [--libdeflate] [--times] ARCHIVE DEST
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#include <zlib.h>

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "zlib_bound: %s\n", what.c_str());
    std::exit(2);
}

uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint64_t U64(const uint8_t* p) {
    return U32(p) | (uint64_t(U32(p + 4)) << 32);
}

void PreadAll(int fd, void* buf, size_t n, off_t at) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, at);
        if (r <= 0)
            Die("short read");
        p += r;
        n -= size_t(r);
        at += r;
    }
}

void WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r <= 0)
            Die("short write");
        p += r;
        n -= size_t(r);
    }
}

struct Entry {
    std::string name;
    uint16_t method;
    uint16_t dosTime, dosDate;
    uint32_t crc;
    uint64_t csize, usize, offset;
};

std::vector<Entry> ReadDirectory(int fd) {
    struct stat st {};
    fstat(fd, &st);
    const off_t size = st.st_size;
    const off_t tail = size < 65600 ? size : 65600;
    std::vector<uint8_t> buf(static_cast<size_t>(tail));
    PreadAll(fd, buf.data(), buf.size(), size - tail);
    off_t eocd = -1;
    for (off_t i = tail - 22; i >= 0; --i)
        if (U32(&buf[size_t(i)]) == 0x06054B50) {
            eocd = i;
            break;
        }
    if (eocd < 0)
        Die("no end record");
    const uint8_t* e = &buf[size_t(eocd)];
    uint64_t count = U16(e + 10), cdSize = U32(e + 12);
    // The directory ends where the end record (or the Zip64 records) begin.
    off_t cdEnd = size - tail + eocd;
    if (eocd >= 20 && U32(e - 20) == 0x07064B50) {
        const uint64_t z64 = U64(e - 20 + 8);
        uint8_t r[56];
        PreadAll(fd, r, 56, off_t(z64));
        count = U64(r + 32);
        cdSize = U64(r + 40);
        cdEnd = off_t(z64);
    }
    const off_t cdStart = cdEnd - off_t(cdSize);
    const off_t stub = cdStart - off_t(U32(e + 16)) > 0 && U32(e + 16) != 0xFFFFFFFF
                           ? cdStart - off_t(U32(e + 16))
                           : 0;
    std::vector<uint8_t> cd(cdSize);
    PreadAll(fd, cd.data(), cd.size(), cdStart);
    std::vector<Entry> out;
    out.reserve(count);
    size_t p = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* h = &cd[p];
        Entry en;
        en.method = U16(h + 10);
        en.dosTime = U16(h + 12);
        en.dosDate = U16(h + 14);
        en.crc = U32(h + 16);
        en.csize = U32(h + 20);
        en.usize = U32(h + 24);
        en.offset = U32(h + 42);
        const uint16_t n = U16(h + 28), x = U16(h + 30), c = U16(h + 32);
        en.name.assign(reinterpret_cast<const char*>(h + 46), n);
        for (size_t k = 0; k + 4 <= x;) {
            const uint8_t* b = h + 46 + n + k;
            const uint16_t id = U16(b), len = U16(b + 2);
            if (id == 1) {
                const uint8_t* v = b + 4;
                if (en.usize == 0xFFFFFFFF) {
                    en.usize = U64(v);
                    v += 8;
                }
                if (en.csize == 0xFFFFFFFF) {
                    en.csize = U64(v);
                    v += 8;
                }
                if (en.offset == 0xFFFFFFFF)
                    en.offset = U64(v);
            }
            k += 4 + len;
        }
        en.offset += uint64_t(stub);
        p += 46 + n + x + c;
        out.push_back(std::move(en));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    bool crc = true, whole = false, times = false;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a) {
        if (std::strcmp(argv[a], "--no-crc") == 0)
            crc = false;
        else if (std::strcmp(argv[a], "--libdeflate") == 0)
            whole = true;
        else if (std::strcmp(argv[a], "--times") == 0)
            times = true;
        else
            Die("unknown option " + std::string(argv[a]));
    }
    if (argc - a != 2)
        Die("usage: zlib_bound [--no-crc] [--libdeflate] [--times] ARCHIVE DEST");
    const int fd = open(argv[a], O_RDONLY);
    if (fd < 0)
        Die("cannot open archive");
    const std::string dest = std::string(argv[a + 1]) + "/";
    const std::vector<Entry> entries = ReadDirectory(fd);

    constexpr size_t kBlock = 1 << 20;
    const auto in = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    const auto out = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        Die("inflateInit2");
    libdeflate_decompressor* const ld = whole ? libdeflate_alloc_decompressor() : nullptr;
    if (whole && ld == nullptr)
        Die("libdeflate_alloc_decompressor");
    constexpr uint64_t kWholeCap = 8 << 20;
    std::unique_ptr<uint8_t[]> wholeOut;
    size_t wholeSize = 0;
    const auto Crc = [whole](uLong c, const uint8_t* p, size_t n) -> uLong {
        return whole ? libdeflate_crc32(uint32_t(c), p, n) : crc32_z(c, p, n);
    };
    std::unordered_set<std::string> made;
    int bad = 0;
    for (const Entry& en : entries) {
        const std::string path = dest + en.name;
        // Folders of the path, each made once.
        for (size_t s = dest.size(); (s = path.find('/', s)) != std::string::npos; ++s) {
            const std::string dir = path.substr(0, s);
            if (made.insert(dir).second)
                mkdir(dir.c_str(), 0755);
        }
        if (!en.name.empty() && en.name.back() == '/')
            continue;
        uint8_t lh[30];
        PreadAll(fd, lh, 30, off_t(en.offset));
        off_t at = off_t(en.offset) + 30 + U16(lh + 26) + U16(lh + 28);
        const int out_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0)
            Die("cannot create " + path);
        uLong c = crc32(0, nullptr, 0);
        uint64_t left = en.csize, produced = 0;
        if (whole && en.method == 8 && en.csize <= kBlock && en.usize <= kWholeCap) {
            PreadAll(fd, in.get(), size_t(en.csize), at);
            if (wholeSize < en.usize || !wholeOut) {
                wholeSize = std::max<size_t>(size_t(en.usize), 1);
                wholeOut = std::make_unique_for_overwrite<uint8_t[]>(wholeSize);
            }
            size_t got = 0;
            if (libdeflate_deflate_decompress(ld, in.get(), size_t(en.csize), wholeOut.get(),
                                              size_t(en.usize), &got) != LIBDEFLATE_SUCCESS)
                Die("libdeflate failed on " + en.name);
            if (crc)
                c = Crc(c, wholeOut.get(), got);
            WriteAll(out_fd, wholeOut.get(), got);
            produced = got;
            left = 0;
        }
        inflateReset(&zs);
        while (left > 0) {
            const size_t n = left < kBlock ? size_t(left) : kBlock;
            PreadAll(fd, in.get(), n, at);
            at += off_t(n);
            left -= n;
            if (en.method == 0) {
                if (crc)
                    c = Crc(c, in.get(), n);
                WriteAll(out_fd, in.get(), n);
                produced += n;
                continue;
            }
            zs.next_in = in.get();
            zs.avail_in = uInt(n);
            int rc;
            do {
                zs.next_out = out.get();
                zs.avail_out = uInt(kBlock);
                rc = inflate(&zs, Z_NO_FLUSH);
                const size_t got = kBlock - zs.avail_out;
                if (crc)
                    c = Crc(c, out.get(), got);
                WriteAll(out_fd, out.get(), got);
                produced += got;
            } while (rc == Z_OK && zs.avail_out == 0);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                Die("inflate failed on " + en.name);
        }
        if (times) {
            std::tm tm{};
            tm.tm_year = ((en.dosDate >> 9) & 0x7F) + 80;
            tm.tm_mon = ((en.dosDate >> 5) & 0x0F) - 1;
            tm.tm_mday = en.dosDate & 0x1F;
            tm.tm_hour = (en.dosTime >> 11) & 0x1F;
            tm.tm_min = (en.dosTime >> 5) & 0x3F;
            tm.tm_sec = (en.dosTime & 0x1F) * 2;
            const time_t t = timegm(&tm);
            const struct timespec ts[2] = {{t, 0}, {t, 0}};
            futimens(out_fd, ts);
        }
        close(out_fd);
        if (produced != en.usize || (crc && c != en.crc))
            ++bad;
    }
    inflateEnd(&zs);
    if (ld != nullptr)
        libdeflate_free_decompressor(ld);
    close(fd);
    if (bad) {
        std::fprintf(stderr, "zlib_bound: %d entries failed their checks\n", bad);
        return 1;
    }
    return 0;
}
