// Opening and writing the files a program names, with every failure reported in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace host {

// Opens a file for reading in binary mode after resolving its name (names.h).
// A directory is a failed open with errno EISDIR. Returns null on failure.
std::FILE* OpenForReading(const std::string& name);

// A file written front to back whose every write and whose close are checked.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes without checking: only for runs that already failed

  // Creates (or replaces) the file under its name as written, in a directory
  // resolved without regard to case. False with errno set on failure.
  bool Create(const std::string& name);
  bool IsOpen() const { return file_ != nullptr; }

  // Each returns false, with errno set, when the bytes did not all reach the file.
  bool Write(const void* bytes, std::size_t count);
  bool Put(std::uint8_t byte) { return Write(&byte, 1); }
  // Hands every byte written so far to the system, so that a run can report a
  // piece of work as done only once it has reached the file.
  bool Flush();
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer: a whole cell leaves in one write
};

}  // namespace host
