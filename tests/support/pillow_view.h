// How Pillow sees pictures, for the end-to-end tests that check a viewer's view.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testing_support {

// One line a file: `first` (a Python expression of the opened picture `im`)
// and the picture's width and height, after Pillow has decoded it whole.
inline std::string PillowView(const std::vector<std::string>& paths, const std::string& first) {
  std::vector<std::string> args = {"/usr/bin/python3", "-c",
                                   "import sys\nfrom PIL import Image\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    im = Image.open(p)\n"
                                   "    im.load()\n"
                                   "    print(" + first + ", *im.size)\n"};
  args.insert(args.end(), paths.begin(), paths.end());
  const ProgramResult r = Run(Command(args));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace testing_support
