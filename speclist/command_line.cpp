/*
 * Reads the argument words from left to right into one CommandLine. Long options other than
 * --version go through the same letter switch as the short ones, so both spellings have one
 * effect. Nothing is printed here: the caller acts on the request field.
 */
#include "speclist/command_line.h"

#include <string_view>

namespace speclist {
namespace {

// Sets what one option letter asks for; false when there is no such letter.
bool ApplyLetter(char letter, CommandLine& line) {
  switch (letter) {
    case '0': line.nul_ended = true; return true;
    case 'R': line.order.recursive = true; return true;
    case 'v': line.order.natural = true; return true;
    case 't': line.order.newest_first = true; return true;
    case 'r': line.order.reversed = true; return true;
    case 'h': line.request = Request::kHelp; return true;
    default: return false;
  }
}

bool ApplyLongOption(std::string_view option, CommandLine& line) {
  if (option == "--null") return ApplyLetter('0', line);
  if (option == "--recursive") return ApplyLetter('R', line);
  if (option == "--reverse") return ApplyLetter('r', line);
  if (option == "--help") return ApplyLetter('h', line);
  if (option != "--version") return false;
  // --help wins wherever it stands.
  if (line.request == Request::kList) line.request = Request::kVersion;
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool options = true;
  for (const std::string& argument : arguments) {
    // The size test makes "-" and an empty word specs, and keeps front() off an empty string.
    const bool option = options && argument.size() > 1 && argument.front() == '-';
    if (!option) {
      line.specs.push_back(argument);
    } else if (argument == "--") {
      options = false;
    } else if (argument.starts_with("--")) {
      if (!ApplyLongOption(argument, line)) {
        // Replaces even an earlier --help, since the parse stops here.
        line.request = Request::kUnknownOption;
        line.unknown_option = argument;
        return line;
      }
    } else {
      // Letters apply one by one: "-Rx" sets recursive, then stops at the x, which is named back
      // as "-x".
      for (const char letter : std::string_view(argument).substr(1)) {
        if (ApplyLetter(letter, line)) continue;
        line.request = Request::kUnknownOption;
        line.unknown_option = std::string("-") + letter;
        return line;
      }
    }
  }
  return line;
}

}  // namespace speclist
