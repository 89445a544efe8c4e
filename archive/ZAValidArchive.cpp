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

// The check is a question: while it runs, a failed entry ends the test
// without a box and an encrypted entry is skipped without asking for a
// password (the application's handlers are not called either, and are
// given back afterwards).
struct TQuietHandlers {
    TZAProcessFileFailureEvent& failure;
    TZAOnPasswordEvent& password;
    TZAProcessFileFailureEvent savedFailure = std::move(failure);
    TZAOnPasswordEvent savedPassword = std::move(password);
    TQuietHandlers(TZAProcessFileFailureEvent& f, TZAOnPasswordEvent& p) : failure(f), password(p) {
        failure = [](TZABaseArchiver*, const TZAString&, TZAProcessOperation, int32_t, int32_t,
                     const TZAString&, TZAAction& action) { action = fxaAbort; };
        password = [](TZABaseArchiver*, const TZAString&, std::string&, bool& skip) {
            skip = true;
        };
    }
    ~TQuietHandlers() {
        failure = std::move(savedFailure);
        password = std::move(savedPassword);
    }
    TQuietHandlers(const TQuietHandlers&) = delete;
    TQuietHandlers& operator=(const TQuietHandlers&) = delete;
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
    const TQuietHandlers quiet(OnProcessFileFailure, OnPassword);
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
