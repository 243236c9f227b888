/*
 * Turns a status and its subject into message text and sends it to one of three sinks. The console
 * shows each message as it comes. The quiet report cuts a problem with an input to one line that
 * names the input. The collected report stores messages in order, a told status as status and
 * subject rather than as finished text, so that the report it is replayed on words it in its own
 * way.
 */
#include "tessella/report.h"

#include <cstring>

#include "host/console.h"
#include "host/files.h"
#include "tessella/messages.h"

namespace tessella {

std::string Report::TextOf(Status status, const std::string& subject, bool& error_stream) {
  const msg::StatusText text = msg::TextOf(status);
  error_stream = text.error_stream;
  // A status with a code shows that number in its text, and the subject is dropped.
  if (text.code != 0) return msg::WithNumber(text.format, text.code);
  return msg::With(text.format, subject);
}

void Report::Tell(Status status, const std::string& subject, int error_number) {
  bool error_stream = false;
  const std::string shown = TextOf(status, subject, error_stream);
  if (error_stream) {
    Error(shown, error_number);
  } else {
    Progress(shown);
  }
}

void Report::Processing(const std::string& name) { Progress(msg::With(msg::kProcessing, name)); }

namespace {

// A message on one line: the newlines around it dropped, those inside blanks.
std::string OneLine(const std::string& text) {
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  // The count runs from the first to the last character that is no newline: "\nab\n" gives first
  // 1, last 2, so 2 + 1 - 1 = 2 characters.
  std::string line = text.substr(first, text.find_last_not_of('\n') + 1 - first);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

}  // namespace

void QuietReport::Error(const std::string& text, int error_number) {
  host::ErrorReport(text, error_number);
}

// Success is silent, and the two fatal statuses name no input. Other error-stream messages go out
// whole through Error, while the rest become one line with a name in front.
void QuietReport::Tell(Status status, const std::string& subject, int error_number) {
  if (status == Status::kOk) return;
  if (status == Status::kSheetsExhausted) return Fatal(msg::kSheetsExhausted);
  if (status == Status::kNoMemory) return Fatal(msg::kShortfall);
  bool error_stream = false;
  const std::string text = TextOf(status, subject, error_stream);
  // Only a failed open among the error-stream messages concerns one input.
  if (error_stream && status != Status::kCantOpenInput) return Error(text, error_number);
  const std::string about =
      status == Status::kCantOpenInput ? host::ErrorText(error_number) : OneLine(text);
  // An empty subject means the input in hand, so the name from the last Processing call stands in;
  // it does so too when the status marks its subject as a detail.
  const std::string name = subject.empty() || msg::TextOf(status).detail ? input_name_ : subject;
  host::ErrorLine(msg::With(msg::kFaultLine, name + ": " + about));
}

void QuietReport::Fatal(const std::string& text) {
  host::ErrorLine(msg::With(msg::kFaultLine, OneLine(text)));
}

void ConsoleReport::Progress(const std::string& text) { host::PrintText(text); }

void ConsoleReport::Problem(const std::string& text) { host::ErrorLine(text); }

void ConsoleReport::Error(const std::string& text, int error_number) {
  host::ErrorReport(text, error_number);
}

void CollectedReport::Progress(const std::string& text) { messages.push_back({false, text, 0}); }

void CollectedReport::Error(const std::string& text, int error_number) {
  messages.push_back({true, text, error_number});
}

void CollectedReport::Tell(Status status, const std::string& subject, int error_number) {
  bool error_stream = false;
  // Called only for the stream flag, by which ProgressText later leaves out errors; the text is
  // dropped.
  TextOf(status, subject, error_stream);
  messages.push_back({error_stream, subject, error_number, Kind::kTold, status});
}

void CollectedReport::Processing(const std::string& name) {
  messages.push_back({false, name, 0, Kind::kProcessing});
}

// Order matters: a Processing entry has to reach a quiet report before the statuses that follow
// it, which take their input name from it. The messages are kept, so a second replay shows them
// again.
void CollectedReport::Replay(Report& to) const {
  for (const Message& message : messages) {
    switch (message.kind) {
      case Kind::kTold: to.Tell(message.status, message.text, message.error_number); break;
      case Kind::kProcessing: to.Processing(message.text); break;
      case Kind::kText:
        if (message.error) {
          to.Error(message.text, message.error_number);
        } else {
          to.Progress(message.text);
        }
        break;
    }
  }
}

std::string CollectedReport::ProgressText() const {
  std::string text;
  for (const Message& message : messages) {
    if (message.error) continue;
    bool error_stream = false;
    switch (message.kind) {
      case Kind::kTold: text += TextOf(message.status, message.text, error_stream); break;
      case Kind::kProcessing: text += msg::With(msg::kProcessing, message.text); break;
      case Kind::kText: text += message.text; break;
    }
  }
  return text;
}

std::string CollectedReport::FirstTold() const {
  for (const Message& message : messages) {
    if (message.kind != Kind::kTold) continue;
    bool error_stream = false;
    std::string text = TextOf(message.status, message.text, error_stream);
    if (message.error_number != 0) text += std::string(": ") + std::strerror(message.error_number);
    const std::size_t start = text.find_first_not_of('\n');
    // A first told message of nothing but newlines gives an empty result; later ones are not
    // tried.
    if (start == std::string::npos) return {};
    text = text.substr(start);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  return {};
}

}  // namespace tessella
