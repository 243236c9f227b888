#include "tessella/report.h"

#include "host/console.h"
#include "tessella/messages.h"

namespace tessella {

void Report::Tell(Status status, const std::string& subject, int error_number) {
  const msg::StatusText text = msg::TextOf(status);
  std::string shown = msg::With(text.format, subject);
  if (text.code != 0) shown = msg::WithNumber(text.format, text.code);
  if (text.error_stream) {
    Error(shown, error_number);
  } else {
    Progress(shown);
  }
}

void ConsoleReport::Progress(const std::string& text) { host::Print("%s", text.c_str()); }

void ConsoleReport::Error(const std::string& text, int error_number) {
  host::ErrorReport(text, error_number);
}

void CollectedReport::Progress(const std::string& text) { messages.push_back({false, text, 0}); }

void CollectedReport::Error(const std::string& text, int error_number) {
  messages.push_back({true, text, error_number});
}

void CollectedReport::Replay(Report& to) const {
  for (const Message& message : messages) {
    if (message.error) {
      to.Error(message.text, message.error_number);
    } else {
      to.Progress(message.text);
    }
  }
}

std::string CollectedReport::ProgressText() const {
  std::string text;
  for (const Message& message : messages) {
    if (!message.error) text += message.text;
  }
  return text;
}

}  // namespace tessella
