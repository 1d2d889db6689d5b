// The game's program files as three fixed lists, and the six operations that
// work on a list as a whole. Each handles every member in list order, never
// stops early, retries or undoes, and returns how many members had the
// outcome it counts. Nothing is shown here; the caller decides.
//
// A folder prefix is "" (the working folder) or ends in "\".
#ifndef SV_LAUNCHER_GAME_FILE_SETS_H_
#define SV_LAUNCHER_GAME_FILE_SETS_H_

#include <cstdint>
#include <string>

#include "common/system.h"

namespace sv {

constexpr int kGameFileSetSize = 21;
constexpr int kCoreFileSetSize = 3;
constexpr int kPluginPairSize = 2;
// The game program: member 20 of the `GameFileSet` (0-based index).
constexpr int kGameProgramIndex = 19;

// How an operation writes the game program, member 20: the names are found
// without regard to case, but each operation uses its fixed form. kLookUp is
// the form of the member count and of every other look at the file (its
// presence, size and time); kDelete of a delete; the other two of the two
// sides of a copy.
enum class MemberForm { kLookUp, kDelete, kCopySource, kCopyTarget };

// Member `index` (0-based) of the `GameFileSet` in the given form.
const char* GameFileName(int index, MemberForm form);
// Member `index` of the `CoreFileSet`, as an index into the `GameFileSet`.
int CoreFileIndex(int index);
// Member `index` of the `PluginPair`.
const char* PluginName(int index);

// Copies `source` over `target` as CopyOver does, also over a read-only
// target: a copy keeps its source's attributes, so a read-only original
// gives read-only copies in the backup and back in the game folder, which a
// later copy must replace. Only a copy refused for the attribute clears it
// and copies once more; the copy then carries the source's attributes, and
// a target that stays is made read-only again. True when it succeeded;
// otherwise `met`, when given, says what the copy met (a held file among
// others), which putting the attribute back afterwards does not change.
bool CopyReplacing(System& system, const std::string& source, const std::string& target,
                   OsError* met = nullptr);
// Copies member `index` of the `GameFileSet` from one folder to another, in
// the forms a copy uses, as CopyReplacing does; true when it succeeded.
bool CopyMember(System& system, const std::string& source, const std::string& target, int index,
                OsError* met = nullptr);

// Members of the `GameFileSet` absent under `folder` (a folder counts as
// present).
std::int32_t CountMissing(System& system, const std::string& folder);
// Copies the `GameFileSet`; returns the copies that failed.
std::int32_t CopySet(System& system, const std::string& source, const std::string& target);
// Deletes the `GameFileSet`; counts members that are still there after a
// failed delete. One already absent does not count.
std::int32_t DeleteSet(System& system, const std::string& folder);
// The same, for a game folder whose members `backup` holds: a member that
// refuses the delete (read-only) and whose copy in `backup` is whole is made
// writable and deleted once more. Still counted when it stays.
std::int32_t DeleteSet(System& system, const std::string& folder, const std::string& backup);
// Deletes one file of the game folder of which `backup_path` holds a copy,
// as DeleteSet with a backup does; true when nothing is left at `path`.
bool DeleteBackedUpFile(System& system, const std::string& path, const std::string& backup_path);
// The same for a file that a whole copy elsewhere vouches for (the caller
// has made sure of it, see SecuredForRemoval).
bool DeleteSecuredFile(System& system, const std::string& path);
// Copies the `CoreFileSet`; returns the copies that failed.
std::int32_t CopyCore(System& system, const std::string& source, const std::string& target);
// Copies the `PluginPair`; returns the copies that failed.
std::int32_t CopyPlugins(System& system, const std::string& source, const std::string& target);
// Deletes the `PluginPair`; counted as for DeleteSet.
std::int32_t DeletePlugins(System& system, const std::string& folder);

}  // namespace sv

#endif  // SV_LAUNCHER_GAME_FILE_SETS_H_
