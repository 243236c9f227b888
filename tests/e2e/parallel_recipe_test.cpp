// The scale-out recipe: GNU parallel cuts the name list into chunks of whole
// sheets, one tessella per chunk numbers its first sheet where the chunk before
// would end, and the sheets are byte for byte those of one run.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

const char kParallel[] = "/usr/bin/parallel";

// The recipe as the README gives it, for `cells` = rows * rows names per sheet
// and `sheets` sheets per chunk.
std::string Recipe(int rows, int sheets, const std::string& options) {
  return std::string("parallel --pipe -N ") + std::to_string(rows * rows * sheets) + " -k '" TESSELLA_BINARY
         " out/S{= $_ = sprintf(\"%02d\", ($job->seq() - 1) * " + std::to_string(sheets) +
         " + 1) =} /ROWS=" + std::to_string(rows) + options + "' < names.txt > parallel.log";
}

struct Runs {
  std::map<std::string, std::string> serial, chunked;  // sheet name -> bytes
};

std::map<std::string, std::string> SheetsIn(const std::string& dir) {
  std::map<std::string, std::string> sheets;
  for (const auto& entry : fs::directory_iterator(dir)) {
    sheets[entry.path().filename().string()] = ts::ReadFile(entry.path().string());
  }
  return sheets;
}

// One serial run and one run of the recipe over the same names in `dir`.
Runs RunBoth(const ts::ScratchDir& dir, const std::vector<std::string>& names, int rows, int sheets,
             const std::string& options) {
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  dir.Write("names.txt", list);
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "serial");
  std::vector<std::string> args = {dir / "serial/S01", "/ROWS=" + std::to_string(rows)};
  if (!options.empty()) args.push_back(options.substr(1));
  const ts::ProgramResult serial = ts::RunTessella(dir.path(), args, list);
  EXPECT_EQ(serial.status, 0) << serial.err;
  ts::ProgramRun recipe = ts::Command({"/bin/sh", "-c", Recipe(rows, sheets, options)});
  recipe.env = {{"TEMP", dir.path()}, {"HOME", dir.path()}};
  recipe.directory = dir.path();
  const ts::ProgramResult chunked = ts::Run(recipe);
  EXPECT_EQ(chunked.status, 0) << chunked.err;
  return {SheetsIn(dir / "serial"), SheetsIn(dir / "out")};
}

std::vector<std::string> SampleNames(const ts::ScratchDir& dir, int copies) {
  EXPECT_EQ(ts::Run(ts::Command({SAMPLEGEN_BINARY, dir / "samples"})).status, 0);
  std::vector<std::string> one;
  for (const auto& entry : fs::directory_iterator(dir / "samples")) one.push_back(entry.path().string());
  std::sort(one.begin(), one.end());
  std::vector<std::string> names;
  for (int i = 0; i < copies; ++i) names.insert(names.end(), one.begin(), one.end());
  return names;
}

TEST(ParallelRecipe, ChunksOfWholeSheetsGiveTheSheetsOfOneRun) {
  if (!fs::exists(kParallel)) GTEST_SKIP() << "no GNU parallel";
  struct Case {
    int rows, sheets;
    std::string options;
  };
  const Case cases[] = {{2, 1, ""}, {2, 3, ""}, {3, 2, " /GREY=4"}, {3, 1, " /SHARPEN"}, {1, 4, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + ", sheets per chunk " + std::to_string(c.sheets) + c.options);
    ts::ScratchDir dir;
    const Runs runs = RunBoth(dir, SampleNames(dir, 3), c.rows, c.sheets, c.options);
    EXPECT_GT(runs.serial.size(), static_cast<std::size_t>(c.sheets)) << "a single chunk proves nothing";
    EXPECT_TRUE(runs.serial == runs.chunked) << runs.serial.size() << " sheets in one run, "
                                             << runs.chunked.size() << " from the chunks";
  }
}

// What the recipe cannot keep: a file with no colour table takes the table of
// the file before it, which a chunk's first file has not got; a name that
// gets no cell (missing, not a GIF) moves every later cell of one run.
TEST(ParallelRecipe, WhatBreaksTheEquality) {
  if (!fs::exists(kParallel)) GTEST_SKIP() << "no GNU parallel";
  ts::ScratchDir dir;
  std::vector<std::string> names = SampleNames(dir, 1);
  // giflib writes no file without a table: write one with a table, then take it out.
  ts::GifImage picture;
  picture.width = 30;
  picture.height = 20;
  picture.global_colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  picture.frames.resize(1);
  picture.frames[0].width = 30;
  picture.frames[0].height = 20;
  for (int i = 0; i < 600; ++i) picture.frames[0].pixels.push_back(static_cast<std::uint8_t>(i % 4));
  std::string bytes = ts::EncodeWithGiflib(picture);
  const std::size_t table = std::size_t{3} << ((bytes.at(10) & 7) + 1);
  bytes[10] = static_cast<char>(bytes[10] & 0x7F);
  bytes.erase(13, table);
  dir.Write("tableless.gif", bytes);
  ASSERT_TRUE(ts::DecodeWithGiflib(dir / "tableless.gif")->global_colors.empty());
  struct Case {
    const char* what;
    std::size_t at;
    std::string name;
    bool equal;
  };
  const Case cases[] = {
      {"no colour table inside a chunk", 5, dir / "tableless.gif", true},
      {"no colour table at a chunk's start", 4, dir / "tableless.gif", false},
      {"a missing name", 2, dir / "missing.gif", false},
      {"a file that is not a GIF", 2, dir / "names.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir run_dir;
    std::vector<std::string> with = names;
    with.insert(with.begin() + static_cast<std::ptrdiff_t>(c.at), c.name);
    const Runs runs = RunBoth(run_dir, with, 2, 1, "");
    EXPECT_EQ(runs.serial == runs.chunked, c.equal);
  }
}

}  // namespace
