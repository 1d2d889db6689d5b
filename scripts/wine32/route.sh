# Sourced by scripts/wine-env and scripts/wine-run: which way this machine runs
# the 32-bit Windows programs, and the Wine loader and server to use.
#   sv_wine_route   "native" where the kernel runs 32-bit code (the system's
#                   32-bit loader starts), else "qemu"
#   sv_wine         the loader for every program: the 64-bit loader, which
#                   hands 32-bit programs on to the 32-bit one beside it
#   sv_wineserver   the server (the 64-bit one serves both kinds of process)
#   sv_wine_dir     on the qemu route, the folder make-loader fills
sv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sv_wine_dir=$sv_root/build/wine32
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  sv_wine_route=native
  if [ -x /usr/lib/wine/wine64 ]; then sv_wine=/usr/lib/wine/wine64; sv_wineserver=/usr/lib/wine/wineserver64
  else sv_wine=wine; sv_wineserver=wineserver; fi
else
  sv_wine_route=qemu
  sv_wine=$sv_wine_dir/lib/wine/wine64
  sv_wineserver=/usr/lib/wine/wineserver64
fi
