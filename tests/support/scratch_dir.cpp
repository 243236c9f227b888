/*
 * Makes a uniquely named folder for a test, writes files into it and deletes the whole tree when
 * the object goes out of scope. The constructor sets the path the other members build on; the
 * destructor gives back owner permissions from the top down, then removes. The free functions read
 * files and streams whole, make a device node and pick out leftover names by prefix.
 */
#include "tests/support/scratch_dir.h"

#include <sys/sysmacros.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the X's in place, so
  // afterwards the pattern itself is the folder's real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessella-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may take write permission away from a folder; give it back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator opens a folder only when it is incremented, after its permissions are back.
    // Links are passed over because changing permissions through one would alter its target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadBack(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  // An int keeps EOF apart from a data byte of 255.
  for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(stream);
  return text;
}

bool MakeFullDevice(const std::string& path) {
  struct stat full;
  if (::stat("/dev/full", &full) != 0) return false;
  return ::mknod(path.c_str(), S_IFCHR | 0666, full.st_rdev) == 0;
}

std::vector<std::string> TemporariesLeft(const std::string& directory) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tessella-") || name.starts_with("TESSELLA.")) left.push_back(name);
  }
  return left;
}

}  // namespace testing_support
