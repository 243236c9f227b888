// A private temporary file with checked positioned reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class PagingFile {
 public:
  PagingFile() = default;
  PagingFile(const PagingFile&) = delete;
  PagingFile& operator=(const PagingFile&) = delete;
  ~PagingFile();  // closes and removes a file still open

  // Creates `name` (directories resolved without regard to case) with
  // O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600. False with errno set on failure;
  // errno EEXIST when the name is taken.
  bool Create(const std::string& name);
  bool IsOpen() const { return fd_ >= 0; }

  // Each returns false, with errno set (EIO for a short transfer), on failure.
  bool WriteAt(std::int64_t position, const void* bytes, std::size_t count);
  bool ReadAt(std::int64_t position, void* bytes, std::size_t count);

  // Closes and deletes the file; false with errno set when either fails.
  bool CloseAndRemove();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace host
