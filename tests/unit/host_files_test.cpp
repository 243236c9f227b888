// Opening inputs and writing sheets: names resolved on disk, directories refused,
// and every lost byte reported, also when the device fills up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScratchDir;

// Gathers the stream in chunks of up to 256 bytes. Appending by count keeps zero bytes. A read
// error ends the loop just as the end of the file does, and the caller still has to close the
// stream.
std::string ReadAll(std::FILE* file) {
  std::string text;
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  return text;
}

// The file is stored as Pics/Cat.gif and asked for in capitals, so both the directory and the file
// name have to be matched without regard to case.
TEST(OpenForReading, ResolvesTheNameAndReadsBytesUnchanged) {
  ScratchDir scratch;
  // The length is given because the literal holds a zero byte that would cut it short. The CR LF
  // pair and the 0x1a byte would show any text-mode translation.
  const std::string bytes("GIF\r\n\x1a\n\0\xff", 9);
  scratch.Write("Pics/Cat.gif", bytes);
  std::FILE* file = host::OpenForReading(scratch / "PICS/CAT.GIF");
  ASSERT_NE(file, nullptr) << std::strerror(errno);
  EXPECT_EQ(ReadAll(file), bytes);
  std::fclose(file);
}

TEST(OpenForReading, FailsWithTheSystemsReason) {
  ScratchDir scratch;
  scratch.Write("Pics/Cat.gif", "x");
  // The link's target is relative, so it resolves inside the scratch directory.
  fs::create_symlink("Pics", scratch / "Link");
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {scratch / "PICS", EISDIR},
      {scratch / "pics/", EISDIR},
      {scratch / "LINK", EISDIR},  // a link to a directory is a directory
      {scratch.path(), EISDIR},
      {scratch / "PICS/DOG.GIF", ENOENT},
      {scratch / "PICS/CAT.GIF/X", ENOTDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    // Cleared on each pass, so that a code left by the case before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(host::OpenForReading(c.name), nullptr) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

// Two of the refusals are the host's own codes, delivered through errno like the system's. The
// last case shows that an ordinary file still opens when a set of created files is passed.
TEST(OpenForReading, ReadsOnlyRegularFilesAndNeverTheRunsOwnOutput) {
  ScratchDir scratch;
  ASSERT_EQ(::mkfifo((scratch / "pipe.gif").c_str(), 0644), 0);  // opening it must not wait for a writer
  host::OutputFile sheet;
  ASSERT_TRUE(sheet.Create(scratch / "sheet.gif"));
  // The sheet is closed but the object stays alive, because its record of created files is handed
  // to each open below.
  ASSERT_TRUE(sheet.Close());
  const std::string other = scratch.Write("other.gif", "GIF");
  const struct {
    std::string name;
    int error;  // 0: opens
  } cases[] = {
      {scratch / "PIPE.GIF", host::kNotRegularFile},
      {"/dev/null", host::kNotRegularFile},
      {scratch / "SHEET.GIF", host::kOutputOfThisRun},
      {other, 0},
  };
  for (const auto& c : cases) {
    errno = 0;
    // The sheet was created as sheet.gif and is asked for as SHEET.GIF, so comparing the names as
    // given would not recognise it.
    std::FILE* file = host::OpenForReading(c.name, &sheet.Created());
    EXPECT_EQ(file != nullptr, c.error == 0) << c.name;
    if (file != nullptr) {
      EXPECT_EQ(ReadAll(file), "GIF");
      std::fclose(file);
    } else {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
  // The host's own codes have their own wording; a system code gets the same text as from
  // strerror.
  EXPECT_STREQ(host::ErrorText(host::kNotRegularFile), "not a regular file");
  EXPECT_STREQ(host::ErrorText(host::kOutputOfThisRun), "is an output file of this run");
  EXPECT_STREQ(host::ErrorText(ENOENT), std::strerror(ENOENT));
}

// Follows one sheet from creation to close over an existing file: until the close, the old content
// stays under the name and the new bytes are in a private temporary file.
TEST(OutputFile, AppearsUnderItsNameOnlyWhenClosed) {
  ScratchDir scratch;
  const std::string name = scratch.Write("sheet.gif", "earlier");
  // The mask is narrowed only around the calls under test and put back at once, since it belongs
  // to the whole process.
  const mode_t previous = ::umask(027);
  host::OutputFile out;
  ASSERT_TRUE(out.Create(name));
  ::umask(previous);
  const std::string temporary = out.TemporaryPath();
  // The temporary file lies beside its target; a rename can only replace a name within one file
  // system.
  EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(scratch.path()));
  EXPECT_EQ(fs::status(temporary).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(out.Write("new", 3));
  ASSERT_TRUE(out.Flush());
  // Even flushed bytes must not show under the final name yet.
  EXPECT_EQ(ReadFile(name), "earlier");
  const mode_t during = ::umask(027);
  EXPECT_TRUE(out.Close());
  ::umask(during);
  EXPECT_EQ(ReadFile(name), "new");
  EXPECT_FALSE(fs::exists(temporary));
  // The finished sheet has the usual mode for a new file, not the temporary's 0600: 0666 with the
  // bits of 027 removed is 0640.
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat info;
  // The lookup is by the stat data of the final name, so the record has to match the file that now
  // stands there.
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_TRUE(out.Created().Contains(info)) << "the committed file is this run's output";
}

// An abandoned sheet must vanish both when discarded explicitly and when an open object simply
// goes out of scope.
TEST(OutputFile, DiscardLeavesTheNameAsItWas) {
  ScratchDir scratch;
  const std::string name = scratch.Write("sheet.gif", "earlier");
  for (const bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "Discard");
    // Declared outside the inner block because the path is checked after the output object has
    // been destroyed.
    std::string temporary;
    {
      host::OutputFile out;
      ASSERT_TRUE(out.Create(name));
      temporary = out.TemporaryPath();
      ASSERT_TRUE(out.Write("half", 4));
      if (!by_destructor) {
        EXPECT_TRUE(out.Discard());
        EXPECT_FALSE(out.IsOpen());
      }
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(ReadFile(name), "earlier");
  }
  // Counting the entries also catches leftovers under some other name: only sheet.gif may remain
  // after both passes.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), {}), 1);
}

// One link points to an existing file and the other to nothing. Following the first would
// overwrite victim, and following the second would create absent.
TEST(OutputFile, ALinkAtTheNameIsReplacedNeverFollowed) {
  ScratchDir scratch;
  const std::string victim = scratch.Write("victim", "precious");
  fs::create_symlink("victim", scratch / "a.gif");
  fs::create_symlink("absent", scratch / "b.gif");
  for (const char* name : {"a.gif", "b.gif"}) {
    host::OutputFile out;
    ASSERT_TRUE(out.Create(scratch / name)) << name;
    ASSERT_TRUE(out.Write("sheet", 5));
    ASSERT_TRUE(out.Close());
    // is_symlink looks at the entry itself, so this shows that the link was replaced by a real
    // file.
    EXPECT_FALSE(fs::is_symlink(scratch / name)) << name;
    EXPECT_EQ(ReadFile(scratch / name), "sheet");
  }
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(fs::exists(scratch / "absent"));
}

TEST(OutputFile, WritesEveryByteAndReplacesAFileOfTheSameName) {
  ScratchDir scratch;
  // The old file is far longer than the 8 new bytes, so a file overwritten in place without
  // truncation would show its tail.
  scratch.Write("Out/sheet.gif", std::string(10000, 'z'));
  host::OutputFile out;
  ASSERT_TRUE(out.Create(scratch / "OUT/sheet.gif")) << std::strerror(errno);
  EXPECT_TRUE(out.IsOpen());
  EXPECT_TRUE(out.Write("GIF87a", 6));
  EXPECT_TRUE(out.Put(0));
  EXPECT_TRUE(out.Put(0xff));
  // An empty write succeeds and adds nothing.
  EXPECT_TRUE(out.Write("", 0));
  EXPECT_TRUE(out.Close());
  EXPECT_FALSE(out.IsOpen());
  // Six bytes from Write and one from each Put make 8; the length is explicit because of the zero
  // byte.
  EXPECT_EQ(ReadFile(scratch / "Out/sheet.gif"), std::string("GIF87a\0\xff", 8));
}

// Case is ignored for the directory but not for the last part of an output name: out leads to Out,
// while SHEET.GIF becomes a second file next to Sheet.gif. This needs a file system that
// distinguishes case.
TEST(OutputFile, NeverReplacesAFileThatDiffersOnlyInCase) {
  ScratchDir scratch;
  scratch.Write("Out/Sheet.gif", "old");
  host::OutputFile out;
  ASSERT_TRUE(out.Create(scratch / "out/SHEET.GIF"));
  ASSERT_TRUE(out.Write("new", 3));
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(ReadFile(scratch / "Out/Sheet.gif"), "old");
  EXPECT_EQ(ReadFile(scratch / "Out/SHEET.GIF"), "new");
}

TEST(OutputFile, FlushPutsTheBytesInTheFileBeforeTheClose) {
  ScratchDir scratch;
  host::OutputFile out;
  ASSERT_TRUE(out.Create(scratch / "sheet.gif"));
  ASSERT_TRUE(out.Write("cell", 4));
  EXPECT_TRUE(out.Flush());
  // Read through the temporary path while the output is still open, so the bytes can only have got
  // there by the flush.
  EXPECT_EQ(ReadFile(out.TemporaryPath()), "cell");
  EXPECT_FALSE(fs::exists(scratch / "sheet.gif")) << "the name appears at the close";
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(ReadFile(scratch / "sheet.gif"), "cell");
}

// The parts follow the bytes written before them, none copied into the buffer,
// and the buffer is empty again after them; on a full device the loss stays.
TEST(OutputFile, WriteThroughPutsThePartsAfterTheBytesWrittenBefore) {
  ScratchDir scratch;
  host::OutputFile out;
  ASSERT_TRUE(out.Create(scratch / "sheet.gif"));
  ASSERT_TRUE(out.Write("ab", 2));
  EXPECT_TRUE(out.Holds(10));
  // The empty part in the middle must neither end the sequence early nor count as a failure.
  const host::OutputFile::Part parts[] = {{"cd", 2}, {"", 0}, {"ef", 2}};
  ASSERT_TRUE(out.WriteThrough(parts, 3));
  EXPECT_EQ(ReadFile(out.TemporaryPath()), "abcdef") << "in the file before any flush";
  // The buffer holds 65536 bytes: when empty it has room for exactly that many, not for one more.
  // After the single byte "g" the same request no longer fits, since 1 + 65536 is too many.
  const std::vector<char> most(64 * 1024, 'x');
  EXPECT_TRUE(out.Holds(most.size())) << "nothing held back any more";
  EXPECT_FALSE(out.Holds(most.size() + 1));
  ASSERT_TRUE(out.Write("g", 1));
  EXPECT_FALSE(out.Holds(most.size()));
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(ReadFile(scratch / "sheet.gif"), "abcdefg");

  ASSERT_TRUE(testing_support::MakeFullDevice(scratch / "full.gif"));
  host::OutputFile full;
  ASSERT_TRUE(full.Create(scratch / "full.gif"));
  errno = 0;
  // Nothing was buffered beforehand, so the failure comes from the parts themselves.
  EXPECT_FALSE(full.WriteThrough(parts, 3));
  EXPECT_EQ(errno, ENOSPC);
  // One byte would fit in the empty buffer; it is refused only because an earlier loss is
  // remembered.
  EXPECT_FALSE(full.Put(1)) << "the loss is not forgotten";
  EXPECT_FALSE(full.Close());
}

TEST(OutputFile, FlushOnAFullDeviceFails) {
  ScratchDir scratch;
  ASSERT_TRUE(testing_support::MakeFullDevice(scratch / "full.gif"));
  host::OutputFile out;
  ASSERT_TRUE(out.Create(scratch / "full.gif"));
  // Four bytes fit in the buffer, so the write succeeds and the full device is first noticed at
  // the flush.
  ASSERT_TRUE(out.Write("cell", 4));  // still in the buffer
  errno = 0;
  EXPECT_FALSE(out.Flush());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(out.Close());  // the loss is not forgotten
  // An output that was never created reports a bad descriptor instead of a successful flush.
  host::OutputFile none;
  errno = 0;
  EXPECT_FALSE(none.Flush());
  EXPECT_EQ(errno, EBADF);
}

// A sheet on a full device: the loss shows at the write that overflows the buffer
// or at the close that flushes it, never not at all.
TEST(OutputFile, AFullDeviceFailsAtWriteOrClose) {
  ScratchDir scratch;
  ASSERT_TRUE(testing_support::MakeFullDevice(scratch / "full.gif"));
  // Sizes 1 and 100 stay in the 65536-byte buffer and fail at the close, while 1 MiB overflows it
  // and may fail at the write. Every pass reuses the name, so a failed close has to leave the full
  // device in place.
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
    host::OutputFile out;
    ASSERT_TRUE(out.Create(scratch / "full.gif")) << std::strerror(errno);
    const std::vector<char> bytes(size, 'x');
    errno = 0;
    bool written = out.Write(bytes.data(), bytes.size());
    if (!written) {
      EXPECT_EQ(errno, ENOSPC) << size;
      // Once bytes are lost, later writes and the close keep saying so.
      EXPECT_FALSE(out.Put(1)) << size;
      errno = 0;
      EXPECT_FALSE(out.Close()) << size;
      // Only some error is required here, because the device's own reason was already reported by
      // the write.
      EXPECT_NE(errno, 0) << size;
    } else {
      errno = 0;
      EXPECT_FALSE(out.Close()) << size;
      EXPECT_EQ(errno, ENOSPC) << size;
    }
    // A failed close still lets go of the file.
    EXPECT_FALSE(out.IsOpen());
  }
}

// A plain file used as a directory, a missing directory and a directory at the target itself are
// all refused at creation, before any bytes are accepted.
TEST(OutputFile, CreateFailsWithTheSystemsReason) {
  ScratchDir scratch;
  scratch.Write("file", "x");
  fs::create_directory(scratch / "dir");
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {scratch / "FILE/sheet.gif", ENOTDIR},
      {scratch / "missing/sheet.gif", ENOENT},
      {scratch / "dir", EISDIR},
  };
  for (const auto& c : cases) {
    host::OutputFile out;
    errno = 0;
    EXPECT_FALSE(out.Create(c.name)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_FALSE(out.IsOpen());
  }
}

TEST(OutputFile, CreateFailsInADirectoryWithoutWritePermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  ScratchDir scratch;
  fs::create_directory(scratch / "locked");
  // Read and execute permission still allow listing and entering the directory, so the name can be
  // resolved and only making a new entry fails.
  fs::permissions(scratch / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  host::OutputFile out;
  errno = 0;
  EXPECT_FALSE(out.Create(scratch / "locked/sheet.gif"));
  EXPECT_EQ(errno, EACCES);
}

TEST(OutputFile, WritingWithoutAFileFails) {
  host::OutputFile out;
  errno = 0;
  EXPECT_FALSE(out.Put(1));
  EXPECT_EQ(errno, EBADF);
  // With no file there is nothing to lose: the refused Put does not turn the close into a failure.
  EXPECT_TRUE(out.Close());
}

}  // namespace
