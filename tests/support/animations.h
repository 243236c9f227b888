// Animated and transparent GIFs written by ImageMagick, gifsicle and Pillow at
// test time (tests/support/make_animations.py), with what each one holds.
#pragma once

#include <string>
#include <vector>

#include "tests/support/composite.h"

namespace testing_support {

struct Animation {
  std::string name;          // e.g. "im_optimized"
  std::string source;        // the encoder: "ImageMagick", "gifsicle" or "Pillow"
  std::string path;          // the file as its encoder wrote it
  std::string first_path;    // its first image alone (gifsicle '#0'): screen, offset, extension kept
  std::string first_view;    // PPM: the screen white, the first image's opaque pixels over it
  int images = 0;            // images in `path`
  std::string version;       // "87a" or "89a"
  bool transparency = false; // some image has a transparent index
  std::vector<int> disposals;  // each image's disposal method; empty when not set by hand
  int first_transparent = -1;  // the first image's transparent index (as Pillow reads it), or -1
};

// False when Python with Pillow, ImageMagick or gifsicle is missing (a test skips).
bool AnimationToolsPresent();
// Writes every fixture into `dir`; empty (and `error` set) when the maker fails.
std::vector<Animation> MakeAnimations(const std::string& dir, std::string* error = nullptr);

// What giflib reads of a file's Graphic Control Extensions, one per image
// (disposal 0 and index -1 for an image without one).
struct ImageControl {
  int disposal = 0;
  int transparent = -1;
};
std::vector<ImageControl> ReadImageControls(const std::string& path, std::string* error = nullptr);

}  // namespace testing_support
