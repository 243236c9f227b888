// A private scratch folder for one test, removed with everything in it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file (creating its folders); returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Makes `path` a device node like /dev/full (every write fails with ENOSPC), so a
// file written under that name meets a full disk; false when it cannot be made.
bool MakeFullDevice(const std::string& path);
// The temporary sheets (".tessella-*") and paging files ("TESSELLA.*") left in
// `directory`, by name.
std::vector<std::string> TemporariesLeft(const std::string& directory);
// Everything written to a temporary stream, read from its start; closes it.
std::string ReadBack(std::FILE* stream);

}  // namespace testing_support
