// Name resolution on a case-sensitive file system, against a real scratch tree
// whose names differ only in case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "host/names.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ALBUM < Album < album and Cat.GIF < cat.gif in byte order.
class CaseTree : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write("Album/Cat.GIF", "1");
    scratch_.Write("Album/cat.gif", "2");
    scratch_.Write("ALBUM/x.gif", "3");
    scratch_.Write("album/y.gif", "4");
    scratch_.Write("notes.txt", "5");
    fs::create_symlink("ALBUM", scratch_ / "Link");
    root_ = scratch_.path() + "/";
  }

  // Runs `test` once with relative paths from inside the tree and once with
  // absolute paths into it.
  template <typename Test>
  void FromInsideAndOutside(Test test) {
    const fs::path previous = fs::current_path();
    fs::current_path(scratch_.path());
    test(std::string());
    fs::current_path(previous);
    test(root_);
  }

  testing_support::ScratchDir scratch_;
  std::string root_;
};

struct Case {
  const char* path;
  const char* expected;
};

TEST_F(CaseTree, ResolveExistingMatchesEveryComponent) {
  const Case cases[] = {
      {"Album/cat.gif", "Album/cat.gif"},            // exact match beats the case match
      {"Album/CAT.GIF", "Album/Cat.GIF"},            // first of several in byte order
      {"ALBUM/X.GIF", "ALBUM/x.gif"},
      {"album/Y.GIF", "album/y.gif"},                // exact directory, matched file
      {"aLbUm/Y.GIF", "ALBUM/Y.GIF"},                // first directory; missing file kept
      {"NOTES.TXT", "notes.txt"},
      {"NOTES.TXT/A", "notes.txt/A"},                // under a file: kept as written
      {"NOPE/CAT.GIF", "NOPE/CAT.GIF"},              // missing directory: rest kept
      {"LINK/X.GIF", "Link/x.gif"},                  // links are entries like any other
      {"./Album/../ALBUM/X.GIF", "./Album/../ALBUM/x.gif"},  // dots pass as written
      {"Album//CAT.GIF", "Album//Cat.GIF"},
      {"ALBUM/", "ALBUM/"},
      {"aLBUM/", "ALBUM/"},
      {"shot 12:30\\a.gif", "shot 12:30\\a.gif"},    // ':' and '\' are ordinary characters
  };
  FromInsideAndOutside([&](const std::string& prefix) {
    for (const Case& c : cases) {
      EXPECT_EQ(host::ResolveExisting(prefix + c.path), prefix + c.expected)
          << "path " << prefix << c.path;
    }
  });
}

TEST_F(CaseTree, ResolveForCreateKeepsTheLastComponentAsWritten) {
  const Case cases[] = {
      {"Album/CAT.GIF", "Album/CAT.GIF"},  // never the case variant Cat.GIF
      {"aLbUm/CAT.GIF", "ALBUM/CAT.GIF"},
      {"NOTES.TXT", "NOTES.TXT"},
      {"LINK/NEW.GIF", "Link/NEW.GIF"},
      {"NOPE/SUB/NEW.GIF", "NOPE/SUB/NEW.GIF"},
      {"../" "ALBUM", "../ALBUM"},
      {"aLBUM/", "ALBUM/"},
  };
  FromInsideAndOutside([&](const std::string& prefix) {
    for (const Case& c : cases) {
      EXPECT_EQ(host::ResolveForCreate(prefix + c.path), prefix + c.expected)
          << "path " << prefix << c.path;
    }
  });
}

TEST_F(CaseTree, UpperCasedAbsolutePathFindsTheTreeItself) {
  // The programs upper-case whole paths; the scratch folder's own name is mixed case.
  const std::string upper = Upper(root_ + "Album/cat.gif");
  EXPECT_EQ(host::ResolveExisting(upper), root_ + "ALBUM/CAT.GIF");
  EXPECT_EQ(host::ResolveExisting(Upper(root_ + "notes.txt")), root_ + "notes.txt");
}

// Directories are read once and kept: what changes on disk afterwards must
// still be found (a name not among the kept entries reads the directory again),
// and a kept entry that was removed fails as a missing file does.
TEST(Resolution, FollowsADirectoryThatChangesAfterItWasRead) {
  testing_support::ScratchDir scratch;
  scratch.Write("Pics/First.gif", "1");
  EXPECT_EQ(host::ResolveExisting(scratch / "PICS/FIRST.GIF"), scratch / "Pics/First.gif");
  scratch.Write("Pics/Second.gif", "2");
  EXPECT_EQ(host::ResolveExisting(scratch / "PICS/SECOND.GIF"), scratch / "Pics/Second.gif");
  // An earlier name in byte order that appears later wins once the directory is read again.
  scratch.Write("Pics/AAA.gif", "3");
  scratch.Write("Pics/aaa.GIF", "4");
  EXPECT_EQ(host::ResolveExisting(scratch / "PICS/Aaa.gif"), scratch / "Pics/AAA.gif");
  fs::remove(scratch / "Pics/Second.gif");
  EXPECT_FALSE(fs::exists(host::ResolveExisting(scratch / "PICS/SECOND.GIF")));
}

TEST(ProgramDirectory, IsTheDirectoryOfTheRunningExecutable) {
  const std::string directory = host::ProgramDirectory("/nowhere/else/program");
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  EXPECT_EQ(fs::path(directory), fs::canonical("/proc/self/exe").parent_path() / "");
  EXPECT_TRUE(fs::exists(directory + "host_names_test"));
}

// A name far down a tree, in other case in every component, is resolved one
// component at a time from each parent's descriptor; as written, it is kept.
TEST(DeepNames, AreResolvedInEveryComponent) {
  testing_support::ScratchDir scratch;
  const fs::path previous = fs::current_path();
  fs::current_path(scratch.path());
  std::string written, on_disk;
  for (int depth = 0; depth < 1000; ++depth) {  // 4000 bytes: near the path limit
    const std::string folder = depth % 2 == 0 ? "Ab" : "cD";
    fs::create_directory(folder);
    fs::current_path(folder);
    on_disk += folder + "/";
    written += Upper(folder) + "/";
  }
  std::FILE* file = std::fopen("Pic.gif", "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  fs::current_path(scratch.path());
  EXPECT_TRUE(host::ResolveExisting(written + "PIC.GIF") == on_disk + "Pic.gif");
  EXPECT_TRUE(host::ResolveExisting(on_disk + "Pic.gif") == on_disk + "Pic.gif");
  EXPECT_TRUE(host::ResolveExisting(written + "none.gif") == on_disk + "none.gif");
  EXPECT_TRUE(host::ResolveForCreate(written + "NEW.GIF") == on_disk + "NEW.GIF");
  fs::current_path(previous);
}

// The program's own changes to a directory keep its listing: the name it added
// is found in other case; a change by anyone else is still seen.
TEST(DirectoryListings, FollowTheProgramsOwnChangesAndSeeOthers) {
  testing_support::ScratchDir scratch;
  scratch.Write("Pics/First.gif", "1");
  const std::string pics = scratch / "Pics/";
  EXPECT_EQ(host::ResolveExisting(pics + "FIRST.GIF"), pics + "First.gif");  // the listing is read
  const int directory = ::open(pics.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  struct stat before;
  ASSERT_EQ(::fstat(directory, &before), 0);
  scratch.Write("Pics/Own.gif", "2");
  host::NoteOwnChange(directory, before, "Own.gif");
  EXPECT_EQ(host::ResolveExisting(pics + "OWN.GIF"), pics + "Own.gif");
  // Not told: the folder changed under the listing. Later than the clock step of
  // directory times, which is how such a change is told apart from the last.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  scratch.Write("Pics/Theirs.gif", "3");
  EXPECT_EQ(host::ResolveExisting(pics + "THEIRS.GIF"), pics + "Theirs.gif");
  ::close(directory);
}

}  // namespace
