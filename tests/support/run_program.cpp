/*
 * Forks a child with its standard descriptors, environment, directory and limits arranged, then
 * talks to it through pipes or a pseudo-terminal from a single thread. The constructor builds the
 * channels and forks; StartChild finishes the set-up on the child's side and ends in exec or a
 * body. From then on Pump is the one place that reads output and sends timed signals, and the
 * waiting methods call it in a loop, checking PastDeadline between rounds. They share the three
 * descriptors, where -1 means closed, and the growing result_. Wait reaps the child, so results
 * are complete only after it or Finish.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec keeps these ends out of an exec'd program; the copies dup2 puts on 0, 1 and 2 do
// not carry the flag and so survive.
void Pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// The -1 left behind makes a second call harmless, and keeps it from closing an unrelated file
// that has since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Points descriptor `fd` where `mode` says; `pipe_end` is its pipe.
bool Redirect(Output mode, int pipe_end, int fd) {
  switch (mode) {
    case Output::Captured:
      return dup2(pipe_end, fd) >= 0;
    case Output::Closed:
      close(fd);
      return true;
    case Output::Full: {
      const int full = open("/dev/full", O_WRONLY);
      return full >= 0 && dup2(full, fd) >= 0;
    }
    // Copies whatever descriptor 1 is at this moment, so standard output must already have been
    // redirected.
    case Output::IntoStdout:
      return dup2(1, fd) >= 0;
  }
  return false;
}

// A new pseudo-terminal: `master` for the test, `slave` for the program, with
// echo and output processing off.
void OpenTerminal(int& master, int& slave) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal; the
  // child claims it later, after setsid().
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) throw std::runtime_error("pseudo-terminal not opened");
  // Only the echo flags go. Line editing and signal characters stay as they were, which is what
  // gives "\x04" and "\x03" their meaning. Clearing OPOST below keeps "\n" from reaching the test
  // as "\r\n".
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(slave, TCSANOW, &settings) != 0) throw std::runtime_error("pseudo-terminal not set up");
}

// Only what may be called between fork and exec; the program's own failure to
// start shows as status 126 (setup) or 127 (exec).
[[noreturn]] void StartChild(const ProgramRun& run, char* const* argv, const int in[2], const int out[2],
                             const int err[2]) {
  // Detached by setsid() and given the terminal as its controlling terminal: the
  // terminal's Ctrl-C then signals the program.
  if (run.stdin_mode == Input::Terminal && (setsid() < 0 || ioctl(in[0], TIOCSCTTY, 0) != 0)) _exit(126);
  if (run.stdin_mode == Input::Closed) {
    close(0);
  } else if (run.stdin_mode == Input::DevNull) {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) _exit(126);
  } else if (dup2(in[0], 0) < 0) {
    _exit(126);
  }
  // Standard output goes first because Output::IntoStdout copies descriptor 1 for standard error.
  if (!Redirect(run.stdout_mode, out[1], 1) || !Redirect(run.stderr_mode, err[1], 2)) _exit(126);
  // A body runs without an exec to close them: our ends would keep its input open.
  for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    if (fd > 2) close(fd);
  }
  // Whatever the test process does with them, the program starts with them as
  // a shell would leave them.
  for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGXCPU}) signal(signal_number, SIG_DFL);
  // Comes before the exec, so a relative args[0] is looked up from this directory, not from the
  // test's.
  if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : run.env) {
    if (value == kUnset) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  if (run.file_size_limit) {
    const rlimit limit{*run.file_size_limit, *run.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // The hard limit is kept and only the soft one lowered: reaching the soft limit raises SIGXCPU,
  // while reaching the hard one would kill outright.
  if (run.cpu_seconds_limit) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0) _exit(126);
    limit.rlim_cur = *run.cpu_seconds_limit;
    if (setrlimit(RLIMIT_CPU, &limit) != 0) _exit(126);
  }
  if (run.memory_limit) {
    const rlimit limit{*run.memory_limit, *run.memory_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (run.open_files_limit) {
    // Only the standard descriptors count against the limit, whatever the test
    // process holds open (ctest may hand it some).
    close_range(3, ~0u, 0);
    const rlimit limit{*run.open_files_limit, *run.open_files_limit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  }
  // _exit skips exit handlers and does not flush stdio, so the copies inherited from the test
  // process never run; a body that prints through stdio must flush it itself.
  if (run.body) _exit(run.body());
  execv(argv[0], argv);
  _exit(127);
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int ExitStatus(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

// signal_sent_ takes its size from run_, not from the moved-from parameter; this relies on run_
// being declared first in the class.
Program::Program(ProgramRun run) : run_(std::move(run)), signal_sent_(run_.signals.size(), false) {
  // A program that stops before it reads its input closes the pipe under our
  // writes: that must fail the write, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  // Input::Closed and Input::DevNull leave both at -1, which CloseFd and the child's clean-up loop
  // skip.
  int in[2] = {-1, -1}, out[2], err[2];
  const bool piped_input = run_.stdin_mode == Input::Text || run_.stdin_mode == Input::Pipe;
  const bool terminal = run_.stdin_mode == Input::Terminal;
  if (piped_input) Pipe(in);
  if (terminal) {
    // in: the program's end and ours; out: the same two, each a descriptor of its own.
    OpenTerminal(in[1], in[0]);
    // Separate duplicates let input and output be closed independently, although they lead to the
    // same terminal.
    out[0] = fcntl(in[1], F_DUPFD_CLOEXEC, 0);
    out[1] = fcntl(in[0], F_DUPFD_CLOEXEC, 0);
  } else {
    Pipe(out);
  }
  Pipe(err);
  std::vector<char*> argv;
  // The pointers refer to strings inside run_.args, which must stay unchanged until the child has
  // called exec.
  for (const auto& a : run_.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // or the child would write our buffered output again
  start_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) StartChild(run_, argv.data(), in, out, err);
  // The child's ends must be closed here: while this process held a write end open, reading the
  // output would never reach its end.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  to_child_ = in[1];
  from_out_ = out[0];
  from_err_ = err[0];
  // Nothing will arrive on a pipe the child does not use, and closing it keeps Pump from waiting
  // on it.
  if (run_.stdout_mode != Output::Captured) CloseFd(from_out_);
  if (run_.stderr_mode != Output::Captured) CloseFd(from_err_);
  if (to_child_ >= 0) {
    // A full pipe must give EAGAIN instead of blocking us while the program waits for its output
    // to be read. At a terminal the duplicate in from_out_ shares this flag, so reads there can
    // give EAGAIN too.
    fcntl(to_child_, F_SETFL, O_NONBLOCK);
    if (run_.stdin_mode == Input::Text && run_.input.empty()) CloseFd(to_child_);
  }
  if ((run_.stdin_mode == Input::Pipe || terminal) && !run_.input.empty()) Send(run_.input);
}

// exited_ guards the kill: once the child is reaped, its pid may belong to another process.
Program::~Program() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(to_child_);
  CloseFd(from_out_);
  CloseFd(from_err_);
}

std::string Program::CaseName() const {
  if (!run_.name.empty()) return run_.name;
  if (run_.body) return "the child process";
  std::string name;
  for (const std::string& a : run_.args) name += (name.empty() ? "" : " ") + a;
  return name;
}

// Rounds down to whole milliseconds and never goes below 0, so with 0.4 ms left the deadline
// already counts as passed.
int Program::MillisecondsLeft() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start_ + run_.deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Records the failure once, however often it is called, and kills nothing itself: Wait does that,
// or the destructor.
bool Program::PastDeadline() {
  if (MillisecondsLeft() > 0) return false;
  if (!result_.timed_out) {
    result_.timed_out = true;
    ADD_FAILURE() << "\"" << CaseName() << "\" still running after " << run_.deadline.count()
                  << " ms: killed.\nStandard output so far:\n" << result_.out
                  << "\nStandard error so far:\n" << result_.err;
  }
  return true;
}

void Program::SendDueSignals() {
  for (std::size_t i = 0; i < run_.signals.size(); ++i) {
    if (signal_sent_[i] || Clock::now() < start_ + run_.signals[i].after) continue;
    kill(pid_, run_.signals[i].signal);
    signal_sent_[i] = true;
  }
}

bool Program::Pump(int wait_ms) {
  SendDueSignals();
  // Bytes still to write in Input::Text; Input::Pipe writes in Send.
  const bool feeding = to_child_ >= 0 && run_.stdin_mode == Input::Text;
  // False tells Wait to start asking for the exit status. Due signals have been sent by then, so
  // they still reach a program that closed its outputs early.
  if (from_out_ < 0 && from_err_ < 0 && !feeding) return false;
  // Wake for the next timed signal too.
  for (std::size_t i = 0; i < run_.signals.size(); ++i) {
    if (signal_sent_[i]) continue;
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(start_ + run_.signals[i].after - Clock::now());
    // With wait_ms at 50 and a signal due in 12 ms, poll waits 12; an overdue one gives 0, never a
    // negative value, which would wait without end.
    wait_ms = std::min<int>(wait_ms, static_cast<int>(std::max<long long>(0, due.count())));
  }
  pollfd fds[3];
  nfds_t n = 0;
  if (from_out_ >= 0) fds[n++] = {from_out_, POLLIN, 0};
  if (from_err_ >= 0) fds[n++] = {from_err_, POLLIN, 0};
  if (feeding) fds[n++] = {to_child_, POLLOUT, 0};
  // A timeout or an interrupted poll is no end: the caller checks its deadline and comes back.
  if (poll(fds, n, wait_ms) <= 0) return true;
  char buffer[65536];
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == to_child_) {
      const ssize_t w = write(to_child_, run_.input.data() + input_written_, run_.input.size() - input_written_);
      if (w > 0) input_written_ += static_cast<std::size_t>(w);
      // Closing after the last byte gives the program its end of input. A program that has stopped
      // reading makes the write fail with EPIPE, and the rest of the input is dropped.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input_written_ == run_.input.size()) CloseFd(to_child_);
      continue;
    }
    const bool is_out = fds[i].fd == from_out_;
    const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
    // A pipe ends with a read of 0, a terminal with the error EIO once its program side is closed;
    // both close our end. EINTR and EAGAIN leave it open for the next round.
    if (r > 0) {
      (is_out ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(r));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      CloseFd(is_out ? from_out_ : from_err_);
    }
  }
  return true;
}

// Alternates between writing what fits and pumping output, so that neither side waits for ever on
// a full pipe.
bool Program::Send(std::string_view text) {
  if (run_.stdin_mode != Input::Pipe && run_.stdin_mode != Input::Terminal) {
    ADD_FAILURE() << "\"" << CaseName() << "\": Send needs Input::Pipe or Input::Terminal";
    return false;
  }
  std::size_t sent = 0;
  while (sent < text.size() && to_child_ >= 0) {
    if (PastDeadline()) return false;
    pollfd fd{to_child_, POLLOUT, 0};
    if (poll(&fd, 1, 0) > 0) {
      const ssize_t w = write(to_child_, text.data() + sent, text.size() - sent);
      if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (w > 0) sent += static_cast<std::size_t>(w);
    } else {
      Pump(10);  // the program may wait for us to read its output first
    }
  }
  return sent == text.size();
}

void Program::CloseInput() { CloseFd(to_child_); }

void Program::CloseOutput() { CloseFd(from_out_); }

// Searches before checking the deadline or the end of output, so text already received always
// counts. With output "a> b> " and marker "> ", the first call sets consumed_ to 3 and the second
// to 6.
bool Program::ReadUntil(std::string_view marker) {
  for (;;) {
    const std::size_t found = result_.out.find(marker, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + marker.size();
      return true;
    }
    if (PastDeadline()) return false;
    if (from_out_ < 0) {
      ADD_FAILURE() << "\"" << CaseName() << "\" closed its output without writing \"" << marker
                    << "\".\nStandard output:\n" << result_.out << "\nStandard error:\n" << result_.err;
      return false;
    }
    Pump(std::min(MillisecondsLeft(), 100));
  }
}

bool Program::WaitUntilBlocked() {
  for (;;) {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ")", so the last ")" is the one to
    // trust: in "12 (cat) S 1" it is at 7 and the state at 9.
    const std::size_t close_paren = stat.rfind(')');
    const char state = close_paren != std::string::npos && close_paren + 2 < stat.size() ? stat[close_paren + 2] : '?';
    if (state == 'S') return true;
    // Z is a child that has ended but is not yet reaped. Other states, such as R for running, go
    // round again.
    if (state == 'Z' || state == '?') {
      ADD_FAILURE() << "\"" << CaseName() << "\" ended before it waited for anything.\nStandard output:\n"
                    << result_.out << "\nStandard error:\n" << result_.err;
      return false;
    }
    if (PastDeadline()) return false;
    Pump(5);
  }
}

void Program::Signal(int signal) const { kill(pid_, signal); }

ProgramResult Program::Finish() {
  // Input::Text needs nothing here, since Pump closes that pipe after the last byte.
  if (run_.stdin_mode == Input::Pipe) CloseFd(to_child_);
  // Closing a terminal would hang it up: the end of input is typed instead.
  if (run_.stdin_mode == Input::Terminal && !exited_) Send("\x04");
  return Wait();
}

// Asks for the exit only after both outputs have ended, so no output is lost. A descendant that
// keeps a captured output open therefore prolongs the wait, up to the deadline.
ProgramResult Program::Wait() {
  int wait_status = 0;
  while (!exited_) {
    if (PastDeadline()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &result_.wait_status, 0);
      exited_ = true;
      // Tells a kill at the deadline from a SIGKILL that came from elsewhere, which would show as
      // 137.
      result_.status = -1;
      return result_;
    }
    const int wait_ms = std::min(MillisecondsLeft(), 50);
    if (!Pump(wait_ms)) {
      // Both outputs closed: the program has ended, or goes on without them.
      const pid_t done = waitpid(pid_, &wait_status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
      } else {
        // A plain sleep, as there is no descriptor left to wait on.
        poll(nullptr, 0, std::min(MillisecondsLeft(), 10));
      }
    }
  }
  result_.wait_status = wait_status;
  result_.status = ExitStatus(wait_status);
  return result_;
}

ProgramResult Run(const ProgramRun& run) { return Program(run).Finish(); }

ProgramRun Command(std::vector<std::string> args) {
  ProgramRun run;
  run.args = std::move(args);
  return run;
}

ProgramRun TessellaRun(const std::string& directory, const std::vector<std::string>& args,
                       const std::string& names, std::map<std::string, std::string> env) {
  ProgramRun run;
  run.args = {TESSELLA_BINARY};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.input = names;
  run.env = std::move(env);
  // An env that maps TEMP to kUnset counts as setting it, so the variable is then removed and not
  // defaulted.
  if (!run.env.count("TEMP")) run.env["TEMP"] = directory;
  run.directory = directory;
  return run;
}

ProgramResult RunTessella(const std::string& directory, const std::vector<std::string>& args,
                          const std::string& names, std::map<std::string, std::string> env) {
  return Run(TessellaRun(directory, args, names, std::move(env)));
}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace testing_support
