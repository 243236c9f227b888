// The break key, in a child process: the first Ctrl-C asks for a stop and lets
// the program go on, a second one asks it to stop now and still lets it go on,
// a third ends it at once with status 0. A wait for input ends at a break.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <string>

#include "host/break_key.h"
#include "host/temp_registry.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"

namespace {

using testing_support::Input;
using testing_support::Program;
using testing_support::ProgramResult;
using testing_support::ProgramRun;

// Runs `body` in a child whose standard output is captured; `body` returns the
// exit status. Only async-signal-safe calls in the child.
ProgramResult RunChild(std::function<int()> body) {
  ProgramRun run;
  run.body = std::move(body);
  return testing_support::Run(run);
}

void Say(const char* text) { [[maybe_unused]] auto ignored = ::write(STDOUT_FILENO, text, std::strlen(text)); }

constexpr int kWentOn = 42;

TEST(BreakKey, FirstBreakAsksForAStopAndGoesOn) {
  const ProgramResult result = RunChild([] {
    host::InstallBreakHandler();
    if (host::StopRequested()) return 1;
    ::raise(SIGINT);
    if (!host::StopRequested()) return 2;
    Say("went on\n");
    return kWentOn;
  });
  EXPECT_EQ(result.status, kWentOn);
  EXPECT_EQ(result.out, "Break after next image\nwent on\n");
}

TEST(BreakKey, SecondBreakAsksToStopNowAndAThirdEndsAtOnce) {
  const ProgramResult result = RunChild([] {
    host::InstallBreakHandler();
    ::raise(SIGINT);
    if (host::StopNow()) return 1;
    Say("between\n");
    ::raise(SIGINT);
    if (!host::StopNow() || !host::StopRequested()) return 2;
    Say("went on\n");
    ::raise(SIGINT);
    Say("after the third\n");
    return kWentOn;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Break after next image\nbetween\nwent on\n");
}

TEST(BreakKey, ThirdBreakRemovesTheRegisteredTemporaryFiles) {
  char path[] = "/tmp/tessella-break-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const ProgramResult result = RunChild([&path] {
    host::InstallBreakHandler();
    if (host::RegisterTemporary(path) < 0) return 1;
    ::raise(SIGINT);
    ::raise(SIGINT);
    if (::access(path, F_OK) != 0) return 2;  // a stop now keeps what is done
    ::raise(SIGINT);
    return kWentOn;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(::access(path, F_OK), 0) << "left: " << path;
  ::unlink(path);
}

TEST(BreakKey, ABreakAfterTheEndOfInputAsksToStopNow) {
  const ProgramResult result = RunChild([] {
    host::InstallBreakHandler();
    host::RequestStop();
    if (!host::StopRequested() || host::StopNow()) return 2;
    ::raise(SIGINT);
    return host::StopNow() ? kWentOn : 3;
  });
  EXPECT_EQ(result.status, kWentOn);
  EXPECT_EQ(result.out, "");
}

TEST(BreakKey, ANewRunStartsWithTheFlagClear) {
  const ProgramResult result = RunChild([] {
    host::InstallBreakHandler();
    ::raise(SIGINT);
    ::raise(SIGINT);
    host::ClearStop();
    if (host::StopRequested() || host::StopNow()) return 2;
    ::raise(SIGINT);  // a first break again
    if (!host::StopRequested()) return 3;
    host::RequestStop();
    host::InstallBreakHandler();  // installing clears it too
    if (host::StopRequested()) return 4;
    return kWentOn;
  });
  EXPECT_EQ(result.status, kWentOn);
  EXPECT_EQ(result.out, "Break after next image\nBreak after next image\n");
}

// A break in the middle of a blocking read: the read goes on and gets its data.
TEST(BreakKey, AnInterruptedReadGoesOn) {
  if (testing_support::kSignalsHeldBackInCalls) {
    GTEST_SKIP() << "signals are held back in reads under ThreadSanitizer";
  }
  ProgramRun run;
  run.stdin_mode = Input::Pipe;
  run.body = [] {
    host::InstallBreakHandler();
    Say("ready\n");
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    return got == 1 && byte == 'd' && host::StopRequested() ? kWentOn : got < 0 ? 100 + errno : 1;
  };
  Program child(run);
  ASSERT_TRUE(child.ReadUntil("ready\n"));
  ASSERT_TRUE(child.WaitUntilBlocked());
  child.Signal(SIGINT);
  // The message shows that the handler ran while the child was blocked.
  ASSERT_TRUE(child.ReadUntil("\n"));
  EXPECT_EQ(child.out(), "ready\nBreak after next image\n");
  ASSERT_TRUE(child.Send("d"));
  const ProgramResult result = child.Wait();
  EXPECT_EQ(result.status, kWentOn);
}

// A wait for input ends when the input comes, and at a break without it; once a
// stop is asked for, it does not wait at all.
TEST(BreakKey, AWaitForInputEndsAtABreak) {
  if (testing_support::kSignalsHeldBackInCalls) {
    GTEST_SKIP() << "signals are held back in calls under ThreadSanitizer";
  }
  ProgramRun run;
  run.stdin_mode = Input::Pipe;
  run.body = [] {
    host::InstallBreakHandler(false);
    Say("ready\n");
    if (!host::WaitForInput(STDIN_FILENO)) return 1;  // the byte came
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1 || byte != 'd') return 2;
    Say("read\n");
    if (host::WaitForInput(STDIN_FILENO)) return 3;  // the break came
    Say("broken\n");
    return host::WaitForInput(STDIN_FILENO) ? 4 : kWentOn;
  };
  Program child(run);
  ASSERT_TRUE(child.ReadUntil("ready\n"));
  ASSERT_TRUE(child.WaitUntilBlocked());
  ASSERT_TRUE(child.Send("d"));
  ASSERT_TRUE(child.ReadUntil("read\n"));
  ASSERT_TRUE(child.WaitUntilBlocked());
  child.Signal(SIGINT);
  ASSERT_TRUE(child.ReadUntil("broken\n"));
  EXPECT_EQ(child.Wait().status, kWentOn);
}

}  // namespace
