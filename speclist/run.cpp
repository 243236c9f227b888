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
  const std::string directory = matches.found.directory.substr(0, files.Syntax().max_directory);
  for (const std::string& name : matches.found.names) listing.Match(directory + name);
}

}  // namespace

int RunSpecList(const std::vector<std::string>& arguments, const host::FileSystem& files,
                std::FILE* out, std::FILE* console) {
  Listing listing(out, console);
  try {
    if (arguments.empty()) {
      listing.Usage();
      listing.Finish();
      return 1;
    }
    for (const std::string& argument : arguments) ListArgument(argument, files, listing);
    listing.Finish();
    return 0;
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
