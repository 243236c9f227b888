#include "host/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace host {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry of `directory` that `name` stands for: itself when present, else
// the first in byte order that differs from it only in ASCII case.
std::optional<std::string> FindEntry(const std::string& directory, std::string_view name) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view candidate(entry->d_name);
    if (candidate == name) return std::string(name);
    if (SameWithoutCase(candidate, name) && (!best || candidate < *best)) best = candidate;
  }
  return best;
}

// One component, looked up in the directory `resolved` names so far.
std::string ResolveComponent(const std::string& resolved, std::string_view component) {
  if (component.empty() || component == "." || component == "..") return std::string(component);
  std::string exact = resolved + std::string(component);
  if (Exists(exact)) return std::string(component);
  return FindEntry(resolved, component).value_or(std::string(component));
}

}  // namespace

std::string ResolveExisting(std::string_view path) {
  std::string resolved;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    resolved += ResolveComponent(resolved, component);
    if (slash == std::string_view::npos) break;
    resolved += '/';
    start = slash + 1;
  }
  return resolved;
}

std::string ResolveForCreate(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return ResolveExisting(path.substr(0, slash + 1)) + std::string(path.substr(slash + 1));
}

std::string ProgramDirectory(const char* argv0) {
  std::string program;
  if (char* real = ::realpath("/proc/self/exe", nullptr)) {
    program = real;
    std::free(real);
  } else if (argv0 != nullptr) {
    program = argv0;
  }
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

}  // namespace host
