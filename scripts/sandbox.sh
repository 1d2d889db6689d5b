# Sourced by the demo, the screenshots and the bench, after scripts/build: the
# stand-in Diablo II installation with the mod, as the tests describe it
# (tests/game_folder.cc), laid out by the native build's make_installation.
#   sv_make_install DIR [--sizes] --game PROGRAM [--saves NAMES] [--with FILE]...
#       makes DIR/Diablo II with the LoD files, "Diablo II.exe" and PlugY.dll,
#       and DIR/Diablo II/ra300z with the mod's files, PROGRAM as its game.exe
#       (stamped as the mod's), SV.ini, the mod's variant files, the panel
#       images, the saves NAMES (*.d2s a hero each, *.sss a shared stash;
#       default: Hero.d2s) and each FILE given with --with. Each file holds a
#       line naming it, or with --sizes as many random bytes as its LoD 1.13
#       or mod counterpart has (36 MB of game files in all).
#   sv_make_sandbox DIR
#       the screenshots' installation: the stand-in game, and the launcher and
#       the stash switcher of the build in $win.
sv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sv_make_installation=$sv_root/build/native/tests/make_installation
[ -x "$sv_make_installation" ] ||
  { echo "sandbox.sh: no $sv_make_installation (scripts/build makes it)" >&2; return 1; }
# The 21 LoD files in list order as a LoD installation spells them, and the
# game program among them: the launcher's own list.
sv_game_file_list=$sv_root/launcher/game_file_set.def
sv_lod_files=$(sed -n 's/^SV_GAME_\(FILE\|PROGRAM\)("\(.*\)")$/\2/p' "$sv_game_file_list")
sv_game_program=$(sed -n 's/^SV_GAME_PROGRAM("\(.*\)")$/\1/p' "$sv_game_file_list")
[ "$(echo $sv_lod_files | wc -w)" = 21 ] && [ -n "$sv_game_program" ] ||
  { echo "sandbox.sh: cannot read the game files from $sv_game_file_list" >&2; return 1; }
# The mod's panel images, as the mod ships them (.xxx; a first launch makes
# them .dc6).
sv_panel_images=$("$sv_make_installation" --panel-images) && [ -n "$sv_panel_images" ] ||
  { echo "sandbox.sh: no panel images from $sv_make_installation" >&2; return 1; }

sv_make_install() { "$sv_make_installation" "$@"; }

sv_make_sandbox() {
  sv_make_install "$1" --game "$win/tests/fakegame.exe" --with "$win/launcher.exe" --with "$win/stashswitch.exe"
}

# A Windows path for a Linux one, through Wine's Z: drive.
sv_zpath() { echo "Z:$1" | tr / '\\'; }
