// The outcome of every stage, one type for the reader, both codecs, the line
// store and the sheet. Stages return it and print nothing: the input loop tells
// the user (messages.h holds the text of each).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tessella {

enum class Status : std::uint8_t {
  kOk,
  // An input file, reported and passed over.
  kCantOpenInput,
  kNotGif,
  kFormatError,     // a cell is still written, its caption in brackets
  // The decoder's reasons for a format error.
  kEndOfData,       // the file ended, or could not be read, inside the image data
  kNoLineBuffer,
  kBadCodeSize,     // a minimum code size outside 2 to 8
  kRunaway,         // an expansion longer than the stack
  // The file reads what the file before it left, which is not known yet: it
  // is read again once it is (never told).
  kNeedsFileBefore,
  // A PNG, JPEG or WebP file: what its library said (the reason travels as the
  // subject of the message), a cell still written with its caption in brackets.
  kPictureError,
  // A picture that would need more memory than the run allows: no cell.
  kPictureTooLarge,
  // The encoder's failures: each ends the run.
  kNoRow,
  kNoBlockMemory,
  kShortWrite,
  // Failures that end the run.
  kCantOpenLut,
  kCantOpenOutput,
  kCantWriteOutput,
  kSheetsExhausted,
  kPagingFailed,
  kCantReadNames,  // standard input
  kNoMemory,       // memory that the run could not have after set-up
};

// A status as its message tells it: with the name it is about and the
// system's error number, where the failure has them. The stages that work on
// files return it, so that whoever tells a failure has its reason from the
// call itself; the paging failure under a sample line is thrown as one, and
// caught in one place, where the file's cell is made.
struct Fault {
  Status status = Status::kOk;
  std::string subject;   // the name the message is about, if any
  int error_number = 0;  // errno when it failed, if the system said why

  Fault() = default;
  // A status as it is: kOk is no fault.
  Fault(Status s) : status(s) {}  // NOLINT(google-explicit-constructor): every Status is one
  Fault(Status s, std::string about, int error) : status(s), subject(std::move(about)), error_number(error) {}

  explicit operator bool() const { return status != Status::kOk; }
  friend bool operator==(const Fault& fault, Status s) { return fault.status == s; }
};

}  // namespace tessella
