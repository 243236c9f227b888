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

  // The message of `status` about `subject` (a file name), on its stream.
  void Tell(Status status, const std::string& subject = {}, int error_number = 0);
};

// Each message shown as it comes, standard output flushed at once.
class ConsoleReport final : public Report {
 public:
  void Progress(const std::string& text) override;
  void Error(const std::string& text, int error_number) override;
};

// Messages kept in order; Replay shows them on another report.
class CollectedReport final : public Report {
 public:
  struct Message {
    bool error = false;  // the error stream
    std::string text;
    int error_number = 0;
  };
  void Progress(const std::string& text) override;
  void Error(const std::string& text, int error_number) override;
  void Replay(Report& to) const;
  // The progress text alone, as standard output would show it.
  std::string ProgressText() const;

  std::vector<Message> messages;
};

}  // namespace tessella
