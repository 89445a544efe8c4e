#include "installer/StagingFolder.h"

#include "installer/ClearFolder.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/paths.h"

namespace qv {

namespace {

constexpr uint32_t kErrorAlreadyExists = 183;

bool IsLink(int32_t attributes) {
    return attributes != -1 && (static_cast<uint32_t>(attributes) & faReparsePoint) != 0;
}

// Removes the link itself; a folder link goes as a folder entry, a file link
// as a file. Shown names the link in the message when that fails.
void RemoveLink(const UString& path, const UString& shown, int32_t attributes, IFolderOps& ops) {
    ClearProtectiveAttributes(path, ops);
    uint32_t error = 0;
    const bool removed = (static_cast<uint32_t>(attributes) & faDirectory) != 0
                             ? ops.RemoveOneFolder(path, error)
                             : ops.DeleteOneFile(path, error);
    if (!removed)
        throw Exception(u"Katalog \"" + shown + u"\" jest dowiązaniem, którego nie można usunąć. " +
                        SysErrorMessage(error));
}

[[noreturn]] void NotAFolder(const UString& path) {
    throw Exception(u"Katalog \"" + path + u"\" nie jest zwykłym katalogiem.");
}

} // namespace

std::vector<std::unique_ptr<TFolderHold>> HoldRealFolders(const UString& Base,
                                                          const UString& Relative) {
    return HoldRealFolders(Base, Relative, SystemFolderOps());
}

std::vector<std::unique_ptr<TFolderHold>>
HoldRealFolders(const UString& Base, const UString& Relative, IFolderOps& ops) {
    // Without it the folders would be made at the root of the current drive.
    if (Base.empty())
        throw Exception(u"Nie można ustalić katalogu danych aplikacji użytkownika.");
    std::vector<std::unique_ptr<TFolderHold>> holds;
    UString shown = ExcludeTrailingPathDelimiter(Base);
    UString path = ToLongPath(shown);
    size_t start = 0;
    while (start < Relative.size()) {
        size_t end = Relative.find(u'\\', start);
        if (end == UString::npos)
            end = Relative.size();
        if (end > start) {
            const UString name = Relative.substr(start, end - start);
            shown += u'\\' + name;
            path += u'\\' + name;
            const int32_t found = ops.GetAttributes(path);
            if (IsLink(found))
                RemoveLink(path, shown, found, ops);
            uint32_t error = 0;
            if ((found == -1 || IsLink(found)) && !ops.CreateOneFolder(path, error) &&
                error != kErrorAlreadyExists)
                RaiseLastOSError(error);
            uint32_t attributes = 0;
            auto hold = ops.HoldFolder(path, attributes, error);
            if (!hold)
                RaiseLastOSError(error);
            // Checked again once held: a link put back in between is caught
            // here, and nothing can change the folder from now on.
            if ((attributes & faDirectory) == 0 || (attributes & faReparsePoint) != 0 ||
                IsLink(ops.GetAttributes(path)))
                NotAFolder(shown);
            holds.push_back(std::move(hold));
        }
        start = end + 1;
    }
    return holds;
}

} // namespace qv
