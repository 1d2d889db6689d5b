# Sourced by the demo, the screenshots and the bench: the one description of
# a stand-in Diablo II installation with the mod.
#   sv_make_install DIR [--sizes] --game PROGRAM [--saves NAMES] [--with FILE]...
#       makes DIR/Diablo II with the LoD files, "Diablo II.exe" and PlugY.dll,
#       and DIR/Diablo II/ra300z with the mod's files, PROGRAM as its game.exe
#       (stamped as the mod's), SV.ini, the mod's variant files, the panel
#       images, the saves NAMES (*.d2s a hero each, *.sss a shared stash;
#       default: Hero.d2s) and each FILE given with --with. Each file holds a
#       short text naming it, or with --sizes as many random bytes as its LoD
#       1.13 or mod counterpart has (36 MB of game files in all).
#   sv_make_sandbox DIR
#       the screenshots' installation: the stand-in game, and the launcher and
#       the stash switcher of the build in $win.
# The 21 LoD files in list order as a LoD installation spells them, and the
# game program among them: the launcher's own list.
sv_game_file_list="$(dirname "${BASH_SOURCE[0]}")/../launcher/game_file_set.def"
sv_lod_files=$(sed -n 's/^SV_GAME_\(FILE\|PROGRAM\)("\(.*\)")$/\2/p' "$sv_game_file_list")
sv_game_program=$(sed -n 's/^SV_GAME_PROGRAM("\(.*\)")$/\1/p' "$sv_game_file_list")
# Their sizes in LoD 1.13, in bytes, in the same order.
sv_lod_sizes=(323584 1138688 225280 831488 57344 69632 1097728 28672 61440 61440 94208 135168 53248
              225280 40960 57344 200704 339968 393216 69632 32768000)
[ "$(echo $sv_lod_files | wc -w)" = 21 ] && [ -n "$sv_game_program" ] ||
  { echo "sandbox.sh: cannot read the game files from $sv_game_file_list" >&2; return 1; }
[ "${#sv_lod_sizes[@]}" = 21 ] || { echo "sandbox.sh: a size for each LoD file" >&2; return 1; }
# The mod's panel images, as the mod ships them (.xxx; a first launch makes
# them .dc6).
sv_panel_images="800ctrlpnl7 ctrlpnl7 hlthmana"

# sv_put texts|sizes FILE SIZE TEXT: FILE holds the line TEXT, or SIZE random
# bytes.
sv_put() {
  if [ "$1" = sizes ]; then head -c "$3" /dev/urandom > "$2"; else echo "$4" > "$2"; fi
}

sv_make_install() {
  local root=$1 contents=texts program="" saves="Hero.d2s" with=()
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --sizes) contents=sizes; shift ;;
      --game) program=$2; shift 2 ;;
      --saves) saves=$2; shift 2 ;;
      --with) with+=("$2"); shift 2 ;;
      *) echo "sv_make_install: unknown option $1" >&2; return 1 ;;
    esac
  done
  [ -n "$program" ] || { echo "sv_make_install: no --game" >&2; return 1; }
  local game="$root/Diablo II" mod="$root/Diablo II/ra300z" f i v
  mkdir -p "$mod/save" "$mod/data/global/excel" "$mod/data/global/ui/panel" "$mod/data/local"
  echo "LoD installer" > "$game/Diablo II.exe"
  i=0
  for f in $sv_lod_files; do
    sv_put $contents "$game/$f" "${sv_lod_sizes[i]}" "LoD $f"; touch -d "2010-05-05 12:00" "$game/$f"
    [ "$f" = "$sv_game_program" ] || sv_put $contents "$mod/$f" "${sv_lod_sizes[i]}" "SV $f"
    i=$((i + 1))
  done
  sv_put $contents "$game/PlugY.dll" 204800 "PlugY original"
  cp "$program" "$mod/game.exe"; chmod +x "$mod/game.exe"; touch -d "2004-01-10 12:00" "$mod/game.exe"
  printf 'UseCharacterAuraGraphics=1\r\nAlwaysRegenMapInSP=0\r\nUseDemonOrbGraphics=1\r\nNopickIsDefault=0\r\n' > "$mod/SV.ini"
  for v in data/global/excel/Overlay_0.txt data/global/excel/Overlay_1.txt PlugY_0.ini PlugY_1.ini utility.dll \
           data/local/USE; do
    sv_put $contents "$mod/$v" 4096 "$v"
  done
  for v in D2Client_npk.dll D2Client_org.dll; do sv_put $contents "$mod/$v" 1138688 "$v"; done
  for v in $sv_panel_images; do sv_put $contents "$mod/data/global/ui/panel/$v.xxx" 30000 "$v"; done
  for v in $saves; do
    case $v in
      *.sss) sv_put $contents "$mod/save/$v" 40000 "a shared stash" ;;
      *) sv_put $contents "$mod/save/$v" 6000 "a hero" ;;
    esac
  done
  [ ${#with[@]} -eq 0 ] || cp "${with[@]}" "$mod/"
}

sv_make_sandbox() {
  sv_make_install "$1" --game "$win/tests/fakegame.exe" --with "$win/launcher.exe" --with "$win/stashswitch.exe"
}

# A Windows path for a Linux one, through Wine's Z: drive.
sv_zpath() { echo "Z:$1" | tr / '\\'; }
