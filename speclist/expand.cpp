#include "speclist/expand.h"

namespace speclist {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the drive prefix ("C:") a path begins with; 0 without drives.
std::size_t DriveLength(std::string_view path, const host::PathSyntax& syntax) {
  return syntax.drives && path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// Drops the last component of `out` when it is "." (with its separator) or ".."
// (with its separator and the component before it), never reaching into the drive.
void DropDotComponent(std::string& out, std::size_t drive, char separator) {
  const std::size_t start = out.rfind(separator);
  if (start == std::string::npos || start < drive) return;
  const std::string_view last = std::string_view(out).substr(start + 1);
  if (last != "." && last != "..") return;
  const bool parent = last == "..";
  out.resize(start);
  if (!parent) return;
  const std::size_t before = out.rfind(separator);
  if (before != std::string::npos && before >= drive) out.resize(before);
}

// The drive, the current directory and the rest of the argument, before clean-up.
std::string JoinWithCurrent(std::string_view spec, const host::FileSystem& files) {
  const host::PathSyntax& syntax = files.Syntax();
  const std::string separator(1, syntax.separator);
  std::string drive;
  char drive_letter = files.CurrentDrive();
  std::string_view rest = spec;
  if (DriveLength(spec, syntax) == 2) {
    drive_letter = Upper(spec[0]);
    rest = spec.substr(2);
  }
  if (syntax.drives) drive = std::string(1, drive_letter) + ":";
  if (!rest.empty() && rest.front() == syntax.separator) return drive + std::string(rest);
  const auto current = files.CurrentDirectory(drive_letter);
  if (!current) return drive + separator + std::string(rest);
  const std::string directory = current->empty() ? "" : *current + separator;
  return drive + separator + directory + std::string(rest);
}

}  // namespace

std::string CleanUpPath(std::string_view path, const host::PathSyntax& syntax) {
  const char separator = syntax.separator;
  const std::size_t drive = DriveLength(path, syntax);
  std::string out;
  out.reserve(path.size() + 1);
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (i >= drive && path[i] == separator)) {
      DropDotComponent(out, drive, separator);
      if (i < path.size()) out += separator;
    } else {
      out += syntax.upper_case ? Upper(path[i]) : path[i];
    }
  }
  const bool bare_root = syntax.drives ? !out.empty() && out.back() == ':' : out.empty();
  if (bare_root) out += separator;
  return out;
}

std::string ExpandSpec(std::string_view spec, const host::FileSystem& files) {
  std::string path = CleanUpPath(JoinWithCurrent(spec, files), files.Syntax());
  if (path.size() > files.Syntax().max_path) path.resize(files.Syntax().max_path);
  return path;
}

}  // namespace speclist
