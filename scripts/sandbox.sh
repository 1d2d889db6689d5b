# Sourced by the demo and the screenshots: lays out a stand-in Diablo II
# installation with the mod, for the Windows build in $win.
#   sv_make_sandbox DIR     makes DIR/Diablo II with the LoD files and PlugY.dll,
#                           and DIR/Diablo II/ra300z with the mod's files, the
#                           stand-in game as its game.exe, and the launcher
# The 21 LoD files in list order as a LoD installation spells them, and the
# game program among them: the launcher's own list.
sv_game_file_list="$(dirname "${BASH_SOURCE[0]}")/../launcher/game_file_set.def"
sv_lod_files=$(sed -n 's/^SV_GAME_\(FILE\|PROGRAM\)("\(.*\)")$/\2/p' "$sv_game_file_list")
sv_game_program=$(sed -n 's/^SV_GAME_PROGRAM("\(.*\)")$/\1/p' "$sv_game_file_list")
[ "$(echo $sv_lod_files | wc -w)" = 21 ] && [ -n "$sv_game_program" ] ||
  { echo "sandbox.sh: cannot read the game files from $sv_game_file_list" >&2; return 1; }

sv_make_sandbox() {
  local game="$1/Diablo II"
  local mod="$game/ra300z"
  mkdir -p "$mod/save" "$mod/data/global/excel" "$mod/data/global/ui/panel" "$mod/data/local"
  echo "LoD installer" > "$game/Diablo II.exe"
  local f v p
  for f in $sv_lod_files; do
    echo "LoD $f" > "$game/$f"; touch -d "2010-05-05 12:00" "$game/$f"
    [ "$f" = "$sv_game_program" ] || echo "SV $f" > "$mod/$f"
  done
  echo "PlugY original" > "$game/PlugY.dll"
  cp "$win/tests/fakegame.exe" "$mod/game.exe"; touch -d "2004-01-10 12:00" "$mod/game.exe"
  printf 'UseCharacterAuraGraphics=1\r\nAlwaysRegenMapInSP=0\r\nUseDemonOrbGraphics=1\r\nNopickIsDefault=0\r\n' > "$mod/SV.ini"
  for v in data/global/excel/Overlay_0.txt data/global/excel/Overlay_1.txt PlugY_0.ini PlugY_1.ini \
           D2Client_npk.dll D2Client_org.dll utility.dll data/local/USE; do echo "$v" > "$mod/$v"; done
  for p in 800ctrlpnl7 ctrlpnl7 hlthmana; do echo "$p" > "$mod/data/global/ui/panel/$p.xxx"; done
  echo "a hero" > "$mod/save/Hero.d2s"
  cp "$win/launcher.exe" "$win/stashswitch.exe" "$mod/"
}

# A Windows path for a Linux one, through Wine's Z: drive.
sv_zpath() { echo "Z:$1" | tr / '\\'; }
