#pragma once
// The directory manager of an open archive: finds the end records, loads the
// directory and measures the stub in front of the archive.
#include <cstdint>
#include <string>

#include "platform/streams.h"

namespace qv {

class TZABaseArchiver;

class TZADirManager {
public:
    TZADirManager(TZABaseArchiver* arc, TStream* stream, bool create, bool isCustomStream);

    // True when an end-of-central-directory record is found, and always
    // when the component's OpenCorruptedArchives is on.
    bool HasCentralDirEnd();
    void LoadDir();
    // Writes the directory of a new, empty archive: the 22-byte end record.
    void SaveEmptyDir();

    int64_t StubSize = 0;
    int64_t CentralDirOffset = 0;
    std::string ArchiveComment;

private:
    bool FindCentralDirEnd();

    TStream* FCompressedStream;
    bool FCreate;
    bool FIsCustomStream;
    TZABaseArchiver* FArc;
};

} // namespace qv
