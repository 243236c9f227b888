#include "tessella/options.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <variant>

namespace tessella {

namespace {

enum OptionType : std::int16_t { kNumber = 0, kText = 1, kFlag = 2 };

struct OptionDef {
  const char* Tag;
  std::int16_t Type;
  // The variable that receives the value; a pointer to member keeps the table
  // independent of any one Options object.
  std::variant<std::uint16_t Options::*, bool Options::*, std::string Options::*> Variable;
  const char* Default;
  const char* Help;
};

const OptionDef OptTable[] = {
    {"WIDTH", kNumber, &Options::ScreenWidth, "640", "Screen width."},
    {"HEIGHT", kNumber, &Options::ScreenHeight, "480", "Screen height."},
    {"ROWS", kNumber, &Options::Rows, "3", "Rows to divide height by."},
    {"GREY", kNumber, &Options::OutputBits, "0",
     "Bits per pixel for grey-scale output, instead of color."},
    {"FRAME", kNumber, &Options::Frame, "0",
     "Image of each file to show, on white; 0 sums them all."},
    {"SHARPEN", kFlag, &Options::Sharpen, "0", "Set to sharpen images."},
    {"LUT", kText, &Options::LutFileName, "tessella.lut",
     "Look-Up-Table file for color conversion."},
};
constexpr std::size_t kOptionCount = std::size(OptTable);

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The standard decimal conversion, keeping the low 16 bits of the exact value:
// leading white space, an optional sign, digits up to the first other character.
std::uint16_t LowBitsOfNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

// An option begins with '/' or '-'; an argument with a second '/' before its
// first '=' is an absolute path, not an option.
bool IsOption(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  const char* equals = std::strchr(argument, '=');
  const char* slash = std::strchr(argument + 1, '/');
  return slash == nullptr || (equals != nullptr && equals < slash);
}

std::optional<std::size_t> FindOption(const std::string& name) {
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    if (name == OptTable[row].Tag) return row;
  }
  return std::nullopt;
}

void Store(const OptionDef& option, const std::string& value, Options& options) {
  switch (option.Type) {
    case kNumber:
      options.*std::get<std::uint16_t Options::*>(option.Variable) = LowBitsOfNumber(value);
      break;
    case kText:
      options.*std::get<std::string Options::*>(option.Variable) = value;
      break;
    case kFlag:
      options.*std::get<bool Options::*>(option.Variable) =
          value.empty() || LowBitsOfNumber(value) != 0;
      break;
  }
}

bool ValuesAreGood(Options& options) {
  if (options.ScreenWidth < 1 || options.ScreenWidth > 2048) return false;
  if (options.ScreenHeight < 1 || options.ScreenHeight > 2048) return false;
  if (options.Rows < 1) return false;
  options.Columns = options.Rows;
  if (options.OutputBits > 8) return false;
  options.ColorOutput = options.OutputBits == 0;
  if (options.ScreenWidth / options.Columns < 20) return false;
  return options.ScreenHeight / options.Rows >= 20;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const argv[], Options& options) {
  std::optional<std::string> ValueString[kOptionCount];
  int ParamCount = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!IsOption(argument)) {
      if (++ParamCount > 1) return false;
      options.OutFile = argument;
      continue;
    }
    const char* equals = std::strchr(argument, '=');
    std::string OptName(argument + 1, equals ? equals : argument + std::strlen(argument));
    for (char& c : OptName) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::optional<std::size_t> row = FindOption(OptName);
    if (!row || ValueString[*row]) return false;
    ValueString[*row] = equals ? std::string(equals + 1) : std::string();
  }
  if (ParamCount == 0) return false;
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    Store(OptTable[row], ValueString[row].value_or(OptTable[row].Default), options);
  }
  return ValuesAreGood(options);
}

void PrintHelp() {
  std::printf(
      "\nThis program produces sample GIF files from a number of input GIF files.\n"
      "Each input image is shrunk, color converted, labeled, and combined with other\n"
      "images on the same screen.\n"
      "\nUsage:  TESSELLA [drive:][path]outfile[.ext] [/option=value]\n"
      "\n    outfile:  The first output file to create.  If the file name ends in a\n"
      "              number (eg: TILES001), another output file will be created when\n"
      "              the generated samples fill a screen.  (.GIF is assumed.)\n"
      "options:\n");
  for (const OptionDef& option : OptTable) {
    const std::string shown =
        option.Type == kFlag ? std::string() : "(" + std::string(option.Default) + ")";
    std::printf("    /%-8s %5s  %s\n", option.Tag, shown.c_str(), option.Help);
  }
  std::printf(
      "\nThe input file names are read from the keyboard, or a pipe can be used to\n"
      "feed the file names from another program.\n");
  std::fflush(stdout);
}

}  // namespace tessella
