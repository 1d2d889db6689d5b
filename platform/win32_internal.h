// What the Windows services' files share among themselves: the file calls
// that reach a long path (win32_paths.cc), what a refused call met
// (win32_system.cc), the owner of a box (win32_boxes.cc), the window walk's
// rule (win32_processes.cc), and what Windows knows a file by
// (win32_identity.cc). Nothing outside platform/win32_* includes it.
#ifndef SV_PLATFORM_WIN32_INTERNAL_H_
#define SV_PLATFORM_WIN32_INTERNAL_H_

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/system.h"
#include "platform/windows_support.h"

namespace sv {
namespace win32 {

// PROCESS_QUERY_LIMITED_INFORMATION of Vista, which the XP headers lack.
constexpr DWORD kProcessQueryLimitedInformation = 0x1000;

// The file calls of the services: a path whose full form is too long for
// Windows' ANSI calls goes to the wide call in its extended-length form,
// every other path to the ANSI call. A search hands its entry back in the
// ANSI form; a move sends both paths to the wide call when either is too
// long.
DWORD GetFileAttributesAt(const std::string& path);
BOOL SetFileAttributesAt(const std::string& path, DWORD attributes);
BOOL DeleteFileAt(const std::string& path);
BOOL CreateDirectoryAt(const std::string& path);
HANDLE CreateFileAt(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags = FILE_ATTRIBUTE_NORMAL);
HANDLE FindFirstFileAt(const std::string& path, WIN32_FIND_DATAA* data);
BOOL MoveFileAt(const std::string& source, const std::string& target, DWORD flags);

// What a refused file operation met: `code`, and whether another program
// holds the file for now (worth another try), asking AccessDeniedPasses of
// each of `files` after an access denied.
OsError Met(DWORD code, std::initializer_list<const std::string*> files = {});

// The foreground window when it is one of this program's, else null: the
// owner of a box, and of the shell's consent prompt, which without an owner
// would only flash in the taskbar.
HWND OwnForegroundWindow();

// A window the walk hands out: visible and not a tool window. A window
// closed meanwhile reads as neither.
bool Walked(HWND window);

// A window's title as the walk reads it: at most 255 characters, "" when
// it has none or it cannot be read.
std::string TitleOf(HWND window);

// What Windows knows a file or folder by, whatever path reaches it: its
// volume's serial number and its file index. A drive letter made with subst
// or mapped to a share, a junction, a symbolic link and an 8.3 short name
// all reach the same folder.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;       // the file id's low 64 bits
  std::uint64_t index_high = 0;  // its high 64 bits (ReFS); 0 on NTFS and FAT
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high;
  }
};

// A Windows handle as the services pass it on, and back.
inline OsHandle AsOsHandle(HANDLE handle) { return reinterpret_cast<OsHandle>(handle); }
inline HANDLE AsHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// `text` in the player's code page (CP_ACP), as the wide calls take it;
// "" when it cannot be converted.
std::wstring Widened(const std::string& text);

// The identity of the file or folder at `path` (an ANSI path, long ones
// included) or at the wide `path`; false when it cannot be opened
// (GetLastError then says why).
bool IdentityOf(const std::string& path, FileIdentity* identity);
bool IdentityOf(const std::wstring& path, FileIdentity* identity);

}  // namespace win32
}  // namespace sv

#endif  // SV_PLATFORM_WIN32_INTERNAL_H_
