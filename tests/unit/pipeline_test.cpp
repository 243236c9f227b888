// The workers of /JOBS=n in one process: how many the budgets let run, and
// that a file with a whole colour table of its own never waits for the file
// before it, while one that reads entries it lacks does.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/memory.h"
#include "tessella/file_names.h"
#include "tessella/crew.h"
#include "tessella/run.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_setup.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace ts = testing_support;
using tessella::CrewCounts;

std::string Picture(int seed, int colours, bool with_table) {
  ts::GifImage image;
  image.width = 40;
  image.height = 30;
  image.color_resolution = 8;
  image.version = "87a";
  for (int i = 0; i < colours; ++i) {
    image.global_colors.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(seed),
                                   static_cast<std::uint8_t>(255 - i)});
  }
  ts::GifFrame frame;
  frame.width = 40;
  frame.height = 30;
  for (int i = 0; i < 40 * 30; ++i) {
    frame.pixels.push_back(static_cast<std::uint8_t>((i * 13 + seed) % colours));
  }
  image.frames.push_back(frame);
  std::string bytes = ts::EncodeWithGiflib(image);
  if (!with_table) {  // the same pixels, reading the colours the file before left
    bytes[10] = static_cast<char>(static_cast<unsigned char>(bytes[10]) & 0x70);
    bytes.erase(13, 3u * static_cast<unsigned>(colours));
  }
  return bytes;
}

struct Outcome {
  bool parallel = false;
  CrewCounts counts;
};

// A run in-process over the names of `stream`, /GREY=8 (no LUT to find), against the budgets.
Outcome RunOverStream(const ts::ScratchDir& dir, std::FILE* stream, const std::string& jobs,
                      std::size_t near_budget = host::kNoBudget,
                      std::size_t far_budget = host::kNoBudget) {
  const std::string out = dir / "s001";
  const char* argv[] = {"tessella", out.c_str(), "/GREY=8", jobs.c_str()};
  setenv("TEMP", dir.path().c_str(), 1);
  host::Heap heap(near_budget, far_budget);
  tessella::CollectedReport report;
  tessella::Run run(heap, report);
  Outcome outcome;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ts::SetUpRun(run, 4, argv), std::nullopt);
  EXPECT_EQ(tessella::InputLoop(run, stream, &outcome.counts), 0);
  outcome.parallel = outcome.counts.workers > 1;
  testing::internal::GetCapturedStdout();
  return outcome;
}

// The same over `files`.
Outcome RunOver(const ts::ScratchDir& dir, const std::vector<std::string>& files,
                const std::string& jobs, std::size_t near_budget = host::kNoBudget,
                std::size_t far_budget = host::kNoBudget) {
  std::string names;
  for (const std::string& file : files) names += file + "\n";
  std::FILE* stream = fmemopen(names.data(), names.size(), "r");
  const Outcome outcome = RunOverStream(dir, stream, jobs, near_budget, far_budget);
  std::fclose(stream);
  return outcome;
}

// The whole program in-process with one worker over `files`, /GREY=8 as above.
void RunAlone(const ts::ScratchDir& dir, const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& file : files) names += file + "\n";
  std::FILE* stream = fmemopen(names.data(), names.size(), "r");
  const std::string out = dir / "s001";
  const char* argv[] = {"tessella", out.c_str(), "/GREY=8", "/JOBS=1"};
  host::Heap heap(host::kNoBudget, host::kNoBudget);
  tessella::CollectedReport report;
  tessella::Run run(heap, report);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ts::SetUpRun(run, 4, argv), std::nullopt);
  EXPECT_EQ(tessella::InputLoop(run, stream), 0);
  testing::internal::GetCapturedStdout();
  std::fclose(stream);
}

class Crew : public testing::Test {
 protected:
  std::vector<std::string> Files(const std::string& prefix, int count, int colours,
                                 bool with_table) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(dir_.Write(prefix + std::to_string(i) + ".gif",
                                 Picture(i, colours, with_table)));
    }
    return files;
  }
  ts::ScratchDir dir_;
};

TEST_F(Crew, FilesWithWholeTablesNeverWait) {
  const Outcome whole = RunOver(dir_, Files("w", 40, 256, true), "/JOBS=4");
  ASSERT_TRUE(whole.parallel);
  EXPECT_EQ(whole.counts.workers, 4u);
  EXPECT_EQ(whole.counts.files, 40u);
  EXPECT_EQ(whole.counts.table_waits, 0u);
  EXPECT_EQ(whole.counts.decoder_fetches, 0u);  // sound streams read no entry of others
}

TEST_F(Crew, FilesThatReadColoursTheyLackWaitForTheOneBefore) {
  std::vector<std::string> files = Files("w", 4, 256, true);
  for (const std::string& lacking : Files("none", 3, 256, false)) files.push_back(lacking);
  for (const std::string& small : Files("small", 2, 16, true)) files.push_back(small);
  files.push_back(dir_ / "missing.gif");
  const Outcome mixed = RunOver(dir_, files, "/JOBS=3");
  ASSERT_TRUE(mixed.parallel);
  EXPECT_EQ(mixed.counts.files, files.size());
  // The tableless ones: the small tables hold every pixel their images have
  // (16 colours, a minimum code size of 4), and the file that could not be
  // opened reads nothing.
  EXPECT_EQ(mixed.counts.table_waits, 3u);
}

TEST_F(Crew, TheBudgetsCapTheWorkers) {
  const std::vector<std::string> files = Files("w", 6, 256, true);
  // The far memory of one cell's sample lines, as set-up takes it.
  std::size_t one_cell = 0;
  {
    host::Heap heap;
    tessella::CollectedReport report;
    tessella::Run run(heap, report);
    const char* argv[] = {"tessella", "s", "/GREY=8"};
    testing::internal::CaptureStdout();
    ASSERT_EQ(ts::SetUpRun(run, 3, argv), std::nullopt);
    testing::internal::GetCapturedStdout();
    one_cell = heap.InUse(host::MemoryKind::Far);
  }
  ASSERT_GT(one_cell, 0u);
  EXPECT_EQ(RunOver(dir_, files, "/JOBS=7", host::kNoBudget, one_cell * 5 / 2).counts.workers, 2u);
  EXPECT_EQ(RunOver(dir_, files, "/JOBS=7", host::kNoBudget, one_cell * 7).counts.workers, 7u);
  // Sample lines paged: every worker pages, each to a file of its own.
  EXPECT_EQ(RunOver(dir_, files, "/JOBS=7", host::kNoBudget, one_cell / 2).counts.workers, 7u);
  // A near budget without room for a second file's line buffer beside the first.
  EXPECT_FALSE(RunOver(dir_, files, "/JOBS=7", 40000).parallel);
  EXPECT_FALSE(RunOver(dir_, files, "/JOBS=1").parallel);
}

// A worker's thread is started only when the names outnumber the idle
// workers and the writer, which works on a file itself rather than wait: none
// for an empty input, for one name, or for names that come one at a time, as
// typed, each after the file before it is done.
TEST_F(Crew, WorkersAreHiredAsTheNamesCallForThem) {
  const std::vector<std::string> files = Files("w", 3, 256, true);
  const Outcome empty = RunOver(dir_, {}, "/JOBS=4");
  ASSERT_TRUE(empty.parallel);
  EXPECT_EQ(empty.counts.workers, 4u);
  EXPECT_EQ(empty.counts.hired, 0u);
  const Outcome one = RunOver(dir_, {files[0]}, "/JOBS=4");
  EXPECT_EQ(one.counts.files, 1u);
  EXPECT_EQ(one.counts.hired, 0u);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread typist([&] {
    for (const std::string& file : files) {
      const std::string line = file + "\n";
      EXPECT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
      // Far longer than a 40x30 file takes, even under a sanitizer.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    close(fds[1]);
  });
  std::FILE* typed = fdopen(fds[0], "r");
  const Outcome one_at_a_time = RunOverStream(dir_, typed, "/JOBS=4");
  typist.join();
  std::fclose(typed);
  EXPECT_EQ(one_at_a_time.counts.files, files.size());
  EXPECT_EQ(one_at_a_time.counts.hired, 0u);

  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.insert(many.end(), files.begin(), files.end());
  const Outcome all_at_once = RunOver(dir_, many, "/JOBS=4");
  EXPECT_LE(all_at_once.counts.hired, 3u) << "the writer is the fourth";
  EXPECT_EQ(all_at_once.counts.files, many.size());
}

// Every sheet of a folder, by name, and its bytes.
std::vector<std::pair<std::string, std::string>> Sheets(const ts::ScratchDir& dir) {
  std::vector<std::pair<std::string, std::string>> sheets;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".gif") {
      sheets.emplace_back(entry.path().filename(), ts::ReadFile(entry.path()));
    }
  }
  std::sort(sheets.begin(), sheets.end());
  return sheets;
}

// Keeps the calling thread, and the threads it starts, on one CPU while it lives.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

// Six workers on one CPU hold one another back, so the writer hands the file
// it waits for to a second worker; whichever attempt counts, the sheets are
// those of one worker, also with files that take the colours the file before
// them left.
TEST_F(Crew, ASecondAttemptAtAFileLeavesTheSheetsUnchanged) {
  if (ts::kThreadsInterleavedOtherwise) {
    GTEST_SKIP() << "under ThreadSanitizer the pinned workers seldom hold one another back";
  }
  std::vector<std::string> files;
  for (int round = 0; round < 8; ++round) {
    const std::string prefix = "r" + std::to_string(round);
    for (const std::string& file : Files(prefix + "w", 6, 256, true)) files.push_back(file);
    for (const std::string& file : Files(prefix + "none", 2, 256, false)) files.push_back(file);
    for (const std::string& file : Files(prefix + "small", 2, 16, true)) files.push_back(file);
  }
  const ts::ScratchDir serial_dir;
  RunAlone(serial_dir, files);
  const auto serial = Sheets(serial_dir);
  ASSERT_GT(serial.size(), 1u);

  const OneCpu pinned;
  std::size_t second_attempts = 0;
  for (int run = 0; run < 300 && second_attempts == 0; ++run) {
    const ts::ScratchDir parallel_dir;
    const Outcome outcome = RunOver(parallel_dir, files, "/JOBS=6");
    ASSERT_TRUE(outcome.parallel);
    EXPECT_EQ(outcome.counts.files, files.size());
    EXPECT_TRUE(Sheets(parallel_dir) == serial) << "run " << run;
    second_attempts += outcome.counts.second_attempts;
  }
  EXPECT_GT(second_attempts, 0u) << "no run handed a file to a second worker";
}

}  // namespace
