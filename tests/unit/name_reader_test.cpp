#include "tessella/name_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using namespace tessella;

namespace {

std::vector<std::string> ReadAll(const std::string& input, std::size_t limit = 4096,
                                 bool nul_separated = false) {
  std::FILE* stream = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  if (input.empty()) stream = std::tmpfile();
  NameReader reader(stream, limit, nul_separated);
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
        ReadCase{"\"line\nbreak\"", {"line\nbreak"}},
        // A NUL, which no name holds, ends a name; a quoted one goes on after it.
        ReadCase{std::string("dot.gif\0x.gif y", 16), {"dot.gif", "x.gif", "y"}},
        ReadCase{std::string("\0\0a\0", 5), {"a"}},
        ReadCase{std::string("\"a b\0c d\" e", 12), {"a b", "c d", "e"}},
        ReadCase{std::string("\"a\0\0b\"", 7), {"a", "b"}},
        ReadCase{std::string("\"a\0", 3), {"a"}}));

// A name past the limit is one name, too long to open: its bytes beyond the limit
// never make a name of their own ("/" x 4096 + "evil.gif" is no "evil.gif").
TEST(Names, ANameLongerThanTheLimitIsOneNameTooLongToOpen) {
  const std::string slashes(4096, '/');
  const std::string too_long = slashes + "e";  // the limit and one more byte, as kept
  for (const bool nul_separated : {false, true}) {
    SCOPED_TRACE(nul_separated ? "-0" : "text");
    const char end = nul_separated ? '\0' : ' ';
    for (const std::string& input : {slashes + "evil.gif" + end + "q", (nul_separated ? "" : "\"") +
                                                                          slashes + "evil.gif" +
                                                                          (nul_separated ? "" : "\"") + end + "q"}) {
      const auto names = ReadAll(input, 4096, nul_separated);
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(names[0] == too_long) << names[0].size() << " bytes";
      EXPECT_EQ(names[1], "q");
    }
  }
  EXPECT_EQ(ReadAll(std::string(85, 'x') + " y", 80),
            (std::vector<std::string>{std::string(81, 'x'), "y"}));
}

TEST(Names, ANameOfExactlyTheLimitIsOneName) {
  const std::string name(4096, 'q');
  EXPECT_EQ(ReadAll('"' + name + "\" next"), (std::vector<std::string>{name, "next"}));
  EXPECT_EQ(ReadAll('"' + name + '"'), (std::vector<std::string>{name}));
  EXPECT_EQ(ReadAll('"' + name), (std::vector<std::string>{name}));  // no closing quote
  EXPECT_EQ(ReadAll(name + " next"), (std::vector<std::string>{name, "next"}));
  EXPECT_EQ(ReadAll(name + '\0' + "next", 4096, true), (std::vector<std::string>{name, "next"}));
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
