#include <cstdio>

#include "tessella/run.h"

int main(int argc, char* argv[]) { return RunTessella(argc, argv, stdin); }
