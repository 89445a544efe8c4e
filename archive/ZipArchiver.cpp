// Construction, properties with effects, and opening and closing.
#include "archive/ZipArchiver.h"

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"

namespace qv {

int64_t TZASpanningOptions::GetVolumeSize(int32_t volumeNumber) const {
    if (volumeNumber == 0 && FirstVolumeSize > 0)
        return FirstVolumeSize;
    switch (VolumeSize) {
    case vsCustom:
        return FCustomVolumeSize;
    case vs1_44MB:
        return 1457664;
    case vs100MB:
        return 104857600;
    case vs200MB:
        return 209715200;
    case vs250MB:
        return 262144000;
    case vs600MB:
        return 629145600;
    case vs650MB:
        return 681574400;
    case vs700MB:
        return 734003200;
    case vs4700MB:
        return 4928307200LL;
    default:
        return -1;
    }
}

TZABaseArchiver::TZABaseArchiver(TComponent* owner) : TComponent(owner) {
    SetCompressionLevel(clFastest);
    FZACryptoAlgorithm = caPkzipClassic;
    FExtractCorruptedFiles = false;
    FOpenCorruptedArchives = true;
    FSpanningMode = smNone;
    FZip64Mode = zmAuto;
    FSuppressPasswordEvent = false;
    FUnicodeFilenames = false;
}

TZABaseArchiver::~TZABaseArchiver() {
    try {
        CloseArchive();
    } catch (...) {
        // A destructor cannot report; closing a read-only archive does not fail.
    }
}

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel v) {
    static const uint8_t modes[] = {0, 1, 6, 9};
    FCompressionLevel = v;
    FCompressionMode = modes[v];
    UpdateCompressionMethod();
}

void TZABaseArchiver::SetCompressionMode(uint8_t v) {
    if (v > 9)
        throw EZAException(ZA_ER_COMPRESSION_MODE, this);
    FCompressionMode = v;
    if (v == 0)
        FCompressionLevel = clNone;
    else if (v <= 3)
        FCompressionLevel = clFastest;
    else if (v <= 6)
        FCompressionLevel = clNormal;
    else
        FCompressionLevel = clMax;
    UpdateCompressionMethod();
}

void TZABaseArchiver::SetSpanningMode(TZASpanningMode v) {
    if (FActive)
        throw Exception(u"Cannot set spanning mode on open archive");
    FSpanningMode = v;
}

void TZABaseArchiver::SetInMemory(bool v) {
    if (v == FInMemory)
        return;
    if (FActive) {
        CheckNotBusy();
        if (!v) {
            if (ExtractFileName(FFileName).empty())
                throw EZAException(ZA_ER_IN_MEMORY_NO_NAME, this);
            // Carry the in-memory archive over into the file, then reopen it.
            {
                TFileStream out(FFileName, fmCreate);
                FCompressedStream->SetPosition(0);
                out.CopyFrom(*FCompressedStream, FCompressedStream->Size());
            }
            CloseArchive();
            FInMemory = false;
            OpenArchive();
            return;
        }
        CloseArchive();
        FInMemory = true;
        OpenArchive(fmCreate);
        return;
    }
    FInMemory = v;
}

void TZABaseArchiver::SetActive(bool v) {
    if (v == FActive)
        return;
    if (v)
        OpenArchive();
    else
        CloseArchive();
}

bool TZABaseArchiver::Exists() const {
    return FileExists(FFileName);
}

int64_t TZABaseArchiver::Size() const {
    CheckActive();
    return FCompressedStream->Size();
}

std::string TZABaseArchiver::Comment() const {
    if (!FActive || !DMHandle)
        return std::string();
    return DMHandle->ArchiveComment;
}

void TZABaseArchiver::CheckActive() const {
    if (!FActive)
        throw EZAException(ZA_ER_NOT_OPEN, this);
}

void TZABaseArchiver::CheckNotInUpdate() const {
    if (FUpdateCount > 0)
        throw EZAException(ZA_ER_IN_UPDATE, this);
}

void TZABaseArchiver::CheckNotBusy() const {
    if (FBusyCount > 0)
        throw EZAException(ZA_ER_IN_UPDATE, this);
}

void TZABaseArchiver::OpenArchive() {
    CheckNotBusy();
    if (!FInMemory && ExtractFileName(FFileName).empty())
        throw EZAException(ZA_ER_OPEN_NO_NAME, this);
    uint16_t mode;
    if (FInMemory || !FileExists(FFileName)) {
        mode = fmCreate;
    } else {
        // Read and write when the file allows it; a running executable does
        // not, and is then opened for reading only.
        try {
            TFileStream probe(FFileName, fmOpenReadWrite | fmShareDenyWrite);
            mode = fmOpenReadWrite | fmShareDenyWrite;
        } catch (const Exception&) {
            mode = fmOpenRead | fmShareDenyNone;
        }
    }
    OpenArchive(mode);
}

void TZABaseArchiver::OpenArchive(uint16_t mode) {
    CheckNotBusy();
    if (!FInMemory && ExtractFileName(FFileName).empty())
        throw EZAException(ZA_ER_OPEN_MODE_NO_NAME, this);
    if (mode != fmCreate && !FileExists(FFileName) && FSpanningMode != smSpanning &&
        !ZAIsRemovableMedia(FFileName))
        throw EZAException(ZA_ER_OPEN_NOT_FOUND, {FFileName}, this);
    if (mode != fmCreate && FInMemory)
        throw EZAException(ZA_ER_IN_MEMORY_OPEN, {FFileName}, this);
    CloseArchive();
    IsCustomStream = false;
    FileOpenMode = mode;
    InternalOpen();
}

bool TZABaseArchiver::OpenAndFindCentralDirEnd(uint16_t mode) {
    FOwnedStream = std::make_unique<TFileStream>(FFileName, mode);
    FCompressedStream = FOwnedStream.get();
    DMHandle = std::make_unique<TZADirManager>(this, FCompressedStream, false, false);
    // The question "is there an end record?" must get the true answer, so
    // the tolerance for damaged archives is left out of it.
    return DMHandle->HasCentralDirEnd(false);
}

bool TZABaseArchiver::NamesAnotherDisk() const {
    // Only the end record has been read: a number it defers to the Zip64
    // records (as a single-file archive written with them may) counts as 0.
    return DMHandle->LastVolumeNumber() != 0;
}

void TZABaseArchiver::InternalOpen() {
    if (FileOpenMode == fmCreate || FInMemory) {
        if (FInMemory)
            FOwnedStream = std::make_unique<TMemoryStream>();
        else
            FOwnedStream = std::make_unique<TFileStream>(FFileName, fmCreate);
        FCompressedStream = FOwnedStream.get();
        DMHandle = std::make_unique<TZADirManager>(this, FCompressedStream, true, false);
        // A new archive is a valid empty one from the start: copied out of
        // memory or reopened before it is closed, it must load.
        DMHandle->SaveEmptyDir();
    } else {
        FSpanningMode = smNone;
        FVolumeNumberInfo.Init();
        // A self-extractor and a plain archive are opened alike: as one
        // file, with no multi-volume set looked for.
        const bool found = OpenAndFindCentralDirEnd(FileOpenMode);
        // Multi-volume sets are not read: the last part of one, whose end
        // record names another disk, is reported as a damaged archive.
        if (found && NamesAnotherDisk()) {
            ReleaseStreamAndDirectory();
            throw EZAException(ZA_ER_NO_END_RECORD, this);
        }
        if (found || FOpenCorruptedArchives) {
            DMHandle->LoadDir(FOpenCorruptedArchives);
        } else {
            ReleaseStreamAndDirectory();
            throw EZAException(ZA_ER_NO_END_RECORD, this);
        }
    }
    FActive = true;
    if (AfterOpen)
        AfterOpen(this);
}

void TZABaseArchiver::OpenArchive(TStream& stream, bool create) {
    CheckNotBusy();
    if (FSpanningMode != smNone)
        throw EZAException(ZA_ER_STREAM_SPANNED, this);
    CloseArchive();
    IsCustomStream = true;
    if (create)
        stream.SetSize(0);
    DMHandle = std::make_unique<TZADirManager>(this, &stream, create, true);
    FCompressedStream = &stream;
    if (create)
        DMHandle->SaveEmptyDir();
    else
        DMHandle->LoadDir(FOpenCorruptedArchives);
    FActive = true;
    if (AfterOpen)
        AfterOpen(this);
}

void TZABaseArchiver::ReleaseStreamAndDirectory() {
    DMHandle.reset();
    FOwnedStream.reset();
    FCompressedStream = nullptr;
}

void TZABaseArchiver::CloseArchive() {
    CheckNotBusy();
    if (FActive) {
        try {
            // Only a freshly created archive has nothing behind its stub:
            // it gets its (empty) directory. Anything else is left untouched.
            if (FCompressedStream->Size() == DMHandle->StubSize)
                DMHandle->SaveEmptyDir();
        } catch (...) {
            // Closing never fails for the directory write.
        }
        FActive = false;
    }
    // A caller-supplied stream was never owned: only our own is freed.
    ReleaseStreamAndDirectory();
}

TZipArchiver::TZipArchiver(TComponent* owner) : TZABaseArchiver(owner) {
    isZIPFormat = true;
    FZip64Mode = zmDisabled;
    UpdateCompressionMethod();
}

TZipArchiver::~TZipArchiver() = default;

void TZipArchiver::UpdateCompressionMethod() {
    FCompressionMethod = FCompressionMode > 0 ? ZAMethodDeflate : ZAMethodStored;
}

} // namespace qv
