// The words of speclist's command line: its options and its specs.
#pragma once

#include <string>
#include <vector>

namespace speclist {

// How the matches of one spec are ordered, as ls orders them.
struct ListOrder {
  bool recursive = false;    // -R: patterns and directories matched in every directory below too
  bool natural = false;      // -v: numbers by value, letters without regard to case
  bool newest_first = false; // -t: by modification time, newest first
  bool reversed = false;     // -r: the whole order turned round
};

enum class Request { kList, kHelp, kVersion, kUnknownOption };

struct CommandLine {
  Request request = Request::kList;
  bool nul_ended = false;
  ListOrder order;
  std::vector<std::string> specs;
  std::string unknown_option;  // with kUnknownOption: the option as it is named back
};

// Options may stand anywhere before "--", which ends them; short ones may be
// grouped ("-Rtv"). "-" alone and every word after "--" is a spec. The first
// option not known ends the parse.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace speclist
