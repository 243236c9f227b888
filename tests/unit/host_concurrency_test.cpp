// The CPUs a process may use, and whether reading a stream now would wait.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

}  // namespace
