// Names nobody else can guess, for the files a program makes in shared folders.
#pragma once

#include <string>

namespace host {

// 16 letters and digits from the system's random source (the clock and the
// process number when that fails).
std::string RandomPart();

// How many new names are tried while each one is taken.
inline constexpr int kRandomNameTries = 100;

}  // namespace host
