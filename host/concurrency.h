// What a program that works on several things at once asks of the system.
#pragma once

#include <cstdio>

namespace host {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpus();

// True when reading `stream` now would not wait: bytes are buffered or ready
// on its descriptor, or it has reached its end. A stream without a descriptor
// never waits.
bool InputWaiting(std::FILE* stream);

}  // namespace host
