#include "host/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/temp_registry.h"

namespace host {
namespace {

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// The signals that end a run after its temporary files are removed.
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGXCPU};

// Async-signal-safe: unlink, setrlimit, sigaction, sigprocmask and raise only.
extern "C" void OnTermination(int signal_number) {
  RemoveTemporaries();
  // SIGXCPU would dump core by default: the run ends by it, as by SIGTERM, without one.
  if (signal_number == SIGXCPU) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // Blocked while its handler runs: raised now, it ends the process once unblocked.
  ::raise(signal_number);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!IsClosed(fd)) continue;
    // The lowest free descriptor: `fd` itself, as those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void InstallTerminationHandlers() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // A file grown past RLIMIT_FSIZE then fails its write with EFBIG, which the
  // program reports like any failed write, instead of ending the run.
  ::sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  // One clean-up at a time: the others wait until this one has ended the process.
  for (const int blocked : kTerminationSignals) sigaddset(&action.sa_mask, blocked);
  sigaddset(&action.sa_mask, SIGINT);
  action.sa_flags = SA_RESTART;
  for (const int handled : kTerminationSignals) ::sigaction(handled, &action, nullptr);
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kTerminationSignals) sigaddset(&held, signal_number);
  sigaddset(&held, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace host
