#include "installer/Rollback.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "installer/ShellFolders.h"
#include "installer/Uninstall.h"
#include "platform/assert.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "platform/win32/file_move.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"

namespace qv {

const char16_t* const TRollback::BackupFolderName = u"~unfurler-rollback";

namespace {

// Whether Rel (relative to the installation folder) is the backup folder or
// lies inside it.
bool InBackupFolder(const UString& rel) {
    return SameFileName(rel.substr(0, rel.find(u'\\')), TRollback::BackupFolderName);
}

// The system's code for a name reached through a link or junction, which the
// undo leaves alone: ERROR_CANT_ACCESS_FILE ("The file cannot be accessed").
constexpr uint32_t kNotThroughLink = 1920;
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND: nothing of that name.
constexpr uint32_t kNotFound = 2, kPathNotFound = 3;

// The uninstall entry is read before dodaj_do_rejestru writes it, and
// written back or deleted by the undo, in the 64-bit view it is written in.
constexpr uint32_t kUninstallEntryAccess = KEY_RIGHT_ALL_ACCESS | KEY_RIGHT_WOW64_64KEY;

// A step Windows reads otherwise than it is written: it drops a trailing
// dot or blank, so "lib." and "readme.txt " name "lib" and "readme.txt".
bool ReadOtherwise(std::u16string_view step) {
    return !step.empty() && step != u"." && (step.back() == u'.' || step.back() == u' ');
}

// A name inside the installation folder: relative, no drive or stream, no
// step up, empty step or step read otherwise. A record naming anything else
// is not ours.
bool IsPlainRelative(const UString& rel) {
    if (rel.empty() || rel.front() == u'\\' || rel.back() == u'\\')
        return false;
    // A control character is no part of a Windows name, and a line feed
    // would end the journal's line.
    if (rel.find_first_of(u":/") != UString::npos ||
        std::any_of(rel.begin(), rel.end(), [](char16_t c) { return c < 0x20; }))
        return false;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find(u'\\', start);
        if (end == UString::npos)
            end = rel.size();
        const std::u16string_view step(rel.data() + start, end - start);
        if (step.empty() || step == u"." || step == u".." || ReadOtherwise(step))
            return false;
        start = end + 1;
    }
    return true;
}

bool StartsWithFolder(const UString& path, const UString& folder) {
    return path.size() >= folder.size() && SameFileName(path.substr(0, folder.size()), folder);
}

uint32_t Crc(uint32_t seed, const std::string& text) {
    return static_cast<uint32_t>(
        crc32(seed, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string Hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4)
        s[static_cast<size_t>(i)] = digits[v & 0xF];
    return s;
}

bool HasData(char kind) {
    return kind == 'L' || kind == 'K' || kind == 'V';
}

std::string Body(const TRollback::TLine& line) {
    std::string text(1, line.Kind);
    text += "\t" + ToUtf8(line.Name);
    if (line.Kind == 'M' || line.Kind == 'U')
        text += "\t" + std::to_string(line.Backup);
    if (HasData(line.Kind))
        text += "\t" + line.Data;
    return text;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

bool FromHex(const std::string& s, std::vector<uint8_t>& bytes) {
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (s.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool IsUninstallValue(const UString& name) {
    for (const char16_t* v : UninstallValueNames)
        if (name == v)
            return true;
    return false;
}

bool ParseNumber(const std::string& s, uint32_t& n) {
    if (s.empty() || s.size() > 9)
        return false;
    n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

// The file or link of that name, by the name itself; a folder there (or
// nothing) is not a file the pass created. False when it stays.
bool RemoveFileOrLink(const UString& path) {
    const UString lp = ToLongPath(path);
    const NameKind kind = GetNameKind(lp);
    if (kind == NameKind::None || kind == NameKind::Folder)
        return true;
    return RemoveNameItself(lp);
}

} // namespace

UString InstallFolderIdentity(const UString& appPath) {
    if (appPath.empty())
        return UString();
    const UString full = LongFullPath(appPath);
    return full.empty() ? full : IncludeTrailingPathDelimiter(full);
}

TRollback::TRollback(const UString& folder, IRollbackStore& store)
    : FFolder(IncludeTrailingPathDelimiter(folder)), FStore(store) {}

TRollback::~TRollback() = default;

UString TRollback::BackupFolder() const {
    return FFolder + BackupFolderName + u"\\";
}

UString TRollback::BackupShard(uint32_t n) {
    return UString(BackupFolderName) + u"\\" + IntToStr(static_cast<int64_t>(n / kBackupsPerShard));
}

UString TRollback::BackupPath(uint32_t n) const {
    return ToLongPath(FFolder + BackupName(n));
}

UString TRollback::BackupName(uint32_t n) {
    return BackupShard(n) + u"\\" + IntToStr(static_cast<int64_t>(n));
}

void TRollback::Append(const TLine& line) {
    // What is recorded is only ever inside the installation folder.
    QV_ASSERT(std::string_view("AGLKV").find(line.Kind) != std::string_view::npos ||
              IsPlainRelative(line.Name));
    const std::string body = Body(line);
    const uint32_t crc = Crc(FCrc, body);
    FStore.Append(FFolder, static_cast<uint32_t>(FLines.size()), body + "\t" + Hex(crc));
    FCrc = crc;
    FLines.push_back(line);
}

bool TRollback::Load(const TStoredRecord& record, std::vector<TLine>& lines) const {
    if (!record.Intact || !SameFileName(record.Folder, FFolder))
        return false;
    uint32_t crc = 0;
    for (const std::string& text : record.Lines) {
        const size_t tab = text.rfind('\t');
        if (tab == std::string::npos || text.size() < 3 || text[1] != '\t')
            return false;
        const std::string body = text.substr(0, tab);
        crc = Crc(crc, body);
        if (text.substr(tab + 1) != Hex(crc))
            return false;
        TLine line;
        line.Kind = body[0];
        std::string name = body.substr(2);
        if (line.Kind == 'M' || line.Kind == 'U') {
            const size_t t = name.rfind('\t');
            if (t == std::string::npos || !ParseNumber(name.substr(t + 1), line.Backup))
                return false;
            name.resize(t);
        }
        if (HasData(line.Kind)) {
            const size_t t = name.rfind('\t');
            if (t == std::string::npos)
                return false;
            line.Data = name.substr(t + 1);
            name.resize(t);
        }
        line.Name = FromUtf8(name);
        switch (line.Kind) {
        case 'A':
            // A folder of the installation folder's own path, no other.
            if (!StartsWithFolder(FFolder, IncludeTrailingPathDelimiter(line.Name)))
                return false;
            break;
        case 'D':
        case 'F':
        case 'M':
        case 'U':
            if (!IsPlainRelative(line.Name))
                return false;
            break;
        case 'G':
        case 'L':
        case 'K':
        case 'V':
            if (!ValidShellLine(line))
                return false;
            break;
        default:
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

TRollback::TLeftover TRollback::RecoverEarlierRun() {
    TStoredRecord record;
    if (!FStore.Read(FFolder, record)) {
        // Files moved aside without a record: which file was whose is
        // unknown, so none of them is touched.
        if (GetNameKind(ToLongPath(ExcludeTrailingPathDelimiter(BackupFolder()))) !=
            NameKind::None) {
            FDetail = u"brak zapisu";
            return TLeftover::Unusable;
        }
        return TLeftover::None;
    }
    std::vector<TLine> lines;
    if (!Load(record, lines)) {
        FDetail = u"zapis jest uszkodzony";
        return TLeftover::Unusable;
    }
    if (record.Committed)
        return FinishCommitted(lines) ? TLeftover::Finished : TLeftover::NotCleaned;
    return UndoLines(lines) ? TLeftover::Restored : TLeftover::Stuck;
}

void TRollback::Begin() {
    FLines.clear();
    FLastCreated.clear();
    FListed.clear();
    FCrc = 0;
    FNextBackup = 0;
    FBackupFolderMade = false;
    FStore.Create(FFolder);
    FActive = true;
    // The installation folder and the folders above it that do not exist
    // yet, outermost first: they are made next.
    std::vector<UString> missing;
    UString folder = ExcludeTrailingPathDelimiter(FFolder);
    while (!folder.empty() && GetNameKind(ToLongPath(folder)) == NameKind::None) {
        missing.insert(missing.begin(), folder);
        const UString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
        if (parent.size() >= folder.size())
            break;
        folder = parent;
    }
    for (const UString& m : missing)
        Append(TLine{'A', m, 0, false});
}

bool TRollback::RelativeName(const UString& path, UString& rel) const {
    // The steps as the extraction wrote them: one Windows would read as
    // another name is refused, so that no name is recorded in one form and
    // written in another.
    if (StartsWithFolder(path, FFolder)) {
        const std::u16string_view tail = std::u16string_view(path).substr(FFolder.size());
        size_t start = 0;
        while (start <= tail.size()) {
            size_t end = tail.find_first_of(u"\\/", start);
            if (end == std::u16string_view::npos)
                end = tail.size();
            if (ReadOtherwise(tail.substr(start, end - start)))
                return false;
            start = end + 1;
        }
    }
    // Then the name the file system makes of it, which is the name recorded.
    const UString full = LongFullPath(path);
    if (full.empty())
        return false;
    const UString withSep = IncludeTrailingPathDelimiter(full);
    if (SameFileName(withSep, FFolder)) {
        rel.clear();
        return true;
    }
    if (!StartsWithFolder(full, FFolder))
        return false;
    rel = full.substr(FFolder.size());
    const size_t first = rel.find(u'\\');
    // The backup folder is the rollback's own: an entry there would
    // overwrite the only copy of a replaced file.
    if (SameFileName(rel.substr(0, first), BackupFolderName))
        return false;
    return IsPlainRelative(rel);
}

bool TRollback::BeforeChange(TZAChange change, const UString& path) {
    QV_ASSERT(FActive);
    UString rel;
    if (!RelativeName(path, rel))
        return false;
    if (rel.empty())
        return true; // the installation folder itself, which exists
    switch (change) {
    case TZAChange::CreateFolder:
        Append(TLine{'D', rel, 0, false});
        return true;
    case TZAChange::CreateFile:
        Append(TLine{'F', rel, 0, false});
        FLastCreated[FileNameUpper(rel)] = FLines.size() - 1;
        return true;
    case TZAChange::Replace:
        break;
    }
    // A link is removed by its name, never followed: moving it aside could
    // carry what it points to into the backup. The installation never makes
    // one, so an undo has nothing of the earlier version to put back there.
    const UString target = ToLongPath(FFolder + rel);
    const NameKind kind = GetNameKind(target);
    if (kind == NameKind::Link) {
        if (!RemoveNameItself(target))
            throw Exception(FFolder + rel + u": " + SysErrorMessage(GetLastOSError()));
        return true;
    }
    if (kind != NameKind::File)
        return true;
    // Kept under the name found on disk (its letter case, its long name),
    // which is the name it comes back to.
    const UString onDisk = DiskName(rel, target);
    const UString kept = ExtractFilePath(rel) + (onDisk.empty() ? ExtractFileName(rel) : onDisk);
    const uint32_t n = FNextBackup++;
    // The copies go into folders of a hundred each: a file system that looks
    // a new name up by reading the whole folder (Wine's, on a case-sensitive
    // disk) would otherwise read every earlier copy for each new one.
    UString shards[2] = {BackupFolderName, BackupShard(n)};
    for (size_t i = FBackupFolderMade ? 1 : 0; i < 2 && n % kBackupsPerShard == 0; ++i) {
        Append(TLine{'D', shards[i], 0, false});
        if (!CreateDir(ToLongPath(FFolder + shards[i])))
            throw Exception(FFolder + shards[i] + u": " + SysErrorMessage(GetLastOSError()));
    }
    FBackupFolderMade = true;
    Append(TLine{'M', kept, n, false});
    uint32_t error = 0;
    if (!MoveFileAside(ToLongPath(FFolder + kept), BackupPath(n), error))
        throw Exception(FFolder + kept + u": " + SysErrorMessage(error));
    return true;
}

UString TRollback::DiskName(const UString& rel, const UString& target) {
    // A folder's names are listed once, at the first file replaced in it:
    // asking the file system for one name at a time searched the whole
    // folder for each file of a large one.
    const UString folder = FileNameUpper(ExtractFilePath(rel));
    auto it = FListed.find(folder);
    if (it == FListed.end()) {
        std::map<UString, UString> names;
        ListFolder(ExtractFilePath(target),
                   [&](const FoundEntry& e) { names.emplace(FileNameUpper(e.name), e.name); });
        it = FListed.emplace(folder, std::move(names)).first;
    }
    const auto found = it->second.find(FileNameUpper(ExtractFileName(rel)));
    // A name made after the listing (by this pass) is asked for on its own.
    return found != it->second.end() ? found->second : NameOnDisk(target);
}

void TRollback::Completed(const UString& path) {
    UString rel;
    if (!RelativeName(path, rel))
        return;
    const auto it = FLastCreated.find(FileNameUpper(rel));
    if (it != FLastCreated.end())
        FLines[it->second].Written = true;
}

void TRollback::Fail(const UString& path, uint32_t error, bool& whole) {
    // Every name left alone is named, with the system's reason, up to a
    // box's worth; beyond that only how many more there are.
    constexpr int kNamed = 10;
    if (FFailures < kNamed)
        FDetail += (FDetail.empty() ? u"" : u"; ") + path + u": " + SysErrorMessage(error);
    else if (FFailures == kNamed)
        FDetail += u"; \u2026";
    ++FFailures;
    whole = false;
}

void TRollback::Commit() {
    QV_ASSERT(FActive);
    // From the last step back: a name whose last file was written whole is
    // settled, and so are the earlier versions it replaced. A name whose
    // last file was not loses what is left of it and gets back the version
    // it replaced, if any. Each such return is recorded first, so that an
    // undo after a kill here does not take it for the pass's own file.
    std::set<UString> settled;
    const TInsideFolder inside(FFolder);
    const size_t count = FLines.size();
    for (size_t i = count; i-- > 0;) {
        const TLine line = FLines[i];
        const UString key = FileNameUpper(line.Name);
        if (line.Kind == 'F') {
            if (line.Written)
                settled.insert(key);
            else if (uint32_t error = 0;
                     settled.count(key) == 0 && !inside.Remove(line.Name, false, error))
                throw Exception(FFolder + line.Name + u": " + SysErrorMessage(error));
        } else if (line.Kind == 'M' && settled.count(key) == 0) {
            Append(TLine{'U', line.Name, line.Backup, false});
            uint32_t error = 0;
            if (!inside.Rename(BackupName(line.Backup), line.Name, error))
                throw Exception(FFolder + line.Name + u": " + SysErrorMessage(error));
            settled.insert(key);
        }
    }
    FStore.MarkCommitted(FFolder);
    FActive = false;
    FinishCommitted(FLines);
}

bool TRollback::FinishCommitted(const std::vector<TLine>& lines) {
    // Every file moved aside and not put back was replaced by a file written
    // whole: its copy is no longer needed.
    std::set<std::pair<UString, uint32_t>> putBack;
    for (const TLine& l : lines)
        if (l.Kind == 'U')
            putBack.insert({FileNameUpper(l.Name), l.Backup});
    bool clean = true;
    const TInsideFolder inside(FFolder);
    uint32_t error = 0;
    // Each copy is checked by the system's name for its own handle: under
    // Wine a file opened through a link shows as the file it points to,
    // and only that name gives it away.
    for (const TLine& l : lines) {
        if (l.Kind != 'M' || putBack.count({FileNameUpper(l.Name), l.Backup}) != 0)
            continue;
        if (!inside.Remove(BackupName(l.Backup), false, error))
            Fail(FFolder + BackupName(l.Backup), error, clean);
    }
    // The backup folder's own folders, innermost first, once they are empty.
    for (size_t i = lines.size(); clean && i-- > 0;) {
        const TLine& l = lines[i];
        if (l.Kind == 'D' && InBackupFolder(l.Name) && !inside.Remove(l.Name, true, error))
            Fail(FFolder + l.Name, error, clean);
    }
    // What could not be deleted now (a file still in use) is deleted by the
    // next run, which finds the committed record and finishes it first.
    if (clean)
        FStore.Remove(FFolder);
    return clean;
}

bool TRollback::ValidShellLine(const TLine& line) const {
    auto under = [&](int csidl) {
        const UString folder = GetSpecialFolder(csidl);
        return !folder.empty() &&
               StartsWithFolder(line.Name, IncludeTrailingPathDelimiter(folder)) &&
               line.Name.find(u"..") == UString::npos;
    };
    std::vector<uint8_t> bytes;
    switch (line.Kind) {
    case 'G':
        return under(CSIDL_STARTMENU_FOLDER);
    case 'L':
        return (under(CSIDL_DESKTOP_FOLDER) || under(CSIDL_STARTMENU_FOLDER)) &&
               line.Name.size() > 4 &&
               SameFileName(line.Name.substr(line.Name.size() - 4), u".lnk") &&
               (line.Data == "-" || FromHex(line.Data, bytes));
    case 'K': {
        const UString base = UninstallKeyBase;
        return line.Name.size() > base.size() && line.Name.compare(0, base.size(), base) == 0 &&
               line.Name.find(u'\\', base.size()) == UString::npos &&
               (line.Data == "0" || line.Data == "1");
    }
    case 'V': {
        const size_t colon = line.Data.find(':');
        return IsUninstallValue(line.Name) &&
               (line.Data == "-" ||
                (colon != std::string::npos && FromHex(line.Data.substr(colon + 1), bytes)));
    }
    default:
        return false;
    }
}

void TRollback::SaveShellState(const std::vector<UString>& linkFiles, const UString& linkGroup,
                               const UString& uninstallKey) {
    QV_ASSERT(FActive);
    if (!linkGroup.empty() &&
        GetNameKind(ToLongPath(ExcludeTrailingPathDelimiter(linkGroup))) == NameKind::None)
        Append(TLine{'G', linkGroup, 0, false, std::string()});
    for (const UString& link : linkFiles) {
        TLine line{'L', link, 0, false, "-"};
        const UString lp = ToLongPath(link);
        if (GetNameKind(lp) == NameKind::File) {
            std::vector<uint8_t> bytes;
            TFileStream f(lp, fmOpenRead | fmShareDenyNone);
            bytes.resize(static_cast<size_t>(f.Size()));
            if (f.Read(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                static_cast<int64_t>(bytes.size()))
                throw Exception(link + u": " + SysErrorMessage(GetLastOSError()));
            line.Data = ToHex(bytes);
        }
        Append(line);
    }
    if (uninstallKey.empty())
        return;
    TRegistry reg(kUninstallEntryAccess);
    reg.SetRootKey(TRootKey::LocalMachine);
    const bool existed = reg.OpenKey(uninstallKey, false);
    Append(TLine{'K', uninstallKey, 0, false, existed ? "1" : "0"});
    if (!existed)
        return;
    for (const char16_t* name : UninstallValueNames) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        const bool has = reg.ReadValue(name, type, data);
        Append(TLine{'V', name, 0, false, has ? std::to_string(type) + ":" + ToHex(data) : "-"});
    }
}

void TRollback::RestoreLink(const TLine& line, bool& whole) {
    const UString lp = ToLongPath(line.Name);
    if (!RemoveFileOrLink(line.Name)) {
        Fail(line.Name, GetLastOSError(), whole);
        return;
    }
    std::vector<uint8_t> bytes;
    if (line.Data == "-" || !FromHex(line.Data, bytes))
        return;
    // Made anew, never written through whatever may stand at the name.
    const std::unique_ptr<TFileStream> f = TFileStream::CreateNew(lp);
    if (!f || f->Write(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                  static_cast<int64_t>(bytes.size()))
        Fail(line.Name, GetLastOSError(), whole);
}

void TRollback::RestoreEntry(const TLine& key, const std::vector<TLine>& values, bool& whole) {
    TRegistry reg(kUninstallEntryAccess);
    reg.SetRootKey(TRootKey::LocalMachine);
    if (key.Data == "0") {
        // A first installation's entry: gone again (a missing key is fine).
        reg.DeleteKey(key.Name);
        return;
    }
    if (!reg.OpenKey(key.Name, true)) {
        Fail(key.Name, GetLastOSError(), whole);
        return;
    }
    for (const TLine& v : values) {
        if (v.Data == "-") {
            reg.DeleteValue(v.Name);
            continue;
        }
        const size_t colon = v.Data.find(':');
        std::vector<uint8_t> data;
        uint32_t type = 0;
        for (size_t i = 0; i < colon; ++i)
            type = type * 10 + static_cast<uint32_t>(v.Data[i] - '0');
        FromHex(v.Data.substr(colon + 1), data);
        try {
            reg.WriteValue(v.Name, type, data);
        } catch (const Exception&) {
            Fail(key.Name, GetLastOSError(), whole);
        }
    }
}

bool TRollback::Undo() {
    if (!FActive)
        return true;
    FActive = false;
    return UndoLines(FLines);
}

bool TRollback::UndoLines(const std::vector<TLine>& lines) {
    bool whole = true;
    // Names whose earlier version the commit already put back (U): the
    // files recorded under them before that are gone, and the version there
    // is the earlier one.
    std::map<UString, uint32_t> putBack;
    std::vector<TLine> values; // V lines met since the last K
    const TInsideFolder inside(FFolder);
    // The file moved aside last before each F line, under its name: an
    // undo that did not finish is run again from the same record, and a
    // name whose earlier version an earlier run already put back holds
    // that version, not the pass's file.
    std::vector<std::optional<uint32_t>> replaced(lines.size());
    {
        std::map<UString, uint32_t> lastMoved;
        for (size_t i = 0; i < lines.size(); ++i) {
            const UString key = FileNameUpper(lines[i].Name);
            if (lines[i].Kind == 'M')
                lastMoved[key] = lines[i].Backup;
            else if (const auto it = lastMoved.find(key);
                     lines[i].Kind == 'F' && it != lastMoved.end())
                replaced[i] = it->second;
        }
    }
    for (size_t i = lines.size(); i-- > 0;) {
        const TLine& l = lines[i];
        const UString key = FileNameUpper(l.Name);
        switch (l.Kind) {
        case 'V':
            values.push_back(l);
            break;
        case 'K':
            RestoreEntry(l, values, whole);
            values.clear();
            break;
        case 'L':
            RestoreLink(l, whole);
            break;
        case 'G': {
            const UString folder = ToLongPath(ExcludeTrailingPathDelimiter(l.Name));
            if (GetNameKind(folder) == NameKind::Folder)
                RemoveDir(folder);
            break;
        }
        case 'U':
            putBack[key] = l.Backup;
            break;
        case 'F': {
            if (putBack.count(key) != 0)
                break;
            uint32_t error = 0;
            if (replaced[i] && !inside.Reaches(BackupName(*replaced[i]), error) &&
                (error == kNotFound || error == kPathNotFound))
                break; // put back by an earlier run
            if (!inside.Remove(l.Name, false, error))
                Fail(FFolder + l.Name, error, whole);
            break;
        }
        case 'M': {
            const auto it = putBack.find(key);
            if (it != putBack.end() && it->second == l.Backup) {
                putBack.erase(it);
                break;
            }
            // A file not yet moved aside is still the earlier one and stays.
            // Nothing is removed before its earlier version is known to be
            // there to come back.
            uint32_t error = 0;
            if (!inside.Reaches(BackupName(l.Backup), error)) {
                if (error != kNotFound && error != kPathNotFound)
                    Fail(FFolder + BackupName(l.Backup), error, whole);
                break;
            }
            if (!inside.Remove(l.Name, false, error)) {
                Fail(FFolder + l.Name, error, whole);
                break;
            }
            if (!inside.Rename(BackupName(l.Backup), l.Name, error))
                Fail(FFolder + l.Name, error, whole);
            break;
        }
        case 'D': {
            // A folder that holds anything the installer did not write stays;
            // the backup folder must be empty by now.
            if (uint32_t error = 0; !inside.Remove(l.Name, true, error) &&
                                    (InBackupFolder(l.Name) || error == kNotThroughLink))
                Fail(FFolder + l.Name, error, whole);
            break;
        }
        case 'A': {
            const UString folder = ToLongPath(l.Name);
            if (GetNameKind(folder) == NameKind::Folder)
                RemoveDir(folder);
            break;
        }
        default:
            break;
        }
    }
    if (whole)
        FStore.Remove(FFolder);
    return whole;
}

} // namespace qv
