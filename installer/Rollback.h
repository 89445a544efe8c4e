#pragma once
// All or nothing for the install pass. The extraction tells the rollback,
// through the component's journal (archive/ZAJournal.h), just before it
// makes a folder, creates a file or replaces one, naming it as it hands the
// name to the file system; nothing else guesses what it will write. A file
// about to be replaced is moved aside at that moment (a rename inside the
// installation folder, so on the same volume: bytes, times, attributes and
// the name found on disk travel with it, and a name a running program
// holds is freed), and every step is written to the record before it is
// taken. A pass that does not complete is undone from that record, step by
// step in the reverse order; a pass that was killed is undone by the next
// run that targets the same folder, before it does anything else.
//
// The installation folder is known by what the file system makes of it: a
// full path, short names made long, compared as Windows compares names. So
// one folder has one record however its path is spelled.
//
// The record is kept where no unelevated program may plant or change it (it
// tells the elevated installer what to delete and what to rename): the
// record itself under HKEY_LOCAL_MACHINE, its journal in a file of an
// administrators-only folder (installer/RollbackStore.cpp says why). The
// journal grows by one line per step, added without rewriting what came
// before, each line carrying a checksum chained through every earlier one,
// so damage or a step taken out is seen. The files moved aside stay inside
// the installation folder, as well guarded as the installation itself.
//
// Undo and clean-up act as the extraction does, never through a link: what
// they remove or rename back is opened as itself and acted on by its
// handle, and only when the system's path for that handle is the very name
// inside the installation folder. Anything else is left alone and named in
// Detail().
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZAJournal.h"
#include "platform/text.h"

namespace qv {

// What a store holds for one folder.
struct TStoredRecord {
    UString Folder;                 // the folder's identity as it was written
    bool Committed = false;         // the pass completed; clean-up may remain
    std::vector<std::string> Lines; // the journal, in the order written
    bool Intact = true;             // false: the journal does not match the
                                    // check kept with the record
};

// Where the records are kept: one record per installation folder, found by
// the folder's identity (file names compared as Windows compares them).
class IRollbackStore {
  public:
    virtual ~IRollbackStore() = default;
    // False when there is no record for Folder.
    virtual bool Read(const UString& folder, TStoredRecord& record) = 0;
    // Starts an empty, uncommitted record for Folder; raises on failure.
    virtual void Create(const UString& folder) = 0;
    // Adds line Index (0, 1, ...) to the record without touching the rest;
    // raises on failure.
    virtual void Append(const UString& folder, uint32_t index, const std::string& line) = 0;
    // One write: the pass completed. Raises on failure.
    virtual void MarkCommitted(const UString& folder) = 0;
    // False when it stays.
    virtual bool Remove(const UString& folder) = 0;
};

// How many journal lines may be written before the store's check of them
// is brought up to date; the lines since the last check are read as they
// stand.
constexpr uint32_t kJournalCheckEvery = 64;

// The records under HKLM\Key (64-bit view), one subkey per folder, their
// journals in the folder JournalFolder of Program Files' Common Files,
// which only administrators may change.
std::unique_ptr<IRollbackStore> RegistryRollbackStore(const UString& key,
                                                      const UString& journalFolder);
// The installer's own: HKLM\SOFTWARE\Quorvane\Setup3 rollback, its journals
// in Common Files\Quorvane Setup3 rollback.
std::unique_ptr<IRollbackStore> InstallerRollbackStore();

// The identity of an installation folder given as the settings write it:
// a full path with short names made long and a trailing backslash; empty
// when the system cannot make a full path of it.
UString InstallFolderIdentity(const UString& appPath);

class TRollback : public IZAJournal {
  public:
    // Folder: the installation folder's identity (InstallFolderIdentity).
    TRollback(const UString& folder, IRollbackStore& store);
    ~TRollback() override;
    TRollback(const TRollback&) = delete;
    TRollback& operator=(const TRollback&) = delete;

    // The folder the replaced files are moved into, inside the folder.
    static const char16_t* const BackupFolderName;
    // Copy N lives in BackupShard(N), a folder of the backup folder holding
    // kBackupsPerShard copies, under the name N.
    static constexpr uint32_t kBackupsPerShard = 100;
    static UString BackupShard(uint32_t n);

    // What an earlier run left for this folder, dealt with before anything else.
    enum class TLeftover {
        None,       // nothing
        Finished,   // a completed pass's clean-up was finished
        Restored,   // an interrupted pass was undone
        Unusable,   // a record that cannot be trusted, or files moved aside
                    // without a record: nothing was touched (see Detail)
        Stuck,      // undoing failed part-way; the record stays for the next run
        NotCleaned, // a completed pass's backups still cannot be deleted
                    // (one is held open, say); the record stays
    };
    TLeftover RecoverEarlierRun();

    // Before the installation folder is made: starts the record with the
    // folders of its path that do not exist yet.
    void Begin();

    // IZAJournal: the extraction's steps, recorded (and a replaced file
    // moved aside) before they are taken. A name Windows would read
    // otherwise than it is written (a step ending in a dot or a blank), or
    // one inside the backup folder, is refused.
    bool BeforeChange(TZAChange change, const UString& path) override;
    void Completed(const UString& path) override;

    // Before the links and the uninstall entry are brought in line with the
    // settings: what they are now goes into the record (the link files'
    // bytes, the group folder if it is still to be made, the entry's values),
    // so that an undo puts them back, or removes what a first installation
    // made. Raises when the record cannot be written.
    void SaveShellState(const std::vector<UString>& linkFiles, const UString& linkGroup,
                        const UString& uninstallKey);

    // The pass completed. A file that was not written whole (an entry left
    // out with Ignore, a half file) gets its earlier version back, or goes
    // when it had none; then the pass is committed and the files moved
    // aside are deleted. Raises, with the record still uncommitted, when
    // an earlier version cannot be put back: the caller then undoes.
    void Commit();
    // The pass did not complete: the folder is put back as it was. True when
    // everything was restored (the record is then gone); false leaves the
    // record for the next run.
    bool Undo();

    bool Active() const { return FActive; }
    // The system's text for the first step that failed, or the reason a
    // record was unusable.
    const UString& Detail() const { return FDetail; }
    UString BackupFolder() const;

    // One step of the journal.
    struct TLine {
        // A folder above, D folder, F file, M moved aside, U put back; G link
        // group folder, L link file, K uninstall key, V one of its values.
        char Kind = 0;
        UString Name;         // relative to the folder (A, G, L: full path; K, V: registry names)
        uint32_t Backup = 0;  // M, U: the file's name in the backup folder
        bool Written = false; // F: completed in this run (not recorded)
        std::string Data;     // L, K, V: the earlier state ("-": there was none)
    };

  private:
    void Append(const TLine& line);
    bool RelativeName(const UString& path, UString& rel) const;
    bool Load(const TStoredRecord& record, std::vector<TLine>& lines) const;
    bool UndoLines(const std::vector<TLine>& lines);
    bool FinishCommitted(const std::vector<TLine>& lines);
    // The name on disk of the file at Target (Rel inside the folder).
    UString DiskName(const UString& rel, const UString& target);
    bool ValidShellLine(const TLine& line) const;
    void RestoreLink(const TLine& line, bool& whole);
    void RestoreEntry(const TLine& key, const std::vector<TLine>& values, bool& whole);
    UString BackupPath(uint32_t n) const;
    // Backup N's name relative to the folder.
    static UString BackupName(uint32_t n);
    void Fail(const UString& path, uint32_t error, bool& whole);

    UString FFolder; // the identity, with its trailing backslash
    IRollbackStore& FStore;
    std::vector<TLine> FLines;
    uint32_t FCrc = 0;
    uint32_t FNextBackup = 0;
    bool FBackupFolderMade = false;
    // The last F line of each name (upper-cased as Windows compares).
    std::map<UString, size_t> FLastCreated;
    // The names of each folder with a replaced file, by upper-cased name.
    std::map<UString, std::map<UString, UString>> FListed;
    bool FActive = false;
    UString FDetail;
    int FFailures = 0; // names left alone so far, each named in FDetail
};

} // namespace qv
