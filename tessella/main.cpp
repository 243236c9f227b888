#include <cstdio>

#include "tessella/run.h"

int main(int argc, char* argv[]) { return tessella::RunTessella(argc, argv, stdin); }
