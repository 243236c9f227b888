#include "host/concurrency.h"

#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace host {

namespace {

// The kernel's struct sched_attr (linux/sched/types.h, whose own header
// clashes with the C library's sched_param).
struct SchedulingAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // a fair thread's turn (slice) in ns; 0: the usual
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilisation_min;
  std::uint32_t utilisation_max;
};

// The shortest turn the scheduler grants.
constexpr std::uint64_t kShortTurn = 100000;

// The calling thread's attributes, when it is a fair thread of the usual policy.
bool FairThread(SchedulingAttributes& attributes) {
  attributes = {};
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
  return attributes.policy == SCHED_OTHER;
}

bool SetTurn(SchedulingAttributes attributes, std::uint64_t turn) {
  attributes.size = sizeof attributes;
  attributes.flags = 0;  // utilisation limits untouched
  attributes.runtime = turn;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

}  // namespace

ShortTurns::ShortTurns() {
  SchedulingAttributes attributes;
  if (!FairThread(attributes)) return;
  turn_ = attributes.runtime;
  changed_ = SetTurn(attributes, kShortTurn);
}

ShortTurns::~ShortTurns() {
  SchedulingAttributes attributes;
  if (changed_ && FairThread(attributes)) SetTurn(attributes, turn_);
}

void TakeUsualTurns() {
  SchedulingAttributes attributes;
  if (FairThread(attributes) && attributes.runtime != 0) SetTurn(attributes, 0);
}

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

bool InputWaiting(std::FILE* stream) {
#ifdef __GLIBC__
  if (stream->_IO_read_ptr < stream->_IO_read_end) return true;
#endif
  const int fd = fileno(stream);
  if (fd < 0) return true;
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
}

}  // namespace host
