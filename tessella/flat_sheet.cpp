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
  int error_number = 0;
  Status failed = Status::kOk;  // its first failure: the rest of its work is not done
  bool header_flushed = false;

  // A failure of the file, its errno kept.
  Status WriteFailed() {
    error_number = errno;
    return Status::kCantWriteOutput;
  }
  Status Write(const std::string& bytes) {
    return file.Write(bytes.data(), bytes.size()) ? Status::kOk : WriteFailed();
  }
  Status Checked(Status status) { return status == Status::kShortWrite ? WriteFailed() : status; }
  Status Flush() { return file.Flush() ? Status::kOk : WriteFailed(); }
  Status Code(const RowOfCells& cells) {
    FileBlocks blocks(file);
    const Status status = Checked(image.Code(cells, blocks));
    return status == Status::kOk ? Flush() : status;
  }
  Status Finish(const RowOfCells* last_row) {
    FileBlocks blocks(file);
    Status status = last_row != nullptr ? Checked(image.Code(*last_row, blocks)) : Status::kOk;
    if (status == Status::kOk) status = Checked(image.Finish(blocks));
    if (status == Status::kOk) status = Write(std::string{static_cast<char>(gif::kBlockTerminator),
                                                          static_cast<char>(gif::kTrailer)});
    if (status != Status::kOk) return status;
    return file.Close() ? Status::kOk : WriteFailed();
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

Status FlatSheet::Run(std::function<Status(SheetFile&)> work) {
  if (coders_.empty()) {
    const Status status = work(*sheet_);
    error_number_ = sheet_->error_number;
    return status;
  }
  auto done = std::make_shared<Completion>();
  coders_[sheet_->coder]->Hand([sheet = sheet_, work = std::move(work), done] {
    if (sheet->failed == Status::kOk) sheet->failed = work(*sheet);
    done->Finish(sheet->failed, sheet->error_number);
  });
  pending_ = done;
  return Status::kOk;
}

Status FlatSheet::Open(const std::string& name) {
  cells_ = 0;
  sheet_ = std::make_shared<SheetFile>(layout_, heap_, !coders_.empty());
  SheetFile& sheet = *sheet_;
  if (!coders_.empty()) sheet.coder = next_coder_++ % coders_.size();
  row_ = std::make_unique<RowOfCells>(layout_);
  if (!sheet.file.Create(name)) {
    error_number_ = errno;
    return Status::kCantOpenOutput;
  }
  struct stat info;
  const std::string& path = sheet.file.TemporaryPath().empty() ? name : sheet.file.TemporaryPath();
  if (::stat(path.c_str(), &info) == 0) created_.Add(info);
  std::string start = SheetHeader(layout_, palette_);
  start += ImageDescriptorBytes(layout_, 0, 0, layout_.screen_width, layout_.screen_height);
  start.push_back(static_cast<char>(MinCodeSize(layout_)));
  Status status = sheet.Write(start);
  if (status == Status::kOk) status = sheet.image.Start();
  error_number_ = sheet.error_number;
  return status;
}

Status FlatSheet::AddCell(const PlacedCell& placed) {
  KeptRows rows(placed.cell.rows, layout_.framed_width);
  return AddRows(rows, placed.number);
}

Status FlatSheet::AddRows(RowSource& rows, std::uint16_t number) {
  const unsigned column = number % layout_.columns;
  const Status status = row_->Add(column, rows);
  if (status != Status::kOk) return status;
  ++cells_;
  if (column + 1u != layout_.columns) return status;
  std::shared_ptr<const RowOfCells> row = std::move(row_);
  row_ = std::make_unique<RowOfCells>(layout_);
  return Run([row](SheetFile& sheet) { return sheet.Code(*row); });
}

Status FlatSheet::Flush() {
  // A row of cells is flushed where it is coded; only the header waits.
  if (sheet_->header_flushed && !coders_.empty()) return Status::kOk;
  sheet_->header_flushed = true;
  return Run([](SheetFile& sheet) { return sheet.Flush(); });
}

Status FlatSheet::Close() {
  std::shared_ptr<const RowOfCells> row;
  if (!row_->Empty()) row = std::move(row_);
  if (coders_.empty()) return Run([row](SheetFile& sheet) { return sheet.Finish(row.get()); });
  // A sheet is committed only after every sheet before it.
  auto closed = std::make_shared<Completion>();
  std::shared_ptr<PendingWork> before = std::move(last_close_);
  last_close_ = closed;
  coders_[sheet_->coder]->Hand([sheet = sheet_, row, before, closed] {
    if (sheet->failed == Status::kOk && before != nullptr && before->Wait() != Status::kOk) {
      sheet->failed = Status::kCantWriteOutput;  // the run has failed already: nothing is kept
    }
    if (sheet->failed == Status::kOk) {
      sheet->failed = sheet->Finish(row.get());
    } else {
      sheet->file.Discard();
    }
    closed->Finish(sheet->failed, sheet->error_number);
  });
  pending_ = closed;
  return Status::kOk;
}

Status FlatSheet::Discard() {
  error_number_ = 0;
  if (sheet_->file.Discard()) return Status::kOk;
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

bool FlatSheet::Removable() const { return cells_ == 0 && !sheet_->file.TemporaryPath().empty(); }

}  // namespace tessella
