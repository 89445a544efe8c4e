#pragma once
// Moving one file within a volume by renaming it, as the installer's
// rollback moves a replaced file aside and back, and removing what the
// installer made there, never through a link.
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace qv {

// Renames From to To (long-path forms are the caller's) without replacing
// an existing To and without copying across volumes: a file's bytes, times
// and attributes travel with it. A running program's file can be renamed,
// which frees its name. False with the system's code in Error on failure.
bool MoveFileAside(const UString& from, const UString& to, uint32_t& error);

// A folder whose contents are removed and renamed only by handle, and only
// when the object reached is the one its name means inside the folder.
//
// Each object is opened as itself (a link or junction at its name is opened,
// not followed) and without delete sharing, so that nobody renames it while
// it is checked and acted on; it is acted on only when it is no link and
// the system's name for its handle's object (volume and path, every link on
// the way resolved) is the folder's own followed by the name. A link at the
// name or anywhere on the way (a folder of the installation replaced by a
// junction, or under Wine a Unix link, which shows as the file it points
// to) fails with ERROR_CANT_ACCESS_FILE and is left alone.
class TInsideFolder {
  public:
    // Folder: a full path. The folder itself is opened as itself once, here;
    // when it is a link or cannot be opened, every operation fails.
    explicit TInsideFolder(const UString& folder);

    // Removes the file, or the empty folder, Rel (a relative name).
    // WantFolder says which the caller made; anything else at the name is
    // not the caller's and stays (true, nothing done), as does nothing at
    // all. False with the system's code when it stays.
    bool Remove(const UString& rel, bool wantFolder, uint32_t& error) const;

    // True when Rel is there and reached as itself; false with the
    // system's code otherwise (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
    // when there is nothing).
    bool Reaches(const UString& rel, uint32_t& error) const;

    // Renames the file From to To (relative names), never replacing an
    // existing To; To's folder must be a folder of this folder's own too.
    // False with the system's code when nothing was renamed.
    bool Rename(const UString& from, const UString& to, uint32_t& error) const;

  private:
    std::wstring base_;  // the folder as given, long-path form
    std::wstring where_; // the system's name of the folder; empty when unusable
    uint32_t error_ = 0; // why it is unusable
};

} // namespace qv
