// Ctrl-C (SIGINT) as the break key. The first break asks the run to stop after
// the image in hand, and ends at once a wait for the next name; a break while a
// stop is already asked for asks the run to stop now, giving up the image in
// hand but keeping what is done; one more ends the process at once.
#pragma once

namespace host {

// Installs the SIGINT handler (SA_RESTART) and clears both flags. A first
// break says "Break after next image" on standard output unless `announce` is
// false (a quiet run).
void InstallBreakHandler(bool announce = true);

// The stop flag: set by the first break, or by the program at the end of input
// (after which a break asks to stop now).
bool StopRequested();
void RequestStop();
void ClearStop();
// Set by a break that came while a stop was already asked for: the work in
// hand is to be given up and the run ended with what is finished.
bool StopNow();

// Waits until a read of `fd` would not block (input, its end or an error):
// true; false when a break comes first, or had come (StopRequested).
bool WaitForInput(int fd);

}  // namespace host
