#include "installer/Rollback.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "archive/ZADecompress.h"
#include "installer/ClearFolder.h"
#include "platform/assert.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/file_move.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"

namespace qv {

const char16_t* const TRollback::BackupFolderName = u"~unfurler-rollback";

namespace {

constexpr const char* kHeader = "unfurler rollback 1";
// KEY_WOW64_64KEY: the 32-bit and the 64-bit installer find the same record.
constexpr uint32_t kStoreAccess = 0x000F003F | 0x0100;

UString Upper(const UString& s) {
    UString u = s;
    for (char16_t& c : u)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return u;
}

// A name of the record for a folder: the same folder however its letters
// are written, in a subkey name of fixed length.
UString FolderKey(const UString& folder) {
    uint64_t h = 1469598103934665603ULL;
    for (char16_t c : Upper(folder)) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    static const char16_t digits[] = u"0123456789ABCDEF";
    UString key;
    for (int i = 15; i >= 0; --i)
        key += digits[(h >> (i * 4)) & 0xF];
    return key;
}

// A name inside the installation folder: relative, no drive or stream, no
// step up or empty step. A record naming anything else is not ours.
bool IsPlainRelative(const UString& rel) {
    if (rel.empty() || rel.front() == u'\\' || rel.back() == u'\\')
        return false;
    if (rel.find(u':') != UString::npos || rel.find(u'/') != UString::npos)
        return false;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find(u'\\', start);
        if (end == UString::npos)
            end = rel.size();
        const UString step = rel.substr(start, end - start);
        if (step.empty() || step == u"." || step == u"..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

UString InstallRelativeName(const UString& target) {
    UString rel = target;
    std::replace(rel.begin(), rel.end(), u'/', u'\\');
    rel = ExcludeTrailingPathDelimiter(rel);
    UString name;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find(u'\\', start);
        if (end == UString::npos)
            end = rel.size();
        const std::u16string_view step(rel.data() + start, end - start);
        if (step != u".") {
            if (!name.empty())
                name += u'\\';
            name.append(step);
        }
        start = end + 1;
    }
    return name;
}

namespace {

bool IsPrefixFolder(const UString& folder, const UString& path) {
    const UString f = Upper(IncludeTrailingPathDelimiter(folder));
    const UString p = Upper(path);
    return p.size() >= f.size() && p.compare(0, f.size(), f) == 0;
}

bool Exists(const UString& path) {
    return FileGetAttr(ToLongPath(path)) != -1;
}

// Deletes a file the installer wrote, read-only or hidden as it may be.
bool DeleteOurFile(const UString& path) {
    const UString lp = ToLongPath(path);
    if (FileGetAttr(lp) == -1)
        return true;
    FileSetAttr(lp, faNormal);
    return RemoveFile(lp);
}

class TRegistryStore : public IRollbackStore {
  public:
    explicit TRegistryStore(UString key) : key_(std::move(key)) {}

    bool Read(const UString& folder, std::vector<uint8_t>& record, bool& committed) override {
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        committed = false;
        if (!reg.OpenKey(Path(folder), false))
            return false;
        // A key without its record is a record that was damaged.
        reg.ReadBinary(u"Record", record);
        std::vector<uint8_t> flag;
        committed = reg.ReadBinary(u"Committed", flag) && !flag.empty() && flag[0] == 1;
        return true;
    }
    void Write(const UString& folder, const std::vector<uint8_t>& record) override {
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        if (!reg.OpenKey(Path(folder), true))
            RaiseLastOSError();
        reg.DeleteValue(u"Committed");
        reg.WriteBinary(u"Record", record);
        reg.FlushKey();
    }
    void MarkCommitted(const UString& folder) override {
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        if (!reg.OpenKey(Path(folder), false))
            RaiseLastOSError();
        reg.WriteInteger(u"Committed", 1);
        reg.FlushKey();
    }
    bool Remove(const UString& folder) override {
        TRegistry reg(kStoreAccess);
        reg.SetRootKey(TRootKey::LocalMachine);
        return reg.DeleteKey(Path(folder));
    }

  private:
    UString Path(const UString& folder) const { return u"\\" + key_ + u"\\" + FolderKey(folder); }
    UString key_;
};

} // namespace

std::unique_ptr<IRollbackStore> RegistryRollbackStore(const UString& key) {
    return std::make_unique<TRegistryStore>(key);
}

std::unique_ptr<IRollbackStore> InstallerRollbackStore() {
    return RegistryRollbackStore(u"SOFTWARE\\Quorvane\\Setup3 rollback");
}

// The record in memory. Folders are full paths (the installation folder
// itself and the folders above it that the pass makes, then folders below
// it); files are relative to the installation folder.
struct TRollback::TPlan {
    UString AppPath;
    std::vector<UString> Folders; // in the order they are made
    struct TMoved {
        UString Rel;
        uint32_t Backup; // the file's name in the backup folder
    };
    std::vector<TMoved> Moved;
    std::vector<UString> Created;
};

TRollback::TRollback(const UString& appPath, IRollbackStore& store)
    : FAppPath(IncludeTrailingPathDelimiter(appPath)), FStore(store) {}

TRollback::~TRollback() = default;

UString TRollback::BackupFolder() const {
    return FAppPath + BackupFolderName + u"\\";
}

void TRollback::Save() {
    const TPlan& p = *FPlan;
    std::string text = std::string(kHeader) + "\n";
    text += "P\t" + ToUtf8(p.AppPath) + "\n";
    for (const UString& d : p.Folders)
        text += "D\t" + ToUtf8(d) + "\n";
    for (const auto& m : p.Moved) {
        // What is recorded is only ever inside the installation folder.
        QV_ASSERT(IsPlainRelative(m.Rel));
        text += "M\t" + ToUtf8(m.Rel) + "\t" + std::to_string(m.Backup) + "\n";
    }
    for (const UString& f : p.Created) {
        QV_ASSERT(IsPlainRelative(f));
        text += "F\t" + ToUtf8(f) + "\n";
    }
    const uint32_t crc = UpdateCrc32(0xFFFFFFFFu, text.data(), text.size()) ^ 0xFFFFFFFFu;
    text += "C\t" + std::to_string(crc) + "\n";
    FStore.Write(FAppPath, std::vector<uint8_t>(text.begin(), text.end()));
}

bool TRollback::Load(const std::vector<uint8_t>& record, TPlan& plan) const {
    const std::string text(record.begin(), record.end());
    size_t pos = 0;
    auto nextLine = [&](std::string& line) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false;
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    if (!nextLine(line) || line != kHeader)
        return false;
    bool checked = false;
    while (nextLine(line)) {
        if (line.size() < 2 || line[1] != '\t')
            return false;
        const std::string rest = line.substr(2);
        switch (line[0]) {
        case 'P':
            plan.AppPath = FromUtf8(rest);
            break;
        case 'D':
            plan.Folders.push_back(FromUtf8(rest));
            break;
        case 'F':
            plan.Created.push_back(FromUtf8(rest));
            break;
        case 'M': {
            const size_t tab = rest.rfind('\t');
            if (tab == std::string::npos || tab + 1 >= rest.size() || tab + 11 < rest.size())
                return false;
            uint32_t n = 0;
            for (size_t i = tab + 1; i < rest.size(); ++i) {
                if (rest[i] < '0' || rest[i] > '9')
                    return false;
                n = n * 10 + static_cast<uint32_t>(rest[i] - '0');
            }
            plan.Moved.push_back(TPlan::TMoved{FromUtf8(rest.substr(0, tab)), n});
            break;
        }
        case 'C': {
            const size_t before = pos - line.size() - 1;
            const uint32_t crc = UpdateCrc32(0xFFFFFFFFu, text.data(), before) ^ 0xFFFFFFFFu;
            if (rest != std::to_string(crc) || pos != text.size())
                return false;
            checked = true;
            break;
        }
        default:
            return false;
        }
    }
    if (!checked || Upper(plan.AppPath) != Upper(FAppPath))
        return false;
    // Names that would reach outside the installation folder, or folders
    // that are neither above it nor below it, were never written by us.
    for (const auto& m : plan.Moved)
        if (!IsPlainRelative(m.Rel))
            return false;
    for (const UString& f : plan.Created)
        if (!IsPlainRelative(f))
            return false;
    for (const UString& d : plan.Folders) {
        const bool above = IsPrefixFolder(d, FAppPath);
        const bool below = IsPrefixFolder(FAppPath, d) &&
                           IsPlainRelative(ExcludeTrailingPathDelimiter(d.substr(FAppPath.size())));
        if (!above && !below)
            return false;
    }
    return true;
}

TRollback::TLeftover TRollback::RecoverEarlierRun() {
    std::vector<uint8_t> record;
    bool committed = false;
    const bool found = FStore.Read(FAppPath, record, committed);
    if (!found) {
        // Files moved aside without a record: which file was whose is
        // unknown, so none of them is touched.
        if (DirectoryExists(ToLongPath(ExcludeTrailingPathDelimiter(BackupFolder())))) {
            FDetail = u"brak zapisu";
            return TLeftover::Unusable;
        }
        return TLeftover::None;
    }
    TPlan plan;
    if (!Load(record, plan)) {
        FDetail = u"zapis jest uszkodzony";
        return TLeftover::Unusable;
    }
    if (committed) {
        FinishCommitted(plan);
        return TLeftover::Finished;
    }
    return UndoPlan(plan) ? TLeftover::Restored : TLeftover::Stuck;
}

void TRollback::Begin() {
    FPlan = std::make_unique<TPlan>();
    FPlan->AppPath = FAppPath;
    // The installation folder and the folders above it that do not exist
    // yet, outermost first: they are made next.
    std::vector<UString> missing;
    UString folder = ExcludeTrailingPathDelimiter(FAppPath);
    while (!folder.empty() && !DirectoryExists(ToLongPath(folder))) {
        missing.insert(missing.begin(), folder);
        const UString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
        if (parent.size() >= folder.size())
            break;
        folder = parent;
    }
    FPlan->Folders = std::move(missing);
    Save();
    FActive = true;
}

void TRollback::Prepare(const TInstallTargets& targets) {
    QV_ASSERT(FActive && FPlan);
    TPlan& plan = *FPlan;
    // The folders the extraction will make, outermost first.
    std::set<UString> seen;
    auto addFolders = [&](const UString& rel) {
        size_t end = 0;
        while (end != UString::npos) {
            end = rel.find(u'\\', end + 1);
            const UString part = rel.substr(0, end);
            const UString full = FAppPath + part;
            if (seen.insert(Upper(part)).second && !DirectoryExists(ToLongPath(full)))
                plan.Folders.push_back(full);
        }
    };
    for (const UString& d : targets.Folders)
        if (IsPlainRelative(d))
            addFolders(d);
    std::set<UString> files;
    uint32_t next = 0;
    for (const UString& f : targets.Files) {
        // A name the component will refuse is left to it; a name met twice
        // was planned the first time.
        if (!IsPlainRelative(f) || !files.insert(Upper(f)).second)
            continue;
        const size_t slash = f.rfind(u'\\');
        if (slash != UString::npos)
            addFolders(f.substr(0, slash));
        const int32_t attr = FileGetAttr(ToLongPath(FAppPath + f));
        if (attr == -1)
            plan.Created.push_back(f);
        else if ((static_cast<uint32_t>(attr) & faDirectory) == 0)
            plan.Moved.push_back(TPlan::TMoved{f, next++});
        // A folder where the file goes makes the entry fail; nothing to keep.
    }
    Save();

    const UString backup = ToLongPath(ExcludeTrailingPathDelimiter(BackupFolder()));
    if (!plan.Moved.empty() && !CreateDir(backup))
        RaiseLastOSError();
    for (const auto& m : plan.Moved) {
        uint32_t error = 0;
        if (!MoveFileAside(ToLongPath(FAppPath + m.Rel),
                           backup + u"\\" + IntToStr(static_cast<int64_t>(m.Backup)), error))
            RaiseLastOSError(error);
    }
}

void TRollback::Commit(const std::vector<UString>& notWritten) {
    QV_ASSERT(FActive && FPlan);
    const TPlan& plan = *FPlan;
    // An entry left out keeps the file it would have replaced: the pass
    // went on without it, not without the earlier version.
    std::set<UString> left;
    for (const UString& rel : notWritten)
        left.insert(Upper(rel));
    for (const auto& m : plan.Moved) {
        if (left.count(Upper(m.Rel)) == 0)
            continue;
        const UString target = ToLongPath(FAppPath + m.Rel);
        const UString saved = ToLongPath(BackupFolder() + IntToStr(m.Backup));
        uint32_t error = 0;
        if (!Exists(target) && Exists(saved))
            MoveFileAside(saved, target, error);
    }
    FStore.MarkCommitted(FAppPath);
    FActive = false;
    FinishCommitted(plan);
}

void TRollback::FinishCommitted(const TPlan& plan) {
    bool clean = true;
    for (const auto& m : plan.Moved)
        clean = DeleteOurFile(BackupFolder() + IntToStr(m.Backup)) && clean;
    const UString backup = ToLongPath(ExcludeTrailingPathDelimiter(BackupFolder()));
    if (DirectoryExists(backup))
        clean = RemoveDir(backup) && clean;
    // What could not be deleted now (a file still in use) is deleted by the
    // next run, which finds the committed record.
    if (clean)
        FStore.Remove(FAppPath);
}

bool TRollback::Undo() {
    if (!FActive || !FPlan)
        return true;
    FActive = false;
    return UndoPlan(*FPlan);
}

bool TRollback::UndoPlan(const TPlan& plan) {
    bool whole = true;
    auto fail = [&](const UString& path, uint32_t error) {
        if (whole)
            FDetail = path + u": " + SysErrorMessage(error);
        whole = false;
    };
    // The files first: each replaced file comes back in place of the new
    // one (a file not yet moved aside is still the earlier one and stays),
    // each created file goes.
    for (const auto& m : plan.Moved) {
        const UString saved = ToLongPath(BackupFolder() + IntToStr(m.Backup));
        if (!Exists(saved))
            continue;
        const UString target = FAppPath + m.Rel;
        if (!DeleteOurFile(target)) {
            fail(target, GetLastOSError());
            continue;
        }
        uint32_t error = 0;
        if (!MoveFileAside(saved, ToLongPath(target), error))
            fail(target, error);
    }
    for (const UString& f : plan.Created)
        if (!DeleteOurFile(FAppPath + f))
            fail(FAppPath + f, GetLastOSError());
    const UString backup = ToLongPath(ExcludeTrailingPathDelimiter(BackupFolder()));
    if (whole && DirectoryExists(backup) && !RemoveDir(backup))
        fail(BackupFolder(), GetLastOSError());
    // Then the folders the pass made, innermost first; one that holds
    // anything the installer did not write stays.
    if (whole)
        for (auto it = plan.Folders.rbegin(); it != plan.Folders.rend(); ++it)
            if (DirectoryExists(ToLongPath(*it)))
                RemoveDir(ToLongPath(*it));
    if (whole)
        FStore.Remove(FAppPath);
    return whole;
}

} // namespace qv
