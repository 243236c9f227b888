// Where finished cells go. The writer decides which sheet a cell is on and
// where, and hands each cell to every output of the run; an output makes its
// own file of the sheet from it (a GIF of one image a cell, a flat GIF, ...).
// A new kind of sheet is one more implementation of this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/files.h"
#include "tessella/status.h"

namespace tessella {

struct CellResult;

// A cell in its place.
struct PlacedCell {
  std::uint16_t number = 0;  // on its sheet, row by row
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  const std::string& name;   // the name as read
  const CellResult& cell;
};

// Work an output hands to a thread of its own, such as the coding of a row of
// cells: the writer says "Done", and tells what follows, only once the work
// before it has gone well, so that what the run shows is what it would show
// had the work been done in place.
class PendingWork {
 public:
  virtual ~PendingWork() = default;
  // Whether it is over, without waiting.
  virtual bool Over() = 0;
  // Waits until it is over: no fault, or its failure (kCantWriteOutput with
  // the system's reason, or an encoder's).
  virtual Fault Wait() = 0;
};

class SheetOutput {
 public:
  virtual ~SheetOutput() = default;
  // Each call's failure comes with the system's reason where there is one; the
  // writer tells it about the sheet's name.
  // A new sheet under `name`, normalised: no fault, kCantOpenOutput or kCantWriteOutput.
  virtual Fault Open(const std::string& name) = 0;
  // The next cell of the open sheet: no fault, kCantWriteOutput or an encoder's failure.
  virtual Fault AddCell(const PlacedCell& placed) = 0;
  // Every byte so far handed to the system, so that a cell can be reported as
  // done: no fault or kCantWriteOutput.
  virtual Fault Flush() = 0;
  // The sheet finished and kept: no fault or kCantWriteOutput.
  virtual Fault Close() = 0;
  // The sheet's file removed unkept, anything under its name untouched.
  virtual Fault Discard() = 0;
  // Whether the open sheet can be removed instead of kept, when it got no cell
  // (a device or FIFO written directly cannot).
  virtual bool Removable() const = 0;
  // Every file this output has created, so that none is read back as an input.
  virtual const host::FileIds& created_files() const = 0;
  // The work the last AddCell or Close left to finish elsewhere, if any.
  virtual std::shared_ptr<PendingWork> TakePending() { return nullptr; }
  // The turn of a name that made no cell (not opened, no picture, ...): only
  // an output that records every name needs it.
  virtual void PassOver(const std::string& /*name*/, const CellResult& /*result*/) {}
};

}  // namespace tessella
