#include "tessella/sheet_writer.h"

#include <utility>

#include "host/names.h"
#include "tessella/file_names.h"
#include "tessella/messages.h"

namespace tessella {

namespace {

// Work in hand beyond this, the writer waits for the oldest: each piece holds
// a row of cells.
constexpr std::size_t kMostPending = 24;

}  // namespace

Report& SheetWriter::HeldReport::Target() {
  if (writer_.pending_.empty()) return writer_.report_;
  return writer_.pending_.back().after;
}

void SheetWriter::TakePending() {
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    if (std::shared_ptr<PendingWork> work = output->TakePending()) {
      pending_.push_back({std::move(work), name_, {}});
    }
  }
}

Status SheetWriter::Settle(bool wait) {
  while (failed_ == Status::kOk && !pending_.empty() &&
         (wait || pending_.size() > kMostPending || pending_.front().work->Over())) {
    Held& front = pending_.front();
    const Status status = front.work->Wait();
    if (status != Status::kOk) {
      failed_ = status;
      if (status == Status::kCantWriteOutput) {
        report_.Tell(status, front.sheet, front.work->error_number());
      } else {
        report_.Tell(status);  // the encoder's failure, about the input in hand
      }
      pending_.clear();
      break;
    }
    const CollectedReport after = std::move(front.after);
    pending_.pop_front();
    // Told before any later work was handed over: shown now.
    after.Replay(report_);
  }
  return failed_;
}

SheetWriter::SheetWriter(const Layout& layout, Report& report, std::string first_name,
                         std::vector<std::unique_ptr<SheetOutput>> outputs)
    : layout_(layout), report_(report), name_(std::move(first_name)), outputs_(std::move(outputs)) {}

Status SheetWriter::Failed(const SheetOutput& output, Status status) {
  held_.Tell(status, name_, output.error_number());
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

Status SheetWriter::Open(const std::function<void()>& free_descriptors) {
  if (Settle(false) != Status::kOk) return failed_;
  if (cells_ != 0 && !IncrementName(name_)) {
    held_.Tell(Status::kSheetsExhausted);
    return Status::kSheetsExhausted;
  }
  cells_ = 0;
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    Status status = output->Open(name_);
    if (status == Status::kCantOpenOutput && free_descriptors &&
        host::OutOfDescriptors(output->error_number())) {
      free_descriptors();
      status = output->Open(name_);
    }
    // A sheet that was created is said to be, even when its header then failed.
    if (status != Status::kCantOpenOutput && output == outputs_.front()) {
      open_ = true;
      held_.Progress(msg::With(msg::kCreatedOutput, name_));
    }
    if (status != Status::kOk) return Failed(*output, status);
  }
  TakePending();
  return Status::kOk;
}

Status SheetWriter::AddCell(const std::string& name, const CellResult& result) {
  const PlacedCell placed{cells_, static_cast<std::uint16_t>(cells_ % layout_.columns),
                          static_cast<std::uint16_t>(cells_ / layout_.columns), name, result};
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    const Status status = output->AddCell(placed);
    if (status == Status::kCantWriteOutput) return Failed(*output, status);
    if (status != Status::kOk) {
      held_.Tell(status);  // the encoder's failure, about the input in hand
      return status;
    }
  }
  ++cells_;
  TakePending();
  // "Done" only for a cell that has reached the file.
  const Status status = ForEach([](SheetOutput& output) { return output.Flush(); });
  TakePending();
  if (status == Status::kOk) held_.Progress(msg::kDone);
  return status;
}

Status SheetWriter::Emit(const std::string& name, const CellResult& result) {
  result.messages.Replay(held_);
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
  const Status status = ForEach([](SheetOutput& output) { return output.Close(); });
  TakePending();
  return status;
}

Status SheetWriter::Finish() {
  if (Settle(true) != Status::kOk) return failed_;
  if (!open_) return Status::kOk;
  bool removable = cells_ == 0;
  for (const std::unique_ptr<SheetOutput>& output : outputs_) removable = removable && output->Removable();
  if (!removable) {
    const Status status = Close();
    return status == Status::kOk ? Settle(true) : status;
  }
  open_ = false;
  const Status status = ForEach([](SheetOutput& output) { return output.Discard(); });
  if (status == Status::kOk) held_.Progress(msg::With(msg::kRemovedEmptyOutput, name_));
  return status;
}

}  // namespace tessella
