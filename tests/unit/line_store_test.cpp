// The sample line store: own buffers, the three-buffer pool, and paging to a
// private temporary file, with every failure of that file ending the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessella/file_names.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"
#include "tessella/report.h"
#include "tessella/memory.h"
#include "tessella/messages.h"
#include "tests/support/gif_files.h"
#include "tests/support/layout.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_lines.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;

namespace {

namespace fs = std::filesystem;
using testing_support::LayoutOf;
using testing_support::ScratchDir;

// One cell of 17 x 8 pixels, 272-byte lines.
constexpr testing_support::SheetShape kSmallSheet{.width = 20, .height = 20, .rows = 1};

// A store set up as the run sets it up, with `own_lines` far buffers to hand out.
struct Store : testing_support::SampleLines {
  explicit Store(int own_lines, std::uint16_t height = 20)
      : Store(own_lines, LayoutOf({.width = 20, .height = height, .rows = 1})) {}
  Store(int own_lines, const Layout& small)
      : SampleLines(small, static_cast<std::size_t>(own_lines) * small.line_bytes) {}

  int Values() const { return layout.line_bytes / static_cast<int>(sizeof(PixelSum)); }
  void Fill(PixelSum* line, PixelSum seed) const {
    for (int i = 0; i < Values(); ++i) line[i] = seed * 100000u + static_cast<PixelSum>(i);
  }
  bool Holds(const PixelSum* line, PixelSum seed) const {
    for (int i = 0; i < Values(); ++i) {
      if (line[i] != seed * 100000u + static_cast<PixelSum>(i)) return false;
    }
    return true;
  }
  bool AllZero(const PixelSum* line) const {
    return std::all_of(line, line + Values(), [](PixelSum v) { return v == 0; });
  }
  // The paging file has no name while it is open: it is reached through its descriptor.
  std::string PagingPath() const {
    return "/proc/self/fd/" + std::to_string(store.paging_file().Descriptor());
  }
  std::uintmax_t PagingSize() const { return fs::file_size(PagingPath()); }
};

// Points the paging file's descriptor at another file, as a disk that fills up would.
void RedirectDescriptor(const host::PagingFile& file, const char* device, int flags) {
  // The assertions leave this helper, not the test that called it, so a failed redirect is
  // recorded while the caller carries on.
  ASSERT_TRUE(file.IsOpen());
  const int other = open(device, flags);
  ASSERT_GE(other, 0);
  // dup2 closes the paging file and puts the other file under the same number. The store goes on
  // using its descriptor unaware, and its next read or write meets the new file.
  ASSERT_GE(dup2(other, file.Descriptor()), 0);
  // The store's number now refers to the open file by itself, so this extra descriptor can go.
  close(other);
}

// Runs `action`, which must fail with the paging file (a returned fault, or one
// thrown from under a sample line); returns what the run reports for it.
template <typename Action>
std::string FailureReport(Action action) {
  testing::internal::CaptureStderr();
  Fault failure;
  try {
    failure = action();
  } catch (const Fault& thrown) {
    failure = thrown;
  }
  EXPECT_EQ(failure.status, Status::kPagingFailed);
  ConsoleReport console;
  console.Tell(failure);
  return testing::internal::GetCapturedStderr();
}

// Builds the expected text from strerror, so it follows the system's wording: ENOENT for a file x
// typically gives "x: No such file or directory" and a newline.
std::string Report(const std::string& name, int error_number) {
  return name + ": " + std::strerror(error_number) + "\n";
}

TEST(OwnBuffers, EveryLineHasOneSoNoFileIsMade) {
  Store s(8);
  ASSERT_EQ(s.layout.sample_height, 8);
  EXPECT_EQ(s.store.needs_paging(), false);
  EXPECT_TRUE(fs::is_empty(s.temp.path()));
  for (int y = 0; y < 8; ++y) {
    PixelSum* line = s.store.MapLine(y);
    EXPECT_EQ(line, s.store.record(y).own_buffer);
    EXPECT_TRUE(s.AllZero(line));
    s.Fill(line, static_cast<PixelSum>(y + 1));
  }
  for (int y = 7; y >= 0; --y) EXPECT_TRUE(s.Holds(s.store.MapLine(y), static_cast<PixelSum>(y + 1)));
  // The pool buffers exist but are never used.
  for (const PoolLine& entry : s.store.pools()) {
    EXPECT_NE(entry.ptr, nullptr);
    EXPECT_EQ(entry.assigned, std::nullopt);
  }
  EXPECT_EQ(s.store.next_pool(), 0);
  EXPECT_EQ(s.store.paging_end(), 0);
}

TEST(OwnBuffers, StayTheSameAndAreClearedByTheReset) {
  Store s(8);
  PixelSum* first = s.store.MapLine(3);
  s.Fill(first, 9);
  s.store.Reset();
  EXPECT_EQ(s.store.record(3).ptr, nullptr);
  PixelSum* again = s.store.MapLine(3);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(s.AllZero(again));
}

// The own buffers come in one block: as many lines as the far budget still
// holds after what set-up took before them (a part line is none), each line
// its own memory, zeros when first mapped, all given back at the end.
TEST(OwnBuffers, TakeWhatTheBudgetLeavesAndAreGivenBackAtTheEnd) {
  const Layout layout = LayoutOf(kSmallSheet);
  const std::size_t line_bytes = static_cast<std::size_t>(layout.line_bytes);
  const std::size_t taken_before = line_bytes;  // a whole line more, were it not counted
  host::Heap heap(host::kNoBudget, taken_before + 3 * line_bytes + line_bytes / 2);
  {
    Memory memory(heap);
    ASSERT_NE(memory.TakeFar(taken_before), nullptr);
    LineStore store;
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    ASSERT_EQ(store.lines(), 8);
    EXPECT_TRUE(store.needs_paging());
    for (int y = 0; y < store.lines(); ++y) EXPECT_EQ(store.record(y).own_buffer != nullptr, y < 3) << y;
    EXPECT_EQ(heap.InUse(host::MemoryKind::Far), taken_before + 3 * line_bytes);
    const int values = layout.line_bytes / static_cast<int>(sizeof(PixelSum));
    for (int round = 0; round < 2; ++round) {
      store.Reset();
      for (int y = 0; y < 3; ++y) {
        PixelSum* line = store.MapLine(y);
        EXPECT_TRUE(std::all_of(line, line + values, [](PixelSum v) { return v == 0; })) << y;
        std::fill(line, line + values, static_cast<PixelSum>(y + 1));
      }
      for (int y = 0; y < 3; ++y) {
        const PixelSum* line = store.MapLine(y);
        EXPECT_EQ(std::count(line, line + values, static_cast<PixelSum>(y + 1)), values) << y;
      }
    }
  }
  EXPECT_EQ(heap.InUse(host::MemoryKind::Far), 0u);
}

TEST(OwnBuffers, GoToTheFirstLinesTheBudgetAllows) {
  Store s(5);
  EXPECT_EQ(s.store.needs_paging(), true);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(s.store.record(y).own_buffer != nullptr, y < 5) << y;
  for (int y = 0; y < 8; ++y) EXPECT_EQ(s.store.record(y).slot, std::nullopt);
  // Lines with an own buffer leave the pool alone.
  s.store.MapLine(6);
  for (int y = 0; y < 5; ++y) s.store.MapLine(y);
  EXPECT_EQ(s.store.next_pool(), 1);
  EXPECT_EQ(s.store.pool(0).assigned, 6);
  EXPECT_EQ(s.store.pool(1).assigned, std::nullopt);
}

// "TESSELLA." and 16 random letters and digits, as nobody can plant in advance.
bool IsUnpredictablePagingName(const std::string& path) {
  return std::regex_match(fs::path(path).filename().string(), std::regex("TESSELLA\\.[a-z0-9]{16}"));
}

TEST(Paging, TheFileIsCreatedEmptyAndPrivate) {
  Store s(0);
  EXPECT_EQ(s.store.needs_paging(), true);
  EXPECT_TRUE(IsUnpredictablePagingName(s.store.paging_name())) << s.store.paging_name();
  ASSERT_TRUE(fs::exists(s.PagingPath()));
  EXPECT_FALSE(fs::exists(s.store.paging_name())) << "named only while it is made";
  EXPECT_EQ(s.PagingSize(), 0u);
  EXPECT_EQ(fs::status(s.PagingPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Paging, FirstMappingAfterAResetIsZeroAndTouchesNoFile) {
  Store s(0);
  // Even a file that can no longer be read or written is not needed.
  RedirectDescriptor(s.store.paging_file(), "/dev/full", O_RDONLY);
  for (int y = 0; y < 3; ++y) EXPECT_TRUE(s.AllZero(s.store.MapLine(y))) << y;
  EXPECT_EQ(s.store.paging_end(), 0);
}

TEST(Paging, AHitReturnsTheSamePointerAndLeavesTheOrderAlone) {
  Store s(0);
  PixelSum* line = s.store.MapLine(4);
  EXPECT_EQ(s.store.next_pool(), 1);
  EXPECT_EQ(s.store.MapLine(4), line);
  EXPECT_EQ(s.store.next_pool(), 1);
  EXPECT_EQ(s.store.pool(0).assigned, 4);
}

TEST(Paging, TheFourthLineEvictsTheFirstWhichComesBackIntact) {
  Store s(0);
  for (int y = 0; y < 3; ++y) s.Fill(s.store.MapLine(y), static_cast<PixelSum>(y + 1));
  s.store.MapLine(0);  // a hit: line 0 still goes first
  EXPECT_EQ(s.PagingSize(), 0u);
  s.Fill(s.store.MapLine(3), 4);
  EXPECT_EQ(s.store.record(0).ptr, nullptr);
  EXPECT_EQ(s.store.record(0).slot, 0);
  EXPECT_EQ(s.store.pool(0).assigned, 3);
  EXPECT_EQ(s.store.paging_end(), s.layout.line_bytes);
  EXPECT_EQ(s.PagingSize(), static_cast<std::uintmax_t>(s.layout.line_bytes));
  // Line 0 takes entry 1 and pushes line 1 out to the next slot.
  EXPECT_TRUE(s.Holds(s.store.MapLine(0), 1));
  EXPECT_EQ(s.store.record(1).slot, s.layout.line_bytes);
  for (int y = 1; y < 4; ++y) EXPECT_TRUE(s.Holds(s.store.MapLine(y), static_cast<PixelSum>(y + 1)));
}

TEST(Paging, ALineThatWasOnlyReadIsStillWrittenBack) {
  Store s(0);
  s.Fill(s.store.MapLine(0), 7);
  for (int y = 1; y < 4; ++y) s.store.MapLine(y);  // line 0 out to slot 0
  s.store.MapLine(0);                               // back in, only read
  // Spoil the slot behind the store's back: only a write-back repairs it.
  const std::vector<char> junk(static_cast<std::size_t>(s.layout.line_bytes), '\x5a');
  const int fd = open(s.PagingPath().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  close(fd);
  for (int y = 4; y < 7; ++y) s.store.MapLine(y);
  EXPECT_EQ(s.store.record(0).ptr, nullptr);
  EXPECT_TRUE(s.Holds(s.store.MapLine(0), 7));
}

TEST(Paging, EveryLineThroughThePoolKeepsTheFileWithinOneSlotPerLine) {
  Store s(0, 40);
  const int lines = s.layout.sample_height;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < lines; ++y) {
      PixelSum* line = s.store.MapLine(y);
      if (pass == 0) {
        EXPECT_TRUE(s.AllZero(line));
        s.Fill(line, static_cast<PixelSum>(y + 1));
      } else {
        EXPECT_TRUE(s.Holds(line, static_cast<PixelSum>(y + 1))) << pass << " " << y;
      }
    }
  }
  const auto bound = static_cast<std::uintmax_t>(lines) * s.layout.line_bytes;
  EXPECT_EQ(s.store.paging_end(), static_cast<std::int32_t>(bound));
  EXPECT_LE(s.PagingSize(), bound);
}

TEST(Paging, SlotsAreKeptAcrossImagesAndStaleDataNeverShows) {
  Store s(2, 40);
  const int lines = s.layout.sample_height;
  for (int y = 0; y < lines; ++y) s.Fill(s.store.MapLine(y), 3);
  for (int y = 0; y < lines; ++y) s.store.MapLine(y);
  std::vector<std::optional<std::int32_t>> slots;
  for (int y = 0; y < lines; ++y) slots.push_back(s.store.record(y).slot);
  const std::int32_t used = s.store.paging_end();
  const int next = s.store.next_pool();

  s.store.Reset();
  EXPECT_EQ(s.store.next_pool(), next);
  for (const PoolLine& entry : s.store.pools()) EXPECT_EQ(entry.assigned, std::nullopt);
  for (int y = 0; y < lines; ++y) EXPECT_EQ(s.store.record(y).ptr, nullptr);
  // Backwards, so the lines meet the pool in a new order.
  for (int y = lines - 1; y >= 0; --y) EXPECT_TRUE(s.AllZero(s.store.MapLine(y))) << y;
  for (int y = 0; y < lines; ++y) EXPECT_TRUE(s.AllZero(s.store.MapLine(y))) << y;
  for (int y = 0; y < lines; ++y) EXPECT_EQ(s.store.record(y).slot, slots[y]) << y;
  EXPECT_EQ(s.store.paging_end(), used);
  EXPECT_LE(s.PagingSize(), static_cast<std::uintmax_t>(lines - 2) * s.layout.line_bytes);
}

// Random mappings against a plain copy of every line, across several images.
TEST(Paging, BehavesLikeMemoryUnderAnyOrderOfMappings) {
  Store s(4, 40);
  const int lines = s.layout.sample_height;
  const int values = s.Values();
  std::vector<std::vector<PixelSum>> model(lines, std::vector<PixelSum>(values, 0));
  std::mt19937 random(2024);
  int y = 0;
  for (int step = 0; step < 20000; ++step) {
    if (random() % 500 == 0) {
      s.store.Reset();
      for (auto& line : model) std::fill(line.begin(), line.end(), 0);
      continue;
    }
    // Mostly the next line, as the stages walk, sometimes anywhere.
    y = random() % 4 ? (y + 1) % lines : static_cast<int>(random() % lines);
    PixelSum* line = s.store.MapLine(y);
    ASSERT_TRUE(std::equal(line, line + values, model[y].begin())) << "step " << step;
    if (random() % 2) {
      const auto x = random() % static_cast<unsigned>(values);
      line[x] = model[y][x] = static_cast<PixelSum>(random());
    }
  }
  std::set<std::int32_t> slots;
  for (int i = 0; i < lines; ++i) {
    const std::optional<std::int32_t> slot = s.store.record(i).slot;
    EXPECT_EQ(!slot, i < 4) << i;
    if (!slot) continue;
    EXPECT_EQ(*slot % s.layout.line_bytes, 0);
    slots.insert(*slot);
  }
  EXPECT_EQ(s.store.paging_end(), static_cast<std::int32_t>(slots.size()) * s.layout.line_bytes);
  EXPECT_LT(*slots.rbegin(), s.store.paging_end());
  EXPECT_LE(s.PagingSize(), static_cast<std::uintmax_t>(lines - 4) * s.layout.line_bytes);
}

// Anyone who can write the directory may plant the names the temporary-name
// routine would give: they are left alone, and the paging file is made all the same.
TEST(PagingFile, PlantedNamesNeitherStopItNorAreTouched) {
  ScratchDir temp;
  TempNamer names;
  std::vector<std::string> planted;
  for (int i = 0; i < 100; ++i) {
    planted.push_back(temp.Write(fs::path(names.MakeTempName(temp.path().c_str())).filename(), "someone else's"));
  }
  ASSERT_TRUE(fs::exists(temp / "TESSELLA.100"));
  Layout layout = LayoutOf(kSmallSheet);
  host::Heap heap(host::kNoBudget, 0);
  Memory memory(heap);
  TempNamer namer;
  LineStore store;
  store.AllocateDirectory(memory, layout);
  store.AllocatePool(memory);
  store.AllocateLineBuffers(memory);
  ASSERT_EQ(store.CreatePagingFile(namer, temp.path().c_str()), Status::kOk);
  EXPECT_TRUE(IsUnpredictablePagingName(store.paging_name())) << store.paging_name();
  EXPECT_EQ(fs::path(store.paging_name()).parent_path(), temp.path());
  EXPECT_TRUE(store.paging_file().IsOpen());
  EXPECT_FALSE(fs::exists(store.paging_name()));  // its name is gone at once
  EXPECT_EQ(store.TearDown(), Status::kOk);
  for (const std::string& name : planted) EXPECT_EQ(testing_support::ReadFile(name), "someone else's");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 100);
}

TEST(PagingFile, AMissingDirectoryIsReportedByTheFileName) {
  ScratchDir temp;
  LineStore store;
  TempNamer namer;
  const std::string missing = temp / "gone";
  const std::string err = FailureReport([&] { return store.CreatePagingFile(namer, missing.c_str()); });
  EXPECT_TRUE(IsUnpredictablePagingName(store.paging_name())) << store.paging_name();
  EXPECT_EQ(fs::path(store.paging_name()).parent_path(), missing);
  EXPECT_EQ(err, Report(store.paging_name(), ENOENT));
}

TEST(PagingFile, AFailedWriteEndsTheRun) {
  Store s(0);
  for (int y = 0; y < 3; ++y) s.store.MapLine(y);
  RedirectDescriptor(s.store.paging_file(), "/dev/full", O_RDWR);
  EXPECT_EQ(FailureReport([&] {
    s.store.MapLine(3);
    return Status::kOk;
  }), Report(s.store.paging_name(), ENOSPC));
}

TEST(PagingFile, AShortReadEndsTheRun) {
  Store s(0);
  // Lines 0 to 4 get slots 0 to 4; the pool then holds lines 1, 2 and 0.
  for (int y : {0, 1, 2, 3, 4, 0, 1, 2}) s.store.MapLine(y);
  ASSERT_EQ(s.store.record(3).slot, 3 * s.layout.line_bytes);
  fs::resize_file(s.PagingPath(), static_cast<std::uintmax_t>(3 * s.layout.line_bytes + 10));
  // Line 0 goes back to its slot; line 3 finds only 10 of its bytes.
  EXPECT_EQ(FailureReport([&] {
    s.store.MapLine(3);
    return Status::kOk;
  }), Report(s.store.paging_name(), EIO));
}

TEST(PagingFile, AFailedReadEndsTheRun) {
  Store s(0);
  for (int y = 0; y < 4; ++y) s.store.MapLine(y);
  RedirectDescriptor(s.store.paging_file(), "/dev/null", O_WRONLY);
  EXPECT_EQ(FailureReport([&] {
    s.store.MapLine(0);
    return Status::kOk;
  }), Report(s.store.paging_name(), EBADF));
}

TEST(PagingFile, TearDownClosesTheFileAndLeavesNone) {
  Store s(0);
  for (int y = 0; y < 8; ++y) s.store.MapLine(y);
  const int fd = s.store.paging_file().Descriptor();
  ASSERT_GE(fcntl(fd, F_GETFD), 0);
  EXPECT_EQ(s.store.TearDown(), Status::kOk);
  EXPECT_FALSE(s.store.paging_file().IsOpen());
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_TRUE(fs::is_empty(s.temp.path()));
}

// The whole program with every sample line paged, against the same run in memory.
const std::string kPictures = std::string(CORPORA_DIR) + "/wuffs-test-data/test/data/";

// The program takes the output file and options as arguments and the picture paths on standard
// input, one per line. The environment supplies the temporary directory and the far memory limit,
// which is what separates a paged run from one in memory.
testing_support::ProgramResult Tessella(const ScratchDir& dir, std::vector<std::string> options,
                                        const std::string& temp, const char* far_limit) {
  testing_support::ProgramRun run;
  run.args = {TESSELLA_BINARY, dir / "SHEET1.GIF"};
  run.args.insert(run.args.end(), options.begin(), options.end());
  for (const char* name : {"harvesters.gif", "hippopotamus.interlaced.gif", "bricks-gray.gif"}) {
    run.input += kPictures + name + "\n";
  }
  run.env = {{"TEMP", temp}, {"TESSELLA_FAR_LIMIT", far_limit}};
  return testing_support::Run(run);
}

// Far memory for the colour table alone: every sample line is paged in colour,
// the later ones in grey.
constexpr const char* kTableOnly = "32768";

TEST(PagedRun, WritesTheSameSheetAsARunInMemory) {
  if (!fs::exists(kPictures)) GTEST_SKIP() << "no corpora at " << kPictures;
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"/SHARPEN"}, {"/GREY=3", "/SHARPEN"}, {"/ROWS=1", "/WIDTH=2048", "/HEIGHT=400"}};
  for (const auto& options : option_sets) {
    std::string sheets[2];
    for (const bool paged : {false, true}) {
      // A new directory for each run keeps the second sheet from meeting the first under the same
      // name.
      ScratchDir dir;
      fs::create_directory(dir / "tmp");
      const auto result = Tessella(dir, options, dir / "tmp", paged ? kTableOnly : "\x01unset");
      ASSERT_EQ(result.status, 0) << result.out << result.err;
      // The flag doubles as the index: 0 holds the sheet made in memory, 1 the paged one.
      sheets[paged] = testing_support::ReadFile(dir / "SHEET1.GIF");
      std::string error;
      // Equal sheets could both be broken, so each must also decode with an independent library.
      EXPECT_TRUE(testing_support::DecodeWithGiflib(dir / "SHEET1.GIF", &error)) << error;
      EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the paging file is left behind";
    }
    EXPECT_FALSE(sheets[0].empty());
    EXPECT_EQ(sheets[0], sheets[1]) << testing::PrintToString(options);
  }
}

TEST(PagedRun, EndsBeforeAnyInputWhenThePagingFileCannotBeMade) {
  ScratchDir dir;
  const auto paged = Tessella(dir, {}, dir / "missing", kTableOnly);
  EXPECT_EQ(paged.status, 1);
  const std::regex report("[\\s\\S]*" + dir / "missing/TESSELLA\\.[a-z0-9]{16}: " + std::strerror(ENOENT) + "\n");
  EXPECT_TRUE(std::regex_match(paged.err, report)) << paged.err;
  EXPECT_FALSE(fs::exists(dir / "SHEET1.GIF"));
  // Without paging the directory is never needed.
  const auto in_memory = Tessella(dir, {}, dir / "missing", "\x01unset");
  EXPECT_EQ(in_memory.status, 0) << in_memory.err;
}

}  // namespace
