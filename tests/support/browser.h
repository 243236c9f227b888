// A GIF as headless Chromium shows it: at 0,0 on a white page, unscaled.
#pragma once

#include <optional>
#include <string>

#include "tests/support/composite.h"

namespace testing_support {

struct BrowserView {
  std::optional<RgbPicture> screenshot;  // nullopt: Chromium is missing or cannot start
  bool unavailable = false;              // no Chromium that starts: a test skips
  std::string why;                       // why there is no screenshot
};

// The screenshot of a page holding `gif_path`, the size of its logical screen.
BrowserView ShowInBrowser(const std::string& gif_path);
// The same for any picture the browser shows, `width` x `height`.
BrowserView ShowPictureInBrowser(const std::string& path, int width, int height);

// The screenshot of the page `html_path` itself, `width` x `height` from its
// top left corner, and in `dom` the document as Chromium parsed it.
BrowserView ShowPageInBrowser(const std::string& html_path, int width, int height, std::string& dom);

}  // namespace testing_support
