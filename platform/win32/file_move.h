#pragma once
// Moving one file within a volume by renaming it, as the installer's
// rollback moves a replaced file aside and back.
#include <cstdint>

#include "platform/text.h"

namespace qv {

// Renames From to To (long-path forms are the caller's) without replacing
// an existing To and without copying across volumes: a file's bytes, times
// and attributes travel with it. A running program's file can be renamed,
// which frees its name. False with the system's code in Error on failure.
bool MoveFileAside(const UString& from, const UString& to, uint32_t& error);

} // namespace qv
