// Where the messages of a run go: straight to the console, or collected in
// order, so that a file's messages can be handed on and shown later.
#pragma once

#include <string>
#include <vector>

#include "tessella/status.h"

namespace tessella {

class Report {
 public:
  virtual ~Report() = default;
  // Progress text, on standard output.
  virtual void Progress(const std::string& text) = 0;
  // An error, on the error stream, followed by the system's text for `error_number`.
  virtual void Error(const std::string& text, int error_number) = 0;

  // The message of `status` about `subject` (a file name, or empty for the
  // input file in hand), on its stream.
  virtual void Tell(Status status, const std::string& subject = {}, int error_number = 0);
  void Tell(const Fault& fault) { Tell(fault.status, fault.subject, fault.error_number); }
  // The input file `name` is opened; its messages follow.
  virtual void Processing(const std::string& name);
  // A fatal message without a system cause (memory shortfall, sheets exhausted).
  virtual void Fatal(const std::string& text) { Progress(text); }
  // A line on the error stream without a system cause (a wrong command line).
  virtual void Problem(const std::string& text) { Error(text, 0); }

 protected:
  // The text of `status` about `subject`; `error_stream` says where it goes.
  static std::string TextOf(Status status, const std::string& subject, bool& error_stream);
};

// Each message shown as it comes, standard output flushed at once.
class ConsoleReport final : public Report {
 public:
  void Progress(const std::string& text) override;
  void Error(const std::string& text, int error_number) override;
  void Problem(const std::string& text) override;
};

// Nothing on standard output; each problem with an input one line on the error
// stream, "tessella: NAME: message"; fatal errors as on the console.
class QuietReport final : public Report {
 public:
  void Progress(const std::string&) override {}
  void Error(const std::string& text, int error_number) override;
  using Report::Tell;
  void Tell(Status status, const std::string& subject = {}, int error_number = 0) override;
  void Processing(const std::string& name) override { input_name_ = name; }
  void Fatal(const std::string& text) override;

 private:
  std::string input_name_;
};

// Messages kept in order; Replay shows them on another report.
class CollectedReport final : public Report {
 public:
  enum class Kind { kText, kTold, kProcessing };
  struct Message {
    bool error = false;  // the error stream
    std::string text;    // told: the subject; processing: the input name
    int error_number = 0;
    Kind kind = Kind::kText;
    Status status = Status::kOk;  // told
  };
  void Progress(const std::string& text) override;
  void Error(const std::string& text, int error_number) override;
  using Report::Tell;
  void Tell(Status status, const std::string& subject = {}, int error_number = 0) override;
  void Processing(const std::string& name) override;
  void Replay(Report& to) const;
  // The progress text alone, as standard output would show it.
  std::string ProgressText() const;
  // The first message told about the file, on one line with the system's
  // reason; empty when none was.
  std::string FirstTold() const;

  std::vector<Message> messages;
};

}  // namespace tessella
