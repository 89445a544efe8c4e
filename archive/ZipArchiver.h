#pragma once
// The archive component: TZABaseArchiver holds every operation and property,
// TZipArchiver binds it to the ZIP format. Member functions are defined in
// several files by concern: the comment above each group names its file, and
// a member defined elsewhere names its own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/ZAClosing.h"
#include "archive/ZAPaths.h"
#include "archive/ZAProcess.h"
#include "archive/ZATypes.h"
#include "archive/ZAVolumeInfo.h"
#include "archive/ZAWholeInflate.h"
#include "platform/component.h"
#include "platform/scope_exit.h"
#include "platform/streams.h"

namespace qv {

class TZADirManager;
struct TDirItem;
struct TZAArchiveItem;
struct TZAExtractState;
enum class TZAChange : uint8_t; // ZAJournal.h
struct TZAExtractBuffers;
class TZADecodeAhead;
class TZADecodeAheadScope;
class IZAJournal;

// The one process-wide, re-entrant lock that a batch holds from its first
// to its last step, so batches of different archivers never overlap.
extern std::recursive_mutex ArchiverLock;

// What a batch keeps between its entries: its counters, progress and flags,
// and the files it has written. The note above ProcessItems (ZAProcess.cpp)
// says who sets and who reads each. A batch started from an event of a
// running one works on the same fields, so the running one saves them whole
// and puts them back in one assignment (TZABaseArchiver::BatchState). The
// component holds them as a base, so its descendants keep the names they
// have always used.
struct TZABatchState {
    // Entries of the batch completed so far, and entries it was given: the
    // overall progress between an entry's blocks.
    int32_t FProcessedFileNo = 0;
    int32_t FProcessedFileCount = 0;
    // The entry's output so far, and the divisor of its progress fraction.
    int64_t FProgress = 0;
    int64_t FProgressMax = 0;
    // A progress handler cancelled, or a full disk was not retried.
    bool FProgressCancel = false;
    // The block loop raises progress events (a batch; ExtractToStream).
    bool FProgressEnabled = false;
    // The password request of the entry at work was answered with "skip".
    bool FSkipFile = false;
    // The files the batch has written (SameFileKey): a second entry that
    // lands on one of them fails instead of replacing it unnoticed. Only
    // within one batch: the installer extracts the same archive in several
    // batches, and a later one may rightly write a file again.
    std::unordered_set<UString> FBatchFiles;
};

class TZABaseArchiver : public TComponent, protected TZABatchState {
  public:
    explicit TZABaseArchiver(TComponent* owner);
    ~TZABaseArchiver() override;

    // ---- published properties (ZipArchiver.cpp) ----
    bool ExtractCorruptedFiles() const { return FExtractCorruptedFiles; }
    void SetExtractCorruptedFiles(bool v) { FExtractCorruptedFiles = v; }
    TZACompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TZACompressionLevel v);
    uint8_t CompressionMode() const { return FCompressionMode; }
    void SetCompressionMode(uint8_t v); // above 9: native 5
    UString CurrentVersion() const { return u"6.97 "; }
    void SetCurrentVersion(const UString&) {}
    const std::string& Password() const { return FPassword; }
    virtual void SetPassword(const std::string& value) { FPassword = value; }
    const UString& FileName() const { return FFileName; }
    void SetFileName(const UString& v) { FFileName = v; }
    const UString& BaseDir() const { return FBaseDir; }
    void SetBaseDir(const UString& v) { FBaseDir = v; }
    const UString& TempDir() const { return FTempDir; }
    void SetTempDir(const UString& v) { FTempDir = v; }
    TZASpanningMode SpanningMode() const { return FSpanningMode; }
    // Raises "Cannot set spanning mode on open archive" while open.
    void SetSpanningMode(TZASpanningMode v);
    TZASpanningOptions& SpanningOptions() { return FSpanningOptions; }
    // The stub executable used when making self-extracting archives.
    const UString& unfurler() const { return FStubFileName; }
    void Setunfurler(const UString& v) { FStubFileName = v; }
    TZAOptions& Options() { return FOptions; }
    const TZAOptions& Options() const { return FOptions; }
    const TZAStringList& FileMasks() const { return FFileMasks; }
    void SetFileMasks(const TZAStringList& v) { FFileMasks = v; }
    const TZAStringList& ExclusionMasks() const { return FExclusionMasks; }
    void SetExclusionMasks(const TZAStringList& v) { FExclusionMasks = v; }
    const TZAStringList& NoCompressionMasks() const { return FNoCompressionMasks; }
    void SetNoCompressionMasks(const TZAStringList& v) { FNoCompressionMasks = v; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool v);

    // ---- public properties (ZipArchiver.cpp) ----
    bool Active() const { return FActive; }
    void SetActive(bool v);
    bool Exists() const;
    int64_t Size() const; // native 13 when closed
    int32_t FileCount();  // native 13 when closed; ZAProcess.cpp
    bool InUpdate() const { return FUpdateCount > 0; }
    std::string Comment() const;
    bool OpenCorruptedArchives() const { return FOpenCorruptedArchives; }
    void SetOpenCorruptedArchives(bool v) { FOpenCorruptedArchives = v; }
    const TZAVolumeNumberInfo& VolumeNumberInfo() const { return FVolumeNumberInfo; }
    uint16_t CompressionMethod() const { return FCompressionMethod; }
    // On (the default): batches decode the next small entries on worker
    // threads while one is delivered (ZADecodeAhead.h). Off: every entry is
    // decoded in line. Events, files and failures are the same either way.
    bool DecodeAhead() const { return FDecodeAhead; }
    void SetDecodeAhead(bool v) { FDecodeAhead = v; }
    // Off (the default): each extracted file is closed, its time and
    // attributes set, before its entry ends. On: once closing files takes
    // long (a scanner looks at each), closing threads do that while the
    // batch goes on with the next entry (ZAClosing.h); a handler at the
    // entry's end may then find the file still open. Failures,
    // events and their order are the same either way, and the batch returns
    // only when every file is closed.
    bool DeferredClose() const { return FDeferredClose; }
    void SetDeferredClose(bool v) { FDeferredClose = v; }
    // Told of every change extractions to files make on disk, just before
    // each (ZAJournal.h); null (the default) for none. Not owned.
    IZAJournal* Journal() const { return FJournal; }
    void SetJournal(IZAJournal* v) { FJournal = v; }

    // ---- events, raised through the dispatchers below ----
    TZAFileProgressEvent OnFileProgress;
    TZAProgressEvent OnOverallProgress;
    TZACopyTempFileProgressEvent OnCopyTempFileProgress;
    TZAConfirmOverwriteEvent OnConfirmOverwrite;
    TZAConfirmProcessFileEvent OnConfirmProcessFile;
    TZANotifyEvent AfterOpen;
    TZAOnPasswordEvent OnPassword;
    TZAProcessFileFailureEvent OnProcessFileFailure;
    TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TZAOnRequestLastVolumeEvent OnRequestLastVolume;
    TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TZAOnDiskFullEvent OnDiskFull;
    TZAOnStoreFileEvent OnStoreFile;
    TZAOnExtractFileEvent OnExtractFile;

    // ---- open and close (ZipArchiver.cpp) ----
    void OpenArchive();
    void OpenArchive(uint16_t mode);
    void OpenArchive(TStream& stream, bool create);
    void CloseArchive();

    // ---- reading operations (ZAProcess.cpp) ----
    void ExtractFiles();
    void ExtractFiles(const UString& fileMask, int32_t searchAttr, const UString& exclusionMask);
    void TestFiles();
    void TestFiles(const UString& fileMask, int32_t searchAttr, const UString& exclusionMask);
    // True when FileName holds an archive whose every entry passes the test
    // (ZAValidArchive.cpp); an open component answers true without reading.
    bool IsValidArchiveFile();
    // What the last batch (ExtractFiles, TestFiles) of this component did,
    // entry by entry, and how it ended (ZAProcess.h).
    const TZABatchReport& LastBatch() const { return FLastBatch; }
    // The open archive's directory was rebuilt from its local headers
    // (there was no end record, or its directory could not be read):
    // entries may be missing. RebuiltEntryCount: how many the scan found.
    bool DirectoryRebuilt() const;
    int32_t RebuiltEntryCount() const;

    // ---- one entry to memory (ZAExtractMemory.cpp) ----
    // The entry is found by its stored name (ASCII case ignored) or, failing
    // that, as the first root entry the name matches as a mask.
    void ExtractToStream(const UString& fileName, TStream& stream);
    // Count bytes of the entry from output byte StartPosition on; Buffer must
    // hold Count bytes. Count 0 verifies the whole entry and copies nothing.
    void ExtractToBuffer(const UString& fileName, void* buffer, int32_t count,
                         int64_t startPosition);
    // The entry's bytes decoded from the ANSI code page, marks included.
    void ExtractToString(const UString& fileName, UString& text);

    // ---- selection (ZASelection.cpp) ----
    bool FindFirst(TZAArchiveItem& F);
    bool FindFirst(const UString& fileMask, TZAArchiveItem& F, int32_t searchAttr,
                   const UString& exclusionMask);
    bool FindNext(TZAArchiveItem& F);

    // ---- decryption (ZADecrypt.cpp) ----
    // True when Password opens the entry FileName names: a quick check of
    // the password, then a full test of the entry without asking anything.
    // Password stays as it was. Native 42 when no entry matches.
    bool IsFilePasswordValid(const UString& fileName, const std::string& password);

    // The directory manager of the open archive (null when closed).
    TZADirManager* DirManager() const { return DMHandle.get(); }
    // The archive stream of the open archive (null when closed).
    TStream* ArchiveStream() const { return FCompressedStream; }

    // Follows CompressionMode; TZipArchiver's is in ZipArchiver.cpp.
    virtual void UpdateCompressionMethod() {}

    // ---- dispatchers: each raises its event or supplies the default (ZADispatch.cpp) ----
    virtual void DoOnOverallProgress(double progress, TZAProcessOperation operation,
                                     TZAProgressPhase phase, bool& cancel);
    virtual void DoOnFileProgress(const TZAString& fileName, double progress,
                                  TZAProcessOperation operation, TZAProgressPhase phase,
                                  bool& cancel);
    virtual void DoOnCopyTempFileProgress(double progress, TZAProgressPhase phase, bool& cancel);
    virtual void DoOnConfirmOverwrite(const TZAString& sourceFileName, TZAString& destFileName,
                                      bool& confirm);
    virtual void DoOnConfirmProcessFile(const TZAString& fileName, TZAProcessOperation operation,
                                        bool& confirm);
    virtual void DoOnPassword(const TZAString& fileName, std::string& newPassword, bool& skipFile);
    virtual void DoOnProcessFileFailure(const TZAString& fileName, TZAProcessOperation operation,
                                        int32_t nativeError, int32_t errorCode,
                                        const TZAString& errorMessage, TZAAction& action);
    virtual void DoOnDiskFull(int32_t volumeNumber, const TZAString& volumeFileName, bool& cancel);
    virtual void DoOnExtractFile(TZAString& fileName, uint32_t& fileAttr,
                                 const std::string& comment);

    // Guards (native 13 and 26; ZipArchiver.cpp).
    void CheckActive() const;
    void CheckNotInUpdate() const;
    // While a batch or an extraction of this component runs, its archive
    // cannot be closed or replaced from inside one of its events: the
    // running work holds the directory items and the archive stream
    // (native 26, as for an operation refused inside an open update).
    void CheckNotBusy() const;
    // The folder entries are extracted to: BaseDir, or the current folder
    // captured the first time it is needed (ZAPaths.cpp).
    UString BaseFolder();

  protected:
    friend class TZADecodeAheadScope;

    // Marks the component busy for the life of a batch or an extraction.
    class TBusyScope {
      public:
        explicit TBusyScope(TZABaseArchiver& arc) : FArc(arc) { ++FArc.FBusyCount; }
        ~TBusyScope() { --FArc.FBusyCount; }
        TBusyScope(const TBusyScope&) = delete;
        TBusyScope& operator=(const TBusyScope&) = delete;

      private:
        TZABaseArchiver& FArc;
    };

    // ---- opening and closing (ZipArchiver.cpp) ----
    void InternalOpen();
    // Opens FileName as a file stream with Mode and a directory manager over
    // it; true when an end-of-central-directory record exists (the tolerance
    // for damaged archives plays no part in the answer).
    bool OpenAndFindCentralDirEnd(uint16_t mode);
    // The end record found by OpenAndFindCentralDirEnd names a volume other
    // than 0.
    bool NamesAnotherDisk() const;
    // Lets go of the directory manager and of the archive stream (freed when
    // it is the component's own): how every close ends, and how an open
    // that failed leaves nothing behind.
    void ReleaseStreamAndDirectory();

    // ---- selection (ZASelection.cpp) ----
    bool ItemMatchesMasks(int32_t index, const TZAArchiveItem& F);
    bool InternalFind(TZAArchiveItem& F);
    void TagFilesByMask(const UString& fileMask, int32_t searchAttr, const UString& exclusionMask);
    void TagFilesByProperties();
    bool FindItemIndex(const UString& fileName, int32_t& itemNo);

    // ---- the batch loop (ZAProcess.cpp) and extraction to files (ZAExtractFile.cpp) ----
    void ProcessItems(TZAProcessOperation operation, int32_t index);
    // One tagged entry of a batch: its confirmation, events and work, tried
    // again for as long as the failure handler answers Retry. Returns the
    // handler's last answer (Ignore when nothing failed); the batch's
    // cancel flag says whether the batch goes on. Report receives what
    // became of the entry.
    TZAAction ProcessItem(TZAProcessOperation operation, int32_t index, TZAEntryReport& report);
    // Takes back the files the closing threads have finished (all of them,
    // with Wait): the journal hears of each whole one; a file that failed
    // fails its entry in Report, and with Ask its failure event is raised
    // and a Retry writes the entry again. False when a handler answered
    // Abort or cancelled: the batch ends.
    bool TakeFinishedFiles(TZAProcessOperation operation, TZABatchReport& report, bool wait,
                           bool ask);
    // The failure of a file the closing threads could not finish, for its
    // entry; returns the handler's answer after any Retry.
    TZAAction FinishedFileFailed(TZAProcessOperation operation, const TZAFinishedFile& file,
                                 TZAEntryReport& entry, bool ask);
    // The running batch's state as one value.
    TZABatchState& BatchState() { return *this; }
    // The entries' tags: a batch selects its entries by tagging them.
    std::vector<bool> EntryTags() const;
    void RestoreEntryTags(const std::vector<bool>& tags);
    // Held by a public call made from an event of a running batch on this
    // component, from before it changes anything: the running batch's
    // selection (the call's own batch retags the entries) and, with
    // KeepState, its state (a memory call resets the progress flags and
    // counts) are put back when the call ends, by any road. Outside a batch
    // it does nothing.
    class TRunningBatchKept {
      public:
        TRunningBatchKept(TZABaseArchiver& archiver, bool keepState);
        ~TRunningBatchKept();
        TRunningBatchKept(const TRunningBatchKept&) = delete;
        TRunningBatchKept& operator=(const TRunningBatchKept&) = delete;

      private:
        TZABaseArchiver& FArchiver;
        std::optional<std::vector<bool>> FTags;
        std::optional<TZABatchState> FState;
    };
    TZAEntryOutcome ExtractItemToFile(int32_t index, const UString& fileName,
                                      const UString& destDir);
    // The careful road to an entry's file when it cannot simply be created
    // new: the overwrite policy against the entry's MS-DOS time and its
    // events (which may change Target); nullptr when the existing file stays.
    // NewFolder: Target's folder was made by this batch (its SameFileKey),
    // so nothing can be there to replace, and the file system is not asked.
    std::unique_ptr<TFileStream> CreateTargetFile(const UString& name, int32_t entryTime,
                                                  UString& target, const UString* newFolder);
    // Raises native 69 when an earlier entry of the running batch was
    // written to Target's file (once that file is closed, when the closing
    // threads have it).
    void CheckNotWrittenInBatch(const UString& target) const;
    // Whether Target's drive is removable media, asked once per drive in a
    // batch.
    bool TargetOnRemovableMedia(const UString& target);
    // The journal told of a change (ZAJournal.h); a refused name raises
    // native 68 with Name.
    void Announce(TZAChange change, const UString& path, const UString& name) const;
    TZAEntryOutcome TestItem(int32_t index, const UString& fileName);

    // ---- one entry to memory (ZAExtractMemory.cpp) ----
    // The checks and resets every memory call starts with; the result puts
    // Options.Recurse back when it goes out of scope.
    [[nodiscard]] TScopedValue<bool> BeginMemoryCall(bool progressEnabled);
    // The entry's index, or native 15 with the name.
    int32_t MemoryItemIndex(const UString& fileName);

    // ---- decompression (ZADecompress.cpp) ----
    // Extracts item Index into Dest; Count and StartPosition select a range of
    // the output (0 and 0: the whole entry, size and CRC-32 verified). Damage
    // raises native 8 unless ExtractCorruptedFiles keeps the output; the
    // outcome says what became of the entry. Its progress events start from
    // the batch's cancel flag, so it runs only inside a batch or after a
    // memory call's prologue. OwnFile: Dest is a file the extraction made
    // for the entry and removes unless the entry completes, which no handler
    // reads or writes.
    TZAEntryOutcome ExtractItemToStream(int32_t index, TStream& dest, int32_t count,
                                        int64_t startPosition, bool ownFile = false);
    TZAEntryOutcome ExtractItemData(TStream& src, TStream& dest, TDirItem& item, int32_t count,
                                    int64_t startPosition, bool ownFile = false);
    // Reads the local header of S's entry, at the archive stream's position,
    // only to measure it; sets the entry's packed and unpacked sizes from the
    // directory, claims its bytes (CheckEntryBytesUnshared) and leaves the
    // stream at the first data byte, or S.Prefetched at it when the data
    // came with the header. False when the header's offset is damage.
    bool LocateEntryData(TZAExtractState& s);
    // An entry whose local header and data, [Start, End) of the archive
    // stream, share bytes with another entry or with the central directory
    // fails as damaged (native 8) before any output.
    void CheckEntryBytesUnshared(const TDirItem& item, int64_t start, int64_t end);
    TZAEntryOutcome InflateItem(TZAExtractState& s);
    bool ReadPackedBlock(TZAExtractState& s, uint8_t* buffer, int64_t size);
    TZAEntryOutcome UnpackBlock(TZAExtractState& s, uint8_t* data, int64_t size);
    // The stored data of one block, in pieces with their events; Checksum
    // off when the CRC-32 of the data is known already.
    TZAEntryOutcome WriteStoredPieces(TZAExtractState& s, const uint8_t* data, int64_t size,
                                      bool checksum);
    // Decodes a deflated entry that is all in this one block in a single
    // libdeflate call, then writes it as the streaming road would, with
    // Outcome the block's. False when the entry is not for this road or
    // libdeflate refuses it: nothing has been reported or written then, and
    // zlib decodes the block.
    bool InflateWholeBlock(TZAExtractState& s, const uint8_t* data, int64_t size,
                           TZAEntryOutcome& outcome);
    bool WriteOutput(TStream& dest, const void* buffer, int64_t count);
    // The ppProcess events of one block; true when a handler cancelled.
    bool ReportBlockProgress(const TZAExtractState& s);
    // When the batch's workers decoded or read the entry ahead (S.Ahead,
    // ZADecodeAhead.cpp): delivers it as the block loop of InflateItem
    // would, with Outcome what that loop would return, and returns true.
    // False: the entry is to be decoded in line.
    bool DeliverDecodedAhead(TZAExtractState& s, TZAEntryOutcome& outcome);

    // ---- decryption (ZADecrypt.cpp) ----
    // Makes the transform of an AES entry; PasswordStep keys it once the
    // entry's salt is read.
    void PrepareDecryption(TZAExtractState& s);
    // Before an encrypted entry's data, with the stream at its encryption
    // header: asks for another password until a form of one opens the
    // entry, then keys S for it (Done: the stream stands at the first
    // encrypted data byte), or until the request is answered with "skip"
    // (Skipped).
    TZAEntryOutcome PasswordStep(TZAExtractState& s);
    // Which form of Password opens the entry whose encryption header (AES:
    // salt and verification value) is at Start: Password as given, its
    // other form (ZADecrypt.cpp, OtherPasswordForm), or neither. Only reads
    // the archive: S's keys and transform stay as they are.
    std::optional<std::string> OpeningPassword(const TZAExtractState& s, int64_t start,
                                               const std::string& password) const;
    // Keys S for Password, whether it opens the entry or not: the PKWARE
    // keys past the encryption header, or the AES transform with the
    // entry's salt. The stream is left at the first encrypted data byte.
    void KeyForPassword(TZAExtractState& s, int64_t start, const std::string& password);
    // Whether Password opens the PKWARE entry whose encryption header is at
    // Start: its data decrypted and decoded in memory matches its CRC-32
    // and size. Nothing is written or reported.
    bool PkzipPasswordDecodes(const TZAExtractState& s, int64_t start,
                              const std::string& password) const;
    // Decrypts one input block in place.
    void DecryptBlock(TZAExtractState& s, uint8_t* data, int64_t size);

    UString FCurrentDir;
    // The target folder the last extracted entry found whole and free of
    // links, in the running batch.
    UString FCheckedFolder;
    // The destination's folders the running batch checked, held until the
    // outermost batch ends (a batch started from its events adds to them).
    TZAHeldFolders FHeldFolders;
    // The target folder the last entry told to a journal made or found.
    UString FJournaledFolder;
    // The folders the running batch made while telling a journal
    // (SameFileKey): a file in one of them cannot replace anything older,
    // so nobody asks whether its name is taken (under Wine that question
    // reads the whole folder for every new name).
    std::unordered_set<UString> FBatchMadeFolders;
    // The drive TargetOnRemovableMedia last asked about, and the answer.
    UString FMediaDrive;
    bool FMediaRemovable = false;
    int32_t FUpdateCount = 0;
    bool FActive = false;
    bool isZIPFormat = false;
    bool IsCustomStream = false;
    UString FFileName;
    UString VolumeFileName;
    TZAVolumeNumberInfo FVolumeNumberInfo;
    uint16_t FileOpenMode = 0;
    UString FTempDir;
    UString FBaseDir;
    UString FStubFileName;
    TZAOptions FOptions;
    TZAStringList FFileMasks;
    TZAStringList FExclusionMasks;
    TZAStringList FNoCompressionMasks;
    bool FInMemory = false;
    int64_t FProcessedFilesTotalSize = 0;
    int64_t FProcessedFilesSize = 0;
    TZASpanningMode FSpanningMode = smNone;
    TZASpanningOptions FSpanningOptions;
    bool FExtractCorruptedFiles = false;
    bool FOpenCorruptedArchives = true;
    bool FUnicodeFilenames = false;
    // While on (IsFilePasswordValid's test, nothing else), a password that
    // does not open an entry is not asked about: the entry is decrypted with
    // it, and its own checks fail it.
    bool FSuppressPasswordEvent = false;
    std::unique_ptr<TZADirManager> DMHandle;
    uint16_t FCompressionMethod = 0;
    TZACryptoAlgorithm FZACryptoAlgorithm = caPkzipClassic;
    uint8_t FCompressionMode = 1;
    TZACompressionLevel FCompressionLevel = clFastest;
    std::string FPassword;
    // The archive stream: owned through FOwnedStream unless IsCustomStream.
    TStream* FCompressedStream = nullptr;
    std::unique_ptr<TStream> FOwnedStream;
    TZip64Mode FZip64Mode = zmAuto;
    // Buffers and decoder of the running batch, shared by its entries.
    std::shared_ptr<TZAExtractBuffers> FExtractBuffers;
    // Largest entry output decoded whole with libdeflate (ZAWholeInflate.h);
    // 0 sends every entry through zlib's streaming inflate. Not published:
    // the two roads give the same results, and tests compare them.
    int64_t FWholeEntryCap = ZAWholeEntryCap;
    bool FDecodeAhead = true;
    bool FDeferredClose = false;
    // The closing threads of the running batch (null when it closes its
    // files itself).
    TZAClosingPool* FClosing = nullptr;
    // With DeferredClose, files are handed over while the recent ones took
    // this long or longer to finish (ZAClosingSlowNs). Not published: tests
    // set 0 to hand every file over.
    int64_t FCloseHandOverNs = ZAClosingSlowNs;
    IZAJournal* FJournal = nullptr;
    // The work ahead of the running batch, for DeliverDecodedAhead (null
    // when it has none).
    TZADecodeAhead* FBatchAhead = nullptr;
    // Entries delivered from the work ahead so far (for tests and figures).
    int64_t FDeliveredAhead = 0;
    // Batches and extractions of this component now running (nested ones
    // started from event handlers count too).
    int32_t FBusyCount = 0;
    // The account of the last batch (LastBatch).
    TZABatchReport FLastBatch;
};

class TZipArchiver : public TZABaseArchiver {
  public:
    explicit TZipArchiver(TComponent* owner);
    ~TZipArchiver() override;

    void UpdateCompressionMethod() override;

    TZip64Mode Zip64Mode() const { return FZip64Mode; }
    void SetZip64Mode(TZip64Mode v) { FZip64Mode = v; }
    bool UnicodeFilenames() const { return FUnicodeFilenames; }
    void SetUnicodeFilenames(bool v) { FUnicodeFilenames = v; }
    TZACryptoAlgorithm EncryptionMethod() const { return FZACryptoAlgorithm; }
    void SetEncryptionMethod(TZACryptoAlgorithm v) { FZACryptoAlgorithm = v; }
};

} // namespace qv
