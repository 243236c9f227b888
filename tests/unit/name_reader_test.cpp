/*
 * Runs NameReader over small in-memory streams and checks the names it yields. A helper collects
 * names until Next returns false, and the table cases and limit tests compare that list with the
 * expected one. Since false can mean the end of the input or a read error, the last test works on
 * the reader directly and asks Failed which it was.
 */
#include "tessella/name_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using namespace tessella;

namespace {

std::vector<std::string> ReadAll(const std::string& input, std::size_t limit = 4096) {
  std::FILE* stream = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  if (input.empty()) stream = std::tmpfile();
  NameReader reader(stream, limit);
  std::vector<std::string> names;
  std::string name;
  while (reader.Next(name)) names.push_back(name);
  std::fclose(stream);
  return names;
}

struct ReadCase {
  std::string input;
  std::vector<std::string> names;
};

// The instantiated cases belong to a suite called Inputs/Names, so the plain TEST(Names, ...)
// tests below can share the word without googletest seeing two fixture classes in one suite.
class Names : public testing::TestWithParam<ReadCase> {};

TEST_P(Names, AreSplitAtWhiteSpaceAndQuotes) {
  EXPECT_EQ(ReadAll(GetParam().input), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Names,
    testing::Values(
        ReadCase{"", {}},
        ReadCase{" \t\r\n ", {}},
        ReadCase{"a.gif", {"a.gif"}},
        ReadCase{"a b\tc\r\nd\n\ne \v\f", {"a", "b", "c", "d", "e"}},
        ReadCase{"\"my pics/a b.gif\" c", {"my pics/a b.gif", "c"}},
        ReadCase{"\"a b\"c", {"a b", "c"}},          // text after a closing quote starts a name
        ReadCase{"\"\" x", {"", "x"}},               // an empty name
        ReadCase{"\"no end here", {"no end here"}},  // runs to the end of the input
        ReadCase{"ab\"cd\" e", {"ab\"cd\"", "e"}},   // only a leading quote quotes
        ReadCase{"\"line\nbreak\"", {"line\nbreak"}}));

TEST(Names, LongerRunsAreSplitAtTheLimit) {
  EXPECT_EQ(ReadAll(std::string(85, 'x'), 80),
            (std::vector<std::string>{std::string(80, 'x'), std::string(5, 'x')}));
  // No limit is passed, so 4096 applies: 5000 - 4096 = 904 bytes are left for the second name, and
  // the space ends it before q.
  const std::string path(5000, 'p');
  const auto names = ReadAll(path + " q");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].size(), 4096u);
  EXPECT_EQ(names[1].size(), 904u);
  EXPECT_EQ(names[2], "q");
}

// The quotes do not count towards the limit. A closing quote right after byte 4096 must be
// consumed with the name, or it would show up as an extra name.
TEST(Names, AQuotedNameOfExactlyTheLimitIsOneName) {
  const std::string name(4096, 'q');
  EXPECT_EQ(ReadAll('"' + name + "\" next"), (std::vector<std::string>{name, "next"}));
  EXPECT_EQ(ReadAll('"' + name + '"'), (std::vector<std::string>{name}));
  EXPECT_EQ(ReadAll('"' + name), (std::vector<std::string>{name}));  // no closing quote
  // One byte more: the rest is a name of its own, still quoted.
  EXPECT_EQ(ReadAll('"' + name + "r s\""), (std::vector<std::string>{name, "r s"}));
}

TEST(Names, AStreamThatCannotBeReadIsAFailureNotAnEnd) {
  // A directory as the stream: every read fails with EISDIR.
  std::FILE* directory = std::fopen(".", "r");
  ASSERT_NE(directory, nullptr);
  NameReader reader(directory);
  std::string name;
  EXPECT_FALSE(reader.Next(name));
  EXPECT_TRUE(reader.Failed());
  EXPECT_EQ(reader.Error(), EISDIR);
  EXPECT_FALSE(reader.Next(name));  // and stays failed
  std::fclose(directory);

  // Length 3 leaves out the literal's terminating zero, which is no part of the input.
  std::FILE* names = fmemopen(const_cast<char*>("a b"), 3, "r");
  NameReader good(names);
  while (good.Next(name)) {
  }
  EXPECT_FALSE(good.Failed());
  std::fclose(names);
}

}  // namespace
