// Running a built program as a user would (or a function in a child process):
// arguments, standard input, environment, limits, signals. Every run has a
// deadline: a run that passes it is killed and fails the test with a message
// naming the case.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// What the program reads on standard input.
enum class Input {
  Text,     // ProgramRun::input through a pipe, which is then closed
  Closed,   // descriptor 0 closed
  DevNull,  // /dev/null
  Pipe,     // a pipe the test writes through Program::Send and closes with CloseInput
  // A pseudo-terminal, the program's controlling terminal, on standard input and
  // output (ProgramResult::out is what it shows): Send types on it, "\x03" being
  // Ctrl-C (SIGINT from the terminal) and "\x04" Ctrl-D (the end of input, which
  // Finish types). Lines are edited as usual; echo and line-end translation are
  // off, so the output is the program's own bytes.
  Terminal,
};

// Where the program's standard output or error goes.
enum class Output {
  Captured,    // a pipe, read into ProgramResult::out or err
  Closed,      // the descriptor closed
  Full,        // /dev/full: every write fails with ENOSPC
  IntoStdout,  // standard error only: where standard output goes, so their order shows
};

// A signal sent to the program `after` its start.
struct TimedSignal {
  int signal = 0;
  std::chrono::milliseconds after{0};
};

// An environment value that removes the variable instead.
inline const std::string kUnset = "\x01unset";

struct ProgramRun {
  std::vector<std::string> args;              // args[0] is the program's path
  std::string input;                          // for Input::Text; written first in Input::Pipe
  std::map<std::string, std::string> env;     // added to (or, with kUnset, removed from) the environment
  std::string directory;                      // working directory; empty: the current one
  Input stdin_mode = Input::Text;
  std::chrono::milliseconds deadline{120000}; // from the start; past it the program is killed
  std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE (SIGXFSZ at its default, as a shell leaves it)
  std::optional<rlim_t> cpu_seconds_limit;    // RLIMIT_CPU's soft limit (SIGXCPU at its default)
  std::optional<rlim_t> memory_limit;         // RLIMIT_AS (not for sanitized builds)
  std::optional<rlim_t> open_files_limit;     // RLIMIT_NOFILE: descriptors 0 to limit - 1, only
                                              // 0, 1 and 2 of them open at the start
  std::vector<TimedSignal> signals;
  Output stdout_mode = Output::Captured;
  Output stderr_mode = Output::Captured;
  std::function<int()> body;                  // when set, the child runs it and exits with its
                                              // result instead of running args[0]
  std::string name;                           // the case, in failure messages; empty: the arguments
};

struct ProgramResult {
  int status = -1;          // exit status, 128 + signal, or -1 when killed at the deadline
  int wait_status = 0;      // as waitpid gave it, for WIFSIGNALED and the rest
  std::string out;          // standard output
  std::string err;          // standard error
  bool timed_out = false;
};

// A started program that a test can talk to: send it input, read until a text
// appears, wait until it sleeps, signal it. Every wait stops at the run's
// deadline with a test failure; a program still running at destruction is killed.
class Program {
 public:
  explicit Program(ProgramRun run);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Input::Pipe or Input::Terminal: writes all of `text` (false when the
  // program closed its end).
  bool Send(std::string_view text);
  void CloseInput();
  // Stops reading standard output and closes its pipe, as a reader that goes
  // away (`| head`): the program's next write there meets a closed pipe.
  void CloseOutput();
  // Reads until standard output holds `marker` after what earlier calls
  // consumed; false, and a failure, when the output ends or the deadline passes first.
  bool ReadUntil(std::string_view marker);
  // Until the program sleeps in the kernel (e.g. reading its input); false, and
  // a failure, at the deadline.
  bool WaitUntilBlocked();
  void Signal(int signal) const;
  // Reads everything and waits for the exit, the input left as it is; kills the
  // program at the deadline, with a failure.
  ProgramResult Wait();
  // Closes the input (types Ctrl-D at a terminal), then waits.
  ProgramResult Finish();

  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

 private:
  // Moves bytes between the pipes for at most `wait_ms`; false once nothing
  // more can come (both outputs closed and the input done).
  bool Pump(int wait_ms);
  void SendDueSignals();
  bool PastDeadline();
  int MillisecondsLeft() const;
  std::string CaseName() const;

  ProgramRun run_;
  pid_t pid_ = -1;
  int to_child_ = -1, from_out_ = -1, from_err_ = -1;
  std::size_t input_written_ = 0;
  std::size_t consumed_ = 0;  // of the output, by ReadUntil
  std::vector<bool> signal_sent_;
  std::chrono::steady_clock::time_point start_;
  bool exited_ = false;
  ProgramResult result_;
};

// Runs a program to its end.
ProgramResult Run(const ProgramRun& run);
// A run of `args` with no input, in the current directory.
ProgramRun Command(std::vector<std::string> args);

// The built tessella in `directory` (TEMP there too, unless `env` sets it),
// reading `names` on standard input.
ProgramResult RunTessella(const std::string& directory, const std::vector<std::string>& args,
                          const std::string& names,
                          std::map<std::string, std::string> env = {});
// The same run, not started: for a test to change before Run or Program.
ProgramRun TessellaRun(const std::string& directory, const std::vector<std::string>& args,
                       const std::string& names, std::map<std::string, std::string> env = {});

// Splits text into lines at '\n' (a last line without one is kept).
std::vector<std::string> Lines(const std::string& text);

}  // namespace testing_support
