// /JOBS=n against /JOBS=1: sheets, standard output, standard error and status
// byte for byte, for every input family and option set, with breaks between
// names, a sheet that cannot be written, files that carry colour tables and
// string tables over from the files before them, and names of sheets still
// to be made read ahead.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// A break while the program waits for a name: not with ThreadSanitizer.
constexpr bool kBreaksHeldBack = ts::kSignalsHeldBackInCalls;

const std::vector<std::string> kOtherJobs = {"/JOBS=2", "/JOBS=7", "/JOBS=0"};

// What a run leaves behind.
struct Outcome {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> files;  // every regular file of its folder
};

struct Launch {
  std::vector<std::string> args;
  std::string names;
  std::map<std::string, std::string> env;
  std::string break_when;  // a break once this is on standard output...
  int break_count = 1;     // ...so many times; then `after_break`
  std::string after_break;
  std::string full_sheet;  // a sheet name that is a full device
};

// Until the program's main thread reads its next name: a break then comes
// between two names, whatever the workers do.
void WaitUntilReadingNames(pid_t pid) {
  for (int tries = 0; tries < 20000; ++tries) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string call, fd;
    file >> call >> fd;
    if (call == std::to_string(SYS_read) && fd == "0x0") return;  // read(0, ...)
    if (call == std::to_string(SYS_ppoll)) return;                // waiting for input or a break
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the program never waited for a name";
}

Outcome RunIn(const std::string& directory, const Launch& launch, const std::string& jobs) {
  fs::create_directories(directory);
  if (!launch.full_sheet.empty()) {
    EXPECT_TRUE(ts::MakeFullDevice(directory + "/" + launch.full_sheet));
  }
  std::vector<std::string> args = launch.args;
  args.push_back(jobs);
  ts::ProgramRun run = ts::TessellaRun(directory, args, launch.names, launch.env);
  run.deadline = std::chrono::minutes(10);  // sanitized builds are slow
  ts::ProgramResult result;
  if (launch.break_when.empty()) {
    result = ts::Run(run);
  } else {
    run.stdin_mode = ts::Input::Pipe;
    ts::Program program(run);
    for (int i = 0; i < launch.break_count; ++i) program.ReadUntil(launch.break_when);
    program.WaitUntilBlocked();
    WaitUntilReadingNames(program.pid());
    program.Signal(SIGINT);
    program.ReadUntil("Break after next image\n");
    program.Send(launch.after_break);
    result = program.Finish();
  }
  Outcome outcome{result.status, result.out, result.err, {}};
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      outcome.files[entry.path().filename()] = ts::ReadFile(entry.path());
    }
  }
  return outcome;
}

// Runs `launch` with one worker and with the others, each in a folder of its own.
void ExpectSameAsOneWorker(const std::string& folder, const Launch& launch) {
  const Outcome one = RunIn(folder + "/1", launch, "/JOBS=1");
  EXPECT_FALSE(one.files.empty()) << one.out << one.err;
  for (const std::string& jobs : kOtherJobs) {
    const Outcome other = RunIn(folder + "/" + jobs.substr(6), launch, jobs);
    EXPECT_EQ(other.status, one.status) << jobs;
    EXPECT_EQ(other.out, one.out) << jobs;
    EXPECT_EQ(other.err, one.err) << jobs;
    EXPECT_EQ(other.files.size(), one.files.size()) << jobs;
    for (const auto& [name, bytes] : one.files) {
      const auto it = other.files.find(name);
      ASSERT_NE(it, other.files.end()) << jobs << ": no " << name;
      EXPECT_TRUE(it->second == bytes) << jobs << ": " << name << " differs";
    }
  }
}

std::string NamesOf(const std::vector<std::string>& paths) {
  std::string names;
  for (const std::string& path : paths) names += path + "\n";
  return names;
}

std::string NulSeparated(std::string names) {
  for (char& c : names) {
    if (c == '\n') c = '\0';
  }
  return names;
}

std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A 16 x 12 picture whose pixels use all 256 entries of its table.
ts::GifImage Picture(int seed, std::vector<ts::Rgb> global, std::vector<ts::Rgb> local = {}) {
  ts::GifImage image;
  image.width = 16;
  image.height = 12;
  image.background = 250;
  image.color_resolution = 8;
  image.global_colors = std::move(global);
  image.version = "87a";
  ts::GifFrame frame;
  frame.width = 16;
  frame.height = 12;
  frame.local_colors = std::move(local);
  const std::size_t colours =
      (frame.local_colors.empty() ? image.global_colors : frame.local_colors).size();
  for (int i = 0; i < 16 * 12; ++i) {
    frame.pixels.push_back(static_cast<std::uint8_t>((i * 37 + seed) % colours));
  }
  image.frames.push_back(frame);
  return image;
}

std::vector<ts::Rgb> Palette(int seed, int size) {
  std::vector<ts::Rgb> colours;
  for (int i = 0; i < size; ++i) {
    colours.push_back({static_cast<std::uint8_t>(i * 7 + seed), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * seed)});
  }
  return colours;
}

// A GIF of a 256-entry global table with its table cut to 2^bits entries
// (none for 0): its pixels then reach entries beyond its own.
std::string WithTableCut(const std::string& gif, int bits) {
  std::string bytes = gif;
  const auto packed = static_cast<unsigned char>(bytes[10]);
  const std::size_t kept = bits == 0 ? 0 : 3u << bits;
  bytes[10] = static_cast<char>(bits == 0 ? packed & 0x70 : (packed & 0xF8) | (bits - 1));
  bytes.erase(13 + kept, 768 - kept);
  return bytes;
}

// An animation of `frames` images of 120 x 90 over the same screen, each its
// own local table every other image when `local`, interlaced when asked.
std::string Animation(int frames, bool local, bool interlaced) {
  ts::GifImage image;
  image.width = 120;
  image.height = 90;
  image.color_resolution = 8;
  image.global_colors = Palette(5, 64);
  image.version = "89a";
  for (int f = 0; f < frames; ++f) {
    ts::GifFrame frame;
    frame.left = f % 5;
    frame.top = f % 3;
    frame.width = 120 - frame.left;
    frame.height = 90 - frame.top;
    frame.interlaced = interlaced;
    if (local && f % 2 == 1) frame.local_colors = Palette(f, 16 << (f % 3));
    const std::size_t colours = frame.local_colors.empty() ? 64 : frame.local_colors.size();
    for (int i = 0; i < frame.width * frame.height; ++i) {
      frame.pixels.push_back(static_cast<std::uint8_t>((i / 7 + f * 13 + (i % frame.width) / (f + 1)) % colours));
    }
    image.frames.push_back(std::move(frame));
  }
  return ts::EncodeWithGiflib(image);
}

class Jobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inputs_ = new ts::ScratchDir();
    const ts::ScratchDir& in = *inputs_;
    ts::Run(ts::Command({SAMPLEGEN_BINARY, in / "samples"}));
    for (const auto& entry : fs::directory_iterator(fs::path(TESSELLA_SOURCE_DIR) / "tests/data/bad")) {
      const ts::Bytes bytes = ts::BytesFromHex(ts::ReadFile(entry.path()));
      in.Write("bad/" + entry.path().stem().string() + ".gif", std::string(bytes.begin(), bytes.end()));
    }
    // Files that read colours they do not hold, in a row, between whole ones.
    const std::string whole_a = ts::EncodeWithGiflib(Picture(1, Palette(3, 256)));
    const std::string whole_b = ts::EncodeWithGiflib(Picture(5, Palette(9, 256)));
    in.Write("carry/a.gif", whole_a);
    in.Write("carry/none1.gif", WithTableCut(ts::EncodeWithGiflib(Picture(2, Palette(4, 256))), 0));
    in.Write("carry/none2.gif", WithTableCut(whole_b, 0));
    in.Write("carry/four.gif", WithTableCut(ts::EncodeWithGiflib(Picture(7, Palette(1, 256))), 2));
    in.Write("carry/b.gif", whole_b);
    in.Write("carry/local2.gif",
             ts::EncodeWithGiflib(Picture(3, Palette(2, 256), Palette(11, 2))));
    in.Write("carry/text.gif", "no picture here");
    // Files of many images, which idle workers decode several at once.
    in.Write("animations/local.gif", Animation(40, true, false));
    in.Write("animations/interlaced.gif", Animation(30, true, true));
    std::string corrupt = Animation(40, false, false);
    for (std::size_t at = corrupt.size() / 2; at < corrupt.size() / 2 + 6; ++at) corrupt[at] ^= 0x5A;
    in.Write("animations/corrupt.gif", corrupt);
    const std::string whole = Animation(40, true, false);
    in.Write("animations/cut.gif", whole.substr(0, whole.size() * 3 / 4));
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }

  static std::string Input(const std::string& name) { return *inputs_ / name; }
  static std::string Samples() { return NamesOf(FilesUnder(Input("samples"))); }
  static std::string Bad() { return NamesOf(FilesUnder(Input("bad"))); }
  static std::string Animations() { return NamesOf(FilesUnder(Input("animations"))); }
  static std::string Carry() {
    std::string names;
    for (const char* name : {"none1", "a", "none1", "none2", "missing", "four", "text", "none2",
                             "b", "local2", "none1", "four", "four", "a", "text", "none2"}) {
      names += Input("carry/" + std::string(name) + ".gif") + "\n";
    }
    return names + Input("bad/first_code_beyond_free.gif") + "\n" + Input("carry/none1.gif") + "\n";
  }

  ts::ScratchDir dir_;
  static ts::ScratchDir* inputs_;
};

ts::ScratchDir* Jobs::inputs_ = nullptr;

TEST_F(Jobs, SameAsOneWorkerForEveryInputAndOptionSet) {
  const std::string lut = fs::path(TESSELLA_BINARY).parent_path() / "tessella.lut";
  std::string corpora;
  if (fs::is_directory(CORPORA_DIR)) corpora = NamesOf(FilesUnder(CORPORA_DIR));
  const std::string mixed = Samples() + Bad() + Carry() + "nowhere.gif\n";
  struct Case {
    const char* label;
    std::string names;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"samples_colour", Samples(), {}, {}},
      {"samples_grey", Samples(), {"/GREY=4"}, {}},
      {"samples_sharpen", Samples(), {"/SHARPEN"}, {}},
      {"samples_grey_sharpen", Samples(), {"/GREY=1", "/SHARPEN", "/ROWS=4"}, {}},
      {"corpora_colour", corpora, {}, {}},
      {"corpora_grey", corpora, {"/GREY=8", "/ROWS=5"}, {}},
      {"bad_colour", Bad(), {"/ROWS=2"}, {}},
      {"bad_grey", Bad(), {"/GREY=3"}, {}},
      {"animations", Animations(), {}, {}},
      {"animations_alone", Input("animations/local.gif") + "\n", {"/GREY=4"}, {}},
      {"animations_after_carry", Carry() + Animations() + Carry(), {"/FLAT", "/ROWS=2"}, {}},
      {"animations_paged", Animations(), {}, {{"TESSELLA_FAR_LIMIT", "40000"}}},
      {"carry_colour", Carry(), {"/ROWS=2"}, {}},
      {"carry_grey", Carry(), {"/GREY=6", "/SHARPEN"}, {}},
      {"mixed_one_cell_a_sheet", mixed, {"/ROWS=1"}, {}},
      {"mixed_quiet", mixed, {"/QUIET"}, {}},
      {"samples_flat", Samples(), {"/FLAT", "/ROWS=2"}, {}},
      {"samples_nul_separated", NulSeparated(Samples()), {"-0", "/GREY=2"}, {}},
      {"corpora_second_frame", corpora, {"/FRAME=2"}, {}},
      {"mixed_first_frame_grey", mixed, {"/FRAME=1", "/GREY=5"}, {}},
      {"mixed_paged", mixed, {"/SHARPEN"}, {{"TESSELLA_FAR_LIMIT", "40000"}}},
      {"mixed_near_budget", mixed, {}, {{"TESSELLA_NEAR_LIMIT", "250000"}}},
      {"mixed_far_budget", mixed, {"/GREY=4"}, {{"TESSELLA_FAR_LIMIT", "1500000"}}},
  };
  for (const Case& c : cases) {
    if (c.names.empty()) continue;
    SCOPED_TRACE(c.label);
    Launch launch;
    launch.args = {"s001", "/LUT=" + lut};
    launch.args.insert(launch.args.end(), c.options.begin(), c.options.end());
    launch.names = c.names;
    launch.env = c.env;
    ExpectSameAsOneWorker(dir_ / c.label, launch);
  }
}

TEST_F(Jobs, ABreakEndsTheRunAfterTheSameFile) {
  if (kBreaksHeldBack) GTEST_SKIP() << "breaks are held back under ThreadSanitizer";
  // The break comes while the program waits for a name after the k-th "Done":
  // the run ends there, and nothing sent after it is read.
  const std::string more = Samples() + Bad();
  for (const int k : {1, 4, 9}) {
    SCOPED_TRACE(k);
    std::vector<std::string> samples = FilesUnder(Input("samples"));
    ASSERT_GE(samples.size(), 10u);
    Launch launch;
    launch.args = {"s001"};
    launch.names = NamesOf({samples.begin(), samples.begin() + k});
    launch.break_when = "Done\n";
    launch.break_count = k;
    launch.after_break = more;
    ExpectSameAsOneWorker(dir_ / ("break" + std::to_string(k)), launch);
  }
}

TEST_F(Jobs, BreakAfterTheFifthOfManyNames) {
  if (kBreaksHeldBack) GTEST_SKIP() << "breaks are held back under ThreadSanitizer";
  std::vector<std::string> samples = FilesUnder(Input("samples"));
  Launch launch;
  launch.args = {"s001", "/ROWS=2"};
  launch.names = NamesOf({samples.begin(), samples.begin() + 5});
  launch.break_when = "Done\n";
  launch.break_count = 5;
  launch.after_break = Samples() + Samples();
  const Outcome outcome = RunIn(dir_ / "five", launch, "/JOBS=7");
  EXPECT_EQ(outcome.status, 0);
  std::size_t done = 0;
  for (std::size_t at = outcome.out.find("Done\n"); at != std::string::npos;
       at = outcome.out.find("Done\n", at + 1)) {
    ++done;
  }
  EXPECT_EQ(done, 5u) << outcome.out;
  EXPECT_EQ(outcome.files.size(), 2u);  // the fifth cell opened the second sheet
  ExpectSameAsOneWorker(dir_ / "five_all", launch);
}

TEST_F(Jobs, AFatalErrorInTheMiddleEndsTheRunAlike) {
  // The second sheet meets a full disk: the same messages, the same status,
  // nothing of the files after it.
  Launch launch;
  launch.args = {"s001", "/ROWS=1"};
  launch.names = Samples() + Carry();
  launch.full_sheet = "s002.gif";
  ExpectSameAsOneWorker(dir_ / "full", launch);
  const Outcome seven = RunIn(dir_ / "full_seven", launch, "/JOBS=7");
  EXPECT_EQ(seven.status, 1);
  EXPECT_EQ(seven.out.find("Created output file:  s003.gif"), std::string::npos) << seven.out;
}

TEST_F(Jobs, NamesOfSheetsStillToComeAreTheirsWhenTheirTurnComes) {
  // Read ahead, s002.gif is an old file or none at all; in its turn it is a sheet
  // of this run, or not yet, exactly as one file after another finds it.
  dir_.Write("run/s003.gif", ts::ReadFile(FilesUnder(Input("samples")).front()));
  const std::vector<std::string> samples = FilesUnder(Input("samples"));
  std::string names;
  for (std::size_t i = 0; i < 6; ++i) {
    names += samples[i] + "\ns00" + std::to_string(i + 1) + ".gif\ns00" + std::to_string(i + 2) +
             ".gif\n";
  }
  for (const char* rows : {"/ROWS=1", "/ROWS=2"}) {
    SCOPED_TRACE(rows);
    Launch launch;
    launch.args = {"s001", rows};
    launch.names = names;
    for (const char* jobs : {"/JOBS=1", "/JOBS=2", "/JOBS=7", "/JOBS=0"}) {
      // Each run in a copy of the same folder, with the same old s003.gif.
      const std::string folder = dir_ / (std::string(rows + 1) + (jobs + 1));
      fs::create_directories(folder);
      fs::copy(dir_ / "run/s003.gif", folder + "/s003.gif");
    }
    const Outcome one = RunIn(dir_ / (std::string(rows + 1) + "JOBS=1"), launch, "/JOBS=1");
    if (std::string(rows) == "/ROWS=1") {
      EXPECT_NE(one.err.find("is an output file of this run"), std::string::npos) << one.err;
    }
    for (const char* jobs : {"/JOBS=2", "/JOBS=7", "/JOBS=0"}) {
      const Outcome other = RunIn(dir_ / (std::string(rows + 1) + (jobs + 1)), launch, jobs);
      EXPECT_EQ(other.status, one.status) << jobs;
      EXPECT_EQ(other.out, one.out) << jobs;
      EXPECT_EQ(other.err, one.err) << jobs;
      EXPECT_TRUE(other.files == one.files) << jobs;
    }
  }
}

}  // namespace
