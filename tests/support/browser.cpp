/*
 * Takes browser screenshots for tests by running a Python script and reading back the files it
 * leaves in a scratch folder. For a GIF, giflib supplies the logical screen size first, so a file
 * giflib rejects never reaches the browser. The outcome comes back in a BrowserView: a picture, or
 * a reason with a flag that tells a missing browser from other failures.
 */
#include "tests/support/browser.h"

#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace testing_support {
namespace {

constexpr int kSkipStatus = 77;  // browser_view.py: no browser that starts

}  // namespace

BrowserView ShowInBrowser(const std::string& gif_path) {
  BrowserView view;
  std::string error;
  const std::optional<GifImage> image = DecodeWithGiflib(gif_path, &error);
  if (!image) {
    view.why = "giflib cannot read " + gif_path + ": " + error;
    return view;
  }
  return ShowPictureInBrowser(gif_path, image->width, image->height);
}

BrowserView ShowPictureInBrowser(const std::string& path, int width, int height) {
  BrowserView view;
  ScratchDir scratch;
  const std::string shot = scratch / "shot.ppm";
  const ProgramResult result =
      Run(Command({"/usr/bin/python3", TESSELLA_SOURCE_DIR "/tests/support/browser_view.py", path,
            std::to_string(width), std::to_string(height), shot}));
  // Only kSkipStatus sets the flag; another nonzero status leaves it false and puts a prefix
  // before the script's error output.
  if (result.status != 0) {
    view.unavailable = result.status == kSkipStatus;
    view.why = (view.unavailable ? "" : "browser_view.py failed: ") + result.err;
    return view;
  }
  view.screenshot = ReadPpm(shot, &view.why);
  return view;
}

BrowserView ShowPageInBrowser(const std::string& html_path, int width, int height, std::string& dom) {
  BrowserView view;
  ScratchDir scratch;
  const std::string shot = scratch / "shot.ppm";
  const std::string parsed = scratch / "dom.html";
  const ProgramResult result =
      Run(Command({"/usr/bin/python3", TESSELLA_SOURCE_DIR "/tests/support/browser_view.py", "--page",
                   html_path, std::to_string(width), std::to_string(height), shot, parsed}));
  if (result.status != 0) {
    view.unavailable = result.status == kSkipStatus;
    view.why = (view.unavailable ? "" : "browser_view.py failed: ") + result.err;
    return view;
  }
  view.screenshot = ReadPpm(shot, &view.why);
  // Reached only after the script succeeds, so on a failure the caller's string keeps its old
  // contents.
  dom = ReadFile(parsed);
  return view;
}

}  // namespace testing_support
