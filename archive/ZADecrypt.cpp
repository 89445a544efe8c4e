// The component's side of decryption: the transform of an AES entry, the
// password step before an encrypted entry's data, the decryption of each
// input block, and the password check a caller can ask for.
#include <algorithm>
#include <optional>
#include <vector>

#include <zlib.h>

#include "archive/ZACrypto.h"
#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "archive/ZASelection.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/scope_exit.h"

namespace qv {

namespace {

// Every attribute bit a search can ask for.
constexpr int32_t ZAAnyFileAttr = 0x3F;

// The reading side always works as vendor version 2, so the authentication
// code is checked for AE-1 entries too.
std::unique_ptr<TZACryptoTransform> MakeAesTransform(const TDirItem& item, int32_t strength,
                                                     const std::string& password) {
    auto transform = std::make_unique<TAESCryptoTransform>(strength, 2, item.CompressionMethod);
    transform->Initialize(TCryptoTransformMode::Decryption, item);
    transform->GenerateKey(password);
    return transform;
}

// The password in the other form writers store it in: UTF-8 bytes read as
// text and put in the ANSI code page, or code-page bytes put in UTF-8.
// Empty when there is no other form (ASCII only, or a character the page
// lacks).
std::string OtherPasswordForm(const std::string& password) {
    if (!ZAHasHighByte(password))
        return std::string();
    std::string other;
    if (ZAIsWellFormedUtf8(password)) {
        if (!UnicodeToAnsiExact(FromUtf8(password), other))
            other.clear();
    } else {
        other = ToUtf8(AnsiToUnicode(password));
    }
    return other == password ? std::string() : other;
}

} // namespace

void TZABaseArchiver::PrepareDecryption(TZAExtractState& s) {
    if (const int32_t strength = ZAAesStrength(*s.Item); strength != 0)
        s.Transform = MakeAesTransform(*s.Item, strength, FPassword);
}

std::optional<std::string> TZABaseArchiver::OpeningPassword(const TZAExtractState& s, int64_t start,
                                                            const std::string& password) const {
    TStream& src = *s.Src;
    const std::string other = OtherPasswordForm(password);
    if (s.Transform) {
        // A start block cut short leaves zeros, which no password opens.
        std::vector<uint8_t> block(static_cast<size_t>(s.Transform->GetFileStorageStartBlockSize()),
                                   0);
        src.SetPosition(start);
        src.Read(block.data(), static_cast<int64_t>(block.size()));
        if (s.Transform->StartBlockVerifies(password, block.data()))
            return password;
        if (!other.empty() && s.Transform->StartBlockVerifies(other, block.data()))
            return other;
        return std::nullopt;
    }
    const auto passes = [&](const std::string& form) {
        // Without a password there is nothing to check: ask first.
        if (form.empty())
            return false;
        src.SetPosition(start);
        PkzipKeys keys;
        return CheckPkzipPassword(keys, form, src, s.Local.genPurposeFlag, s.Local.lastModTime,
                                  s.Local.crc32);
    };
    if (!passes(password))
        return !other.empty() && passes(other) ? std::optional<std::string>(other) : std::nullopt;
    // PKWARE's check is one byte, which a wrong form of the password passes
    // once in 256 entries: when both forms pass it, the entry's data decides.
    if (!other.empty() && passes(other) && !PkzipPasswordDecodes(s, start, password) &&
        PkzipPasswordDecodes(s, start, other))
        return other;
    return password;
}

void TZABaseArchiver::KeyForPassword(TZAExtractState& s, int64_t start,
                                     const std::string& password) {
    TStream& src = *s.Src;
    src.SetPosition(start);
    if (s.Transform) {
        s.Transform->GenerateKey(password);
        s.Transform->LoadFileStorageStartBlock(src, 0);
        return;
    }
    // A header cut short keys nothing: there is no data behind it to
    // decrypt.
    uint8_t header[ZAPkzipHeaderSize];
    if (src.Read(header, ZAPkzipHeaderSize) == ZAPkzipHeaderSize)
        PkzipDecodeHeader(s.Keys, password, header);
}

TZAEntryOutcome TZABaseArchiver::PasswordStep(TZAExtractState& s) {
    FSkipFile = false;
    const int64_t start = s.Src->Position();
    const UString name = ZABackslashed(s.Item->Name);
    for (;;) {
        const std::optional<std::string> opening = OpeningPassword(s, start, FPassword);
        if (opening) {
            // The form that opened the entry stays the component's password
            // for the entries after, and the batch's workers decrypt those
            // with it.
            FPassword = *opening;
            if (FBatchAhead != nullptr)
                FBatchAhead->UsePassword(FPassword);
        }
        // With the event suppressed a wrong password goes on to decrypt
        // garbage, which the integrity checks then reject.
        if (opening || FSuppressPasswordEvent) {
            KeyForPassword(s, start, FPassword);
            return TZAEntryOutcome::Done;
        }
        // The handler answers through the flag, which stays readable to
        // the component's descendants; the answer goes on as the outcome.
        DoOnPassword(name, FPassword, FSkipFile);
        if (FSkipFile)
            return TZAEntryOutcome::Skipped;
    }
}

bool TZABaseArchiver::PkzipPasswordDecodes(const TZAExtractState& s, int64_t start,
                                           const std::string& password) const {
    TStream& src = *s.Src;
    src.SetPosition(start);
    PkzipKeys keys;
    if (!CheckPkzipPassword(keys, password, src, s.Local.genPurposeFlag, s.Local.lastModTime,
                            s.Local.crc32))
        return false;
    // The component's own format carries no CRC-32 to judge by.
    if (s.Item->CentralDir.extractVersion >= ZAOwnEncryptionVersion)
        return true;
    TZAInflater inflater;
    if (s.Method != ZAMethodStored && (s.Method != ZAMethodDeflate || !inflater.Start()))
        return false;
    std::vector<uint8_t> input(static_cast<size_t>(std::min(ZAInputBlockSize, s.PackedSize)));
    std::vector<uint8_t> output(static_cast<size_t>(ZAInflateBufferSize));
    uint32_t crc = 0xFFFFFFFFu;
    int64_t produced = 0;
    for (int64_t done = 0; done < s.PackedSize;) {
        const int64_t size = std::min(ZAInputBlockSize, s.PackedSize - done);
        if (src.Read(input.data(), size) != size)
            return false;
        done += size;
        PkzipDecodeBuffer(keys, input.data(), static_cast<size_t>(size));
        if (s.Method == ZAMethodStored) {
            crc = UpdateCrc32(crc, input.data(), static_cast<size_t>(size));
            produced += size;
            continue;
        }
        inflater.SetInput(input.data(), static_cast<size_t>(size));
        for (;;) {
            size_t n = 0;
            const int rc = inflater.Inflate(output.data(), output.size(), n);
            crc = UpdateCrc32(crc, output.data(), n);
            produced += static_cast<int64_t>(n);
            if (rc == Z_STREAM_END)
                return ~crc == s.Item->CentralDir.crc32 && produced == s.UnpackedSize;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            if (rc == Z_BUF_ERROR && n == 0)
                break; // nothing more from this block
            if (inflater.InputLeft() == 0 && n < output.size())
                break;
            // Output beyond the declared size: not this entry's data.
            if (produced > s.UnpackedSize)
                return false;
        }
    }
    return ~crc == s.Item->CentralDir.crc32 && produced == s.UnpackedSize;
}

void TZABaseArchiver::DecryptBlock(TZAExtractState& s, uint8_t* data, int64_t size) {
    if (!s.Transform) {
        PkzipDecodeBuffer(s.Keys, data, static_cast<size_t>(size));
        return;
    }
    // A block is at most ZAInputBlockSize bytes, well inside 32 bits.
    s.Transform->DecryptBuffer(data, 0, static_cast<int32_t>(size), data, 0);
}

bool TZABaseArchiver::IsFilePasswordValid(const UString& fileName, const std::string& password) {
    CheckActive();
    TZAArchiveItem F;
    if (!FindFirst(fileName, F, ZAAnyFileAttr, UString()))
        throw EZAException(ZA_ER_PASSWORD_NOT_FOUND, {fileName}, this);
    const int32_t index = F.Handle.ItemNo;
    const TDirItem& item = *DMHandle->CDir.ItemsPtr(index);
    const TZAZipCentralDir& cd = item.CentralDir;
    if ((cd.genPurposeFlag & ZAFlagEncrypted) == 0)
        return true;

    // The quick check, on the encryption header behind the local header.
    TStream& src = *FCompressedStream;
    src.SetPosition(item.LocalHeaderOffset());
    const auto local = ZAReadRecord<TZALocalFileHeader>(src);
    src.Seek(int64_t{local.nameLength} + local.extraLength, SeekOrigin::Current);
    if (item.CompressionMethod != ZAMethodStored && item.CompressionMethod != ZAMethodDeflate)
        return false;
    const int64_t start = src.Position();
    bool quick = false;
    std::string valid = password;
    // As the extraction does: the password as given, then its other form.
    std::vector<std::string> forms{password};
    if (std::string other = OtherPasswordForm(password); !other.empty())
        forms.push_back(std::move(other));
    if (item.ZAEncryptionAlgorithm != caPkzipClassic) {
        const int32_t strength = ZAAesStrength(item);
        if (strength == 0)
            return false;
        for (const std::string& form : forms) {
            if (quick)
                break;
            auto transform = MakeAesTransform(item, strength, form);
            src.SetPosition(start);
            transform->LoadFileStorageStartBlock(src, 0);
            quick = transform->CheckPassword(form, item);
            if (quick)
                valid = form;
        }
    } else if (FSpanningMode == smNone) {
        // The check byte as the extraction takes it, from the local header:
        // the writer knew at that point whether the CRC-32 would follow the
        // data, and an entry must not pass here and fail there.
        for (const std::string& form : forms) {
            if (quick)
                break;
            PkzipKeys keys;
            src.SetPosition(start);
            quick = CheckPkzipPassword(keys, form, src, local.genPurposeFlag, local.lastModTime,
                                       local.crc32);
            if (quick)
                valid = form;
        }
    }
    if (!quick && FSpanningMode == smNone)
        return false;

    // The full test: the whole entry decoded and verified with this password
    // and nobody asked. A cancel left over from an earlier batch must not
    // stop the test half way and pass it, and a test outside any batch
    // raises no progress events.
    const auto keepPassword = SetForScope(FPassword, valid);
    const auto suppress = SetForScope(FSuppressPasswordEvent, true);
    const auto noCancel = SetForScope(FProgressCancel, false);
    const auto quiet = SetForScope(FProgressEnabled, false);
    try {
        TestItem(index, ZABackslashed(item.Name));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace qv
