#include "speclist/run.h"

#include <cstring>
#include <string>

#include "speclist/command_line.h"
#include "speclist/messages.h"
#include "speclist/output.h"
#include "speclist/search.h"

namespace speclist {
namespace {

// A directory as the console names it: without its last separator, but for the root.
std::string DirectoryName(const std::string& directory, char separator) {
  if (directory.size() > 1 && directory.back() == separator) return directory.substr(0, directory.size() - 1);
  return directory;
}

// Lists the matches of one directory; false when the directory could not be read.
bool ListFound(const host::FoundFiles& found, const host::FileSystem& files, Listing& listing) {
  if (found.error == host::kPathNotFound) {
    listing.NoMatch(found.error, found.reason, DirectoryName(found.directory, files.Syntax().separator));
    return false;
  }
  const std::string directory = found.directory.substr(0, files.Syntax().max_directory);
  for (const std::string& name : found.names) listing.Match(directory + name);
  return true;
}

// Lists what one argument names; false when a directory below it could not be read.
bool ListArgument(const std::string& argument, const CommandLine& line, const host::FileSystem& files,
                  Listing& listing) {
  const SpecMatches matches = SearchSpec(argument, files, line.order);
  bool whole = true;
  if (matches.Matched()) {
    ListFound(matches.found, files, listing);
  } else if (matches.directory_without_files) {
    listing.NoFiles(matches.found.error, matches.expanded);
  } else {
    listing.NoMatch(matches.found.error, matches.found.reason, matches.expanded);
  }
  for (const host::FoundFiles& found : matches.below) whole = ListFound(found, files, listing) && whole;
  return whole;
}

// 1 without specs, after an unknown option, or when something was left out.
int List(const CommandLine& line, const host::FileSystem& files, Listing& listing) {
  int status = 0;
  switch (line.request) {
    case Request::kHelp: listing.Help(); break;
    case Request::kVersion: listing.Version(); break;
    case Request::kUnknownOption:
      listing.UnknownOption(line.unknown_option);
      status = 1;
      break;
    case Request::kList:
      if (line.specs.empty()) {
        listing.Usage();
        status = 1;
      }
      for (const std::string& spec : line.specs) {
        if (!ListArgument(spec, line, files, listing)) status = 1;
      }
      if (listing.LeftOut()) status = 1;
      break;
  }
  listing.Finish();
  return status;
}

}  // namespace

int RunSpecList(const std::vector<std::string>& arguments, const host::FileSystem& files,
                std::FILE* out, std::FILE* console) {
  const CommandLine line = ParseCommandLine(arguments);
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
