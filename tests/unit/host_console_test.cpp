// Progress and error reports reach a person watching in the order they happen,
// and an error report names the error that caused it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "host/console.h"
#include "tests/support/run_program.h"

namespace {

struct ChildResult {
  int status = -1;
  std::string text;  // what the child wrote to the captured streams
};

// Runs `body` in a child whose standard output (when `capture_out`) and error
// stream go to one pipe, so the order of the two shows; the other goes to /dev/full.
ChildResult RunChild(bool capture_out, const std::function<void()>& body) {
  using testing_support::Output;
  testing_support::ProgramRun run;
  run.stdout_mode = capture_out ? Output::Captured : Output::Full;
  run.stderr_mode = capture_out ? Output::IntoStdout : Output::Captured;
  run.body = [body] {
    // A pipe or device is fully buffered: without a flush the order would show.
    std::setvbuf(stderr, nullptr, _IOFBF, 4096);
    body();
    return 0;
  };
  const testing_support::ProgramResult result = testing_support::Run(run);
  return {result.status, capture_out ? result.out : result.err};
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
