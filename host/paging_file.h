// A private temporary file with checked positioned reads and writes, which has no
// name from the moment it is open: no run, however it ends, leaves it behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The directory for temporary files: TEMP, else TMPDIR, else /tmp (an empty
// variable counts as unset).
const char* TemporaryDirectory();

class PagingFile {
 public:
  PagingFile() = default;
  PagingFile(const PagingFile&) = delete;
  PagingFile& operator=(const PagingFile&) = delete;
  ~PagingFile();  // closes a file still open

  // Creates `name` (directories resolved without regard to case) with
  // O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 and removes the name at once (the
  // signals that clean up are held back in between). False with errno set on
  // failure; errno EEXIST when the name is taken.
  bool Create(const std::string& name);
  // Creates a file as Create does in `directory` (empty, or ending with its
  // separator) under "TESSELLA." and a random part that nobody can plant in
  // advance, with a new random part while one is taken. `name` gets the name
  // last tried; false with errno set on failure.
  bool CreateUnpredictable(const std::string& directory, std::string& name);
  bool IsOpen() const { return fd_ >= 0; }
  // The open descriptor, -1 when none: the file can be reached through
  // /proc/self/fd, as it has no name.
  int Descriptor() const { return fd_; }

  // Each returns false, with errno set (EIO for a short transfer), on failure.
  bool WriteAt(std::int64_t position, const void* bytes, std::size_t count);
  bool ReadAt(std::int64_t position, void* bytes, std::size_t count);

  // Closes the file, which removes it; false with errno set when that fails.
  bool CloseAndRemove();

 private:
  int fd_ = -1;
};

}  // namespace host
