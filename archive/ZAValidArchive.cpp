// Whether FileName holds a usable archive: a quick look for its directory,
// then a full test of every entry.
#include "archive/ZADirManager.h"
#include "archive/ZipArchiver.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/scope_exit.h"

namespace qv {

bool TZABaseArchiver::IsValidArchiveFile() {
    if (FActive)
        return true;
    if (!FileExists(FFileName))
        return false;

    // What the check changes on the component is put back on every exit.
    const TScopeExit restore(
        [this, openCorrupted = FOpenCorruptedArchives, spanning = FSpanningMode] {
            FSpanningMode = spanning;
            FOpenCorruptedArchives = openCorrupted;
        });
    // The stream and directory manager made here, or the archive opened for
    // the test, do not outlive the check.
    const TScopeExit close([this] { CloseArchive(); });

    // A file that cannot be opened is the caller's to hear about.
    bool valid = false;
    if (OpenAndFindCentralDirEnd(fmOpenRead | fmShareDenyNone)) {
        valid = true;
    } else {
        // No end record: perhaps one part of a split set; failing that, a
        // directory rebuilt from the local headers must find an entry.
        FSpanningMode = smSplitting;
        try {
            DMHandle->LoadDir(false);
            valid = true;
        } catch (const Exception&) {
            FSpanningMode = smNone;
            try {
                DMHandle->LoadDir(false);
                valid = DMHandle->CDir.Count() > 0;
            } catch (const Exception&) {
                valid = false;
            }
        }
    }
    if (!valid)
        return false;

    DMHandle.reset();
    FOpenCorruptedArchives = true;
    // The check is a question: while it runs, a failed entry ends the test
    // without a box and an encrypted entry is skipped without asking for a
    // password (the application's handlers are not called either, and are
    // given back afterwards).
    const auto quietFailure =
        SetForScope(OnProcessFileFailure,
                    [](TZABaseArchiver*, const TZAString&, TZAProcessOperation, int32_t, int32_t,
                       const TZAString&, TZAAction& action) { action = fxaAbort; });
    const auto quietPassword =
        SetForScope(OnPassword, [](TZABaseArchiver*, const TZAString&, std::string&, bool& skip) {
            skip = true;
        });
    try {
        OpenArchive(fmOpenRead | fmShareDenyNone);
        // A directory rebuilt from the local headers may lack any number of
        // entries: testing those it found vouches for nothing.
        if (DirectoryRebuilt())
            return false;
        TestFiles(u"*.*", ZADefaultSearchAttr, UString());
        // Only a batch in which every entry was read and verified vouches
        // for the archive: a damaged, skipped (no password) or refused
        // entry, an abort or a cancel all say no.
        valid = LastBatch().AllDone();
    } catch (const Exception&) {
        valid = false;
    }
    return valid;
}

} // namespace qv
