#pragma once
// The installer's only window: a borderless strip with a label and a
// progress bar, which runs the staging pass while it is created and the
// install pass when it is first activated.
#include <chrono>
#include <memory>
#include <string>

#include "archive/ZipArchiver.h"
#include "platform/win32/install_lock.h"
#include "platform/win32/window.h"

namespace qv {

class TRollback;

// The per-user folder the settings and artwork are staged in, and the
// settings file inside it.
UString StagingFolder();
extern UString SettingsFileName;

class TForm1 : public TForm {
  public:
    explicit TForm1(TComponent* owner);

    TBitBtn bnExtract;
    TBitBtn bnExit;
    TLabel Label1;
    TZipArchiver Archiver;
    TButton Skroty;
    TProgressBar gOverall;

    void FormCreate(TComponent* Sender);
    void FormActivate(TComponent* Sender);
    void bnExtractClick(TComponent* Sender);
    void bnExitClick(TComponent* Sender);
    void SkrotyClick(TComponent* Sender);
    void ArchiverOverallProgress(TZABaseArchiver* Sender, double Progress,
                                 TZAProcessOperation Operation, TZAProgressPhase ProgressPhase,
                                 bool& Cancel);

    void odczytaj_ustawienia();

  private:
    void StageSettingsBytes();
    // The steps of the install pass (bnExtractClick), in their order.
    UString NamedInstallFolder();
    void RequireInstallSettings();
    UString ResolveInstallFolder(const UString& named);
    void RecoverEarlierRun(TRollback& rollback, const UString& folder);
    void InstallAllOrNothing(TRollback& rollback, const UString& folder, TComponent* Sender);
    bool InstallFiles(TRollback& rollback, const UString& folder);
    void InstallLinksAndRegistration(TRollback& rollback, TComponent* Sender);
    [[noreturn]] void EndWith(const UString& text);

    // Set once the install pass has started, or when the staging pass ruled
    // it out (another installer at work, a payload that is not whole).
    // Activation starts the pass only while it is clear: activation comes
    // again while the pass lets messages through during the extraction, or
    // after a failure that skipped the termination request, and the archive
    // component is not re-entrant.
    bool FSkipInstallPass = false;
    // Whether this run extracted the settings file into the staging folder.
    bool FSettingsStaged = false;
    // The settings entry's bytes, taken from our own archive when it was
    // staged: what is read, whatever happens to the staged file meanwhile.
    std::string FSettingsBytes;
    // Held for the whole run: a second installer started meanwhile sees it
    // and touches nothing.
    std::unique_ptr<TNamedLock> FInstanceLock;
    // The progress shown last, and when the window last handled its
    // messages: the extraction reports every block of every file, and
    // repainting and pumping messages for each cost the installation a
    // noticeable share of its time.
    int FShownPosition = -1;
    std::chrono::steady_clock::time_point FLastPumped;
};

} // namespace qv
