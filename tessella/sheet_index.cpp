/*
 * Gathers an entry for each cell or passed-over name in memory while the run goes on, then renders
 * them twice: as a tab-separated table and as an HTML page with an image map over each sheet. Open
 * notes a sheet's name, AddCell ties its entry to the sheet opened last, and PassOver adds an
 * entry with no sheet. The sheet name joins the two lists, so Discard takes the name back when a
 * sheet is removed. Output files are created only in Write, which renders each text and hands it
 * to WriteFile.
 */
#include "tessella/sheet_index.h"

#include <cerrno>
#include <cstdio>

#include "tessella/caption.h"
#include "tessella/cell.h"
#include "tessella/file_names.h"

namespace tessella {

namespace {

// The first sheet's name without its extension and the number before it.
std::string IndexBase(const std::string& first_sheet) {
  const std::size_t start = BaseName(first_sheet);
  std::string base = first_sheet;
  const std::size_t dot = base.rfind('.');
  // Only a dot inside the file name, past its first character, starts an extension:
  // "out/CAT01.gif" ends as "out/CAT", while the dot in "a.b/sheet" stays.
  if (dot != std::string::npos && dot > start) base.resize(dot);
  while (base.size() > start && base.back() >= '0' && base.back() <= '9') base.pop_back();
  // A name of digits alone leaves nothing after the directory: "out/001.gif" becomes "out/index".
  if (base.size() == start) base += "index";
  return base;
}

const char* FormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::kGif: return "GIF";
    case PictureFormat::kPng: return "PNG";
    case PictureFormat::kJpeg: return "JPEG";
    case PictureFormat::kWebp: return "WebP";
    case PictureFormat::kUnknown: break;
  }
  return "";
}

// The order of the tests decides the word: a made cell is judged by its picture status alone, and
// a failed open is told before that status is looked at.
const char* StatusName(const CellResult& result) {
  if (result.outcome == CellResult::Outcome::kFatal) return "failed";
  if (result.outcome == CellResult::Outcome::kCell) {
    return result.picture == Status::kOk ? "ok" : "format error";
  }
  if (result.open_error == ENOENT || result.open_error == ENOTDIR) return "missing";
  if (result.open_error != 0) return "cannot open";
  if (result.picture == Status::kNotGif) return "not a picture";
  if (result.picture == Status::kPictureTooLarge) return "too large";
  return "no cell";
}

// Sheet and place keep their defaults here; AddCell fills them in afterwards, PassOver does not.
IndexEntry EntryOf(const std::string& name, const CellResult& result) {
  IndexEntry entry;
  entry.name = name;
  entry.path = result.path;
  if (result.open_error == 0) entry.format = FormatName(result.format);
  entry.width = result.width;
  entry.height = result.height;
  entry.images = result.images;
  entry.status = StatusName(result);
  entry.message = result.messages.FirstTold();
  return entry;
}

void AppendHex(std::string& out, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

// Each character of `text`: well-formed UTF-8 passed to `character`, any other byte shown as \xHH.
template <typename Show>
std::string Escaped(const std::string& text, Show character) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Character next = CharacterAt(text, at);
    if (next.code == kNotACharacter) {
      AppendHex(out, static_cast<unsigned char>(text[at]));
    } else {
      character(out, text.substr(at, next.bytes));
    }
    // Both branches advance by this count, so it must be at least 1 even for a byte that is no
    // character, or the loop would not end.
    at += next.bytes;
  }
  return out;
}

std::string Number(unsigned value) { return std::to_string(value); }

}  // namespace

std::string EscapeTsv(const std::string& text) {
  return Escaped(text, [](std::string& out, const std::string& c) {
    // The first byte is enough for the control test: a multi-byte UTF-8 character starts above
    // 0x7F, so it falls through and is copied whole.
    const auto byte = static_cast<unsigned char>(c[0]);
    if (c == "\t") {
      out += "\\t";
    } else if (c == "\n") {
      out += "\\n";
    } else if (c == "\r") {
      out += "\\r";
    } else if (c == "\\") {
      // Doubled so that a name holding the literal characters \x41 differs from an escaped byte.
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
    } else {
      out += c;
    }
  });
}

// An apostrophe passes unchanged, so attribute values must stay in double quotes, as Html writes
// them. Tab and line feed count as control bytes here and come out as \x09 and \x0A.
std::string EscapeHtml(const std::string& text) {
  return Escaped(text, [](std::string& out, const std::string& c) {
    const auto byte = static_cast<unsigned char>(c[0]);
    if (c == "&") {
      out += "&amp;";
    } else if (c == "<") {
      out += "&lt;";
    } else if (c == ">") {
      out += "&gt;";
    } else if (c == "\"") {
      out += "&quot;";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
    } else {
      out += c;
    }
  });
}

// Works on bytes, not characters: a space becomes %20, and a two-byte UTF-8 character C3 A9
// becomes %C3%A9.
std::string EncodeUrlPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The layout is kept by reference and read again by Tsv and Html, so it must outlive the index.
SheetIndex::SheetIndex(const Layout& layout, const std::string& first_sheet) : layout_(layout) {
  const std::string base = IndexBase(first_sheet);
  tsv_name_ = base + ".tsv";
  html_name_ = base + ".html";
}

Fault SheetIndex::Open(const std::string& name) {
  sheets_.push_back(name);
  return {};
}

Fault SheetIndex::Discard() {
  if (!sheets_.empty()) sheets_.pop_back();
  return {};
}

Fault SheetIndex::AddCell(const PlacedCell& placed) {
  IndexEntry entry = EntryOf(placed.name, placed.cell);
  entry.sheet = sheets_.empty() ? std::string() : sheets_.back();
  entry.column = placed.column;
  entry.row = placed.row;
  entries_.push_back(std::move(entry));
  return {};
}

void SheetIndex::PassOver(const std::string& name, const CellResult& result) {
  entries_.push_back(EntryOf(name, result));
}

std::string SheetIndex::Tsv() const {
  std::string text =
      "sheet\tcolumn\trow\tx\ty\twidth\theight\tname\tpath\tformat\tpicture width\tpicture height"
      "\tframes\tstatus\tmessage\n";
  for (const IndexEntry& entry : entries_) {
    const bool placed = !entry.sheet.empty();
    // Column 0 and row 0 are real places, so a blank, not a zero, marks a name without a cell.
    const auto field = [&](unsigned value) { return placed ? Number(value) : std::string(); };
    // The fields must keep the order of the heading above. Format and status go unescaped because
    // FormatName and StatusName give only fixed words.
    text += EscapeTsv(entry.sheet) + '\t' + field(entry.column) + '\t' + field(entry.row) + '\t' +
            field(entry.column * layout_.framed_width) + '\t' + field(entry.row * layout_.framed_height) +
            '\t' + field(layout_.framed_width) + '\t' + field(layout_.framed_height) + '\t' +
            EscapeTsv(entry.name) + '\t' + EscapeTsv(entry.path) + '\t' + entry.format + '\t' +
            (entry.width != 0 ? Number(entry.width) : std::string()) + '\t' +
            (entry.height != 0 ? Number(entry.height) : std::string()) + '\t' +
            (entry.images != 0 ? Number(entry.images) : std::string()) + '\t' + entry.status + '\t' +
            EscapeTsv(entry.message) + '\n';
  }
  return text;
}

std::string SheetIndex::Html() const {
  // The title is the page's file name less its directory and the five characters of ".html", which
  // the constructor appended: "out/CAT.html" gives "CAT".
  std::string text =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      EscapeHtml(html_name_.substr(BaseName(html_name_), html_name_.size() - BaseName(html_name_) - 5)) +
      "</title>\n<style>body{margin:0} img{display:block;border:0;margin:0 0 8px 0}</style>\n"
      "</head>\n<body>\n";
  for (std::size_t s = 0; s < sheets_.size(); ++s) {
    const std::string& sheet = sheets_[s];
    const std::string map = "sheet" + Number(static_cast<unsigned>(s + 1));
    text += "<img src=\"" + EncodeUrlPath(sheet.substr(BaseName(sheet))) + "\" width=\"" +
            Number(layout_.screen_width) + "\" height=\"" + Number(layout_.screen_height) +
            "\" usemap=\"#" + map + "\" alt=\"" + EscapeHtml(sheet.substr(BaseName(sheet))) +
            "\">\n<map name=\"" + map + "\">\n";
    // Entries are matched by sheet name, so names without a cell appear only in the table.
    for (const IndexEntry& entry : entries_) {
      if (entry.sheet != sheet) continue;
      // The corners are in sheet pixels: with framed cells of 100 by 80, column 1, row 0 gives
      // 100,0,200,80.
      const unsigned left = entry.column * layout_.framed_width;
      const unsigned top = entry.row * layout_.framed_height;
      const std::string name = EscapeHtml(entry.name);
      text += "<area shape=\"rect\" coords=\"" + Number(left) + ',' + Number(top) + ',' +
              Number(left + layout_.framed_width) + ',' + Number(top + layout_.framed_height) +
              "\" href=\"file://" + EncodeUrlPath(entry.path) + "\" title=\"" + name + "\" alt=\"" +
              name + "\">\n";
    }
    text += "</map>\n";
  }
  text += "</body>\n</html>\n";
  return text;
}

Fault SheetIndex::WriteFile(const std::string& name, const std::string& text) {
  host::OutputFile file;
  if (file.Create(name) && file.Write(text.data(), text.size()) && file.Close()) return {};
  // Read before Discard, whose own system calls could change errno.
  const int error = errno;
  file.Discard();
  return {Status::kCantWriteOutput, name, error};
}

// A failed table stops here and the page is not tried; a failed page leaves the finished table in
// place.
Fault SheetIndex::Write() {
  if (Fault fault = WriteFile(tsv_name_, Tsv())) return fault;
  return WriteFile(html_name_, Html());
}

}  // namespace tessella
