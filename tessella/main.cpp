#include <cstdio>

#include "host/process.h"
#include "tessella/run.h"

int main(int argc, char* argv[]) {
  // Before any file is opened: no sheet may land on a standard descriptor.
  host::OpenStandardDescriptors();
  host::InstallTerminationHandlers();
  return tessella::RunTessella(argc, argv, stdin);
}
