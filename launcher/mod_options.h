// The four options of "SV.ini" and the renames made around every game. The
// options are found by line number, each line compared whole and byte-exact;
// a variant file is copied over the active one, or the panel images are
// renamed between ".dc6" (active) and ".xxx" (inactive). Nothing is reported.
#ifndef SV_LAUNCHER_MOD_OPTIONS_H_
#define SV_LAUNCHER_MOD_OPTIONS_H_

#include <array>
#include <string>

#include "common/system.h"

namespace sv {

using ModOptionLines = std::array<std::string, 4>;

// Reads lines 1 to 4 of "SV.ini" (created empty when absent) and puts the
// chosen variants in place. Returns the lines read (`ModOptions`).
ModOptionLines ApplyModOptions(System& system);
// Before every game: ".\utility.dll" and ".\data\local\USE" step aside.
void ApplyRunRenames(System& system);
// After the game: ".\utillty.dll" gets its name back.
void RestoreUtilityDll(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_MOD_OPTIONS_H_
