#include "tessella/cell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/names.h"
#include "tessella/file_names.h"
#include "tessella/gif_reader.h"
#include "tessella/images_ahead.h"
#include "tessella/picture_format.h"
#include "tessella/gif_sheet.h"

namespace tessella {

Shortfall CellWork::Allocate(Memory& memory, const Layout& layout, bool with_pool) {
  store.AllocateDirectory(memory, layout);
  rows.AllocateRaster(memory);
  AllocateCaption(caption, memory, layout);
  if (with_pool) store.AllocatePool(memory);
  if (layout.colour_output) AllocateErrorLines(errors, memory, layout);
  store.AllocateLineBuffers(memory);
  if (!with_pool && store.needs_paging()) store.AllocatePool(memory);
  return memory.shortfall();
}

namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, CloseFile>;

// The path an open file was reached by, as the system resolved it; `name`
// when it cannot tell.
std::string OpenedPath(int descriptor, const std::string& name) {
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::string path(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return name;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// The cell's rows, kept for a flat sheet.
void KeepRows(const Layout& layout, CellRows& rows, std::vector<std::uint8_t>& kept) {
  kept.resize(static_cast<std::size_t>(layout.framed_width) * layout.framed_height);
  std::uint8_t* at = kept.data();
  for (unsigned y = 0; y < layout.framed_height; ++y, at += layout.framed_width) {
    std::memcpy(at, rows.NextRow(), layout.framed_width);
  }
}

// The cell's rows as colours, kept for a PNG sheet: the frame and caption are
// the palette's colours of their indices, the picture's pixels of colour output
// their averages as they are.
void KeepColours(const Layout& layout, const OutputPalette& palette, CellWork& work,
                 std::vector<std::uint8_t>& kept) {
  const std::size_t width = layout.framed_width;
  const std::size_t channels = layout.colour_output ? 3 : 1;
  kept.resize(channels * width * layout.framed_height);
  std::uint8_t* at = kept.data();
  for (unsigned y = 0; y < layout.framed_height; ++y, at += channels * width) {
    const std::uint8_t* row = work.rows.NextRow();
    if (channels == 1) {
      for (std::size_t x = 0; x < width; ++x) at[x] = palette.red[row[x]];
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      at[3 * x] = palette.red[row[x]];
      at[3 * x + 1] = palette.green[row[x]];
      at[3 * x + 2] = palette.blue[row[x]];
    }
    if (y < 1 || y > layout.sample_height) continue;
    const PixelSum* line = work.store.MapLine(static_cast<int>(y) - 1);
    std::uint8_t* picture = at + 3;  // past the left border
    for (int x = 0; x < layout.sample_width; ++x) {
      picture[3 * x] = static_cast<std::uint8_t>(line[layout.red_offset + x]);
      picture[3 * x + 1] = static_cast<std::uint8_t>(line[layout.green_offset + x]);
      picture[3 * x + 2] = static_cast<std::uint8_t>(line[layout.blue_offset + x]);
    }
  }
}

// Encoded into the worker's buffers, kept in the result in blocks of their
// own size: a result waiting for its turn holds no spare capacity.
void KeepCode(const Layout& layout, CellWork& work, host::Heap& heap, EncodedCell& kept) {
  EncodeCell(layout, work.rows, work.encoder, heap, work.code);
  kept.bytes.assign(work.code.bytes.begin(), work.code.bytes.end());
  kept.block_ends.assign(work.code.block_ends.begin(), work.code.block_ends.end());
  kept.status = work.code.status;
}

// A GIF read into the sample lines: kOk with `read` its reading's outcome,
// kNotGif, or kNeedsFileBefore.
Status ReadGifPicture(const CellSettings& settings, InputStream& stream, CarriedIn carried,
                      CellWork& work, host::Heap& heap, CellResult& result) {
  Status status = ReadSignature(stream);
  if (status != Status::kOk) {
    result.picture = status;
    result.messages.Tell(status);
    return status;
  }
  GifInput input{stream, work.input, work.decoder, work.sink, heap, settings.frame, carried};
  input.crew = settings.images;
  std::unique_ptr<ImagesAhead> ahead;
  if (settings.images != nullptr && settings.frame == 0) {
    ahead = std::make_unique<ImagesAhead>(*settings.images, input, work.store);
    input.ahead = ahead.get();
  }
  result.picture = ReadGif(input);
  ahead.reset();
  if (result.picture == Status::kNeedsFileBefore) return result.picture;
  if (result.picture != Status::kOk) result.messages.Tell(result.picture);
  // The tables are whole once the cell is averaged.
  if (CompleteTables(input, 0) != Status::kOk) return Status::kNeedsFileBefore;
  if (work.sink.as_viewer()) work.sink.FillUncovered();
  NoteChange(input, result.leaves);
  NoteChange(work.decoder, result.leaves);
  result.images = input.images;
  result.took_colours = input.took_carried;
  result.took_strings = work.decoder.inherited;
  return Status::kOk;
}

// A PNG, JPEG or WebP file read into the sample lines: kOk with `read` its
// reading's outcome, or kPictureTooLarge (no cell).
Status ReadTrueColourPicture(const CellSettings& settings, PictureFormat format,
                             InputStream& stream, CellWork& work, CellResult& result) {
  PictureInput input{stream, work.input, work.sink, work.store, settings.layout, settings.frame};
  const PictureOutcome outcome = ReadPicture(format, input);
  result.picture = outcome.status;
  if (outcome.status != Status::kOk) result.messages.Tell(outcome.status, outcome.reason);
  return outcome.status == Status::kPictureTooLarge ? outcome.status : Status::kOk;
}

// The picture of an open file into the cell's rows: kOk with the rows ready,
// kNotGif or kPictureTooLarge (no cell), or kNeedsFileBefore. The file's
// messages go to result.messages.
Status PrepareCell(const CellSettings& settings, InputStream& stream, const std::string& caption_name,
                   CarriedIn carried, CellWork& work, host::Heap& heap, CellResult& result) {
  const Layout& layout = settings.layout;
  work.store.Reset();
  if (layout.colour_output) ClearErrorLines(work.errors, layout);
  // The worker's rules of the file before: its light tables are made again
  // only when the settings change (a few microseconds a file otherwise).
  LineSink::Rules rules = work.sink.rules();
  rules.light.Configure(settings.bounded_sums, settings.linear);
  rules.as_viewer = settings.frame != 0;
  rules.left_edge_columns = settings.left_edge_columns;
  work.sink.SetRules(std::move(rules));
  const PictureFormat format = RecogniseFormat(stream);
  result.format = format;
  const bool gif = format == PictureFormat::kGif || format == PictureFormat::kUnknown;
  const Status status = gif ? ReadGifPicture(settings, stream, carried, work, heap, result)
                            : ReadTrueColourPicture(settings, format, stream, work, result);
  if (status != Status::kOk) return status;
  if (!gif && result.picture == Status::kOk) result.images = 1;
  result.width = work.input.width;
  result.height = work.input.height;
  // A true-colour picture shows on white where it does not reach, as viewers show it.
  ReductionSettings reduction = settings.reduction;
  reduction.empty_is_white = reduction.empty_is_white || !gif;
  if (work.sink.light().active()) reduction.light = &work.sink.light();
  ConvertImage(layout, settings.palette, work.input, reduction, work.errors, work.store);
  LabelImage(work.caption, layout, settings.palette.border, work.input,
             FlagError(caption_name, result.picture != Status::kOk), settings.cut_captions);
  work.rows.Start(settings.palette.border);
  return Status::kOk;
}

}  // namespace

void ReadCell(const CellSettings& settings, InputStream& stream, const std::string& caption_name,
              CarriedIn carried, CellWork& work, host::Heap& heap, CellResult& result) {
  const ImageCrew::CellAtWork at_work(settings.images);
  StartFile(work.decoder, carried);
  // A paging failure under a sample line unwinds to here, and only here.
  try {
    const Status status = PrepareCell(settings, stream, caption_name, carried, work, heap, result);
    if (status == Status::kNeedsFileBefore) {
      result.messages.messages.clear();
      result.outcome = CellResult::Outcome::kNeedsFileBefore;
      return;
    }
    if (status != Status::kOk) return;
    if (settings.keep_rows) KeepRows(settings.layout, work.rows, result.rows);
    if (settings.keep_colours) KeepColours(settings.layout, settings.palette, work, result.colours);
    if (settings.encode) KeepCode(settings.layout, work, heap, result.code);
    result.outcome = CellResult::Outcome::kCell;
  } catch (const Fault& fault) {  // the paging file failed under a sample line
    result.messages.Tell(fault);
    result.outcome = CellResult::Outcome::kFatal;
    result.fatal = fault.status;
  }
}

void MakeCell(const CellSettings& settings, const std::string& name_as_read, CarriedIn carried,
              CellWork& work, host::Heap& heap, CellResult& result) {
  std::string name = name_as_read;
  NormaliseInputName(name);
  const InputFile file(host::OpenForReading(name, settings.refused));
  if (file == nullptr) {
    result.open_error = errno;
    // Descriptors that run out are the run's problem, not the file's.
    if (host::OutOfDescriptors(result.open_error)) {
      result.outcome = CellResult::Outcome::kNoDescriptor;
      return;
    }
    result.messages.Tell(Status::kCantOpenInput, name, result.open_error);
    return;
  }
  if (settings.keep_path) result.path = OpenedPath(fileno(file.get()), name);
  struct stat info;
  if (::fstat(fileno(file.get()), &info) == 0) {
    result.device = info.st_dev;
    result.inode = info.st_ino;
  }
  result.messages.Processing(name);
  InputStream stream(file.get());
  ReadCell(settings, stream, name.substr(BaseName(name)), carried, work, heap, result);
}

}  // namespace tessella
