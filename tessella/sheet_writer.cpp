#include "tessella/sheet_writer.h"

#include <utility>

#include "tessella/file_names.h"
#include "tessella/messages.h"

namespace tessella {

SheetWriter::SheetWriter(const Layout& layout, Report& report, std::string first_name,
                         std::vector<std::unique_ptr<SheetOutput>> outputs)
    : layout_(layout), report_(report), name_(std::move(first_name)), outputs_(std::move(outputs)) {}

Status SheetWriter::Failed(const SheetOutput& output, Status status) {
  report_.Tell(status, name_, output.error_number());
  return status;
}

template <typename Step>
Status SheetWriter::ForEach(Step step) {
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    const Status status = step(*output);
    if (status != Status::kOk) return Failed(*output, status);
  }
  return Status::kOk;
}

Status SheetWriter::Open() {
  if (cells_ != 0 && !IncrementName(name_)) {
    report_.Tell(Status::kSheetsExhausted);
    return Status::kSheetsExhausted;
  }
  cells_ = 0;
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    const Status status = output->Open(name_);
    // A sheet that was created is said to be, even when its header then failed.
    if (status != Status::kCantOpenOutput && output == outputs_.front()) {
      open_ = true;
      report_.Progress(msg::With(msg::kCreatedOutput, name_));
    }
    if (status != Status::kOk) return Failed(*output, status);
  }
  return Status::kOk;
}

Status SheetWriter::AddCell(const std::string& name, const CellResult& result) {
  const PlacedCell placed{cells_, static_cast<std::uint16_t>(cells_ % layout_.Columns),
                          static_cast<std::uint16_t>(cells_ / layout_.Columns), name, result};
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    const Status status = output->AddCell(placed);
    if (status == Status::kCantWriteOutput) return Failed(*output, status);
    if (status != Status::kOk) {
      report_.Tell(status);  // the encoder's failure, about the input in hand
      return status;
    }
  }
  ++cells_;
  // "Done" only for a cell that has reached the file.
  const Status status = ForEach([](SheetOutput& output) { return output.Flush(); });
  if (status == Status::kOk) report_.Progress(msg::kDone);
  return status;
}

Status SheetWriter::Emit(const std::string& name, const CellResult& result) {
  result.messages.Replay(report_);
  Status status = Status::kOk;
  if (result.outcome != CellResult::Outcome::kCell) {
    for (const std::unique_ptr<SheetOutput>& output : outputs_) output->PassOver(name, result);
  }
  if (result.outcome == CellResult::Outcome::kFatal) return result.fatal;
  if (result.outcome == CellResult::Outcome::kCell) status = AddCell(name, result);
  if (status == Status::kOk && IsFull()) status = Close();
  return status;
}

Status SheetWriter::Close() {
  open_ = false;
  return ForEach([](SheetOutput& output) { return output.Close(); });
}

Status SheetWriter::Finish() {
  if (!open_) return Status::kOk;
  bool removable = cells_ == 0;
  for (const std::unique_ptr<SheetOutput>& output : outputs_) removable = removable && output->Removable();
  if (!removable) return Close();
  open_ = false;
  const Status status = ForEach([](SheetOutput& output) { return output.Discard(); });
  if (status == Status::kOk) report_.Progress(msg::With(msg::kRemovedEmptyOutput, name_));
  return status;
}

}  // namespace tessella
