/*
 * Places each cell on a sheet, passes it to the outputs in turn, and closes the sheet once it is
 * full. Emit drives this for one input; Finish ends the run. Work that outputs leave to other
 * threads queues in pending_, and messages sent through held_ wait behind the newest piece until
 * Settle has seen it succeed. The first failure of such work stays in failed_.
 */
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

// With pieces A and B pending, a message joins B and is shown only after both went well.
Report& SheetWriter::HeldReport::Target() {
  if (writer_.pending_.empty()) return writer_.report_;
  return writer_.pending_.back().after;
}

// The sheet name is stored with the work because name_ may have moved on by the time a failure is
// told.
void SheetWriter::TakePending() {
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    if (std::shared_ptr<PendingWork> work = output->TakePending()) {
      pending_.push_back({std::move(work), name_, {}});
    }
  }
}

// Takes work strictly oldest first. Without `wait` it blocks only while more than kMostPending
// pieces are queued: at 25 it waits for one, then stops at 24 unless the next is already over.
Status SheetWriter::Settle(bool wait) {
  while (failed_ == Status::kOk && !pending_.empty() &&
         (wait || pending_.size() > kMostPending || pending_.front().work->Over())) {
    Held& front = pending_.front();
    const Fault fault = front.work->Wait();
    if (fault) {
      failed_ = fault.status;
      if (fault.status == Status::kCantWriteOutput) {
        report_.Tell(fault.status, front.sheet, fault.error_number);
      } else {
        report_.Tell(fault.status);  // the encoder's failure, about the input in hand
      }
      // Drops the messages held behind the failed work too, so no "Done" appears for it.
      pending_.clear();
      break;
    }
    // Moved out because pop_front destroys its holder. It is replayed to report_, since held_
    // would queue it again behind newer work.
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

Status SheetWriter::Failed(const Fault& fault) {
  held_.Tell(fault.status, name_, fault.error_number);
  return fault.status;
}

template <typename Step>
Status SheetWriter::ForEach(Step step) {
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    if (const Fault fault = step(*output)) return Failed(fault);
  }
  return Status::kOk;
}

Status SheetWriter::Open(const std::function<void()>& free_descriptors) {
  if (Settle(false) != Status::kOk) return failed_;
  // cells_ still counts the previous sheet here, so a sheet that got no cell has its name used
  // again.
  if (cells_ != 0 && !IncrementName(name_)) {
    held_.Tell(Status::kSheetsExhausted);
    return Status::kSheetsExhausted;
  }
  cells_ = 0;
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    Fault fault = output->Open(name_);
    // Running out of descriptors earns one retry after the caller has freed some.
    if (fault == Status::kCantOpenOutput && free_descriptors &&
        host::OutOfDescriptors(fault.error_number)) {
      free_descriptors();
      fault = output->Open(name_);
    }
    // A sheet that was created is said to be, even when its header then failed.
    if (fault.status != Status::kCantOpenOutput && output == outputs_.front()) {
      open_ = true;
      held_.Progress(msg::With(msg::kCreatedOutput, name_));
    }
    if (fault) return Failed(fault);
  }
  TakePending();
  return Status::kOk;
}

Status SheetWriter::AddCell(const std::string& name, const CellResult& result) {
  // With 4 columns, cell 6 goes to column 2, row 1.
  const PlacedCell placed{cells_, static_cast<std::uint16_t>(cells_ % layout_.columns),
                          static_cast<std::uint16_t>(cells_ / layout_.columns), name, result};
  for (const std::unique_ptr<SheetOutput>& output : outputs_) {
    const Fault fault = output->AddCell(placed);
    if (fault == Status::kCantWriteOutput) return Failed(fault);
    if (fault) {
      held_.Tell(fault.status);  // the encoder's failure, about the input in hand
      return fault.status;
    }
  }
  // Counted only after every output took the cell.
  ++cells_;
  TakePending();
  // "Done" only for a cell that has reached the file.
  const Status status = ForEach([](SheetOutput& output) { return output.Flush(); });
  // Must come before kDone, so that the message waits behind any work just left.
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
  // Cleared first, so Finish does not close the sheet again after a failure. cells_ keeps its
  // count for the next Open.
  open_ = false;
  const Status status = ForEach([](SheetOutput& output) { return output.Close(); });
  TakePending();
  return status;
}

Status SheetWriter::Finish() {
  if (Settle(true) != Status::kOk) return failed_;
  if (!open_) return Status::kOk;
  // One output that cannot remove its file makes all of them close instead.
  bool removable = cells_ == 0;
  for (const std::unique_ptr<SheetOutput>& output : outputs_) removable = removable && output->Removable();
  if (!removable) {
    const Status status = Close();
    // Close may itself leave work, so the queue is drained once more.
    return status == Status::kOk ? Settle(true) : status;
  }
  open_ = false;
  const Status status = ForEach([](SheetOutput& output) { return output.Discard(); });
  if (status == Status::kOk) held_.Progress(msg::With(msg::kRemovedEmptyOutput, name_));
  return status;
}

}  // namespace tessella
