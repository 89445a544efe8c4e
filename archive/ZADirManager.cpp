#include "archive/ZADirManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/ZipArchiver.h"

namespace qv {

TZADirManager::TZADirManager(TZABaseArchiver* arc, TStream* stream, bool create, bool isCustomStream)
    : FCompressedStream(stream), FCreate(create), FIsCustomStream(isCustomStream), FArc(arc) {}

bool TZADirManager::FindCentralDirEnd() {
    const int64_t size = FCompressedStream->Size();
    const int64_t window = std::min<int64_t>(size, 65600);
    if (window < 22)
        return false;
    std::vector<uint8_t> buf(static_cast<size_t>(window));
    FCompressedStream->SetPosition(size - window);
    FCompressedStream->ReadBuffer(buf.data(), window);
    for (int64_t i = window - 22; i >= 0; --i) {
        const uint8_t* p = buf.data() + i;
        if (p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x05 && p[3] == 0x06)
            return true;
    }
    return false;
}

bool TZADirManager::HasCentralDirEnd() {
    return FindCentralDirEnd() || FArc->OpenCorruptedArchives();
}

void TZADirManager::LoadDir() {
    // The directory itself is loaded by the directory loader; an archive
    // opened here shows no entries yet.
}

void TZADirManager::SaveEmptyDir() {
    uint8_t end[22] = {0x50, 0x4B, 0x05, 0x06};
    FCompressedStream->SetPosition(StubSize);
    FCompressedStream->WriteBuffer(end, sizeof end);
    FCompressedStream->SetSize(StubSize + static_cast<int64_t>(sizeof end));
}

} // namespace qv
