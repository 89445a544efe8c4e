// Opens arbitrary bytes as an archive from a memory stream and walks every
// loaded item. A damaged or hostile archive may only end in one of the
// system's own errors: never a crash, a read outside a buffer, undefined
// behaviour or an allocation out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZipArchiver.h"
#include "platform/exceptions.h"

namespace {

uint64_t Walk(qv::TZADirManager& dm) {
    uint64_t sum = static_cast<uint64_t>(dm.StubSize) + dm.ArchiveComment.size();
    const qv::TZADirArray& dir = dm.CDir;
    for (int32_t i = 0; i < dir.Count(); ++i) {
        const qv::TDirItem& item = *dir.GetItemPtr(i);
        sum += static_cast<uint64_t>(item.LocalHeaderOffset()) +
               static_cast<uint64_t>(item.CompressedSize()) +
               static_cast<uint64_t>(item.UncompressedSize()) + item.Name.size() +
               item.Comment.size() + item.CompressionMethod + item.ZAEncryptionAlgorithm;
        for (const auto& block : item.ExtraFields) {
            if (block.pData.size() != block.dataSize)
                __builtin_trap();
            for (uint8_t b : block.pData)
                sum += b;
        }
        int32_t row = -1;
        // The index must find every item's name at that item or a later one
        // with the same folded name.
        if (!dir.FileExists(item.Name, row) || row < i)
            __builtin_trap();
    }
    return sum;
}

// The component with its extraction by index reachable. Its decoding
// buffers (2 MiB) are made once for the whole run, as a batch makes them
// once for all its entries: made and freed for every entry, under the
// sanitizer's allocator, they were most of an input's time.
class FuzzArchiver : public qv::TZipArchiver {
  public:
    FuzzArchiver() : TZipArchiver(nullptr) {
        static const auto shared = std::make_shared<qv::TZAExtractBuffers>();
        FExtractBuffers = shared;
    }
    using TZABaseArchiver::ExtractItemToStream;
};

// The password of the encrypted seeds (scripts/fuzz makes them).
const std::string kPassword = "fuzz";

// Decodes every loaded entry into a discarding stream, size and CRC-32 (or
// authentication code) verified: damage may only end in the system's own
// errors. Encrypted entries are tried with the seeds' password, which is
// refused as soon as it fails its check; with CheckPasswords they are also
// checked through IsFilePasswordValid, whose full test decrypts without
// asking (once per input is enough: key derivation is slow).
void TestEveryEntry(FuzzArchiver& arc, bool checkPasswords) {
    qv::TNullStream discard;
    arc.SetPassword(kPassword);
    arc.OnPassword = [](qv::TZABaseArchiver*, const qv::TZAString&, std::string&, bool& skip) {
        skip = true;
    };
    for (int32_t i = 0; i < arc.DirManager()->CDir.Count(); ++i) {
        try {
            arc.ExtractItemToStream(i, discard, 0, 0);
        } catch (const qv::Exception&) {
        }
        const qv::TDirItem& item = *arc.DirManager()->CDir.GetItemPtr(i);
        if (!checkPasswords || (item.CentralDir.genPurposeFlag & 1) == 0)
            continue;
        try {
            (void)arc.IsFilePasswordValid(qv::UString(item.Name), kPassword);
        } catch (const qv::Exception&) {
        }
    }
}

void OpenAndWalk(const uint8_t* data, size_t size, bool openCorrupted) {
    qv::TMemoryStream ms;
    if (size > 0)
        ms.WriteBuffer(data, static_cast<int64_t>(size));
    ms.SetPosition(0);
    FuzzArchiver arc;
    arc.SetOpenCorruptedArchives(openCorrupted);
    try {
        arc.OpenArchive(ms, false);
        volatile uint64_t sink = Walk(*arc.DirManager());
        (void)sink;
        TestEveryEntry(arc, openCorrupted);
        arc.CloseArchive();
    } catch (const qv::Exception&) {
        // The system's own errors (natives, stream read errors) are the
        // expected outcome for most inputs.
    }
    if (ms.Size() != static_cast<int64_t>(size))
        __builtin_trap(); // reading never writes
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OpenAndWalk(data, size, true);
    OpenAndWalk(data, size, false);
    return 0;
}
