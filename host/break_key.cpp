#include "host/break_key.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/temp_registry.h"

namespace host {
namespace {

// The one piece of state a signal handler may share with the program.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t announce_break = 1;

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

// Async-signal-safe: reads and sets the flag, write(2), unlink(2) and _exit(2) only.
extern "C" void OnBreak(int) {
  if (stop_requested) {
    RemoveTemporaries();  // a sheet or paging file half written is no file to keep
    ::_exit(0);
  }
  const int saved = errno;
  stop_requested = 1;
  if (announce_break) WriteAll(STDOUT_FILENO, kBreakMessage, sizeof kBreakMessage - 1);
  errno = saved;
}

}  // namespace

void InstallBreakHandler(bool announce) {
  ClearStop();
  announce_break = announce ? 1 : 0;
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

bool StopRequested() { return stop_requested != 0; }
void RequestStop() { stop_requested = 1; }
void ClearStop() { stop_requested = 0; }

}  // namespace host
