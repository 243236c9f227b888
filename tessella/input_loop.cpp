// The input loop: one name at a time from standard input, each readable GIF one
// cell of the current sheet, sheets opened, filled, closed and numbered on.
#include <cstdio>
#include <string>

#include "host/break_key.h"
#include "host/console.h"
#include "host/files.h"
#include "tessella/gif_reader.h"
#include "tessella/input_stream.h"
#include "tessella/messages.h"
#include "tessella/name_reader.h"
#include "tessella/run.h"

namespace {

constexpr std::uint8_t kTrailer = 0x3B;

[[noreturn]] void SheetWriteFailed(const Run& run) {
  host::ErrorReport(msg::With(msg::kCantWriteOutput, run.OutFile));
  throw FatalStop{1};
}

void WriteSheetHeader(Run& run) {
  const Layout& layout = run.layout;
  std::string header = "GIF87a";
  auto word = [&header](unsigned value) {
    header.push_back(static_cast<char>(value & 0xFF));
    header.push_back(static_cast<char>(value >> 8));
  };
  word(layout.ScreenWidth);
  word(layout.ScreenHeight);
  const unsigned bits = layout.OutputBits - 1u;
  header.push_back(static_cast<char>(0x80u | bits << 4 | bits));
  header.push_back('\0');  // background colour index
  header.push_back('\0');  // pixel aspect ratio
  for (unsigned i = 0; i < layout.OutputShades; ++i) {
    header.push_back(static_cast<char>(run.palette.RedOut[i]));
    header.push_back(static_cast<char>(run.palette.GreenOut[i]));
    header.push_back(static_cast<char>(run.palette.BlueOut[i]));
  }
  if (!run.OutGIF.Write(header.data(), header.size())) SheetWriteFailed(run);
}

void OpenSheet(Run& run) {
  if (run.image != 0 && IncrementName(run.OutFile) == 0) {
    host::Print("%s", msg::kSheetsExhausted);
    throw FatalStop{1};
  }
  if (!run.OutGIF.Create(run.OutFile)) {
    host::ErrorReport(msg::With(msg::kCantOpenOutput, run.OutFile));
    throw FatalStop{1};
  }
  host::Print(msg::kCreatedOutput, run.OutFile.c_str());
  WriteSheetHeader(run);
  run.image = 0;
}

void CloseSheet(Run& run) {
  if (!run.OutGIF.Put(kTrailer) || !run.OutGIF.Close()) SheetWriteFailed(run);
}

// One name: the input file opened, read, finished and written as a cell.
void SampleFile(Run& run) {
  NormaliseGifName(run.InFile);
  std::FILE* file = host::OpenForReading(run.InFile, &run.OutGIF.Created());
  if (file == nullptr) {
    host::ErrorReport(msg::With(msg::kCantOpenInput, run.InFile));
    return;
  }
  host::Print(msg::kProcessing, run.InFile.c_str());
  InputStream stream(file);
  const bool written = SampleGif(run, stream, run.InFile.substr(BaseName(run.InFile)));
  std::fclose(file);
  // "Done" only for a cell that has reached the file.
  if (!written) return;
  if (!run.OutGIF.Flush()) SheetWriteFailed(run);
  host::Print("%s", msg::kDone);
}

}  // namespace

bool SampleGif(Run& run, InputStream& stream, const std::string& name) {
  run.store.Reset();
  if (run.layout.ColorOutput) ClearErrorLines(run.errors, run.layout);
  if (Signature(stream) == 0) return false;
  GifInput input{stream, run.input, run.decoder, run.sink, run.layout, run.heap};
  ReadGif(input);
  ConvertImage(run.layout, run.palette, run.input, run.options.Sharpen, run.errors, run.store);
  LabelImage(run.caption, run.layout, run.palette.BorderOrdinal, run.input,
             FlagError(name, run.input));
  OutputImage(run.rows, run.encoder, run.layout, run.OutGIF, run.OutFile, run.image, run.heap);
  return true;
}

int InputLoop(Run& run, std::FILE* names) {
  run.OutFile = run.options.OutFile;
  NormaliseGifName(run.OutFile);
  host::Print("%s", msg::kPrompt);
  run.image = 0;

  const unsigned cells = static_cast<std::uint16_t>(run.layout.Rows * run.layout.Columns);
  NameReader reader(names);
  do {
    if (!reader.Next(run.InFile)) {
      host::RequestStop();
      continue;
    }
    if (!run.OutGIF.IsOpen()) OpenSheet(run);
    SampleFile(run);
    if (run.image == cells) CloseSheet(run);
  } while (!host::StopRequested());

  if (run.OutGIF.IsOpen()) CloseSheet(run);
  if (run.store.NeedTemp) run.store.TearDown();
  if (reader.Failed()) {
    host::ErrorReport(msg::kCantReadNames, reader.Error());
    return 1;
  }
  return 0;
}

int RunTessella(int argc, const char* const argv[], std::FILE* names) {
  host::Heap heap = host::Heap::FromEnvironment();
  auto run = std::make_unique<Run>(heap);
  try {
    const int status = SetUp(*run, argc, argv);
    if (status >= 0) return status;
    return InputLoop(*run, names);
  } catch (const FatalStop& stop) {
    std::fflush(stdout);
    return stop.status;
  }
}
