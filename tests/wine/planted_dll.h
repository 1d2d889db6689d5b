// What the planted DLL of the DLL search test and the test agree on.
#ifndef SV_TESTS_WINE_PLANTED_DLL_H_
#define SV_TESTS_WINE_PLANTED_DLL_H_

namespace sv {
namespace helper {

// The exit code of a process that loaded the planted DLL.
constexpr int kPlantedDllExitCode = 86;

}  // namespace helper
}  // namespace sv

#endif  // SV_TESTS_WINE_PLANTED_DLL_H_
