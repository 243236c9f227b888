// The paging file: private, never through a planted link, positioned reads and
// writes that report every short transfer, and gone when the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "host/paging_file.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScratchDir;

// The directory is asked for as TEMP while the disk holds Temp, so creation succeeds only if the
// directory part is matched without regard to case.
TEST(PagingFile, IsCreatedPrivateInAResolvedDirectory) {
  ScratchDir scratch;
  fs::create_directory(scratch / "Temp");
  const mode_t previous = ::umask(0);  // the mode must not come from a lax umask
  host::PagingFile paging;
  const bool created = paging.Create(scratch / "TEMP/TESSELLA.$$1");
  ::umask(previous);
  // Checked only after the umask is back: a failed ASSERT returns at once and would leave the
  // process-wide mask at 0 for later tests.
  ASSERT_TRUE(created) << std::strerror(errno);
  EXPECT_TRUE(paging.IsOpen());
  struct stat info;
  ASSERT_EQ(::fstat(paging.Descriptor(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask drops the file type bits but keeps set-id and sticky bits, so equality with 0600
  // rules those out as well.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_nlink, 0u) << "the file keeps no name while it is open";
  EXPECT_TRUE(fs::is_empty(scratch / "Temp"));
  EXPECT_TRUE(paging.CloseAndRemove());
}

TEST(PagingFile, RefusesANameThatIsTaken) {
  ScratchDir scratch;
  scratch.Write("taken", "keep");
  scratch.Write("target", "keep");
  fs::create_symlink(scratch / "target", scratch / "link");
  fs::create_symlink(scratch / "absent", scratch / "dangling");
  fs::create_directory(scratch / "dir");
  // A regular file, a link to a file, a link to nothing and a directory must all count as taken.
  // The dangling link matters most, since a plain creating open would follow it and make its
  // target.
  for (const char* name : {"taken", "link", "dangling", "dir"}) {
    host::PagingFile paging;
    errno = 0;
    EXPECT_FALSE(paging.Create(scratch / name)) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    EXPECT_FALSE(paging.IsOpen()) << name;
  }
  EXPECT_EQ(ReadFile(scratch / "taken"), "keep");
  EXPECT_EQ(ReadFile(scratch / "target"), "keep");
  EXPECT_FALSE(fs::exists(scratch / "absent"));  // the link was not followed to create it
}

TEST(PagingFile, CreateFailsWithTheSystemsReason) {
  // FILE matches the regular file on disk, so the error is ENOTDIR; without case matching it would
  // be ENOENT, as for the missing directory.
  ScratchDir scratch;
  scratch.Write("file", "x");
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {scratch / "FILE/tmp", ENOTDIR},
      {scratch / "missing/tmp", ENOENT},
  };
  for (const auto& c : cases) {
    host::PagingFile paging;
    errno = 0;
    EXPECT_FALSE(paging.Create(c.name)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

TEST(PagingFile, ReadsBackWhatWasWrittenAtEveryPosition) {
  ScratchDir scratch;
  host::PagingFile paging;
  ASSERT_TRUE(paging.Create(scratch / "page"));
  // Lines written out of order, one over another, one past a hole.
  std::vector<unsigned char> big(3 << 20);
  std::iota(big.begin(), big.end(), static_cast<unsigned char>(7));
  const std::int64_t far_position = std::int64_t{5} << 30;  // beyond 32 bits
  ASSERT_TRUE(paging.WriteAt(1000, "second", 6));
  ASSERT_TRUE(paging.WriteAt(0, "first", 5));
  // Overwrites bytes 1003 to 1005, the second half of "second", which leaves "secONE" at 1000.
  ASSERT_TRUE(paging.WriteAt(1003, "ONE", 3));
  ASSERT_TRUE(paging.WriteAt(4096, big.data(), big.size()));
  ASSERT_TRUE(paging.WriteAt(far_position, "far", 3));

  // The read at 5 covers bytes 5 to 999, between "first" and "secONE". They were never written and
  // must come back as 995 zeros.
  const struct {
    std::int64_t position;
    std::string expected;
  } cases[] = {
      {0, "first"}, {1000, "secONE"}, {5, std::string(995, '\0')}, {far_position, "far"}};
  for (const auto& c : cases) {
    // Filled with '?' so that a byte the read leaves untouched shows up in the comparison.
    std::string got(c.expected.size(), '?');
    ASSERT_TRUE(paging.ReadAt(c.position, got.data(), got.size())) << c.position;
    EXPECT_EQ(got, c.expected) << c.position;
  }
  std::vector<unsigned char> back(big.size());
  ASSERT_TRUE(paging.ReadAt(4096, back.data(), back.size()));
  EXPECT_EQ(back, big);
  EXPECT_TRUE(paging.CloseAndRemove());
}

TEST(PagingFile, AReadPastTheEndFails) {
  ScratchDir scratch;
  host::PagingFile paging;
  ASSERT_TRUE(paging.Create(scratch / "page"));
  ASSERT_TRUE(paging.WriteAt(0, "0123456789", 10));
  char buffer[8];
  // The file holds bytes 0 to 9. A read of 8 at position 6 finds only 4 of them, and such a
  // partial transfer must fail just like one that starts at or past the end. A negative position
  // is a bad argument instead.
  const struct {
    std::int64_t position;
    std::size_t count;
    int error;
  } cases[] = {{10, 1, EIO}, {6, 8, EIO}, {100, 8, EIO}, {-1, 1, EINVAL}};
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(paging.ReadAt(c.position, buffer, c.count)) << c.position;
    EXPECT_EQ(errno, c.error) << c.position;
  }
  // Bytes 2 to 9 end exactly at the end of the file, so this read must still succeed, also after
  // the failed ones.
  EXPECT_TRUE(paging.ReadAt(2, buffer, 8));
  EXPECT_EQ(std::string(buffer, 8), "23456789");
}

TEST(PagingFile, LeavesNoFileHoweverTheRunEnds) {
  ScratchDir scratch;
  {
    host::PagingFile paging;
    ASSERT_TRUE(paging.Create(scratch / "closed"));
    EXPECT_FALSE(fs::exists(scratch / "closed"));
    ASSERT_TRUE(paging.WriteAt(0, "line", 4));
    EXPECT_TRUE(paging.CloseAndRemove());
    EXPECT_FALSE(paging.IsOpen());
  }
  {
    host::PagingFile paging;
    // Never closed explicitly: the destructor alone has to release the file.
    ASSERT_TRUE(paging.Create(scratch / "dropped"));
  }  // a run that failed
  // A run killed while it pages, where nothing can clean up.
  testing_support::ProgramRun child;
  child.body = [&] {
    host::PagingFile paging;
    if (!paging.Create(scratch / "killed")) return 1;
    ::kill(::getpid(), SIGKILL);
    return 2;  // never reached
  };
  // The raw wait status tells a kill from a return. Without the check below, a child that failed
  // to create its file would also leave the directory empty and pass.
  const int status = testing_support::Run(child).wait_status;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(PagingFile, TheTemporaryDirectoryComesFromTempThenTmpdirThenTmp) {
  const struct {
    const char* temp;
    const char* tmpdir;
    std::string expected;
  } cases[] = {
      {"/a", "/b", "/a"}, {nullptr, "/b", "/b"}, {"", "/b", "/b"}, {nullptr, nullptr, "/tmp"}, {"", "", "/tmp"},
  };
  const char* saved_temp = std::getenv("TEMP");
  const char* saved_tmpdir = std::getenv("TMPDIR");
  // Copied because changing the environment may invalidate the pointers from getenv. Afterwards
  // those pointers serve only to tell an unset variable from an empty one.
  const std::string temp_before = saved_temp ? saved_temp : "", tmpdir_before = saved_tmpdir ? saved_tmpdir : "";
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const auto& c : cases) {
    set("TEMP", c.temp);
    set("TMPDIR", c.tmpdir);
    EXPECT_EQ(host::TemporaryDirectory(), c.expected) << (c.temp ? c.temp : "unset") << " "
                                                      << (c.tmpdir ? c.tmpdir : "unset");
  }
  set("TEMP", saved_temp ? temp_before.c_str() : nullptr);
  set("TMPDIR", saved_tmpdir ? tmpdir_before.c_str() : nullptr);
}

TEST(PagingFile, EveryOperationOnAClosedFileFails) {
  host::PagingFile paging;
  char byte = 0;
  errno = 0;
  EXPECT_FALSE(paging.WriteAt(0, &byte, 1));
  EXPECT_EQ(errno, EBADF);
  // Cleared again, as the EBADF left by the write would otherwise satisfy the check on the read.
  errno = 0;
  EXPECT_FALSE(paging.ReadAt(0, &byte, 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
