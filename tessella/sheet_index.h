// The index of a run (/INDEX): every input name in input order, with the
// sheet and the place of its cell, or why it made none, written at the end of
// the run beside the first sheet as BASE.tsv and BASE.html (BASE the first
// sheet's name without its number and extension), each whole or absent. It
// follows the run as one more sheet output that writes no sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/files.h"
#include "tessella/layout.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

struct IndexEntry {
  std::string sheet;  // empty: no cell
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  std::string name;  // as given
  std::string path;  // as the system resolved it
  std::string format;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t images = 0;
  std::string status;
  std::string message;
};

class SheetIndex final : public SheetOutput {
 public:
  // `first_sheet` normalised.
  SheetIndex(const Layout& layout, const std::string& first_sheet);

  Fault Open(const std::string& name) override;
  Fault AddCell(const PlacedCell& placed) override;
  Fault Flush() override { return {}; }
  Fault Close() override { return {}; }
  // The sheet got no cell and is gone.
  Fault Discard() override;
  bool Removable() const override { return true; }
  const host::FileIds& created_files() const override { return created_; }
  void PassOver(const std::string& name, const CellResult& result) override;

  // Both files written: no fault, or kCantWriteOutput about the file that failed.
  Fault Write();
  const std::string& tsv_name() const { return tsv_name_; }
  const std::string& html_name() const { return html_name_; }
  const std::vector<IndexEntry>& entries() const { return entries_; }

  // The text of both files, as Write writes them.
  std::string Tsv() const;
  std::string Html() const;

 private:
  Fault WriteFile(const std::string& name, const std::string& text);

  const Layout& layout_;
  std::string tsv_name_;
  std::string html_name_;
  std::vector<std::string> sheets_;  // kept sheets, in order
  std::vector<IndexEntry> entries_;
  host::FileIds created_;
};

// Text for a TSV field: tab, line feed, carriage return and backslash as \t,
// \n, \r and \\, every other control byte and each byte that is no part of
// well-formed UTF-8 as \xHH.
std::string EscapeTsv(const std::string& text);
// The same for HTML text and attributes: &, <, > and " as entities, a byte
// that is no part of well-formed UTF-8 as \xHH.
std::string EscapeHtml(const std::string& text);
// A path as a URL path: every byte but unreserved ones and '/' percent-encoded.
std::string EncodeUrlPath(const std::string& path);

}  // namespace tessella
