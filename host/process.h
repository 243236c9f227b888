// What a program sets up before it does anything else.
#pragma once

namespace host {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the program opens later can take the place of a standard stream.
void OpenStandardDescriptors();

// SIGPIPE ignored (a write to a reader that has gone fails with EPIPE instead);
// SIGTERM and SIGHUP remove the registered temporary files (temp_registry.h) and
// then end the process by the same signal, so its parent sees why it ended.
void InstallTerminationHandlers();

}  // namespace host
