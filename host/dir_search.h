// Directory searches with DOS wildcards, behind an interface, so the callers can
// be tested against an in-memory tree in the DOS form (C:\PICS\A.GIF) as well as
// against the real file system in the host form (/home/ann/a.gif).
#pragma once

#include <cstddef>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/path_syntax.h"

namespace host {

enum class EntryKind { kRegular, kDirectory, kOther };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;  // links count as what they point to
};

// What one name is, found without reading its directory.
struct EntryStatus {
  int error = 0;                       // errno when it could not be examined
  EntryKind kind = EntryKind::kOther;  // links followed
  bool link = false;                   // the name itself is a symbolic link
  std::timespec modified{};            // the last modification, links followed
};

// What a directory search needs from a file system.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual const PathSyntax& Syntax() const = 0;
  // The current drive letter; 0 on a system without drives.
  virtual char CurrentDrive() const = 0;
  // The current directory of `drive` without its leading separator ("" at the
  // root); nullopt when it cannot be read.
  virtual std::optional<std::string> CurrentDirectory(char drive) const = 0;
  // The entries of a directory named by its full path (ending with the
  // separator), without "." and "..", kept as long as the file system lives;
  // null when it cannot be read.
  virtual const std::vector<DirEntry>* List(const std::string& directory) const = 0;
  // Why List gave null for `directory`: an errno value, 0 when it is not known.
  virtual int ListError(const std::string& /*directory*/) const { return 0; }
  // The file or directory a full path names as written. This default looks the
  // last component up in its directory's List (ENOENT when it is not there).
  virtual EntryStatus Examine(const std::string& path) const;
  // Lets go of what List kept of `directory` (its entries are read again when
  // asked for), so that a walk through a large tree keeps no more than its path.
  virtual void Forget(const std::string& /*directory*/) const {}
};

// The real file system, in the host form. Each directory is read once and its
// entries kept: one run lists the same directory for every name the shell
// expanded from a pattern.
class SystemFileSystem : public FileSystem {
 public:
  const PathSyntax& Syntax() const override { return kHostPaths; }
  char CurrentDrive() const override { return 0; }
  std::optional<std::string> CurrentDirectory(char drive) const override;
  const std::vector<DirEntry>* List(const std::string& directory) const override;
  int ListError(const std::string& directory) const override;
  // lstat and stat: the directory is not read, so a name in a directory that may
  // be searched but not read (mode 711) is found.
  EntryStatus Examine(const std::string& path) const override;
  void Forget(const std::string& directory) const override { listings_.erase(directory); }

 private:
  struct Listing {
    std::optional<std::vector<DirEntry>> entries;
    int error = 0;  // errno when the directory could not be read
  };
  mutable std::map<std::string, Listing> listings_;
};

// Error numbers of a search, as DOS numbers them.
inline constexpr int kFileNotFound = 2;  // the directory holds no match
inline constexpr int kPathNotFound = 3;  // the directory does not exist

struct FoundFiles {
  int error = 0;                   // 0 when at least one file matched
  int reason = 0;                  // the system's errno when known: why a directory on the way
                                   // could not be read, or why the name could not be followed
  std::string directory;           // the directory part as found, ending with the separator
  std::vector<std::string> names;  // the matches, sorted by name in byte order
};

// Finds the files that a full path with a wildcard last component names. The
// directories on the way are resolved one by one: an exact match first (examined,
// not looked for in a listing), otherwise the first entry in byte order whose name
// matches without regard to case. A last component without wildcards that names a
// regular file as written is that file alone, and its directory is not read. Only
// regular files (or links to them) match; names that begin with '.' are hidden.
FoundFiles FindFiles(const FileSystem& files, std::string_view search_spec);

// The same in a directory already resolved, named as FindFiles gives it (a full
// path ending with the separator): nothing on the way is looked up again.
FoundFiles FindFilesIn(const FileSystem& files, const std::string& directory, std::string_view pattern);

// DOS wildcard match of a name, without regard to ASCII case: '*' any run of
// characters, '?' one character, and "*.*" every name, also one without a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace host
