#pragma once
// What the tests of directory loading, of the rebuild from local headers and
// of the component's open routes share: an archive opened from memory, the
// native error of opening some bytes, and a small sample archive.
#include <cstdint>
#include <string>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/streams.h"
#include "tests/support/zip_builder.h"

namespace qv::opened {

// An archive opened from memory, as the component opens a caller's stream.
class Opened {
  public:
    explicit Opened(const test::Bytes& bytes, bool openCorrupted = true) {
        test::Fill(ms, bytes);
        arc.SetOpenCorruptedArchives(openCorrupted);
        arc.OpenArchive(ms, false);
    }
    TZADirManager& dm() { return *arc.DirManager(); }
    TZADirArray& dir() { return arc.DirManager()->CDir; }
    const TDirItem& item(int32_t i) { return *dir().GetItemPtr(i); }

    TMemoryStream ms; // declared first: the component closes over it
    TZipArchiver arc{nullptr};
};

// The native error of opening the bytes, 0 when they open.
inline int32_t OpenError(const test::Bytes& bytes, bool openCorrupted) {
    try {
        Opened o(bytes, openCorrupted);
    } catch (const EZAException& e) {
        return e.NativeError;
    }
    return 0;
}

// Three files and a folder, one deflated.
inline test::ZipBuilder Sample() {
    test::ZipBuilder zb;
    zb.Add("readme.txt", "hello, world\n");
    zb.Add("dir/", "");
    zb.Add("dir/data.bin", std::string(5000, 'x'), 8);
    zb.Add("dir/last.txt", "last");
    return zb;
}

} // namespace qv::opened
