#pragma once
// The directory manager of an open archive: finds the end records, loads the
// directory (or rebuilds it from the local headers) and measures the stub in
// front of the archive.
#include <array>
#include <cstdint>
#include <string>

#include "archive/ZADirArray.h"
#include "archive/ZARecords.h"
#include "archive/ZAUsedRanges.h"
#include "platform/streams.h"

namespace qv {

class TZABaseArchiver;

class TZADirManager {
  public:
    // Stream stays with the component; isCustomStream says it is not the
    // component's own archive stream.
    TZADirManager(TZABaseArchiver* arc, TStream* stream, bool create, bool isCustomStream);
    ~TZADirManager();
    TZADirManager(const TZADirManager&) = delete;
    TZADirManager& operator=(const TZADirManager&) = delete;

    // True when an end-of-central-directory record is found, and always
    // when openCorrupted (the component's OpenCorruptedArchives, or false
    // where the caller needs the plain answer) is on.
    bool HasCentralDirEnd(bool openCorrupted);
    // Loads the directory; with openCorrupted on, a directory that cannot be
    // read is rebuilt from the local headers instead of failing.
    void LoadDir(bool openCorrupted);
    // Writes the directory of a new, empty archive: the 22-byte end record.
    void SaveEmptyDir();
    void ResetDirectory();
    // Raises every non-folder local-header offset by StubSize.
    void ApplyStubOffset();
    bool IsSFXArchive() const;
    bool IsEncrypted() const;

    // Records that Item was read from [Start, End) of the stream, Start being
    // its local header; false when those bytes belong to another entry or to
    // the central directory.
    bool ClaimEntryBytes(const TDirItem& Item, int64_t Start, int64_t End);
    void ReleaseEntryBytes(const TDirItem& Item) {
        FUsedRanges.Release(&Item, Item.LocalHeaderOffset());
    }

    bool IsZip64() const { return FZip64; }
    // The number of the archive's last volume: the end record's, unless it
    // defers to the Zip64 records (ZAZip64Sentinel16), where the locator's
    // count of disks less one gives it; 0 when no Zip64 records were read.
    int64_t LastVolumeNumber() const;
    TStream* CompressedStream() const { return FCompressedStream; }

    TZADirArray RBCDir;
    TZADirArray CDir;
    std::string ArchiveComment;
    TZAZip64CentralDirEndLocator Zip64CentralDirEndLocator{};
    TZAZip64CentralDirEnd Zip64CentralDirEnd{};
    TZAZipCentralDirEnd CentralDirEnd{};
    int64_t StubSize = 0;
    bool Aborted = false;
    // The loaded directory was rebuilt from the local headers, not read.
    bool Rebuilt = false;
    int64_t CentralDirOffset = 0;

  private:
    // What the end-record search leaves behind: the 22 bytes of the found
    // record, or the first bytes of the last candidate examined, zeros when
    // there was none (the rebuild's OEM step tests their signature).
    using TEndBytes = std::array<uint8_t, TZAZipCentralDirEnd::StoredSize>;
    bool FindCentralDirEnd(int64_t& recordPos, TEndBytes& endBytes);
    bool IsValidCentralDirEnd(int64_t at, TEndBytes& endBytes);
    // The central directory's first header stands at dirStart (or the
    // directory is empty).
    bool DirectoryStartsAt(int64_t dirStart, int64_t count);
    bool HasZip64LocatorBefore(int64_t recordPos);
    // The end record at recordPos (CentralDirEnd) holds every value itself,
    // no Zip64 sentinel, and its directory checks out.
    bool PlainEndRecordHolds(int64_t recordPos);
    bool ReadZip64Locator(int64_t& recordPos);
    bool ReadZip64CentralDirEnd(int64_t& recordPos);
    void ReadEntries(int32_t count);
    void CheckCompressedTotal();
    void ComputeStubSize(int64_t recordPos);
    bool MatchesFirstLocalHeader(int64_t headerPos);
    // The stub size told by the directory's own position, confirmed by the
    // first entry's local header signature; 0 when it tells none.
    int64_t StubSizeFromDirectory();
    bool OffsetsIncludeStub() const;
    TZAEntryDecodeContext DecodeContext() const;

    // The rebuild from local headers (ZARebuild.cpp), after an end-record
    // search that left endBytes.
    void RebuildDirectory(const TEndBytes& endBytes);
    void ScanLocalHeaders(const TEndBytes& endBytes);

    TStream* FCompressedStream;
    bool FCreate;
    bool FIsCustomStream;
    TZABaseArchiver* FArc;
    bool FZip64 = false;
    // What the entries of the loaded directory have been read from.
    TZAUsedRanges FUsedRanges;
};

} // namespace qv
