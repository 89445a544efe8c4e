#include "installer/uMain.h"

#include <cmath>
#include <exception>

#include "installer/ClearFolder.h"
#include "installer/CloseProcesses.h"
#include "installer/Rollback.h"
#include "installer/Settings.h"
#include "installer/ShellFolders.h"
#include "installer/Shortcuts.h"
#include "installer/StagingFolder.h"
#include "installer/Uninstall.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "platform/win32/paths.h"

namespace qv {

namespace {
constexpr const char16_t* kStagingSubFolder = u"\\Quorvane\\Setup3 zip\\";
constexpr const char16_t* kSettingsName = u"ustawienia9687.qvn";
// The artwork and texts staged next to the settings, in this order.
constexpr const char16_t* kStagedMasks[] = {u"ustawienia9687.qvn", u"*.png", u"*.bmp", u"*.txt"};
constexpr uint32_t kCloseTimeoutMs = 7000;
// One installer built from this stub at a time, in every session: they
// share the staging folder of a user and may target the same folder.
constexpr const char16_t* kInstanceLockName = u"Global\\Quorvane Setup3 installer";

constexpr const char16_t* kAnotherInstallation =
    u"Trwa inna instalacja. Poczekaj na jej zakończenie i uruchom instalator ponownie.";
constexpr const char16_t* kDamagedSetup =
    u"Program instalacyjny jest uszkodzony lub niekompletny. Pobierz go ponownie.";
// Programs running from the folder may have been closed by then, so the box
// speaks only of the folder's files, which the undo puts back.
constexpr const char16_t* kNotCompleted = u"Instalacja nie została ukończona. Pliki w folderze "
                                          u"instalacji pozostały takie, jakie były przed nią.";
constexpr const char16_t* kSystemFolder =
    u"Katalog \"%s\" jest katalogiem systemowym. Instalacja do niego nie zostanie wykonana.";
constexpr const char16_t* kNotRestored =
    u"Instalacja nie została ukończona, a poprzedniego stanu folderu nie udało się w pełni "
    u"przywrócić (%s). Uruchom instalator ponownie, aby dokończyć przywracanie.";
constexpr const char16_t* kEarlierRestored =
    u"Poprzednia instalacja w folderze %s została przerwana. Przywrócono stan sprzed niej.";
constexpr const char16_t* kEarlierStuck =
    u"Poprzednia instalacja w folderze %s została przerwana, a jej cofnięcie się nie powiodło "
    u"(%s). Instalacja nie została wykonana.";
constexpr const char16_t* kEarlierNotCleaned =
    u"Poprzednia instalacja w folderze %s nie usunęła kopii zastąpionych plików (%s). Zamknij "
    u"program, który ich używa, i uruchom instalator ponownie. Instalacja nie została wykonana.";
constexpr const char16_t* kNoFullPath =
    u"Nie można ustalić pełnej ścieżki folderu instalacji \"%s\". Instalacja nie została "
    u"wykonana.";
constexpr const char16_t* kEarlierUnusable =
    u"Poprzednia instalacja w folderze %s została przerwana i nie można jej cofnąć (%s). Pliki "
    u"sprzed niej pozostały w folderze %s. Instalacja nie została wykonana.";

// Deletes the settings file left by an earlier run; raises the OS error when
// it exists and cannot be deleted.
void RemoveStaleSettings(const UString& fileName) {
    const UString path = ToLongPath(fileName);
    if (!FileExists(path))
        return;
    ClearProtectiveAttributes(path);
    if (!RemoveFile(path))
        RaiseLastOSError();
}
} // namespace

UString SettingsFileName;

UString StagingFolder() {
    return GetSpecialFolder(CSIDL_APPDATA_FOLDER) + kStagingSubFolder;
}

TForm1::TForm1(TComponent* owner)
    : TForm(owner), bnExtract(*this), bnExit(*this), Label1(*this), Archiver(this), Skroty(*this),
      gOverall(*this) {
    Name = u"Form1";
    Caption = u"Samorozpakuwujące się archiwum SFX";
    BorderStyle = bsNone;
    ClientWidth = 446;
    ClientHeight = 84;
    Position = poScreenCenter;
    Color = clBtnFace;
    Font = TFont{u"MS Sans Serif", -11, clWindowText};
    IconResource = 1;
    OnCreate = [this](TComponent* s) { FormCreate(s); };
    OnActivate = [this](TComponent* s) { FormActivate(s); };

    Label1.Name = u"Label1";
    Label1.SetBounds(8, 8, 45, 13);
    Label1.Caption = u"Instalacja";

    gOverall.Name = u"gOverall";
    gOverall.SetBounds(8, 27, 425, 25);
    gOverall.TabOrder = 3;

    bnExtract.Name = u"bnExtract";
    bnExtract.Kind = bkOK;
    bnExtract.SetBounds(149, 49, 99, 25);
    bnExtract.Caption = u"Rozpakuj";
    bnExtract.TabOrder = 0;
    bnExtract.Visible = false;
    bnExtract.OnClick = [this](TComponent* s) { bnExtractClick(s); };

    Skroty.Name = u"Skroty";
    Skroty.SetBounds(254, 49, 98, 25);
    Skroty.Caption = u"Skroty";
    Skroty.TabOrder = 2;
    Skroty.Visible = false;
    Skroty.OnClick = [this](TComponent* s) { SkrotyClick(s); };

    bnExit.Name = u"bnExit";
    bnExit.Kind = bkCancel;
    bnExit.SetBounds(358, 49, 75, 25);
    bnExit.Caption = u"Wyjdź";
    bnExit.TabOrder = 1;
    bnExit.Visible = false;
    bnExit.OnClick = [this](TComponent* s) { bnExitClick(s); };

    // The archive component's stored settings.
    Archiver.Name = u"Archiver";
    Archiver.SetExtractCorruptedFiles(false);
    Archiver.SetCompressionLevel(clFastest);
    Archiver.SetCompressionMode(1);
    Archiver.SetSpanningMode(smNone);
    Archiver.SpanningOptions().AdvancedNaming = true;
    Archiver.SpanningOptions().FirstVolumeSize = 0;
    Archiver.SpanningOptions().VolumeSize = vsAutoDetect;
    Archiver.SpanningOptions().SetCustomVolumeSize(65536);
    Archiver.Options().ShareMode = smShareCompat;
    Archiver.Options().FlushBuffers = true;
    Archiver.Options().OEMFileNames = true;
    Archiver.SetInMemory(false);
    Archiver.SetZip64Mode(zmDisabled);
    Archiver.SetUnicodeFilenames(true);
    Archiver.SetEncryptionMethod(caPkzipClassic);
    // The installer's own payload must be whole: a directory rebuilt from
    // the local headers of a cut download would install part of a product.
    Archiver.SetOpenCorruptedArchives(false);
    Archiver.OnOverallProgress = [this](TZABaseArchiver* s, double p, TZAProcessOperation op,
                                        TZAProgressPhase ph,
                                        bool& c) { ArchiverOverallProgress(s, p, op, ph, c); };
}

// Staging pass: empty the staging folder, stage the settings and artwork
// from our own archive, then read the settings whatever happened.
void TForm1::FormCreate(TComponent*) {
    SettingsFileName = StagingFolder() + kSettingsName;
    FSettingsStaged = false;
    // Before anything is touched: another installer at work, or a payload
    // that is not whole (a download cut short), ends the run here with its
    // box, and the install pass does not start.
    FInstanceLock = TryNamedLock(kInstanceLockName);
    if (!FInstanceLock) {
        FSkipInstallPass = true;
        EndWith(kAnotherInstallation);
    }
    try {
        Archiver.SetFileName(Application.ExeName());
        Archiver.OpenArchive(fmOpenRead | fmShareDenyNone);
    } catch (const Exception&) {
        FSkipInstallPass = true;
        EndWith(kDamagedSetup);
    }
    try {
        // Held until the staging is done, so that none of them can be made a
        // link while the clearing and the extraction work inside.
        const auto staging =
            HoldRealFolders(GetSpecialFolder(CSIDL_APPDATA_FOLDER), kStagingSubFolder);
        // The settings go first, on their own: a clearing that stops at a
        // locked file must not leave an earlier product's settings behind
        // to be read as ours.
        RemoveStaleSettings(SettingsFileName);
        ClearFolder(StagingFolder());
        Archiver.Options().OverwriteMode = omAlways;
        Archiver.SetBaseDir(StagingFolder());
        for (const char16_t* mask : kStagedMasks) {
            Archiver.ExtractFiles(mask, ZADefaultSearchAttr, UString());
            // The old file is gone by now, so a file under that name was
            // written by this run (an entry that failed and was ignored
            // leaves none).
            if (mask == kStagedMasks[0] && FileExists(SettingsFileName))
                StageSettingsBytes();
        }
        // The archive stays open; the install pass reopens it.
    } catch (...) {
        odczytaj_ustawienia();
        throw;
    }
    odczytaj_ustawienia();
}

// The staged file lies in the user's own profile, where any program of the
// user's session may rewrite it before it is read: the settings that are
// read (the installation folder, the uninstall key, the links) are taken
// from our own archive, the bytes the staged file was written from.
void TForm1::StageSettingsBytes() {
    TMemoryStream bytes;
    Archiver.ExtractToStream(kSettingsName, bytes);
    FSettingsBytes.assign(reinterpret_cast<const char*>(bytes.Memory()),
                          static_cast<size_t>(bytes.Size()));
    FSettingsStaged = true;
}

// Settings this run did not stage are not read: every value stays empty and
// the install pass stops at its missing-settings check.
void TForm1::odczytaj_ustawienia() {
    Label1.SetCaption(FSettingsStaged ? qv::odczytaj_ustawienia(SettingsFileName, FSettingsBytes)
                                      : qv::odczytaj_ustawienia(UString()));
}

void TForm1::FormActivate(TComponent* Sender) {
    if (FSkipInstallPass)
        return;
    FSkipInstallPass = true;
    bnExtractClick(Sender);
}

// Install pass, in the order the user sees it: the folder is settled, an
// earlier run that was cut short is put right, then the files, the links and
// the uninstall entry are installed together or not at all, and the program
// ends.
void TForm1::bnExtractClick(TComponent* Sender) {
    const UString named = NamedInstallFolder();
    RequireInstallSettings();
    const UString folder = ResolveInstallFolder(named);
    // The links and the uninstall entry are made from the settings: from
    // here on the settings name the folder the files go to.
    AppPath = folder;
    const auto store = InstallerRollbackStore();
    TRollback rollback(folder, *store);
    RecoverEarlierRun(rollback, folder);
    InstallAllOrNothing(rollback, folder, Sender);
    Application.Terminate();
}

// Ends the run with a box saying why: the exception reaches the
// application's handler, which shows it once the message loop is left.
[[noreturn]] void TForm1::EndWith(const UString& text) {
    Application.Terminate();
    throw Exception(text);
}

// The folder the settings name, with "Program Files" standing for that
// folder of this machine plus the product's own folder.
UString TForm1::NamedInstallFolder() {
    if (AppPath != u"Program Files")
        return AppPath;
    const UString programFiles = GetSpecialFolder(CSIDL_PROGRAMFILES_FOLDER);
    // Without it the installation would go to the root of the current drive.
    if (programFiles.empty())
        EndWith(u"Nie można ustalić katalogu Program Files.");
    return programFiles + u"\\" + AppAssocName + u"\\";
}

// Without a named installation every later step would act on the wrong
// place (Program Files itself, the uninstall list's own key).
void TForm1::RequireInstallSettings() {
    if (!InstallSettingsPresent())
        EndWith(u"Brak ustawień instalacji.");
}

// The folder as the file system names it (relative or "/" forms, short names
// resolved): the one form the extraction, the record, the links and the
// uninstall entry all use. A drive root, the Windows folder or Program Files
// itself is refused before anything is touched: closing what runs there and
// replacing its files would reach far beyond one product.
UString TForm1::ResolveInstallFolder(const UString& named) {
    const UString folder = InstallFolderIdentity(named);
    if (folder.empty())
        EndWith(Format(kNoFullPath, {named}));
    if (IsSystemWideFolder(folder))
        EndWith(Format(kSystemFolder, {folder}));
    return folder;
}

// What an earlier run that was ended during its extraction left in this
// folder is put right before anything else happens there; when it cannot
// be, this run installs nothing.
void TForm1::RecoverEarlierRun(TRollback& rollback, const UString& folder) {
    switch (rollback.RecoverEarlierRun()) {
    case TRollback::TLeftover::None:
    case TRollback::TLeftover::Finished:
        return;
    case TRollback::TLeftover::Restored:
        Dialogs().MessageDlg(DialogRequest{
            Application.Title(), Format(kEarlierRestored, {folder}), mtInformation, {mbOK}});
        return;
    case TRollback::TLeftover::NotCleaned:
        EndWith(Format(kEarlierNotCleaned, {folder, rollback.Detail()}));
    case TRollback::TLeftover::Stuck:
        EndWith(Format(kEarlierStuck, {folder, rollback.Detail()}));
    case TRollback::TLeftover::Unusable:
        EndWith(Format(kEarlierUnusable, {folder, rollback.Detail(), rollback.BackupFolder()}));
    }
}

// The files, the links and the uninstall entry: committed together once all
// are written, or undone, so that the folder, the links and the entry stay as
// they were. An undone pass ends the run with one box.
void TForm1::InstallAllOrNothing(TRollback& rollback, const UString& folder, TComponent* Sender) {
    std::exception_ptr failure;
    try {
        rollback.Begin();
        // Ignore answered for an entry still completes the pass, without it.
        if (InstallFiles(rollback, folder)) {
            InstallLinksAndRegistration(rollback, Sender);
            rollback.Commit();
            return;
        }
    } catch (...) {
        Archiver.SetJournal(nullptr);
        failure = std::current_exception();
    }
    Archiver.CloseArchive();
    // What ended the pass is added when it was an error rather than an answer.
    UString text =
        rollback.Undo() ? UString(kNotCompleted) : Format(kNotRestored, {rollback.Detail()});
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            text += u"\n\n" + MessageOf(e);
        }
    }
    EndWith(text);
}

// Closes what runs from the folder and extracts every entry into it, telling
// the rollback of each change just before it is made. True when the batch
// completed.
bool TForm1::InstallFiles(TRollback& rollback, const UString& folder) {
    ForceDirectories(folder);
    CloseProcessesInFolder(folder, cmGracefulThenKill, kCloseTimeoutMs);
    Archiver.Options().OverwriteMode = omAlways;
    Archiver.SetFileName(Application.ExeName());
    Archiver.SetBaseDir(folder);
    Archiver.OpenArchive(fmOpenRead | fmShareDenyNone);
    Archiver.SetJournal(&rollback);
    Archiver.SetDeferredClose(true);
    Archiver.ExtractFiles(u"*.*", ZADefaultSearchAttr, UString());
    Archiver.SetJournal(nullptr);
    Archiver.CloseArchive();
    return Archiver.LastBatch().End == TZABatchEnd::Completed;
}

// The links and the uninstall entry belong to the pass: the rollback saves
// the earlier ones first, so an undo puts them back.
void TForm1::InstallLinksAndRegistration(TRollback& rollback, TComponent* Sender) {
    const TLinkFiles links = LinkFiles();
    rollback.SaveShellState(links.Files, links.Group,
                            AppAssocName.empty() ? UString() : UninstallKeyBase + AppAssocName);
    SkrotyClick(Sender);
}

void TForm1::bnExitClick(TComponent*) {
    Application.Terminate();
}

void TForm1::SkrotyClick(TComponent*) {
    qv::SkrotyClick();
}

void TForm1::ArchiverOverallProgress(TZABaseArchiver*, double Progress, TZAProcessOperation,
                                     TZAProgressPhase Phase, bool&) {
    // Halves go to the even neighbour, as the bar has always rounded.
    const int position = static_cast<int>(std::nearbyint(Progress));
    // Twenty times a second keeps the bar moving smoothly and the window
    // answering; the start and the end are always shown.
    constexpr auto kPumpInterval = std::chrono::milliseconds(50);
    const auto now = std::chrono::steady_clock::now();
    if (Phase == ppProcess && now - FLastPumped < kPumpInterval)
        return;
    FLastPumped = now;
    if (position != FShownPosition) {
        FShownPosition = position;
        gOverall.SetPosition(position);
    }
    Application.ProcessMessages();
}

} // namespace qv
