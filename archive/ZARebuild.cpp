// The rebuild of a directory from the local headers, for an archive without
// a usable central directory (a damaged or truncated file).
#include <algorithm>
#include <vector>

#include "archive/ZAByteCursor.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZASignatureScanner.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"

namespace qv {

namespace {

constexpr int64_t ScanWindow = 65535;
// Local extra fields longer than this are taken for noise, not a header.
constexpr uint16_t MaxLocalExtraLength = 260;

// The next local header at or after F that has its 30 fixed bytes before
// the end of the stream, or -1.
int64_t FindNextLocalHeader(TZASignatureScanner& headers, TStream& s, int64_t F) {
    const int64_t H = headers.Find(F);
    if (H < 0 || s.Size() - H < static_cast<int64_t>(TZALocalFileHeader::StoredSize))
        return -1;
    return H;
}

// The first data descriptor after the local header at F (wherever it lies,
// also inside compressed data), when all its 16 bytes are there.
bool FindDataDescriptor(TZASignatureScanner& descriptors, TStream& s, int64_t F,
                        TZADataDescriptor& D) {
    const int64_t at = descriptors.Find(F);
    if (at < 0 || s.Size() - at < static_cast<int64_t>(TZADataDescriptor::StoredSize))
        return false;
    const int64_t pos = s.Position();
    s.SetPosition(at);
    D = ZAReadRecord<TZADataDescriptor>(s);
    s.SetPosition(pos);
    return true;
}

} // namespace

void TZADirManager::RebuildDirectory() {
    CDir.Clear();
    if (FArc != nullptr && FArc->SpanningMode() != smNone)
        throw EZAException(44, nullptr);
    ScanLocalHeaders();
    CentralDirOffset = FCompressedStream->Size();
    StubSize = 0;
}

void TZADirManager::ScanLocalHeaders() {
    TStream& s = *FCompressedStream;
    const int64_t size = s.Size();
    TZASignatureScanner headers(s, ZALocalFileHeaderSignature, ScanWindow);
    TZASignatureScanner descriptors(s, ZADataDescriptorSignature, ScanWindow);
    int64_t H = FindNextLocalHeader(headers, s, 0);
    if (H < 0)
        throw EZAException(35, nullptr);

    // The OEM step looks at what the end-record search left behind.
    TZAEntryDecodeContext ctx = DecodeContext();
    ctx.endSignature = ZALoadLE32(FEndBuffer);

    for (; H >= 0; H = FindNextLocalHeader(headers, s, H + 4)) {
        s.SetPosition(H);
        const auto lh = ZAReadRecord<TZALocalFileHeader>(s);
        if (static_cast<int64_t>(lh.compSize) >= size || lh.extraLength > MaxLocalExtraLength)
            continue;

        const int32_t index = CDir.Count();
        CDir.SetCount(index + 1);
        TDirItem* item = CDir.GetItemPtr(index);
        TZAZipCentralDir& cd = item->CentralDir;
        cd.signature = lh.signature;
        cd.versionMadeBy = lh.extractVersion;
        cd.extractVersion = lh.extractVersion;
        cd.genPurposeFlag = lh.genPurposeFlag;
        cd.compMethod = lh.compMethod;
        cd.lastModTime = lh.lastModTime;
        cd.lastModDate = lh.lastModDate;
        cd.crc32 = lh.crc32;
        cd.compSize = lh.compSize;
        cd.unCompSize = lh.unCompSize;
        cd.nameLength = lh.nameLength;
        cd.extraLength = lh.extraLength;
        cd.commentLength = 0;
        cd.diskNumberStart = 0;
        cd.internalAttr = 0;
        cd.relOffsetLH = static_cast<uint32_t>(H);
        // A zero-length entry without a data descriptor is taken for a folder.
        cd.externalAttr =
            (lh.unCompSize == 0 && (lh.genPurposeFlag & ZAFlagDataDescriptor) == 0) ? 0x10 : 0x20;
        item->CompressionMethod = lh.compMethod;
        if ((lh.genPurposeFlag & ZAFlagEncrypted) != 0 &&
            lh.extractVersion < ZAOwnEncryptionVersion)
            item->ZAEncryptionAlgorithm = caPkzipClassic;

        // Names here are ANSI (after the OEM step): a local header alone is
        // no reason to trust the bytes as UTF-8.
        const int64_t nameAt = H + static_cast<int64_t>(TZALocalFileHeader::StoredSize);
        UString name;
        if (lh.nameLength > 0 && size - nameAt >= lh.nameLength) {
            std::string raw(lh.nameLength, '\0');
            s.ReadBuffer(raw.data(), lh.nameLength);
            if (ctx.endSignature == ZACentralDirEndSignature && ctx.oemFileNames &&
                (lh.genPurposeFlag & ZAFlagUtf8Name) == 0)
                raw = OemToAnsiBytes(raw);
            raw.resize(std::min(raw.size(), raw.find('\0')));
            name = AnsiToUnicode(raw);
        }
        CDir.SetItemName(index, name);

        s.SetPosition(nameAt + lh.nameLength);
        ZADecodeExtraFields(CDir, index, s, lh.extraLength);

        item = CDir.GetItemPtr(index);
        // Offsets past 4 GiB go to the 64-bit field, as a writer would put them.
        if (H >= static_cast<int64_t>(ZAZip64Sentinel32)) {
            item->CentralDir.relOffsetLH = ZAZip64Sentinel32;
            item->Zip64ExtInfo.relOffsetLH = H;
        }
        if ((lh.genPurposeFlag & ZAFlagDataDescriptor) != 0) {
            TZADataDescriptor d;
            if (FindDataDescriptor(descriptors, s, H, d)) {
                item->CentralDir.crc32 = d.crc32;
                item->CentralDir.compSize = d.compSize;
                item->CentralDir.unCompSize = d.unCompSize;
            }
        }
    }
}

} // namespace qv
