// What a program that works on several things at once asks of the system.
#pragma once

#include <cstdio>

namespace host {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpus();

// While it lives, the thread that made it asks the scheduler for short turns on
// the CPU, for a thread whose work is brief and that others wait for: when it
// wakes it then runs at once instead of after the turn of whatever runs on the
// CPU (Linux 6.12 and later: a custom slice for a fair thread). Its share of
// the CPU, its nice value and its policy stay as they are; where the system
// has no such setting nothing changes. Threads it starts inherit the setting.
class ShortTurns {
 public:
  ShortTurns();
  ~ShortTurns();
  ShortTurns(const ShortTurns&) = delete;
  ShortTurns& operator=(const ShortTurns&) = delete;
  // Whether the thread's turns were changed.
  bool InEffect() const { return changed_; }

 private:
  bool changed_ = false;
  unsigned long long turn_ = 0;  // the length of turn it had, in ns
};

// The system's usual turns for the calling thread, for one started by a
// thread that holds ShortTurns.
void TakeUsualTurns();

// True when reading `stream` now would not wait: bytes are buffered or ready
// on its descriptor, or it has reached its end. A stream without a descriptor
// never waits.
bool InputWaiting(std::FILE* stream);

}  // namespace host
