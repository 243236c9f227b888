// speclist: prints the full path of every file its arguments name, one a line,
// for a pipe into tessella.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/dir_search.h"
#include "host/process.h"
#include "speclist/messages.h"
#include "speclist/run.h"

int main(int argc, char* argv[]) {
  host::OpenStandardDescriptors();
  const host::SystemFileSystem files;
  int status = speclist::RunSpecList({argv + 1, argv + argc}, files, stdout, stderr);
  // Closing is the last chance for a write to fail; it must not pass unnoticed.
  if (std::fclose(stdout) != 0 && status == 0) {
    std::fprintf(stderr, "%s%s\n", speclist::kCantWrite, std::strerror(errno));
    status = 1;
  }
  return status;
}
