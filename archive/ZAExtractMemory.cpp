// One entry handed to the caller in memory: into the caller's stream, a
// range of it into a buffer, or all of it as text. These calls bypass the
// batch (no lock, no confirmation, no overwrite policy, no failure protocol)
// and report a failure by raising it.
#include <string_view>

#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"

namespace qv {

TScopedValue<bool> TZABaseArchiver::BeginMemoryCall(bool progressEnabled) {
    CheckActive();
    CheckNotInUpdate();
    // A cancel answered in an earlier batch stays set until the next batch
    // starts; left standing here it would stop decoding at the first block
    // and turn a short copy into a normal return.
    FProgressCancel = false;
    FProgressEnabled = progressEnabled;
    // A name without folder part looks in the root only.
    return SetForScope(FOptions.Recurse, false);
}

int32_t TZABaseArchiver::MemoryItemIndex(const UString& fileName) {
    int32_t index = -1;
    if (!FindItemIndex(fileName, index))
        throw EZAException(ZA_ER_EXTRACT_NOT_FOUND, {fileName}, this);
    return index;
}

void TZABaseArchiver::ExtractToStream(const UString& fileName, TStream& stream) {
    const TRunningBatchKept running(*this, true);
    const auto recurse = BeginMemoryCall(true);
    FProcessedFileNo = 0;
    DoOnOverallProgress(0.0, poExtract, ppStart, FProgressCancel);
    // As in a batch, a cancel at the start means nothing is done at all.
    if (FProgressCancel)
        return;
    const int32_t index = MemoryItemIndex(fileName);
    FProcessedFileCount = 1;
    TDirItem& item = *DMHandle->CDir.ItemsPtr(index);
    // The per-block events report the operation stored in the item.
    item.Operation = poExtract;
    const UString name = item.Name;
    ExtractItemToStream(index, stream, 0, 0);
    DoOnFileProgress(name, 100.0, poExtract, ppEnd, FProgressCancel);
    DoOnOverallProgress(100.0, poExtract, ppEnd, FProgressCancel);
}

void TZABaseArchiver::ExtractToBuffer(const UString& fileName, void* buffer, int32_t count,
                                      int64_t startPosition) {
    const TRunningBatchKept running(*this, true);
    const auto recurse = BeginMemoryCall(false);
    const int32_t index = MemoryItemIndex(fileName);
    // A range that starts before the entry or has a negative length lies
    // outside it like one past its end.
    if (count < 0 || startPosition < 0)
        throw EReadError();
    // Nothing past the declared size comes out of an entry, so a range that
    // ends beyond it (or whose end no position holds) cannot be delivered.
    const int64_t size = DMHandle->CDir.ItemsPtr(index)->UncompressedSize();
    if (count > 0 && (size < 0 || startPosition > size - count))
        throw EReadError();
    if (count == 0) {
        // Verified whole, nothing copied: the output need not be kept.
        TNullStream discard;
        ExtractItemToStream(index, discard, 0, startPosition);
        return;
    }
    TMemoryStream range;
    ExtractItemToStream(index, range, count, startPosition);
    if (startPosition == 0)
        range.SetPosition(0);
    range.ReadBuffer(buffer, count);
}

void TZABaseArchiver::ExtractToString(const UString& fileName, UString& text) {
    const TRunningBatchKept running(*this, true);
    const auto recurse = BeginMemoryCall(false);
    const int32_t index = MemoryItemIndex(fileName);
    TMemoryStream bytes;
    ExtractItemToStream(index, bytes, 0, 0);
    // Byte-order marks are not read as such: they become characters.
    const std::vector<uint8_t>& data = bytes.Data();
    text = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

} // namespace qv
