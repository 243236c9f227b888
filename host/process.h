// What a program sets up before it does anything else.
#pragma once

#include <signal.h>

namespace host {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the program opens later can take the place of a standard stream.
void OpenStandardDescriptors();

// SIGPIPE ignored (a write to a reader that has gone fails with EPIPE instead),
// and SIGXFSZ (a write past the file size limit fails with EFBIG instead);
// SIGTERM, SIGHUP and SIGXCPU (the CPU time limit) remove the registered
// temporary files (temp_registry.h) and then end the process by the same signal,
// so its parent sees why it ended.
void InstallTerminationHandlers();

// Holds back SIGINT and the termination signals in this thread while it lives, so that a
// file and its entry in the temporary-file registry come and go together: no
// clean-up can run between the two.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace host
