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

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A descriptor closed when it goes; AT_FDCWD (the current directory) is never closed.
class Descriptor {
 public:
  explicit Descriptor(int fd = AT_FDCWD) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_;
};

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool SameTimes(const struct stat& a, const struct stat& b) {
  return SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// The status of a directory open as `fd`, which may be AT_FDCWD.
bool StatusOf(int fd, struct stat& status) { return ::fstatat(fd, ".", &status, 0) == 0; }

struct DirectoryId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryId&) const = default;
};
struct DirectoryIdHash {
  std::size_t operator()(const DirectoryId& id) const {
    return std::hash<ino_t>()(id.inode) ^ (std::hash<dev_t>()(id.device) << 1);
  }
};

// The entries of each directory read so far, by folded name, keyed by the
// directory's identity: a run that resolves thousands of names in one directory
// reads it once, not once a name. A name that is not there reads the directory
// again, once someone other than this program has changed it since.
class DirectoryCache {
 public:
  // The entry of the directory open as `directory_fd` that differs from `name`
  // only in ASCII case (with several, the first in byte order).
  // `short_of_descriptors` is set when the directory could not be read for want of one.
  std::optional<std::string> Find(int directory_fd, std::string_view name, bool& short_of_descriptors) {
    struct stat now;
    if (!StatusOf(directory_fd, now)) return std::nullopt;
    const std::string folded = Folded(name);
    auto [listing, added] = listings_.try_emplace(DirectoryId{now.st_dev, now.st_ino});
    Listing& found = listing->second;
    if (added || (!found.entries.contains(folded) && (!found.read || !SameTimes(now, found.status)))) {
      found = Read(directory_fd);
      if (!found.read && OutOfDescriptors(found.error)) short_of_descriptors = true;
    }
    const auto entry = found.entries.find(folded);
    if (entry == found.entries.end()) return std::nullopt;
    return entry->second;
  }

  void NoteOwnChange(int directory_fd, const struct stat& before, std::string_view added) {
    const auto listing = listings_.find(DirectoryId{before.st_dev, before.st_ino});
    if (listing == listings_.end()) return;
    Listing& found = listing->second;
    // Changed by someone else as well: read again when a name is missing.
    if (!found.read || !SameTimes(before, found.status)) return;
    struct stat now;
    if (!StatusOf(directory_fd, now)) return;
    found.status = now;
    if (!added.empty()) Add(found, added);
  }

 private:
  struct Listing {
    bool read = false;  // false when the directory could not be read
    int error = 0;      // errno, then
    struct stat status {};
    std::unordered_map<std::string, std::string> entries;  // folded name -> first name in byte order
  };

  static void Add(Listing& listing, std::string_view name) {
    auto [slot, added] = listing.entries.try_emplace(Folded(name), name);
    if (!added && name < slot->second) slot->second = name;
  }

  static Listing Read(int directory_fd) {
    Listing listing;
    const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      listing.error = errno;
      return listing;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      listing.error = errno;
      ::close(fd);
      return listing;
    }
    if (::fstat(fd, &listing.status) != 0) return listing;
    listing.read = true;
    while (const dirent* entry = ::readdir(dir.get())) Add(listing, entry->d_name);
    return listing;
  }

  std::unordered_map<DirectoryId, Listing, DirectoryIdHash> listings_;
};

// The one cache of the process: threads that open files at once share it.
struct SharedCache {
  std::mutex mutex;
  DirectoryCache cache;
};
SharedCache& Shared() {
  static SharedCache shared;
  return shared;
}

// The entry of the directory open as `directory_fd` that `name` stands for,
// when it is not there as written.
std::optional<std::string> FindEntry(int directory_fd, std::string_view name, bool& short_of_descriptors) {
  SharedCache& shared = Shared();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.cache.Find(directory_fd, name, short_of_descriptors);
}

// One component, looked up in the directory open as `directory_fd`.
std::string ResolveComponent(int directory_fd, std::string_view component, bool& short_of_descriptors) {
  std::string written(component);
  if (component.empty() || component == "." || component == "..") return written;
  struct stat info;
  if (::fstatat(directory_fd, written.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return written;
  return FindEntry(directory_fd, component, short_of_descriptors).value_or(written);
}

// Component by component, each directory reached from its parent's descriptor.
std::string ResolveStepwise(std::string_view path, bool& short_of_descriptors) {
  std::string resolved;
  Descriptor directory;
  if (path.starts_with('/')) {
    directory.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 && OutOfDescriptors(errno)) short_of_descriptors = true;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      return resolved + ResolveComponent(directory.get(), path.substr(start), short_of_descriptors);
    }
    const std::string_view component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) {  // the root, or "//"
      resolved += '/';
      continue;
    }
    const std::string name = ResolveComponent(directory.get(), component, short_of_descriptors);
    resolved += name;
    resolved += '/';
    const int next = ::openat(directory.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Nothing below a directory that cannot be reached can be found: the rest as written.
    if (next < 0) {
      if (OutOfDescriptors(errno)) short_of_descriptors = true;
      return resolved.append(path.substr(start));
    }
    directory.Reset(next);
  }
}

}  // namespace

std::string ResolveExisting(std::string_view path, bool* short_of_descriptors) {
  std::string written(path);
  struct stat info;
  // A path too long to open stays as written: opening it fails with ENAMETOOLONG.
  if (path.empty() || path.size() >= kPathLimit ||
      ::fstatat(AT_FDCWD, written.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return written;
  }
  bool short_here = false;
  std::string resolved = ResolveStepwise(path, short_here);
  if (short_here && short_of_descriptors != nullptr) *short_of_descriptors = true;
  return resolved;
}

std::string ResolveForCreate(std::string_view path, bool* short_of_descriptors) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return ResolveExisting(path.substr(0, slash + 1), short_of_descriptors) + std::string(path.substr(slash + 1));
}

bool NamesDirectory(std::string_view path) {
  struct stat info;
  return ::stat(ResolveExisting(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void NoteOwnChange(int directory_fd, const struct stat& before, std::string_view added) {
  SharedCache& shared = Shared();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  shared.cache.NoteOwnChange(directory_fd, before, added);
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
