#include "host/break_key.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/temp_registry.h"

namespace host {
namespace {

// The only state a signal handler shares with the program: lock-free atomics,
// which the workers read too.
std::atomic<bool> stop_requested{false};
std::atomic<bool> stop_now{false};
std::atomic<bool> announce_break{true};
static_assert(std::atomic<bool>::is_always_lock_free, "a handler may only touch lock-free atomics");

constexpr char kBreakMessage[] = "Break after next image\n";

void WriteAll(int fd, const char* text, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, text, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    count -= static_cast<std::size_t>(written);
  }
}

// Async-signal-safe: the flags, write(2), unlink(2) and _exit(2) only.
extern "C" void OnBreak(int) {
  if (stop_now.load()) {
    RemoveTemporaries();  // a sheet or paging file half written is no file to keep
    ::_exit(0);
  }
  if (stop_requested.load()) {
    stop_now.store(true);
    return;
  }
  const int saved = errno;
  stop_requested.store(true);
  if (announce_break.load()) WriteAll(STDOUT_FILENO, kBreakMessage, sizeof kBreakMessage - 1);
  errno = saved;
}

}  // namespace

void InstallBreakHandler(bool announce) {
  ClearStop();
  announce_break.store(announce);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);  // their clean-up and this one never overlap
  sigaddset(&action.sa_mask, SIGHUP);
  sigaddset(&action.sa_mask, SIGXCPU);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool StopRequested() { return stop_requested.load(); }
void RequestStop() { stop_requested.store(true); }
void ClearStop() {
  stop_requested.store(false);
  stop_now.store(false);
}
bool StopNow() { return stop_now.load(); }

// SIGINT is held back from the check of the flag until ppoll lets it in, so a
// break between the two still ends the wait.
bool WaitForInput(int fd) {
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  sigset_t during = before;
  sigdelset(&during, SIGINT);
  bool ready = false;
  while (!ready && !StopRequested()) {
    pollfd watch{fd, POLLIN, 0};
    const int polled = ::ppoll(&watch, 1, nullptr, &during);
    ready = polled > 0 || (polled < 0 && errno != EINTR);  // an error is the read's to meet
  }
  const int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return ready;
}

}  // namespace host
