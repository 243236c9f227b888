/*
 * Turns the argument list into a listing and an exit code: Parse separates options from specs,
 * List answers the one request that results, and ListArgument searches and prints spec by spec. A
 * WriteFailure thrown by Listing passes up through List and is caught in RunSpecList, which ends
 * with 1. A spec that matches nothing is reported on the console but leaves the exit code at 0.
 */
#include "speclist/run.h"

#include <cstring>
#include <string>

#include "speclist/messages.h"
#include "speclist/output.h"
#include "speclist/search.h"

namespace speclist {
namespace {

void ListArgument(const std::string& argument, const host::FileSystem& files, Listing& listing) {
  const SpecMatches matches = SearchSpec(argument, files);
  if (matches.found.error != 0) {
    listing.NoMatch(matches.found.error, matches.found.reason, matches.expanded);
    return;
  }
  // An overlong directory part is cut before the name is joined on; with kDosPaths at most 67
  // characters of it remain.
  const std::string directory = matches.found.directory.substr(0, files.Syntax().max_directory);
  for (const std::string& name : matches.found.names) listing.Match(directory + name);
}

enum class Request { kList, kHelp, kVersion };

struct CommandLine {
  Request request = Request::kList;
  bool nul_ended = false;
  std::vector<std::string> specs;
};

// The options are the exact words below; "--" ends them, and every other
// argument is a spec.
CommandLine Parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool options = true;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      // Only the first "--" is consumed; a second one is taken as a spec.
      options = false;
    } else if (options && (argument == "-0" || argument == "--null")) {
      line.nul_ended = true;
    } else if (options && (argument == "-h" || argument == "--help")) {
      line.request = Request::kHelp;
    } else if (options && argument == "--version" && line.request == Request::kList) {
      // Set only while no other request stands, whereas help overwrites the version request, so
      // help wins in either order.
      line.request = Request::kVersion;
    } else {
      line.specs.push_back(argument);
    }
  }
  return line;
}

int List(const CommandLine& line, const host::FileSystem& files, Listing& listing) {
  switch (line.request) {
    case Request::kHelp: listing.Help(); break;
    case Request::kVersion: listing.Version(); break;
    case Request::kList:
      if (line.specs.empty()) {
        listing.Usage();
        listing.Finish();
        return 1;
      }
      for (const std::string& spec : line.specs) ListArgument(spec, files, listing);
      break;
  }
  // Flushed inside the caller's try block, so buffered output that fails to arrive still gives
  // exit code 1.
  listing.Finish();
  return 0;
}

}  // namespace

int RunSpecList(const std::vector<std::string>& arguments, const host::FileSystem& files,
                std::FILE* out, std::FILE* console) {
  const CommandLine line = Parse(arguments);
  Listing listing(out, console, line.nul_ended);
  try {
    return List(line, files, listing);
  } catch (const WriteFailure& failure) {
    // Nothing more can be said when the console itself fails.
    if (!failure.on_console) {
      std::fprintf(console, "%s%s\n", kCantWrite, std::strerror(failure.error_number));
      std::fflush(console);
    }
    return 1;
  }
}

}  // namespace speclist
