// Where the installer keeps its undo records: the record of each folder in
// HKEY_LOCAL_MACHINE, its journal in a file of a folder only administrators
// may change.
//
// The registry is for small values; a journal grows by one line for every
// file the pass writes, so its lines go to a file the installer keeps open
// for the pass and appends to, never rewriting what came before. The
// registry keeps what must not be forged and is small: which folder the
// record is for, which file holds its journal, whether the pass was
// committed, and how many lines the journal has with a CRC chained through
// all of them, so a journal damaged, cut short or changed behind the
// installer's back no longer matches it and the record is refused as a
// whole. Every registry write is a round trip the installer's user waits
// for, one per file would cost more than the journal itself, so the check
// is brought up to date every kJournalCheckEvery lines and whenever the
// journal is closed or committed; the few lines written after it are read
// as they stand (each line carries its own chained checksum, which the
// rollback verifies). The journal
// folder lies under Program Files' Common Files, which only administrators
// may write, and is given an access list of its own for SYSTEM and
// Administrators alone: an unelevated program can no more change a journal
// than the record in HKLM.
#include <zlib.h>

#include <memory>

#include "installer/Rollback.h"
#include "installer/ShellFolders.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "platform/win32/admin_folder.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"

namespace qv {

namespace {

// The 64-bit view: the 32-bit and the 64-bit installer find the same record.
constexpr uint32_t kStoreAccess = KEY_RIGHT_ALL_ACCESS | KEY_RIGHT_WOW64_64KEY;

// Program Files' Common Files (of 32-bit programs for the 32-bit build; the
// record names the journal by its full path, so either build finds it).
constexpr int CSIDL_PROGRAMFILESCOMMON_FOLDER = 43;

// A name of the record for a folder: the same folder however its letters
// are written, in a subkey name of fixed length.
UString FolderKey(const UString& folder) {
    uint64_t h = 1469598103934665603ULL;
    for (char16_t c : FileNameUpper(folder)) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    static const char16_t digits[] = u"0123456789ABCDEF";
    UString key;
    for (int i = 15; i >= 0; --i)
        key += digits[(h >> (i * 4)) & 0xF];
    return key;
}

uint32_t Crc(uint32_t seed, const std::string& text) {
    return static_cast<uint32_t>(
        crc32(seed, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The check kept in the record: the journal's line count and the CRC
// chained through its lines, each with its line feed.
std::vector<uint8_t> CheckBytes(uint32_t count, uint32_t crc) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 4; ++i) {
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        b[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return b;
}

UString ReadText(const TRegistry& reg, const UString& name) {
    std::vector<uint8_t> bytes;
    UString text;
    if (reg.ReadBinary(name, bytes))
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
            if (c == 0)
                break;
            text += c;
        }
    return text;
}

class TJournalStore : public IRollbackStore {
  public:
    TJournalStore(UString key, UString journalFolder)
        : key_(std::move(key)), journalFolder_(std::move(journalFolder)) {}

    bool Read(const UString& folder, TStoredRecord& record) override {
        Close();
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        record = TStoredRecord{};
        if (!reg.OpenKey(Path(folder), false))
            return false;
        record.Folder = ReadText(reg, u"Folder");
        std::vector<uint8_t> flag;
        record.Committed = reg.ReadBinary(u"Committed", flag) && !flag.empty() && flag[0] == 1;
        std::vector<uint8_t> check;
        const UString journal = ReadText(reg, u"Journal");
        if (!reg.ReadBinary(u"Check", check) || check.size() != 8 || journal.empty()) {
            record.Intact = false;
            return true;
        }
        uint32_t count = 0, crc = 0;
        for (int i = 3; i >= 0; --i) {
            count = count << 8 | check[static_cast<size_t>(i)];
            crc = crc << 8 | check[static_cast<size_t>(4 + i)];
        }
        std::string bytes;
        const UString lp = ToLongPath(journal);
        if (GetNameKind(lp) == NameKind::File) {
            TFileStream f(lp, fmOpenRead | fmShareDenyWrite);
            bytes.resize(static_cast<size_t>(f.Size()));
            if (f.Read(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                static_cast<int64_t>(bytes.size()))
                RaiseLastOSError();
        }
        // The lines the check counts, each ended by a line feed, then those
        // written after the check was last brought up to date: fewer than
        // kJournalCheckEvery, the last of them perhaps cut short by the
        // installer's end while it was written (its step was not taken).
        uint32_t chained = 0;
        size_t at = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t end = bytes.find('\n', at);
            if (end == std::string::npos) {
                record.Intact = false;
                return true;
            }
            const std::string line = bytes.substr(at, end - at);
            chained = Crc(chained, line + "\n");
            record.Lines.push_back(line);
            at = end + 1;
        }
        record.Intact = chained == crc;
        for (uint32_t extra = 0; record.Intact; ++extra) {
            const size_t end = bytes.find('\n', at);
            if (end == std::string::npos)
                break;
            record.Intact = extra + 1 < kJournalCheckEvery;
            record.Lines.push_back(bytes.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }

    void Create(const UString& folder) override {
        Close();
        Remove(folder);
        uint32_t error = 0;
        const UString parent = GetSpecialFolder(CSIDL_PROGRAMFILESCOMMON_FOLDER);
        if (parent.empty())
            RaiseLastOSError();
        // Directly in Common Files, which only administrators may write: a
        // folder of the company's there may be shared with other products
        // and is not this installer's to lock down, yet whoever could write
        // it could replace the journals' folder.
        const UString journals = parent + u"\\" + journalFolder_;
        if (!MakeAdminOnlyFolder(ToLongPath(journals), error))
            RaiseLastOSError(error);
        const UString journal = journals + u"\\" + FolderKey(folder) + u".journal";
        file_ = std::make_unique<TFileStream>(ToLongPath(journal), fmCreate);
        reg_ = std::make_unique<TRegistry>(kStoreAccess);
        reg_->SetRootKey(TRootKey::LocalMachine);
        if (!reg_->OpenKey(Path(folder), true))
            RaiseLastOSError();
        openPath_ = Path(folder);
        count_ = 0;
        crc_ = 0;
        checked_ = 0;
        reg_->WriteString(u"Folder", folder);
        reg_->WriteString(u"Journal", journal);
        reg_->WriteBinary(u"Check", CheckBytes(0, 0));
    }

    void Append(const UString& folder, uint32_t index, const std::string& line) override {
        // Written where the journal ends, by the handle kept open for the
        // pass: what came before is not read or written again.
        if (!file_ || openPath_ != Path(folder) || index != count_ ||
            line.find('\n') != std::string::npos)
            throw Exception(u"rollback journal: " + Path(folder));
        const std::string text = line + "\n";
        if (file_->Write(text.data(), static_cast<int64_t>(text.size())) !=
            static_cast<int64_t>(text.size()))
            RaiseLastOSError();
        crc_ = Crc(crc_, text);
        if (++count_ % kJournalCheckEvery == 0)
            WriteCheck();
    }

    void MarkCommitted(const UString& folder) override {
        if (file_) {
            file_->Flush();
            WriteCheck();
        }
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        if (!reg.OpenKey(Path(folder), false))
            RaiseLastOSError();
        reg.WriteInteger(u"Committed", 1);
        reg.FlushKey();
    }

    bool Remove(const UString& folder) override {
        Close();
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        UString journal;
        if (reg.OpenKey(Path(folder), false))
            journal = ReadText(reg, u"Journal");
        reg.CloseKey();
        // The record first: a journal without one is never read, a record
        // without its journal would be refused.
        const bool removed = reg.DeleteKey(Path(folder));
        if (removed && !journal.empty())
            RemoveFile(ToLongPath(journal));
        return removed;
    }

  private:
    void WriteCheck() {
        if (reg_ && checked_ != count_) {
            reg_->WriteBinary(u"Check", CheckBytes(count_, crc_));
            checked_ = count_;
        }
    }
    void Close() {
        WriteCheck();
        file_.reset();
        reg_.reset();
        openPath_.clear();
    }
    UString Path(const UString& folder) const { return u"\\" + key_ + u"\\" + FolderKey(folder); }

    UString key_;
    UString journalFolder_;
    std::unique_ptr<TFileStream> file_;
    std::unique_ptr<TRegistry> reg_;
    UString openPath_;
    uint32_t count_ = 0;
    uint32_t crc_ = 0;
    uint32_t checked_ = 0; // the line count the check in the record has
};

} // namespace

std::unique_ptr<IRollbackStore> RegistryRollbackStore(const UString& key,
                                                      const UString& journalFolder) {
    return std::make_unique<TJournalStore>(key, journalFolder);
}

std::unique_ptr<IRollbackStore> InstallerRollbackStore() {
    return RegistryRollbackStore(u"SOFTWARE\\Quorvane\\Setup3 rollback",
                                 u"Quorvane Setup3 rollback");
}

} // namespace qv
