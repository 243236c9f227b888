// Progress and error reports reach a person watching in the order they happen,
// and an error report names the error that caused it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "host/console.h"

namespace {

struct ChildResult {
  int status = -1;
  std::string text;  // what the child wrote to the captured streams
};

// Runs `body` in a child whose standard output (when `capture_out`) and error
// stream go to one pipe, so the order of the two shows; the other goes to /dev/full.
ChildResult RunChild(bool capture_out, const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(capture_out ? pipe_fds[1] : full, STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // A pipe or device is fully buffered: without a flush the order would show.
    std::setvbuf(stderr, nullptr, _IOFBF, 4096);
    body();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    result.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(Console, ProgressAndErrorsComeOutInTheOrderTheyHappen) {
  const ChildResult result = RunChild(true, [] {
    host::Print("Processing:  %s...", "a.gif");
    errno = ENOENT;
    host::ErrorReport("\nCan't write output file, SHEET.GIF");
    host::Print("Done\n");
    std::fputs("raw text ", stdout);  // written without Print, still comes first
    host::ErrorReport("Can't open", EISDIR);
    host::Print("%d%%", 100);
    ::_exit(0);  // no flush at exit: everything must be out already
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.text,
            "Processing:  a.gif...\nCan't write output file, SHEET.GIF: No such file or directory\n"
            "Done\nraw text Can't open: Is a directory\n100%");
}

// Flushing standard output first must not change the error being reported.
TEST(Console, ErrorReportKeepsTheErrorOfItsCause) {
  const ChildResult result = RunChild(false, [] {
    std::printf("pending progress text");  // fails with ENOSPC when flushed
    errno = EACCES;
    host::ErrorReport("Can't create");
    ::_exit(0);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.text, "Can't create: Permission denied\n");
}

}  // namespace
