// The CPUs a process may use, and whether reading a stream now would wait.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "host/concurrency.h"

namespace {

TEST(UsableCpus, FollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(host::UsableCpus(), static_cast<unsigned>(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(host::UsableCpus(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(InputWaiting, OnlyWhenAReadWouldNotBlock) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* stream = fdopen(fds[0], "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(host::InputWaiting(stream));  // nothing written yet
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  EXPECT_TRUE(host::InputWaiting(stream));
  EXPECT_EQ(std::getc(stream), 'a');
  EXPECT_TRUE(host::InputWaiting(stream));   // 'b' is in the stream's buffer, not the pipe
  EXPECT_EQ(std::getc(stream), 'b');
  EXPECT_FALSE(host::InputWaiting(stream));
  close(fds[1]);
  EXPECT_TRUE(host::InputWaiting(stream));   // the end: a read returns at once
  std::fclose(stream);

  std::string text = "names";
  std::FILE* memory = fmemopen(text.data(), text.size(), "r");
  EXPECT_TRUE(host::InputWaiting(memory));   // no descriptor to wait on
  std::fclose(memory);
}

// The calling thread's turn on the CPU in ns, as the scheduler reports it
// (/proc/thread-self/sched), or 0 where it does not.
long long TurnOfThisThread() {
  std::ifstream sched("/proc/thread-self/sched");
  std::string line;
  while (std::getline(sched, line)) {
    if (line.rfind("se.slice", 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
  }
  return 0;
}

TEST(ShortTurns, ShortWhileHeldNotForTheThreadsItStartsOnceTheyAskAndUsualAfter) {
  const long long usual = TurnOfThisThread();
  long long held = 0;
  long long started = 0;
  long long started_usual = 0;
  {
    const host::ShortTurns turns;
    if (!turns.InEffect()) GTEST_SKIP() << "no turns to set on this system";
    held = TurnOfThisThread();
    std::thread([&] {
      started = TurnOfThisThread();
      host::TakeUsualTurns();
      started_usual = TurnOfThisThread();
    }).join();
  }
  if (usual == 0) GTEST_SKIP() << "the scheduler does not report turns";
  EXPECT_LT(held, usual);
  EXPECT_EQ(started, held);  // inherited, as documented
  EXPECT_GT(started_usual, held);
  EXPECT_EQ(TurnOfThisThread(), usual);
}

}  // namespace
