// Lays out the stand-in installation the demo, the screenshots and the bench
// run in (scripts/sandbox.sh), from the tests' own description of it.
//   make_installation DIR [--sizes] --game PROGRAM [--saves NAMES] [--with FILE]...
//       DIR/Diablo II with the LoD files, "Diablo II.exe" and PlugY.dll, and
//       DIR/Diablo II/ra300z with the mod's files, PROGRAM as its game.exe,
//       SV.ini, the variant files, the panel images as the mod ships them, the
//       saves NAMES (one argument, separated by spaces; default: Hero.d2s)
//       and each FILE. Each file holds a line naming it, or with --sizes as
//       many random bytes as its LoD 1.13 or mod counterpart has.
//   make_installation --panel-images
//       prints the names of the mod's panel images, separated by spaces.
#include <iostream>
#include <sstream>

#include "tests/game_folder.h"

namespace {

int Usage(const std::string& problem) {
  std::cerr << "make_installation: " << problem << "\n"
            << "usage: make_installation DIR [--sizes] --game PROGRAM [--saves NAMES] [--with FILE]...\n"
            << "       make_installation --panel-images\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using sv::test::InstallationOptions;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--panel-images") {
    const char* separator = "";
    for (const std::string& image : sv::test::kPanelImages) {
      std::cout << separator << image;
      separator = " ";
    }
    std::cout << "\n";
    return 0;
  }
  if (args.empty() || args[0].rfind("--", 0) == 0) return Usage("no folder");
  InstallationOptions options = InstallationOptions::Player();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--sizes") {
      options.contents = InstallationOptions::Contents::kSizes;
      continue;
    }
    if (option != "--game" && option != "--saves" && option != "--with") {
      return Usage("unknown option " + option);
    }
    if (i + 1 == args.size()) return Usage(option + " without a value");
    const std::string& value = args[++i];
    if (option == "--game") {
      options.game_program = value;
    } else if (option == "--with") {
      options.programs.push_back(value);
    } else {
      options.saves.clear();
      std::istringstream names(value);
      for (std::string name; names >> name;) options.saves.push_back(name);
    }
  }
  if (options.game_program.empty()) return Usage("no --game");
  try {
    sv::test::GameFolder folder(args[0], options);
  } catch (const std::exception& error) {
    std::cerr << "make_installation: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
