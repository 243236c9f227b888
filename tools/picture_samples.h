// The demo's JPEG, PNG and WebP samples.
#pragma once

#include <filesystem>

// Writes them into `dir` (which exists), one line each on standard output;
// false, told on the error stream, when one cannot be written.
bool WritePictureSamples(const std::filesystem::path& dir);
