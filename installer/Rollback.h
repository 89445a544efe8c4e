#pragma once
// All or nothing for the install pass: before the extraction writes into
// the installation folder, every file it will replace is moved aside (a
// rename inside the folder, so on the same volume: bytes, times and
// attributes travel with the file, and a name a running program holds is
// freed), and a record says which files and folders the pass may create and
// where each replaced file went. A pass that does not complete is undone
// from that record; a pass that was killed is undone by the next run that
// targets the same folder, before it does anything else.
//
// The record lives under HKEY_LOCAL_MACHINE, which only administrators can
// write: it tells the elevated installer what to delete and what to rename,
// so no unelevated program may plant or change it. The files moved aside
// stay inside the installation folder, as well guarded as the installation
// itself. The record is written whole, once before any file is touched (the
// folders still to be made) and once with the whole plan before the first
// file is moved; each write replaces it at once, so it is never half
// written, and a checksum catches any other damage.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text.h"

namespace qv {

// Where the records are kept: one record per installation folder.
class IRollbackStore {
  public:
    virtual ~IRollbackStore() = default;
    // False when there is no record for Folder; Committed says the pass
    // it belongs to completed (only the files moved aside are left to
    // delete).
    virtual bool Read(const UString& folder, std::vector<uint8_t>& record, bool& committed) = 0;
    // Replaces the record of Folder (not committed); raises on failure.
    virtual void Write(const UString& folder, const std::vector<uint8_t>& record) = 0;
    virtual void MarkCommitted(const UString& folder) = 0;
    // False when it stays.
    virtual bool Remove(const UString& folder) = 0;
};

// The records under HKLM\Key (64-bit view), one subkey per folder.
std::unique_ptr<IRollbackStore> RegistryRollbackStore(const UString& key);
// The installer's own: HKLM\SOFTWARE\Quorvane\Setup3 rollback.
std::unique_ptr<IRollbackStore> InstallerRollbackStore();

// What the pass will write, relative to the installation folder: files in
// "\" form, and the folders they lie in.
struct TInstallTargets {
    std::vector<UString> Files;
    std::vector<UString> Folders;
};

// An entry's target relative to the installation folder ("/" or "\\"
// between steps, a trailing separator for a folder), named as the file
// system names what the extraction writes there: "." steps stand for the
// folder they are in, so "./a.txt" and "d/./e.txt" write "a.txt" and
// "d\\e.txt", and the plan must know them by those names.
UString InstallRelativeName(const UString& target);

class TRollback {
  public:
    // AppPath: the installation folder with its trailing backslash.
    TRollback(const UString& appPath, IRollbackStore& store);
    ~TRollback();
    TRollback(const TRollback&) = delete;
    TRollback& operator=(const TRollback&) = delete;

    // The folder the replaced files are moved into, inside AppPath.
    static const char16_t* const BackupFolderName;

    // What an earlier run left for this folder, dealt with before anything else.
    enum class TLeftover {
        None,     // nothing
        Finished, // a completed pass's clean-up was finished
        Restored, // an interrupted pass was undone
        Unusable, // a record that cannot be trusted, or files moved aside
                  // without a record: nothing was touched (see Detail)
        Stuck,    // undoing failed part-way; the record stays for the next run
    };
    TLeftover RecoverEarlierRun();

    // Before the installation folder is made: records which of its folders
    // do not exist yet.
    void Begin();
    // With the folder made and before the extraction: records the plan and
    // moves every existing file of Targets aside.
    void Prepare(const TInstallTargets& targets);
    // The pass completed. A file whose entry was not written (an entry
    // left out with Ignore) gets its earlier version back; the rest moved
    // aside is deleted and the record removed.
    void Commit(const std::vector<UString>& notWritten);
    // The pass did not complete: the folder is put back as it was. True when
    // everything was restored (the record is then gone); false leaves the
    // record for the next run.
    bool Undo();

    bool Active() const { return FActive; }
    // The system's text for the first step that failed, or the reason a
    // record was unusable.
    const UString& Detail() const { return FDetail; }
    UString BackupFolder() const;

  private:
    struct TPlan;
    void Save();
    bool UndoPlan(const TPlan& plan);
    void FinishCommitted(const TPlan& plan);
    bool Load(const std::vector<uint8_t>& record, TPlan& plan) const;

    UString FAppPath;
    IRollbackStore& FStore;
    std::unique_ptr<TPlan> FPlan;
    bool FActive = false;
    UString FDetail;
};

} // namespace qv
