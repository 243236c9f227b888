#include "tessella/flat_sheet.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "tessella/cell.h"
#include "tessella/coder_thread.h"
#include "tessella/gif_format.h"
#include "tessella/gif_sheet.h"

namespace tessella {

namespace {

// The encoder's sub-blocks go straight to the sheet's file.
class FileBlocks : public BlockWriter {
 public:
  explicit FileBlocks(host::OutputFile& file) : file_(file) {}
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    return file_.Write(bytes, count);
  }

 private:
  host::OutputFile& file_;
};

// A cell's rows as kept in memory, one after another.
class KeptRows : public RowSource {
 public:
  KeptRows(const std::vector<std::uint8_t>& rows, std::size_t width) : rows_(rows), width_(width) {}
  const std::uint8_t* NextRow() override {
    if (at_ + width_ > rows_.size()) return nullptr;
    const std::uint8_t* row = rows_.data() + at_;
    at_ += width_;
    return row;
  }

 private:
  const std::vector<std::uint8_t>& rows_;
  std::size_t width_;
  std::size_t at_ = 0;
};

// The file's failure, with the system's reason.
Fault WriteFailed() { return {Status::kCantWriteOutput, {}, errno}; }
// An encoder's failure to write a block is the file's.
Fault Checked(Status status) { return status == Status::kShortWrite ? WriteFailed() : status; }

}  // namespace

// One sheet's file and code stream. With coders, only the coder the sheet is
// given to touches them once it is open.
struct FlatSheet::SheetFile {
  SheetFile(const Layout& layout, host::Heap& shared_heap, bool own_heap)
      : image(layout, own_heap ? heap : shared_heap) {}

  host::Heap heap;  // the stream's block, with coders: no thread shares it
  host::OutputFile file;
  FlatImage image;
  std::size_t coder = 0;
  Fault failed;  // its first failure: the rest of its work is not done
  bool header_flushed = false;

  Fault Write(const std::string& bytes) {
    return file.Write(bytes.data(), bytes.size()) ? Fault{} : WriteFailed();
  }
  Fault Flush() { return file.Flush() ? Fault{} : WriteFailed(); }
  Fault Code(const RowOfCells& cells) {
    FileBlocks blocks(file);
    if (Fault fault = Checked(image.Code(cells, blocks))) return fault;
    return Flush();
  }
  Fault Finish(const RowOfCells* last_row) {
    FileBlocks blocks(file);
    if (last_row != nullptr) {
      if (Fault fault = Checked(image.Code(*last_row, blocks))) return fault;
    }
    if (Fault fault = Checked(image.Finish(blocks))) return fault;
    if (Fault fault = Write(std::string{static_cast<char>(gif::kBlockTerminator),
                                        static_cast<char>(gif::kTrailer)})) {
      return fault;
    }
    return file.Close() ? Fault{} : WriteFailed();
  }
};

FlatSheet::FlatSheet(const Layout& layout, const OutputPalette& palette, host::Heap& heap,
                     unsigned coders)
    : layout_(layout), palette_(palette), heap_(heap) {
  for (unsigned i = 0; i < coders; ++i) coders_.push_back(std::make_unique<CoderThread>());
}

// The coders finish what they were handed first; a sheet still open is discarded.
FlatSheet::~FlatSheet() { coders_.clear(); }

host::OutputFile& FlatSheet::file() { return sheet_->file; }

Fault FlatSheet::Run(std::function<Fault(SheetFile&)> work) {
  if (coders_.empty()) return work(*sheet_);
  auto done = std::make_shared<Completion>();
  coders_[sheet_->coder]->Hand([sheet = sheet_, work = std::move(work), done] {
    if (!sheet->failed) sheet->failed = work(*sheet);
    done->Finish(sheet->failed);
  });
  pending_ = done;
  return {};
}

Fault FlatSheet::Open(const std::string& name) {
  cells_ = 0;
  sheet_ = std::make_shared<SheetFile>(layout_, heap_, !coders_.empty());
  SheetFile& sheet = *sheet_;
  if (!coders_.empty()) sheet.coder = next_coder_++ % coders_.size();
  row_ = std::make_unique<RowOfCells>(layout_);
  if (!sheet.file.Create(name)) return {Status::kCantOpenOutput, {}, errno};
  struct stat info;
  const std::string& path = sheet.file.TemporaryPath().empty() ? name : sheet.file.TemporaryPath();
  if (::stat(path.c_str(), &info) == 0) created_.Add(info);
  std::string start = SheetHeader(layout_, palette_);
  start += ImageDescriptorBytes(layout_, 0, 0, layout_.screen_width, layout_.screen_height);
  start.push_back(static_cast<char>(MinCodeSize(layout_)));
  if (Fault fault = sheet.Write(start)) return fault;
  return sheet.image.Start();
}

Fault FlatSheet::AddCell(const PlacedCell& placed) {
  KeptRows rows(placed.cell.rows, layout_.framed_width);
  return AddRows(rows, placed.number);
}

Fault FlatSheet::AddRows(RowSource& rows, std::uint16_t number) {
  const unsigned column = number % layout_.columns;
  if (const Status status = row_->Add(column, rows); status != Status::kOk) return status;
  ++cells_;
  if (column + 1u != layout_.columns) return {};
  std::shared_ptr<const RowOfCells> row = std::move(row_);
  row_ = std::make_unique<RowOfCells>(layout_);
  return Run([row](SheetFile& sheet) { return sheet.Code(*row); });
}

Fault FlatSheet::Flush() {
  // A row of cells is flushed where it is coded; only the header waits.
  if (sheet_->header_flushed && !coders_.empty()) return {};
  sheet_->header_flushed = true;
  return Run([](SheetFile& sheet) { return sheet.Flush(); });
}

Fault FlatSheet::Close() {
  std::shared_ptr<const RowOfCells> row;
  if (!row_->Empty()) row = std::move(row_);
  if (coders_.empty()) return Run([row](SheetFile& sheet) { return sheet.Finish(row.get()); });
  // A sheet is committed only after every sheet before it.
  auto closed = std::make_shared<Completion>();
  std::shared_ptr<PendingWork> before = std::move(last_close_);
  last_close_ = closed;
  coders_[sheet_->coder]->Hand([sheet = sheet_, row, before, closed] {
    if (!sheet->failed && before != nullptr && before->Wait()) {
      sheet->failed = Status::kCantWriteOutput;  // the run has failed already: nothing is kept
    }
    if (!sheet->failed) {
      sheet->failed = sheet->Finish(row.get());
    } else {
      sheet->file.Discard();
    }
    closed->Finish(sheet->failed);
  });
  pending_ = closed;
  return {};
}

Fault FlatSheet::Discard() { return sheet_->file.Discard() ? Fault{} : WriteFailed(); }

bool FlatSheet::Removable() const { return cells_ == 0 && !sheet_->file.TemporaryPath().empty(); }

}  // namespace tessella
