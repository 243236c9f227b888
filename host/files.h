// Opening and writing the files a program names, with every failure reported in errno.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

namespace host {

// Reasons of a failed open that the system has no error number for; ErrorText
// gives their text like strerror gives the system's.
inline constexpr int kNotRegularFile = 0x7000;   // "not a regular file"
inline constexpr int kOutputOfThisRun = 0x7001;  // "is an output file of this run"
const char* ErrorText(int error_number);

// The identities (device, inode) of files, such as the ones a run has created.
// Safe to add to from one thread while others look up: a look-up holds off an
// addition only for the look-up itself, never for an open around it.
class FileIds {
 public:
  void Add(const struct stat& info);
  bool Contains(const struct stat& info) const;
  // False also when `fd` cannot be examined.
  bool Contains(int fd) const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> ids_;  // a run may write thousands of sheets
};

// How the last component of a name read is matched: without regard to case like
// the directories before it (an input), or exactly as written (the program's own
// table, which a file differing from it only in case must never stand in for).
enum class LastComponent { kAnyCase, kAsWritten };

// Opens a file for reading in binary mode after resolving its name (names.h).
// Only a regular file is read: it is opened without blocking (a FIFO cannot hold
// the run) and examined on the open descriptor. A name longer than the host's
// path limit fails with errno ENAMETOOLONG, a directory with EISDIR, anything
// else that is no regular file with kNotRegularFile, and a file among `refused`
// (the run's own output) with kOutputOfThisRun, and a name that could not be
// resolved for want of a descriptor with EMFILE. Returns null on failure, with
// the reason in errno.
std::FILE* OpenForReading(const std::string& name, const FileIds* refused = nullptr,
                          LastComponent last = LastComponent::kAnyCase);

// Whether the file at `name` in the directory open as `directory_fd` (whose
// status is `directory`) may be replaced by a rename: false, with errno EPERM,
// for another user's file in a sticky directory that is not this user's either
// (unless the process may override the rule, as the superuser may), and for an
// immutable or append-only file: the checks a rename over it would fail.
bool MayReplace(int directory_fd, const struct stat& directory, const char* name, const struct stat& file);

// A file written front to back whose every write and whose close are checked,
// and which appears under its name whole or not at all: it is written into a new
// temporary file in the same directory (created O_EXCL|O_NOFOLLOW, mode 0600,
// an unpredictable name, registered for removal by a signal; temp_registry.h) and
// renamed over its name only by Close. Until then an existing file of that name is
// untouched; a link there is replaced, never followed. A name that is a device or
// a FIFO is written directly (there is nothing to replace). The directory is held
// open from Create on, and the file is made, renamed and removed relative to it,
// so a directory renamed during the run never leaves a temporary file behind.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards a file still open: only for runs that already failed

  // Starts the file for `name` as written, in a directory resolved without regard
  // to case; a file still open is discarded first. False with errno set on failure
  // (EISDIR when the name is a directory, EACCES when it is a file that may not be
  // written, EPERM when it may not be renamed over: found before any work is done).
  bool Create(const std::string& name);
  bool IsOpen() const { return file_ != nullptr; }

  // Each returns false, with errno set, when the bytes did not all reach the file.
  bool Write(const void* bytes, std::size_t count);
  bool Put(std::uint8_t byte) { return Write(&byte, 1); }
  // Hands every byte written so far to the system, so that a run can report a
  // piece of work as done only once it has reached the (temporary) file.
  bool Flush();
  // Whether `count` more bytes written now would stay in the file's buffer
  // until the next Flush, with those written since the last.
  bool Holds(std::size_t count) const;
  // Write of each part and Flush, with the parts handed to the system as they
  // are instead of being copied into the buffer first: the same bytes reach the
  // file, and a failure is one of Flush.
  struct Part {
    const void* bytes;
    std::size_t count;
  };
  bool WriteThrough(const Part* parts, std::size_t count);
  // Commits: flushes and closes (checked), gives the file the usual mode
  // (0666 less the umask) and renames it over its name. On failure the temporary
  // file is removed, the name is untouched and errno says why.
  bool Close();
  // Closes and removes the temporary file; the name is untouched. True when there
  // was nothing to discard or it is gone.
  bool Discard();

  // Every file this object has created and committed or still has open, to refuse
  // them as inputs (OpenForReading).
  const FileIds& Created() const { return created_; }
  // The temporary file's path while one is open (empty otherwise or when written directly).
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  void Forget();  // after the temporary file is renamed or removed
  bool Fail(int error);  // closes the directory; errno `error`

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer: a whole cell leaves in one write
  std::size_t buffered_ = 0;        // bytes written since the last Flush (at most)
  bool lost_ = false;               // bytes of WriteThrough did not all reach the file
  std::string final_;           // the name resolved for creation
  int directory_fd_ = -1;       // its directory, held open while the file is
  std::string final_name_;      // the name in that directory
  std::string temporary_;       // the temporary file's path; empty when writing straight to a device or FIFO
  std::string temporary_name_;  // its name in the directory
  int slot_ = -1;          // in the registry of temporary files
  FileIds created_;
};

}  // namespace host
