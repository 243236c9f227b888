// JPEG through libjpeg-turbo, shrunk on load: decoded at the smallest DCT
// scale of 1/8, 2/8, 4/8 and 8/8 that still gives at least twice the
// picture's sample pixels each way, grey, RGB or CMYK (Adobe's inverted form included) rows
// handed to the true-colour sink as they come. A picture of several scans
// (progressive) keeps its coefficients for the whole picture: one whose
// coefficients would pass the budget is refused before they are read.
// libjpeg reports an error by a long jump, which comes back here as a status
// with its message; the rows before it stay in the sample lines.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <string>

#include "tessella/messages.h"
#include "tessella/picture_format.h"
#include "tessella/true_colour_sink.h"

namespace tessella {

namespace {

// The coefficients of a picture of several scans: a photo of about 20 million
// pixels in 4:2:0. The same with every budget, so that a paged run's sheets
// are those of a run with every line in memory.
constexpr std::size_t kMostCoefficientBytes = std::size_t{64} << 20;
// Everything else libjpeg may take for one picture: its buffers follow the
// decoded width (65500 pixels at most), a few rows of it.
constexpr std::size_t kMostWorkingBytes = std::size_t{16} << 20;
// Rows decoded after the data ran out: those of the block row in hand (at
// most two rows of 8 x 8 blocks of the largest sampling, 4 x 8 pixels each).
constexpr JDIMENSION kRowsAfterEnd = 64;

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

struct ErrorManager {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char reason[JMSG_LENGTH_MAX];
  bool warned;
  // The picture's data ended (the file, or a marker in its place): what
  // libjpeg makes of the rest is made of nothing.
  bool data_ended;
};

// The bytes of the input stream, read in place.
struct Source {
  jpeg_source_mgr manager;
  InputStream* stream;
  bool ended;  // the file ran out: libjpeg is fed the end-of-image marker
};

struct JpegReading {
  explicit JpegReading(PictureInput& input_) : input(input_), colour(input_.layout, input_.store) {}
  ~JpegReading() {
    if (created) jpeg_destroy_decompress(&info);
  }
  JpegReading(const JpegReading&) = delete;
  JpegReading& operator=(const JpegReading&) = delete;

  PictureInput& input;
  TrueColourSink colour;
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  Source source{};
  bool created = false;
  std::string refusal;  // the picture's size and need, when refused
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->reason);
  std::longjmp(errors->jump, 1);
}

// A warning (level -1) is a fault in the data: the first one is kept as the
// reason, and the picture gets its error mark. Trace messages are dropped.
void OnMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (level >= 0) return;
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) errors->data_ended = true;
  if (errors->warned) return;
  (*info->err->format_message)(info, errors->reason);
  errors->warned = true;
}

void StartSource(j_decompress_ptr) {}
void EndSource(j_decompress_ptr) {}

boolean FillSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<Source*>(info->src);
  InputStream& stream = *source->stream;
  stream.Advance(static_cast<std::size_t>(stream.limit() - stream.next()));
  if (!source->ended && stream.Fill()) {
    source->manager.next_input_byte = stream.next();
    source->manager.bytes_in_buffer = static_cast<std::size_t>(stream.limit() - stream.next());
    return TRUE;
  }
  if (!source->ended) WARNMS(info, JWRN_JPEG_EOF);
  source->ended = true;
  source->manager.next_input_byte = kEndOfImage;
  source->manager.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipSource(j_decompress_ptr info, long count) {
  jpeg_source_mgr& manager = *info->src;
  while (count > static_cast<long>(manager.bytes_in_buffer)) {
    count -= static_cast<long>(manager.bytes_in_buffer);
    FillSource(info);
  }
  if (count > 0) {
    manager.next_input_byte += count;
    manager.bytes_in_buffer -= static_cast<std::size_t>(count);
  }
}

void UseStream(JpegReading& reading) {
  Source& source = reading.source;
  InputStream& stream = reading.input.stream;
  source.stream = &stream;
  source.manager.init_source = StartSource;
  source.manager.fill_input_buffer = FillSource;
  source.manager.skip_input_data = SkipSource;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = EndSource;
  source.manager.next_input_byte = stream.next();
  source.manager.bytes_in_buffer = static_cast<std::size_t>(stream.limit() - stream.next());
  reading.info.src = &source.manager;
}

Orientation OrientationOf(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    const Orientation orientation = ExifOrientation({marker->data, marker->data_length});
    if (orientation.value != 1) return orientation;
  }
  return {};
}

// The bytes the coefficients of every block take (what libjpeg keeps for a
// picture of several scans): 64 values of 2 bytes a block, each component's
// blocks rounded up to whole units of its sampling.
std::size_t CoefficientBytes(const jpeg_decompress_struct& info) {
  std::size_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const auto round_up = [](std::size_t blocks, int unit) {
      return (blocks + unit - 1) / unit * unit;
    };
    bytes += round_up(component.width_in_blocks, component.h_samp_factor) *
             round_up(component.height_in_blocks, component.v_samp_factor) * 64 * sizeof(JCOEF);
  }
  return bytes;
}

// The smallest of the scales 1/8, 2/8, 4/8 and 8/8 whose output holds at
// least twice the picture's sample pixels each way. At these scales the
// output pixels of a block stand for equal squares of it and keep its mean
// exactly (at 1/8 each is the mean), and the sink weighs each into the
// sample pixels it straddles: on the public pictures the cells are within
// 0.7 levels of the exact area average on average. The other scales' reduced
// transforms are values at points: at 6/8 detailed pictures were 2.2 levels
// from it, with the same weights.
void ChooseScale(jpeg_decompress_struct& info, const TrueColourSink& colour) {
  constexpr std::uint32_t kDecodedPerSample = 2;
  info.scale_denom = 8;
  for (unsigned eighths = 1; eighths <= 8; eighths *= 2) {
    info.scale_num = eighths;
    jpeg_calc_output_dimensions(&info);
    if (info.output_width >= colour.WantedWidth(kDecodedPerSample) &&
        info.output_height >= colour.WantedHeight(kDecodedPerSample)) {
      return;
    }
  }
}

// The output colour of the components: CMYK comes as it is stored (Adobe's
// files store it inverted), and is made RGB here as ink on white paper.
void CmykToRgb(const JSAMPLE* cmyk, std::uint8_t* rgb, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned flip = inverted ? 0 : 255;
    const unsigned paper = cmyk[3] ^ flip;  // 255 - black ink
    for (int c = 0; c < 3; ++c) {
      const unsigned light = (cmyk[c] ^ flip) * paper;
      rgb[c] = static_cast<std::uint8_t>((light + 127) / 255);
    }
  }
}

// Rows into the sample lines until the picture ends, or libjpeg fails: false
// with the reason in the reading (or the refusal when the picture is too large).
bool DecodeJpeg(JpegReading& reading) {
  jpeg_decompress_struct& info = reading.info;
  if (setjmp(reading.errors.jump)) return false;
  jpeg_create_decompress(&info);
  reading.created = true;
  info.mem->max_memory_to_use = static_cast<long>(kMostCoefficientBytes + kMostWorkingBytes);
  UseStream(reading);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  InputState& state = reading.input.state;
  state.all_grey = info.num_components == 1;
  TrueColourSink& colour = reading.colour;
  const bool started = colour.Start(reading.input.sink, info.image_width, info.image_height,
                                    OrientationOf(info));
  state.width = static_cast<std::uint16_t>(colour.ShownWidth());
  state.height = static_cast<std::uint16_t>(colour.ShownHeight());
  if (reading.input.frame > 1) return true;  // a still picture has one frame
  if (!started) ERREXIT(&info, JERR_EMPTY_IMAGE);
  if (jpeg_has_multiple_scans(&info) && CoefficientBytes(info) > kMostCoefficientBytes) {
    reading.refusal = std::to_string(info.image_width) + "x" + std::to_string(info.image_height) +
                      " in several scans needs " + std::to_string(CoefficientBytes(info) >> 10) +
                      "K for its coefficients, more than the " +
                      std::to_string(kMostCoefficientBytes >> 10) + "K allowed";
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  ChooseScale(info, colour);
  jpeg_start_decompress(&info);
  // Each output pixel stands for 8 / scale_num stored pixels each way, the
  // blocks at the right and bottom edges padded past the picture.
  const auto stored = [&](JDIMENSION output) {
    return static_cast<std::uint32_t>((std::uint64_t{output} * 8 + info.scale_num / 2) / info.scale_num);
  };
  colour.StartRegion({0, 0, stored(info.output_width), stored(info.output_height)},
                     info.output_width, info.output_height);
  const JDIMENSION width = info.output_width;
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             width * static_cast<JDIMENSION>(info.output_components), 1);
  JSAMPARRAY rgb = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                    JPOOL_IMAGE, width * 3, 1)
                        : nullptr;
  const PixelLayout layout = info.num_components == 1 ? PixelLayout::kGrey : PixelLayout::kRgb;
  // A picture of one scan is decoded as its data comes; one of several has all
  // of its data read by now.
  const bool single_scan = !jpeg_has_multiple_scans(&info);
  JDIMENSION last_row = info.output_height;
  while (info.output_scanline < last_row) {
    const JDIMENSION y = info.output_scanline;
    if (jpeg_read_scanlines(&info, row, 1) != 1) break;
    const std::uint8_t* pixels = row[0];
    if (cmyk) {
      CmykToRgb(row[0], rgb[0], width, info.saw_Adobe_marker != 0);
      pixels = rgb[0];
    }
    colour.TakeRow(pixels, layout, y, 0, 1, width);
    // A file cut short: the rows after its end would be made of nothing.
    if (single_scan && reading.errors.data_ended && last_row == info.output_height) {
      last_row = std::min(info.output_height, info.output_scanline + kRowsAfterEnd);
    }
  }
  jpeg_abort_decompress(&info);
  return true;
}

}  // namespace

PictureOutcome ReadJpeg(PictureInput& input) {
  JpegReading reading(input);
  reading.info.err = jpeg_std_error(&reading.errors.manager);
  reading.errors.manager.error_exit = OnError;
  reading.errors.manager.emit_message = OnMessage;
  if (DecodeJpeg(reading)) {
    if (reading.errors.warned) return {Status::kPictureError, reading.errors.reason};
    return {};
  }
  if (!reading.refusal.empty()) return {Status::kPictureTooLarge, reading.refusal};
  return {Status::kPictureError, reading.errors.reason};
}

}  // namespace tessella
