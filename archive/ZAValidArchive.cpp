// Whether FileName holds a usable archive: a quick look for its directory,
// then a full test of every entry.
#include "archive/ZADirManager.h"
#include "archive/ZipArchiver.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"

namespace qv {

namespace {

// What the check changes on the component, put back on every exit.
struct TValidationRestore {
    bool& openCorrupted;
    TZASpanningMode& spanning;
    const bool savedOpenCorrupted = openCorrupted;
    const TZASpanningMode savedSpanning = spanning;
    ~TValidationRestore() {
        spanning = savedSpanning;
        openCorrupted = savedOpenCorrupted;
    }
};

} // namespace

bool TZABaseArchiver::IsValidArchiveFile() {
    if (FActive)
        return true;
    if (!FileExists(FFileName))
        return false;

    const TValidationRestore restore{FOpenCorruptedArchives, FSpanningMode};
    // The stream and directory manager made here, or the archive opened for
    // the test, do not outlive the check.
    struct Close {
        TZABaseArchiver& a;
        ~Close() { a.CloseArchive(); }
    } const close{*this};

    // A file that cannot be opened is the caller's to hear about.
    FOwnedStream = std::make_unique<TFileStream>(FFileName, fmOpenRead | fmShareDenyNone);
    FCompressedStream = FOwnedStream.get();
    DMHandle = std::make_unique<TZADirManager>(this, FCompressedStream, false, false);
    // Without the tolerance for damaged archives, so that "is there an end
    // record?" gets the true answer.
    bool valid = false;
    if (DMHandle->HasCentralDirEnd(false)) {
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
    try {
        OpenArchive(fmOpenRead | fmShareDenyNone);
        TestFiles(u"*.*", ZADefaultSearchAttr, UString());
        // A damaged entry goes through the failure protocol and leaves the
        // test normally: only a batch that finished every entry it tagged
        // (none refused, failed, aborted or cancelled) vouches for them all.
        valid = FProcessedFileNo == FProcessedFileCount && !FProgressCancel;
    } catch (const Exception&) {
        valid = false;
    }
    return valid;
}

} // namespace qv
