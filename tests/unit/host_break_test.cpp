// The break key, in a child process: the first Ctrl-C asks for a stop and lets
// the program go on, a second one ends it at once with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "host/break_key.h"
#include "host/temp_registry.h"

namespace {

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

std::string ReadUntilEnd(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Runs `body` in a child whose standard output is captured; `body` returns the
// exit status. Only async-signal-safe calls in the child.
ChildResult RunChild(const std::function<int()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::_exit(body());
  }
  ::close(out[1]);
  ChildResult result;
  result.out = ReadUntilEnd(out[0]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void Say(const char* text) { [[maybe_unused]] auto ignored = ::write(STDOUT_FILENO, text, std::strlen(text)); }

constexpr int kWentOn = 42;

TEST(BreakKey, FirstBreakAsksForAStopAndGoesOn) {
  const ChildResult result = RunChild([] {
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

TEST(BreakKey, SecondBreakEndsAtOnceWithStatusZero) {
  const ChildResult result = RunChild([] {
    host::InstallBreakHandler();
    ::raise(SIGINT);
    Say("between\n");
    ::raise(SIGINT);
    Say("went on\n");
    return kWentOn;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Break after next image\nbetween\n");
}

TEST(BreakKey, SecondBreakRemovesTheRegisteredTemporaryFiles) {
  char path[] = "/tmp/tessella-break-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const ChildResult result = RunChild([&path] {
    host::InstallBreakHandler();
    if (host::RegisterTemporary(path) < 0) return 1;
    ::raise(SIGINT);
    ::raise(SIGINT);
    return kWentOn;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(::access(path, F_OK), 0) << "left: " << path;
  ::unlink(path);
}

TEST(BreakKey, ABreakAfterTheEndOfInputEndsAtOnce) {
  const ChildResult result = RunChild([] {
    host::InstallBreakHandler();
    host::RequestStop();
    if (!host::StopRequested()) return 2;
    ::raise(SIGINT);
    return kWentOn;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
}

TEST(BreakKey, ANewRunStartsWithTheFlagClear) {
  const ChildResult result = RunChild([] {
    host::InstallBreakHandler();
    ::raise(SIGINT);
    host::ClearStop();
    if (host::StopRequested()) return 2;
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

// Whether `pid` sleeps in the kernel, e.g. blocked in a read.
bool IsSleeping(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// A break in the middle of a blocking read: the read goes on and gets its data.
TEST(BreakKey, AnInterruptedReadGoesOn) {
  int input[2];
  int ready[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(ready), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    host::InstallBreakHandler();
    Say("");
    [[maybe_unused]] auto ignored = ::write(ready[1], "r", 1);
    char byte = 0;
    const ssize_t got = ::read(input[0], &byte, 1);
    ::_exit(got == 1 && byte == 'd' && host::StopRequested() ? kWentOn : got < 0 ? 100 + errno : 1);
  }
  ::close(out[1]);
  char signal_ready = 0;
  ASSERT_EQ(::read(ready[0], &signal_ready, 1), 1);
  while (!IsSleeping(pid)) ::sched_yield();
  ::kill(pid, SIGINT);
  // The message shows that the handler ran while the child was blocked.
  std::string message;
  while (message.size() < 23) {
    char buffer[64];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(message, "Break after next image\n");
  ASSERT_EQ(::write(input[1], "d", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kWentOn);
  for (const int fd : {input[0], input[1], ready[0], ready[1], out[0]}) ::close(fd);
}

}  // namespace
