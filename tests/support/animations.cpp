/*
 * Runs a Python script that writes GIF fixtures and a list of them, then turns each line of that
 * list into an Animation whose file paths are built from its name. Separately, giflib reads back
 * the disposal and transparent index of each image in a file. Failures come back as an empty
 * vector, with the reason in `error` when the caller passed one.
 */
#include "tests/support/animations.h"

#include <gif_lib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"

namespace testing_support {
namespace {

const char kPython[] = "/usr/bin/python3";

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> numbers;
  // "-" marks an empty list; std::stoi would throw on it. "0,2,1" gives {0, 2, 1}.
  if (list == "-") return numbers;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) numbers.push_back(std::stoi(item));
  return numbers;
}

}  // namespace

bool AnimationToolsPresent() {
  namespace fs = std::filesystem;
  // Pillow is a module, so only importing it shows whether it is there; && skips that run when a
  // program is missing.
  return fs::exists("/usr/bin/convert") && fs::exists("/usr/bin/gifsicle") && fs::exists(kPython) &&
         Run(Command({kPython, "-c", "import PIL"})).status == 0;
}

std::vector<Animation> MakeAnimations(const std::string& dir, std::string* error) {
  const ProgramResult made =
      Run(Command({kPython, TESSELLA_SOURCE_DIR "/tests/support/make_animations.py", dir}));
  if (made.status != 0) {
    if (error) *error = "make_animations.py failed: " + made.err;
    return {};
  }
  std::vector<Animation> animations;
  std::ifstream list(dir + "/fixtures.tsv");
  for (std::string line; std::getline(list, line);) {
    std::stringstream fields(line);
    Animation a;
    std::string transparency, disposals;
    // Extraction splits on any whitespace, so an empty column would shift the later ones.
    fields >> a.name >> a.source >> a.images >> a.version >> transparency >> disposals >> a.first_transparent;
    a.path = dir + "/" + a.name + ".gif";
    a.first_path = dir + "/" + a.name + "-first.gif";
    a.first_view = dir + "/" + a.name + "-first.ppm";
    a.transparency = transparency == "1";
    a.disposals = Numbers(disposals);
    animations.push_back(std::move(a));
  }
  if (animations.empty() && error) *error = "make_animations.py listed no fixture";
  return animations;
}

std::vector<ImageControl> ReadImageControls(const std::string& path, std::string* error) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  std::vector<ImageControl> controls;
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    if (error) *error = "giflib cannot read " + path;
    // A failed slurp leaves the file open, a failed open leaves nothing to close.
    if (gif) DGifCloseFile(gif, &code);
    return controls;
  }
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock block{};
    ImageControl control;
    if (DGifSavedExtensionToGCB(gif, i, &block) == GIF_OK) {
      control.disposal = block.DisposalMode;
      control.transparent = block.TransparentColor;
    }
    // Pushed even without an extension, so that controls[i] belongs to image i.
    controls.push_back(control);
  }
  DGifCloseFile(gif, &code);
  return controls;
}

}  // namespace testing_support
