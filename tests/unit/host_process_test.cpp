// What a program sets up first, in child processes: closed standard descriptors
// reopened on /dev/null, SIGPIPE ignored, and SIGTERM and SIGHUP that remove the
// registered temporary files and then end the process by the same signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/temp_registry.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

// Runs `body` in a child, with the runner's deadline; its wait status.
int InChild(const std::function<int()>& body) {
  testing_support::ProgramRun child;
  child.body = body;
  return testing_support::Run(child).wait_status;
}

bool IsNull(int fd) {
  struct stat info, null;
  return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && info.st_rdev == null.st_rdev &&
         S_ISCHR(info.st_mode);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullBeforeAnyFile) {
  ScratchDir scratch;
  const std::string kept = scratch.Write("kept", "");
  const struct {
    const char* what;
    bool close[3];
  } cases[] = {{"stdout", {false, true, false}}, {"stderr", {false, false, true}},
               {"stdin and stderr", {true, false, true}}, {"all three", {true, true, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = InChild([&] {
      const int pipe_like = ::open(kept.c_str(), O_RDONLY);  // an open standard stream stays as it is
      for (int fd = 0; fd < 3; ++fd) {
        if (c.close[fd]) {
          ::close(fd);
        } else {
          ::dup2(pipe_like, fd);
        }
      }
      ::close(pipe_like);
      host::OpenStandardDescriptors();
      for (int fd = 0; fd < 3; ++fd) {
        if (IsNull(fd) != c.close[fd]) return 10 + fd;
      }
      // The next file opened lands above the standard descriptors.
      const int next = ::open(kept.c_str(), O_RDONLY);
      return next > 2 ? 0 : 20;
    });
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(TerminationSignals, RemoveTheTemporaryFilesAndEndByTheSameSignal) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScratchDir scratch;
    const std::string sheet = scratch.Write(".sheet-temp", "half");
    const std::string paging = scratch.Write("paging", "lines");
    const std::string kept = scratch.Write("kept", "mine");
    const int status = InChild([&] {
      host::InstallTerminationHandlers();
      if (host::RegisterTemporary(sheet) < 0 || host::RegisterTemporary(paging) < 0) return 1;
      const int forgotten = host::RegisterTemporary(kept);
      host::UnregisterTemporary(forgotten);  // committed: no longer a temporary file
      ::raise(signal_number);
      return 2;  // never reached
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_FALSE(fs::exists(sheet));
    EXPECT_FALSE(fs::exists(paging));
    EXPECT_TRUE(fs::exists(kept));
  }
}

TEST(TerminationSignals, SigpipeIsIgnoredAndTheWriteFails) {
  const int status = InChild([] {
    host::InstallTerminationHandlers();
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    ::close(fds[0]);
    errno = 0;
    const ssize_t written = ::write(fds[1], "x", 1);
    return written < 0 && errno == EPIPE ? 0 : 3;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TemporaryRegistry, HoldsAFixedNumberOfFiles) {
  ScratchDir scratch;
  std::vector<int> slots;
  for (int i = 0; i < host::kTemporarySlots; ++i) {
    slots.push_back(host::RegisterTemporary(scratch.Write("t" + std::to_string(i), "")));
    EXPECT_GE(slots.back(), 0);
  }
  EXPECT_EQ(host::RegisterTemporary(scratch / "one too many"), -1);
  host::RemoveTemporaries();
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  for (const int slot : slots) host::UnregisterTemporary(slot);
  const int again = host::RegisterTemporary(scratch / "again");
  EXPECT_GE(again, 0) << "slots are given back";
  host::UnregisterTemporary(again);
}

}  // namespace
