// The life of the sheets, in input order: a sheet opened for the first cell
// that needs it, each file's messages shown, its cell handed to the outputs
// and reported done, the sheet closed when full and the next one numbered on,
// and at the end closed, or removed when it got no cell. Every failure is told
// here, once. Only the writer's thread uses it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "tessella/cell.h"
#include "tessella/layout.h"
#include "tessella/report.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

class SheetWriter {
 public:
  // `first_name` is the first sheet's name, normalised; `outputs` make the
  // sheets' files, the first of them the sheet that counts the cells.
  SheetWriter(const Layout& layout, Report& report, std::string first_name,
              std::vector<std::unique_ptr<SheetOutput>> outputs);

  bool IsOpen() const { return open_; }
  bool IsFull() const { return cells_ == layout_.rows * layout_.columns; }
  const std::string& name() const { return name_; }
  // Every sheet this run has created, so that none is read back as an input.
  const host::FileIds& created_files() const { return outputs_.front()->created_files(); }

  // A new sheet, under the next name after a sheet that holds cells: kOk, or
  // the status that ends the run, told. A file of the sheet that cannot be
  // created for want of a descriptor is tried once more after
  // `free_descriptors` (when given) has closed what it can.
  Status Open(const std::function<void()>& free_descriptors = {});
  // The turn of the file of `name`: its messages, and its cell on the open
  // sheet, reported done once it has reached the file; the sheet closed when
  // full. kOk, or the status that ends the run, told.
  Status Emit(const std::string& name, const CellResult& result);
  // At the end of the run: the open sheet closed, or removed and told when it
  // got no cell (its names were missing or no pictures), as no reader would
  // take it. kOk, or the failure, told.
  Status Finish();
  // At the end of a run that failed: the outputs' work in hand waited for and
  // the messages behind it shown, up to the first failure.
  void Abandon() { Settle(true); }
  // The outputs' work that is over (all of it, waited for, when `wait`), and
  // the messages behind it shown: kOk, or the first failure, told.
  Status Settle(bool wait);

 private:
  // What the writer has told since the outputs handed work elsewhere, shown
  // once that work has gone well.
  class HeldReport final : public Report {
   public:
    explicit HeldReport(SheetWriter& writer) : writer_(writer) {}
    void Progress(const std::string& text) override { Target().Progress(text); }
    void Error(const std::string& text, int error_number) override {
      Target().Error(text, error_number);
    }
    using Report::Tell;
    void Tell(Status status, const std::string& subject = {}, int error_number = 0) override {
      Target().Tell(status, subject, error_number);
    }
    void Processing(const std::string& name) override { Target().Processing(name); }
    void Fatal(const std::string& text) override { Target().Fatal(text); }

   private:
    Report& Target();
    SheetWriter& writer_;
  };
  struct Held {
    std::shared_ptr<PendingWork> work;
    std::string sheet;  // the name a failure of the work is told about
    CollectedReport after;
  };
  // The outputs' pending work taken, each with what is told after it.
  void TakePending();

  Status AddCell(const std::string& name, const CellResult& result);
  Status Close();
  // Each output in turn, the first failure told as the sheet's.
  template <typename Step>
  Status ForEach(Step step);
  // A failure of an output, told about the sheet: its status.
  Status Failed(const Fault& fault);

  const Layout& layout_;
  Report& report_;      // where messages are shown
  HeldReport held_{*this};  // where the writer tells them
  std::deque<Held> pending_;
  Status failed_ = Status::kOk;  // a pending work's failure, told
  std::string name_;
  std::vector<std::unique_ptr<SheetOutput>> outputs_;
  bool open_ = false;
  std::uint16_t cells_ = 0;  // on the open sheet (or the one closed last)
};

}  // namespace tessella
