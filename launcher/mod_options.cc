#include "launcher/mod_options.h"

#include "common/services.h"
#include "launcher/game_file_sets.h"
#include "launcher/paths.h"

namespace sv {
namespace {

// An option that copies one of two prepared variants over the active file.
struct VariantOption {
  const char* selecting_line;
  const char* variant_if_equal;
  const char* variant_otherwise;
  const char* active;
};

const VariantOption kOverlay = {"UseCharacterAuraGraphics=1", ".\\Data\\Global\\Excel\\Overlay_1.txt",
                                ".\\Data\\Global\\Excel\\Overlay_0.txt",
                                ".\\Data\\Global\\Excel\\Overlay.txt"};
const VariantOption kPlugYSettings = {"AlwaysRegenMapInSP=0", ".\\PlugY_0.ini", ".\\PlugY_1.ini",
                                      ".\\PlugY.ini"};
const VariantOption kClientLibrary = {"NopickIsDefault=1", ".\\D2Client_npk.dll",
                                      ".\\D2Client_org.dll", ".\\D2Client.dll"};

const char kDemonOrbLine[] = "UseDemonOrbGraphics=1";

// The panel images, in the order they are renamed.
struct PanelImage {
  const char* active;
  const char* inactive;
};
const PanelImage kPanelImages[] = {
    {".\\data\\global\\ui\\panel\\800ctrlpnl7.dc6", ".\\data\\global\\ui\\panel\\800ctrlpnl7.xxx"},
    {".\\data\\global\\ui\\panel\\ctrlpnl7.dc6", ".\\data\\global\\ui\\panel\\ctrlpnl7.xxx"},
    {".\\data\\global\\ui\\panel\\hlthmana.dc6", ".\\data\\global\\ui\\panel\\hlthmana.xxx"},
};

void ApplyVariant(System& system, const VariantOption& option, const std::string& line) {
  const char* variant =
      SameText(line, option.selecting_line) ? option.variant_if_equal : option.variant_otherwise;
  // A variant the player made read-only gives a read-only active file,
  // which the next launch's variant replaces all the same.
  CopyReplacing(system, variant, option.active);
}

}  // namespace

ModOptionLines ApplyModOptions(System& system) {
  ModOptionLines lines;
  DataFile file(system);
  file.OpenForUpdate(paths::kOptionFile);
  for (std::string& line : lines) line = file.ReadLine();
  file.Close();

  ApplyVariant(system, kOverlay, lines[0]);
  ApplyVariant(system, kPlugYSettings, lines[1]);
  // A rename happens only where the source exists and the target does not,
  // so asking for the state already in force changes nothing.
  bool demon_orbs = SameText(lines[2], kDemonOrbLine);
  for (const PanelImage& image : kPanelImages) {
    if (demon_orbs) {
      system.MovePath(image.inactive, image.active);
    } else {
      system.MovePath(image.active, image.inactive);
    }
  }
  ApplyVariant(system, kClientLibrary, lines[3]);
  return lines;
}

void ApplyRunRenames(System& system) {
  system.MovePath(paths::kUtilityDll, paths::kUtilityDllAside);
  system.MovePath(paths::kLocalUse, paths::kLocalUseAside);
}

void RestoreUtilityDll(System& system) {
  system.MovePath(paths::kUtilityDllAside, paths::kUtilityDll);
}

}  // namespace sv
