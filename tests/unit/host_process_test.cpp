// What a program sets up first, in child processes: closed standard descriptors
// reopened on /dev/null, SIGPIPE ignored, and SIGTERM and SIGHUP that remove the
// registered temporary files and then end the process by the same signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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
  // Device numbers identify /dev/null however it was opened. They mean something only for device
  // files, hence the S_ISCHR test.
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
      // Opened before anything is closed, since open takes the lowest free number and would
      // otherwise land on a standard descriptor. Streams that stay open point at this regular
      // file, so IsNull tells them from reopened ones.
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
        // The exit code names the culprit: 10 to 12 for descriptor 0 to 2 in the wrong state, 20
        // for a later file that landed among them.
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
  // SIGXCPU, the CPU time limit, too, and without the core dump it would leave.
  for (const int signal_number : {SIGTERM, SIGHUP, SIGXCPU}) {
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
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_FALSE(fs::exists(sheet));
    EXPECT_FALSE(fs::exists(paging));
    EXPECT_TRUE(fs::exists(kept));
  }
}

TEST(TerminationSignals, SigpipeIsIgnoredAndTheWriteFails) {
  // Runs in a child because signal dispositions belong to the whole process. With the read end
  // closed, the write would kill the child by default; ignored, it returns -1 with EPIPE.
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

// Past the file size limit a write fails with EFBIG, which the program reports,
// instead of SIGXFSZ ending the run with its temporary file left behind.
TEST(TerminationSignals, SigxfszIsIgnoredAndTheWriteFails) {
  ScratchDir scratch;
  const std::string path = scratch / "limited";
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_DFL);
    host::InstallTerminationHandlers();
    const rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || ::write(fd, "1234", 4) != 4) return 2;
    errno = 0;
    const ssize_t written = ::write(fd, "5", 1);
    return written < 0 && errno == EFBIG ? 0 : 3;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file registered by its directory's descriptor is removed from that
// directory, wherever the directory has been moved to meanwhile.
TEST(TemporaryRegistry, RemovesFromTheHeldDirectoryAfterARename) {
  ScratchDir scratch;
  scratch.Write("out/.sheet-temp", "half");
  const int directory = ::open((scratch / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const int slot = host::RegisterTemporary(directory, ".sheet-temp");
  ASSERT_GE(slot, 0);
  fs::rename(scratch / "out", scratch / "moved");
  host::RemoveTemporaries();
  EXPECT_FALSE(fs::exists(scratch / "moved/.sheet-temp"));
  host::UnregisterTemporary(slot);
  ::close(directory);
}

TEST(TemporaryRegistry, HoldsAFixedNumberOfFiles) {
  ScratchDir scratch;
  std::vector<int> slots;
  for (int i = 0; i < host::kTemporarySlots; ++i) {
    slots.push_back(host::RegisterTemporary(scratch.Write("t" + std::to_string(i), "")));
    EXPECT_GE(slots.back(), 0);
  }
  // This name is never written to disk, so the refused registration cannot disturb the check for
  // an empty directory.
  EXPECT_EQ(host::RegisterTemporary(scratch / "one too many"), -1);
  host::RemoveTemporaries();
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  // Slots are given back one by one even though their files are already gone; the registration
  // after this needs a free one.
  for (const int slot : slots) host::UnregisterTemporary(slot);
  const int again = host::RegisterTemporary(scratch / "again");
  EXPECT_GE(again, 0) << "slots are given back";
  host::UnregisterTemporary(again);
}

}  // namespace
