#include "tessella/options.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "tessella/file_names.h"
#include "tessella/messages.h"

namespace tessella {

namespace {

enum OptionType : std::int16_t { kNumber = 0, kText = 1, kFlag = 2 };

struct OptionDef {
  const char* tag;
  std::int16_t type;
  // The variable that receives the value; a pointer to member keeps the table
  // independent of any one Options object.
  std::variant<std::uint16_t Options::*, bool Options::*, std::string Options::*> variable;
  const char* default_value;
  const char* help;
  const char* range;  // shown after a value that cannot be used
};

const OptionDef kOptionTable[] = {
    {"WIDTH", kNumber, &Options::screen_width, "640", "Screen width.", msg::kScreenRange},
    {"HEIGHT", kNumber, &Options::screen_height, "480", "Screen height.", msg::kScreenRange},
    {"ROWS", kNumber, &Options::rows, "3", "Rows to divide height by.", msg::kCellRange},
    {"COLUMNS", kNumber, &Options::columns, "3",
     "Columns to divide width by; as many as rows when not given.", msg::kCellRange},
    {"GREY", kNumber, &Options::output_bits, "0",
     "Bits per pixel for grey-scale output, instead of color.", msg::kGreyRange},
    {"FRAME", kNumber, &Options::frame, "0",
     "Image of each file to show, on white; 0 sums them all.", msg::kFrameRange},
    {"SHARPEN", kFlag, &Options::sharpen, "0", "Set to sharpen images.", ""},
    {"FLAT", kFlag, &Options::flat, "0", "Set to write each sheet as one image.", ""},
    {"JOBS", kNumber, &Options::jobs, "0", "Files worked on at once (0: one per CPU).", msg::kJobsRange},
    {"LUT", kText, &Options::lut_name, "tessella.lut",
     "Look-Up-Table file for color conversion.", ""},
    {"QUIET", kFlag, &Options::quiet, "0", "Set to print nothing but problems (-q).", ""},
    {"NULL", kFlag, &Options::null_separated, "0", "Set for names ended by NUL bytes (-0).", ""},
    {"LINEAR", kFlag, &Options::linear, "0", "Set to average in linear light (PNG sheets: on).", ""},
    {"DPI", kNumber, &Options::dpi, "0", "Resolution written into a PNG sheet.", msg::kDpiRange},
    {"INDEX", kFlag, &Options::index, "0", "Set to write an index of every cell (.tsv, .html).", ""},
};
constexpr std::size_t kOptionCount = std::size(kOptionTable);

// Rows of kOptionTable the value checks name.
enum { kWidth, kHeight, kRows, kColumns, kGrey, kFrame, kLinear = 12 };

constexpr unsigned kLargestGifSheet = 2048;
constexpr unsigned kLargestPngSheet = 16384;

// Short names of table rows, and the names that ask for the help or the version.
struct Alias {
  const char* name;
  const char* tag;
};
constexpr Alias kAliases[] = {{"Q", "QUIET"}, {"0", "NULL"}};
constexpr const char* kHelpNames[] = {"HELP", "H", "?"};
constexpr const char* kVersionName = "VERSION";

// A number option's value: decimal digits only, at most 65535 (the range of
// every option's variable); nullopt for anything else.
std::optional<std::uint16_t> NumberOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An option begins with '/' or '-'; an argument with a second '/' before its
// first '=' is an absolute path, not an option.
bool IsOption(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  const char* equals = std::strchr(argument, '=');
  const char* slash = std::strchr(argument + 1, '/');
  // "/LUT=/tmp/a.lut" is an option because its '=' comes before the second slash, while "/tmp/a=b"
  // is a path. A path with a single slash, such as "/sheet", counts as an option.
  return slash == nullptr || (equals != nullptr && equals < slash);
}

std::optional<std::size_t> FindOption(const std::string& name) {
  std::string tag = name;
  for (const Alias& alias : kAliases) {
    if (name == alias.name) tag = alias.tag;
  }
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    if (tag == kOptionTable[row].tag) return row;
  }
  return std::nullopt;
}

bool IsHelpName(const std::string& name) {
  for (const char* help : kHelpNames) {
    if (name == help) return true;
  }
  return false;
}

// An option's name: after its '/' or '-' (or "--"), up to the first '=',
// upper-cased.
std::string OptionName(const char* argument) {
  const char* start = argument + 1;
  // "--rows=4" and "/rows=4" both give ROWS. A lone "-" gives an empty name, which matches no row
  // and is reported as unknown.
  if (argument[0] == '-' && argument[1] == '-') ++start;
  const char* equals = std::strchr(start, '=');
  std::string name(start, equals ? equals : start + std::strlen(start));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The option as the user typed it, for a message; a value not given shows as
// "/TAG=default".
struct Typed {
  const char* arguments[kOptionCount] = {};
  std::string Shown(std::size_t row) const {
    if (arguments[row] != nullptr) return arguments[row];
    return "/" + std::string(kOptionTable[row].tag) + "=" + kOptionTable[row].default_value;
  }
};

// Empty when the value can be stored, else what is wrong with it.
std::string Store(std::size_t row, const std::string& value, const Typed& typed, Options& options) {
  const OptionDef& option = kOptionTable[row];
  switch (option.type) {
    case kNumber: {
      const std::optional<std::uint16_t> number = NumberOf(value);
      if (!number) {
        const char* fault = AllDigits(value) ? msg::kOutOfRange : msg::kNotANumber;
        return msg::With(fault, typed.Shown(row)) + option.range;
      }
      options.*std::get<std::uint16_t Options::*>(option.variable) = *number;
      break;
    }
    case kText:
      options.*std::get<std::string Options::*>(option.variable) = value;
      break;
    case kFlag:
      // Set, or a number: on unless it is 0.
      if (!value.empty() && !AllDigits(value)) return msg::With(msg::kNotANumber, typed.Shown(row));
      options.*std::get<bool Options::*>(option.variable) =
          value.find_first_not_of('0') != std::string::npos || value.empty();
      break;
  }
  return {};
}

std::string OutOfRange(const Typed& typed, std::size_t row, const char* range) {
  return msg::With(msg::kOutOfRange, typed.Shown(row)) + range;
}

// Empty when the values can be used, else what is wrong with them.
// A PNG sheet shows each picture as a viewer does unless told otherwise: its
// first image, averaged in linear light.
void SheetKindDefaults(Options& options, const Typed& typed) {
  options.png_sheet = IsPngName(options.output_name);
  // A browser plays a multi-image sheet one cell at a time: an index shows flat ones.
  if (!options.png_sheet && options.index) options.flat = true;
  if (!options.png_sheet) return;
  if (typed.arguments[kFrame] == nullptr) options.frame = 1;
  if (typed.arguments[kLinear] == nullptr) options.linear = true;
}

std::string CheckValues(Options& options, const Typed& typed) {
  SheetKindDefaults(options, typed);
  const unsigned largest = options.png_sheet ? kLargestPngSheet : kLargestGifSheet;
  const char* screen_range = options.png_sheet ? msg::kPngScreenRange : msg::kScreenRange;
  if (options.screen_width < 1 || options.screen_width > largest) {
    return OutOfRange(typed, kWidth, screen_range);
  }
  if (options.screen_height < 1 || options.screen_height > largest) {
    return OutOfRange(typed, kHeight, screen_range);
  }
  if (options.rows < 1) return OutOfRange(typed, kRows, msg::kCellRange);
  const bool columns_given = typed.arguments[kColumns] != nullptr;
  if (!columns_given) options.columns = options.rows;
  if (options.columns < 1 || options.columns > kLargestGifSheet) {
    return OutOfRange(typed, kColumns, msg::kCellRange);
  }
  if (options.output_bits > 8) return OutOfRange(typed, kGrey, msg::kGreyRange);
  options.colour_output = options.output_bits == 0;
  // Too many rows or columns for the screen, or a screen too small for them.
  const bool rows_given = typed.arguments[kRows] != nullptr;
  if (options.screen_width / options.columns < 20) {
    return OutOfRange(typed, columns_given ? kColumns : rows_given ? kRows : kWidth,
                      msg::kCellRange);
  }
  if (options.screen_height / options.rows < 20) {
    return OutOfRange(typed, rows_given ? kRows : kHeight, msg::kCellRange);
  }
  return {};
}

CommandLine Wrong(std::string fault) { return {Request::kWrong, std::move(fault)}; }

}  // namespace

CommandLine ParseArguments(int argc, const char* const argv[], Options& options) {
  // "--" ends the options: every argument after it is a name.
  int options_end = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      options_end = i;
      break;
    }
  }
  for (int i = 1; i < options_end; ++i) {
    if (!IsOption(argv[i])) continue;
    const std::string name = OptionName(argv[i]);
    if (IsHelpName(name)) return {Request::kHelp, {}};
    if (name == kVersionName) return {Request::kVersion, {}};
  }
  std::optional<std::string> ValueString[kOptionCount];
  Typed typed;
  bool named = false;  // the output name has been given
  for (int i = 1; i < argc; ++i) {
    if (i == options_end) continue;
    const char* argument = argv[i];
    if (i > options_end || !IsOption(argument)) {
      if (std::exchange(named, true)) {
        return Wrong(msg::With(msg::kTwoOutputNames, options.output_name + ", " + argument));
      }
      options.output_name = argument;
      continue;
    }
    const char* equals = std::strchr(argument, '=');
    const std::string as_typed(argument, equals ? equals : argument + std::strlen(argument));
    const std::optional<std::size_t> row = FindOption(OptionName(argument));
    if (!row) return Wrong(msg::With(msg::kUnknownOption, as_typed));
    if (ValueString[*row]) return Wrong(msg::With(msg::kOptionTwice, as_typed));
    ValueString[*row] = equals ? std::string(equals + 1) : std::string();
    typed.arguments[*row] = argument;
  }
  if (!named) return Wrong(msg::kNoOutputName);
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    std::string fault = Store(row, ValueString[row].value_or(kOptionTable[row].default_value), typed, options);
    if (!fault.empty()) return Wrong(std::move(fault));
  }
  std::string fault = CheckValues(options, typed);
  if (!fault.empty()) return Wrong(std::move(fault));
  return {};
}

bool ParseCommandLine(int argc, const char* const argv[], Options& options) {
  // Help and version requests also give false here, just as a faulty line does.
  return ParseArguments(argc, argv, options).request == Request::kRun;
}

std::string HelpText() {
  std::string text =
      "\nThis program produces sample GIF files from a number of input GIF files.\n"
      "Each input image is shrunk, color converted, labeled, and combined with other\n"
      "images on the same screen.\n"
      "\nUsage:  tessella [path/]outfile[.ext] [/option=value]...\n"
      "        tessella --help | --version\n"
      "\n    outfile:  The first output file to create.  If the file name ends in a\n"
      "              number (eg: tiles001), another output file will be created when\n"
      "              the generated samples fill a screen.  (.gif is assumed;\n"
      "              a name ending in .png writes PNG sheets.)\n"
      "options (each may also begin with '-'):\n";
  for (const OptionDef& option : kOptionTable) {
    const std::string shown =
        option.type == kFlag ? std::string() : "(" + std::string(option.default_value) + ")";
    char line[160];
    std::snprintf(line, sizeof line, "    /%-8s %5s  %s\n", option.tag, shown.c_str(), option.help);
    text += line;
  }
  text +=
      "\nThe input file names are read from the keyboard, or a pipe can be used to\n"
      "feed the file names from another program.\n";
  return text;
}

}  // namespace tessella
