#include "host/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace host {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Exists(const std::string& path) {
  struct stat info;
  return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The entries of each directory read so far, by folded name: a run that resolves
// thousands of names in one directory reads it once, not once a name. A name
// that is not there reads the directory again, once it has changed since.
class DirectoryCache {
 public:
  // The entry of `directory` that differs from `name` only in ASCII case (with
  // several, the first in byte order).
  std::optional<std::string> Find(const std::string& directory, std::string_view name) {
    const std::string key = directory.empty() ? "." : directory;
    const std::string folded = Folded(name);
    auto listing = listings_.find(key);
    if (listing == listings_.end()) {
      listing = listings_.emplace(key, Read(key)).first;
    } else if (!listing->second.entries.contains(folded) && Changed(key, listing->second)) {
      listing->second = Read(key);
    }
    const auto entry = listing->second.entries.find(folded);
    if (entry == listing->second.entries.end()) return std::nullopt;
    return entry->second;
  }

 private:
  struct Listing {
    bool read = false;  // false when the directory could not be read
    struct stat status {};
    std::unordered_map<std::string, std::string> entries;  // folded name -> first name in byte order
  };

  static bool Changed(const std::string& directory, const Listing& listing) {
    struct stat now;
    if (::stat(directory.c_str(), &now) != 0) return listing.read;
    return !listing.read || now.st_dev != listing.status.st_dev || now.st_ino != listing.status.st_ino ||
           !SameTime(now.st_mtim, listing.status.st_mtim) || !SameTime(now.st_ctim, listing.status.st_ctim);
  }

  static Listing Read(const std::string& directory) {
    Listing listing;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir || ::fstat(::dirfd(dir.get()), &listing.status) != 0) return listing;
    listing.read = true;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      auto [slot, added] = listing.entries.try_emplace(Folded(name), name);
      if (!added && name < slot->second) slot->second = name;
    }
    return listing;
  }

  std::unordered_map<std::string, Listing> listings_;
};

// The entry of `directory` that `name` stands for, when it is not there as written.
// Threads that open files at once share the cache.
std::optional<std::string> FindEntry(const std::string& directory, std::string_view name) {
  static std::mutex mutex;
  static DirectoryCache cache;
  const std::lock_guard<std::mutex> lock(mutex);
  return cache.Find(directory, name);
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
