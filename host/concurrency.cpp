#include "host/concurrency.h"

#include <poll.h>
#include <sched.h>

namespace host {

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
