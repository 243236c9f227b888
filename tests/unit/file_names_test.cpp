/*
 * Checks the path helpers under two sets of rules: with kDosPaths, where a backslash or a drive
 * colon also ends the directory part, and by default, where a slash alone does. Each table feeds
 * one parameterised body that compares exact text. IncrementName and NormaliseGifName edit the
 * string they are given, so their tests pass a copy of the const parameter. TempNamer instead
 * carries a count from call to call, so the order of calls decides its results.
 */
#include "tessella/file_names.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessella;

namespace {

TEST(Upper, ChangesOnlyAsciiLetters) {
  // The last three bytes lie above 0x7F and are negative where char is signed; they must come
  // through unchanged.
  std::string text = "abz AZ 09 _-.\\/ \x80\xe9\xff";
  Upper(text);
  EXPECT_EQ(text, "ABZ AZ 09 _-.\\/ \x80\xe9\xff");
}

struct NameCase {
  std::string name;
  // Empty when the name ends in a separator.
  std::string base_name;
};

class DosNames : public testing::TestWithParam<NameCase> {};

TEST_P(DosNames, SplitIntoDirectoryAndFileName) {
  const NameCase& c = GetParam();
  // BaseName returns an offset, not text: "C:\TOOLS\PROG.EXE" gives 9. For "C:\" the offset equals
  // the length, which substr accepts and turns into an empty string; a larger one would throw.
  EXPECT_EQ(c.name.substr(BaseName(c.name, kDosPaths)), c.base_name);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DosNames,
    testing::Values(NameCase{"C:FOO.GIF", "FOO.GIF"},
                    NameCase{"DIR/FOO", "FOO"},  // a slash counts only for the file name
                    NameCase{"FOO", "FOO"},
                    NameCase{"C:\\", ""},
                    NameCase{"C:\\TOOLS\\PROG.EXE", "PROG.EXE"},
                    NameCase{"C:PROG.EXE", "PROG.EXE"},
                    NameCase{"\\PROG.EXE", "PROG.EXE"},
                    NameCase{"TOOLS/PROG.EXE", "PROG.EXE"},
                    NameCase{"PROG.EXE", "PROG.EXE"}));

class HostNames : public testing::TestWithParam<NameCase> {};

TEST_P(HostNames, SplitOnSlashAlone) {
  const NameCase& c = GetParam();
  // Without the second argument a backslash and a colon are ordinary characters, so "a\b/c.gif"
  // splits at offset 4.
  EXPECT_EQ(c.name.substr(BaseName(c.name)), c.base_name);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, HostNames,
    testing::Values(NameCase{"/usr/bin/tessella", "tessella"},
                    NameCase{"shot 12:30.gif", "shot 12:30.gif"},
                    NameCase{"a\\b/c.gif", "c.gif"},
                    NameCase{"/", ""}, NameCase{"dir/", ""}));

struct IncrementCase {
  std::string before;
  std::string after;
  // 1 when the counter moved on, 0 when there was none or it wrapped to zeros. 0 therefore doesn't
  // mean the name is unchanged: "9.GIF" becomes "0.GIF".
  int result;
};

class Increment : public testing::TestWithParam<IncrementCase> {};

TEST_P(Increment, AdvancesTheCounterBeforeTheFirstDot) {
  std::string dos = GetParam().before;
  // The carry runs leftwards through the digits and keeps their number: in "TILES009" the 9 turns
  // to 0 and the next 0 to 1.
  EXPECT_EQ(IncrementName(dos, kDosPaths), GetParam().result);
  EXPECT_EQ(dos, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Increment,
    testing::Values(IncrementCase{"TILES001.GIF", "TILES002.GIF", 1},
                    IncrementCase{"TILES009.GIF", "TILES010.GIF", 1},
                    IncrementCase{"TILES099", "TILES100", 1},
                    IncrementCase{"A19.GIF", "A20.GIF", 1},
                    IncrementCase{"TILES999.GIF", "TILES000.GIF", 0},
                    IncrementCase{"OUT.GIF", "OUT.GIF", 0},
                    IncrementCase{"9.GIF", "0.GIF", 0},
                    IncrementCase{"C:\\RUN1\\OUT.GIF", "C:\\RUN1\\OUT.GIF", 0},
                    IncrementCase{"A.B1.GIF", "A.B1.GIF", 0},
                    IncrementCase{"C:19.GIF", "C:20.GIF", 1},
                    IncrementCase{"C:9.GIF", "C:0.GIF", 0}));  // the drive is no digit

TEST(Increment, HostNamesStopAtTheSlash) {
  // The carry out of the 9 must not reach the 1 in the directory.
  std::string name = "/RUN1/9.GIF";
  EXPECT_EQ(IncrementName(name), 0);
  EXPECT_EQ(name, "/RUN1/0.GIF");
  name = "/RUN9/SHEET1.GIF";
  EXPECT_EQ(IncrementName(name), 1);
  EXPECT_EQ(name, "/RUN9/SHEET2.GIF");
}

struct NormaliseCase {
  std::string typed;
  std::string normal;
};

class Normalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, UpperCasesAndAddsGif) {
  std::string name = GetParam().typed;
  // An extension is looked for in the last path part only, so "dir.x\cat" still gains one, while a
  // bare trailing dot counts as an extension already.
  NormaliseGifName(name, kDosPaths);
  EXPECT_EQ(name, GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(Examples, Normalise,
                         testing::Values(NormaliseCase{"cat", "CAT.GIF"},
                                         NormaliseCase{"c:\\gifs\\cat", "C:\\GIFS\\CAT.GIF"},
                                         NormaliseCase{"dir.x\\cat", "DIR.X\\CAT.GIF"},
                                         NormaliseCase{"cat.", "CAT."},
                                         NormaliseCase{"sheets", "SHEETS.GIF"}));

class HostNormalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(HostNormalise, KeepsTheNameAsTypedAndAddsLowerCaseGif) {
  std::string name = GetParam().typed;
  NormaliseGifName(name);
  EXPECT_EQ(name, GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, HostNormalise,
    testing::Values(NormaliseCase{"sheets/tiles001", "sheets/tiles001.gif"},
                    NormaliseCase{"pics/Cat.gif", "pics/Cat.gif"},
                    NormaliseCase{"Out", "Out.gif"},
                    NormaliseCase{"OUT.GIF", "OUT.GIF"},
                    NormaliseCase{"my dir.d/Holiday Photo", "my dir.d/Holiday Photo.gif"},
                    NormaliseCase{"caf\xc3\xa9", "caf\xc3\xa9.gif"},
                    NormaliseCase{"shot 12:30", "shot 12:30.gif"},  // a colon is no separator
                    NormaliseCase{"a\\b", "a\\b.gif"},
                    NormaliseCase{"cat.", "cat."}));

struct TempCase {
  const char* temp;  // null: not set
  std::string first;
  std::string second;
};

class DosTempNames : public testing::TestWithParam<TempCase> {};

TEST_P(DosTempNames, NumberFromOne) {
  // A fresh namer for each case restarts the numbering at 1.
  TempNamer namer;
  // A separator is added only where needed: after "C:\TMP", but not after "C:\" or "D:". Null and
  // empty both give a bare name.
  EXPECT_EQ(namer.MakeTempName(GetParam().temp, kDosPaths), GetParam().first);
  EXPECT_EQ(namer.MakeTempName(GetParam().temp, kDosPaths), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DosTempNames,
    testing::Values(TempCase{"c:\\tmp", "C:\\TMP\\TESSELLA.$$1", "C:\\TMP\\TESSELLA.$$2"},
                    TempCase{nullptr, "TESSELLA.$$1", "TESSELLA.$$2"},
                    TempCase{"C:\\", "C:\\TESSELLA.$$1", "C:\\TESSELLA.$$2"},
                    TempCase{"D:", "D:TESSELLA.$$1", "D:TESSELLA.$$2"},
                    TempCase{"", "TESSELLA.$$1", "TESSELLA.$$2"}));

TEST(TempNames, HostFormAndWiderNumbers) {
  TempNamer namer;
  EXPECT_EQ(namer.MakeTempName("/tmp"), "/tmp/TESSELLA.$$1");
  // Uses up numbers 2 to 9. The count belongs to the namer, not to the directory, so changing
  // directory doesn't restart it.
  for (int i = 2; i < 10; ++i) namer.MakeTempName("/tmp/");
  EXPECT_EQ(namer.MakeTempName("/Tmp/Run"), "/Tmp/Run/TESSELLA.$10");  // the directory as given
  for (int i = 11; i < 100; ++i) namer.MakeTempName(nullptr);
  // The number fills a three-character extension from the right, padded with "$", so 100 leaves no
  // padding.
  EXPECT_EQ(namer.MakeTempName(nullptr), "TESSELLA.100");
}

}  // namespace
