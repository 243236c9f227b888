// Ctrl-C (SIGINT) as the break key: the first break asks the run to stop after
// the image in hand, a break while a stop is already asked for ends the process.
#pragma once

namespace host {

// Installs the SIGINT handler (SA_RESTART) and clears the stop flag. A first
// break says "Break after next image" on standard output unless `announce` is
// false (a quiet run).
void InstallBreakHandler(bool announce = true);

// The stop flag: set by the first break, or by the program at the end of input
// (after which a break ends the process at once with status 0).
bool StopRequested();
void RequestStop();
void ClearStop();

}  // namespace host
