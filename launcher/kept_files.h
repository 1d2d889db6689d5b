// Kept files: before the launcher removes or overwrites a version of a game
// file or plug-in that no other place holds whole, it puts a whole copy of
// it into ".\backup\kept\", once per version. Nothing reads them back by
// itself; the player finds them there under names that say what they are:
//
//   "Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes.mpq"
//
// the file's name without its extension, its last-write time (UTC, so that
// a change of time zone or summer time never renames a version), its size,
// then the extension, so that Windows still shows the file's type. A version
// is its name, last-write time and size, and its kept name is computed from
// these alone. A file found under that name is the version only when it
// holds the same bytes, which are compared only when such a file is there;
// a file of the name that holds other bytes (or cannot be read) is left
// alone, and the version goes under a numbered variant of the name.
#ifndef SV_LAUNCHER_KEPT_FILES_H_
#define SV_LAUNCHER_KEPT_FILES_H_

#include <cstdint>
#include <string>

#include "common/system.h"

namespace sv {

// The kept name of the version of `name` (a bare file name) with this
// last-write time (seconds since 1970 UTC) and size in bytes. A variant
// above 1 is the name a version takes when a file that is not that version
// already has the plain name: " (2)", " (3)", ... stand before the
// extension.
std::string KeptName(const std::string& name, std::int64_t time, std::int64_t size, int variant = 1);

// How many names a version may take in the kept folder: its kept name and
// the numbered variants after it.
constexpr int kKeptNameVariants = 9;

// True when `copy` is a whole copy of `path`: both are files of the same
// size and the same last-write time, which a copy keeps from its source. A
// copy cut short or another version is not one.
bool HeldWhole(System& system, const std::string& path, const std::string& copy);

// Makes sure the kept folder holds the version of the file at `path`, whose
// bare name is `name`: copies it there unless that version is kept already.
// True when it is kept; false when there is no file to look at or the copy
// failed, and then the file must not be removed or overwritten.
bool KeepVersion(System& system, const std::string& path, const std::string& name);

// True when nothing of the player's would be lost by removing the file at
// `path`: it is absent, `backup` (or `mod`, when not empty: the mod's own
// copy of the file) holds it whole, or its version is now kept. With
// `kept_path`, that is set to the kept copy's path when the kept copy is
// the one that holds it, else to "".
// Deletes the partial copies that a copy into the kept folder killed half
// way left there: the version it was copying was not removed, so nothing is
// lost with them, and no later copy may ever go to that name again.
void RemovePartialKeptCopies(System& system);

bool SecuredForRemoval(System& system, const std::string& path, const std::string& name,
                       const std::string& backup, const std::string& mod,
                       std::string* kept_path = nullptr);

}  // namespace sv

#endif  // SV_LAUNCHER_KEPT_FILES_H_
