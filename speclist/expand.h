// Turning a file specification as typed into a full path.
#pragma once

#include <string>
#include <string_view>

#include "host/dir_search.h"

namespace speclist {

// The full path of `spec`: its drive (or the current one) and, unless it begins
// with the separator, the current directory in front; "." and ".." components
// cleaned up; cut to the longest path of the syntax. Wildcards pass unchanged.
std::string ExpandSpec(std::string_view spec, const host::FileSystem& files);

// The clean-up step alone: one pass from left to right that drops every "."
// component and every ".." with the component before it (never the drive), and
// upper-cases when the syntax asks for it; a bare drive or root gets its separator.
std::string CleanUpPath(std::string_view path, const host::PathSyntax& syntax);

}  // namespace speclist
