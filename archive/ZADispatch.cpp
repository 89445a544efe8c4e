// The event dispatchers: each raises its event or supplies the default.
#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "archive/ZipArchiver.h"
#include "platform/dialogs.h"

namespace qv {

// With no handler the dispatch clears cancel, so a true value left over from the caller never
// stops the operation; the file, temp-copy and disk-full dispatchers below do the same.
void TZABaseArchiver::DoOnOverallProgress(double progress, TZAProcessOperation operation,
                                          TZAProgressPhase phase, bool& cancel) {
    if (OnOverallProgress)
        OnOverallProgress(this, progress, operation, phase, cancel);
    else
        cancel = false;
}

void TZABaseArchiver::DoOnFileProgress(const TZAString& fileName, double progress,
                                       TZAProcessOperation operation, TZAProgressPhase phase,
                                       bool& cancel) {
    // The handler receives the name after ZABackslashed, not the name as the caller passed it; the
    // caller's string is left unchanged.
    if (OnFileProgress)
        OnFileProgress(this, ZABackslashed(fileName), progress, operation, phase, cancel);
    else
        cancel = false;
}

void TZABaseArchiver::DoOnCopyTempFileProgress(double progress, TZAProgressPhase phase,
                                               bool& cancel) {
    if (OnCopyTempFileProgress)
        OnCopyTempFileProgress(this, progress, phase, cancel);
    else
        cancel = false;
}

void TZABaseArchiver::DoOnConfirmOverwrite(const TZAString& sourceFileName, TZAString& destFileName,
                                           bool& confirm) {
    if (OnConfirmOverwrite) {
        // Cleared before the handler runs, so a handler that leaves confirm untouched declines the
        // overwrite.
        confirm = false;
        OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
        return;
    }
    const int r =
        MessageDlg(Format(u"Overwrite file \"%s\" with \"%s\"", {destFileName, sourceFileName}),
                   mtConfirmation, {mbYes, mbNo, mbNoToAll, mbYesToAll});
    // Only Yes and Yes to All confirm; No, a closed dialog or any other result falls to the
    // default and declines.
    switch (r) {
    case mrYes:
        confirm = true;
        break;
    case mrNoToAll:
        confirm = false;
        // The to-all answers also store the choice in FOptions.OverwriteMode, beyond the answer
        // for this one file.
        FOptions.OverwriteMode = omNever;
        break;
    case mrYesToAll:
        confirm = true;
        FOptions.OverwriteMode = omAlways;
        break;
    default:
        confirm = false;
    }
}

void TZABaseArchiver::DoOnConfirmProcessFile(const TZAString& fileName,
                                             TZAProcessOperation operation, bool& confirm) {
    // Defaults to true, so every file is processed when there is no handler or the handler leaves
    // confirm as it is.
    confirm = true;
    if (OnConfirmProcessFile)
        OnConfirmProcessFile(this, fileName, operation, confirm);
}

void TZABaseArchiver::DoOnPassword(const TZAString& fileName, std::string& newPassword,
                                   bool& skipFile) {
    if (OnPassword) {
        // With a handler, newPassword and skipFile keep the caller's values unless the handler
        // sets them.
        OnPassword(this, fileName, newPassword, skipFile);
        return;
    }
    std::string typed;
    if (Dialogs().InputPassword({Format(u"Password for \"%s\"", {fileName}), u"Enter password: "},
                                typed)) {
        skipFile = false;
        newPassword = typed;
    } else {
        // A cancelled dialog skips the file and leaves newPassword as it was.
        skipFile = true;
    }
}

void TZABaseArchiver::DoOnProcessFileFailure(const TZAString& fileName,
                                             TZAProcessOperation operation, int32_t nativeError,
                                             int32_t errorCode, const TZAString& errorMessage,
                                             TZAAction& action) {
    // Starts as fxaIgnore, so a handler that sets nothing makes the failure ignored.
    action = fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage,
                             action);
        return;
    }
    // A cancelled volume aborts at once, without a dialog.
    if (nativeError == ZA_ER_VOLUME_CANCELLED) {
        action = fxaAbort;
        return;
    }
    int r;
    // A retry cannot help a path that is too long or a name that is refused.
    if (nativeError == ZA_ER_NAME_TOO_LONG || nativeError == ZA_ER_OUTSIDE_DEST)
        r = MessageDlg(errorMessage, mtConfirmation, {mbAbort, mbIgnore});
    else
        r = MessageDlg(Format(u"%s. File processing error, possibly disk is full", {errorMessage}),
                       mtConfirmation, {mbAbort, mbRetry, mbIgnore});
    // Abort or a closed dialog, like any result other than Retry or Ignore, becomes fxaAbort.
    if (r == mrRetry)
        action = fxaRetry;
    else if (r == mrIgnore)
        action = fxaIgnore;
    else
        action = fxaAbort;
}

void TZABaseArchiver::DoOnDiskFull(int32_t volumeNumber, const TZAString& volumeFileName,
                                   bool& cancel) {
    cancel = false;
    if (OnDiskFull) {
        // The handler sees the volume number plus one: volume 0 reaches it as 1.
        OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    // Unhandled and outside smSpanning, a full disk is raised as an exception instead of returning
    // cancel.
    if (FSpanningMode != smSpanning)
        throw EZAException(ZA_ER_DISK_FULL, nullptr);
    // Multi-volume writing is not part of this component.
    cancel = true;
}

void TZABaseArchiver::DoOnExtractFile(TZAString& fileName, uint32_t& fileAttr,
                                      const std::string& comment) {
    // Rewritten before the handler check, so the caller gets the ZABackslashed form back even when
    // no handler is set.
    fileName = ZABackslashed(fileName);
    if (OnExtractFile)
        OnExtractFile(this, fileName, fileAttr, comment);
}

} // namespace qv
