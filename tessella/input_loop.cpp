// The input loop: one name at a time from standard input, each readable GIF one
// cell of the current sheet, sheets opened, filled, closed and numbered on.
// Every message of a file's handling is told here, in the order it happens.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "host/break_key.h"
#include "host/files.h"
#include "tessella/gif_reader.h"
#include "tessella/input_stream.h"
#include "tessella/messages.h"
#include "tessella/name_reader.h"
#include "tessella/picture_format.h"
#include "tessella/pipeline.h"
#include "tessella/run.h"

namespace tessella {

// A failure of the sheet, told; the status that ends the run.
Status SheetFailed(const Sheet& sheet, Status status, Report& report) {
  report.Tell(status, sheet.name(), sheet.error_number());
  return status;
}

Status OpenSheet(Run& run, Report& report) {
  const Status status = run.sheet.Open();
  if (run.sheet.IsOpen()) report.Progress(msg::With(msg::kCreatedOutput, run.sheet.name()));
  return status == Status::kOk ? status : SheetFailed(run.sheet, status, report);
}

Status CloseSheet(Run& run, Report& report) {
  const Status status = run.sheet.Close();
  return status == Status::kOk ? status : SheetFailed(run.sheet, status, report);
}

// The sheet open at the end of the run: closed, or removed and told when it got
// no cell (its names were missing or no GIFs), as no reader would take it.
Status FinishSheet(Run& run, Report& report) {
  if (!run.sheet.IsRemovable()) return CloseSheet(run, report);
  const Status status = run.sheet.Discard();
  if (status != Status::kOk) return SheetFailed(run.sheet, status, report);
  report.Progress(msg::With(msg::kRemovedEmptyOutput, run.sheet.name()));
  return status;
}

namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, CloseFile>;

// One name: the input file opened, read and written as a cell. kOk, or the
// status that ends the run, already told.
Status HandleName(Run& run, std::string name, Report& report) {
  NormaliseGifName(name);
  const InputFile file(host::OpenForReading(name, &run.sheet.created_files()));
  if (file == nullptr) {
    report.Tell(Status::kCantOpenInput, name, errno);
    return Status::kOk;
  }
  report.Processing(name);
  InputStream stream(file.get());
  Status status = Status::kOk;
  try {
    status = SampleGif(run, stream, name.substr(BaseName(name)), run.sheet, report);
  } catch (const FatalStop& stop) {
    report.Tell(stop.status, stop.subject, stop.error_number);
    return stop.status;
  }
  if (status == Status::kNotGif || status == Status::kPictureTooLarge) return Status::kOk;
  if (status != Status::kOk) return status;
  // "Done" only for a cell that has reached the file.
  status = run.sheet.Flush();
  if (status != Status::kOk) return SheetFailed(run.sheet, status, report);
  report.Progress(msg::kDone);
  return Status::kOk;
}

// The names in hand until the input ends or a break asks to stop.
Status ReadNames(Run& run, NameReader& reader) {
  std::string name;
  while (reader.Next(name)) {
    Status status = Status::kOk;
    if (!run.sheet.IsOpen()) status = OpenSheet(run, run.report);
    if (status == Status::kOk) status = HandleName(run, name, run.report);
    if (status == Status::kOk && run.sheet.IsFull()) status = CloseSheet(run, run.report);
    if (status != Status::kOk) return status;
    if (host::StopRequested()) break;
  }
  return Status::kOk;
}

}  // namespace

Status PrepareCell(const Run& run, CellWork& cell, host::Heap& heap, InputStream& stream,
                   const std::string& name, Report& report) {
  cell.store.Reset();
  if (run.layout.ColorOutput) ClearErrorLines(cell.errors, run.layout);
  const PictureFormat format = RecogniseFormat(stream);
  Status read = Status::kOk;
  if (format == PictureFormat::kGif || format == PictureFormat::kUnknown) {
    const Status status = ReadSignature(stream);
    if (status != Status::kOk) {
      report.Tell(status);
      return status;
    }
    GifInput input{stream, cell.input, cell.decoder, cell.sink, heap, run.options.Frame};
    read = ReadGif(input);
    if (read != Status::kOk) report.Tell(read);
  } else {
    PictureInput input{stream, cell.input, cell.sink, cell.store, run.layout, run.options.Frame};
    const PictureOutcome outcome = ReadPicture(format, input);
    read = outcome.status;
    if (read != Status::kOk) report.Tell(read, outcome.reason);
    if (read == Status::kPictureTooLarge) return read;
  }
  if (cell.input.inheritance != nullptr) cell.input.inheritance->BeforeRead(cell.input, 0);
  ConvertImage(run.layout, run.palette, cell.input, run.options.Sharpen, cell.errors, cell.store);
  LabelImage(cell.caption, run.layout, run.palette.BorderOrdinal, cell.input,
             FlagError(name, read != Status::kOk));
  cell.rows.Start(run.palette.BorderOrdinal);
  return Status::kOk;
}

Status SampleGif(Run& run, InputStream& stream, const std::string& name, Sheet& sheet,
                 Report& report) {
  CellWork& cell = run.cell;
  Status status = PrepareCell(run, cell, run.heap, stream, name, report);
  if (status != Status::kOk) return status;
  status = sheet.WriteCell(cell.rows, cell.encoder, run.heap);
  if (status == Status::kCantWriteOutput) return SheetFailed(sheet, status, report);
  if (status != Status::kOk) report.Tell(status);
  return status;
}

int InputLoop(Run& run, std::FILE* names) {
  std::string first = run.options.OutFile;
  NormaliseGifName(first);
  run.sheet.SetFirstName(first);
  if (run.options.Flat) run.sheet.MakeFlat(run.heap);
  run.report.Progress(msg::kPrompt);

  NameReader reader(names, host::kPathLimit, run.options.NullSeparated);
  Status status = Status::kOk;
  if (!ReadNamesInParallel(run, reader, names, status)) status = ReadNames(run, reader);
  if (status != Status::kOk) return 1;
  if (run.sheet.IsOpen() && FinishSheet(run, run.report) != Status::kOk) return 1;
  if (run.cell.store.TearDown() != Status::kOk) {
    run.report.Tell(Status::kPagingFailed, run.cell.store.paging_name, errno);
    return 1;
  }
  // Input that could not be read ends the run as a failure, its sheet closed.
  if (reader.Failed()) {
    run.report.Tell(Status::kCantReadNames, {}, reader.Error());
    return 1;
  }
  return 0;
}

int RunTessella(int argc, const char* const argv[], std::FILE* names) {
  host::Heap heap = host::Heap::FromEnvironment();
  Options options;
  const CommandLine line = ParseArguments(argc, argv, options);
  ConsoleReport console;
  QuietReport quiet;
  auto run = std::make_unique<Run>(heap, options.Quiet ? static_cast<Report&>(quiet) : console);
  run->options = options;
  const int status = StartUp(*run, line, argc > 0 ? argv[0] : "");
  if (status >= 0) return status;
  return InputLoop(*run, names);
}

}  // namespace tessella
