// Accumulates decoded pixels, at full weight, into the sample line and column
// that each input pixel's row and column map to.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tessella/decoder.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/light.h"
#include "tessella/line_store.h"

namespace tessella {

inline constexpr int kNoTransparency = -1;

// An image's place and form, as its descriptor gives them.
struct ImageDescriptor {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  int transparent = kNoTransparency;  // the colour index that adds nothing
};

class LineSink : public LineConsumer {
 public:
  // How the logical screen sits in the cell: shrunk by scale_to / scale_from (at
  // most 1), centred by the margins.
  struct Geometry {
    std::uint16_t scale_to = 0;
    std::uint16_t scale_from = 0;
    std::uint16_t margin_left = 0;
    std::uint16_t margin_top = 0;
  };

  // `input` holds the colour tables the pixels index.
  LineSink(const Layout& layout, const InputState& input, LineStore& store)
      : layout_(layout), input_(input), store_(store) {}

  // Before a file's images: the scale and centring of its logical screen; false
  // for a 0 x 0 screen, which cannot be scaled.
  bool StartScreen(std::uint16_t width, std::uint16_t height);
  // Before each image: its position scaled, the column map, the start state
  // (row 0, pass 0, column 0), the colour table as it stands.
  void StartImage(const ImageDescriptor& descriptor);
  Status TakeLine(const std::uint8_t* pixels, int count) override;

  // The sample column input column `column` of the image in hand adds into.
  std::int32_t SampleColumn(int column) const;

  // How the sums are taken, set before a file: what each component adds
  // (before StartScreen), whether one image is shown as a viewer shows it
  // (clipped to the logical screen, its transparent pixels white), and whether
  // input column i goes where its left edge falls (start + i * scale_to /
  // scale_from), as rows do, instead of its right edge (an unshrunk image then
  // fills its first sample column too).
  struct Rules {
    LightScale light;
    bool as_viewer = false;
    bool left_edge_columns = false;
  };
  void SetRules(Rules rules) { rules_ = std::move(rules); }
  const Rules& rules() const { return rules_; }
  const LightScale& light() const { return rules_.light; }
  bool as_viewer() const { return rules_.as_viewer; }

  // The most input pixels of one image a sample pixel gathers at this geometry.
  std::uint64_t MostPixels() const;
  // After the image shown as a viewer shows it: each sample pixel of the
  // screen gathers as many pixels as the screen has for it, those that no
  // image pixel covered white.
  void FillUncovered();

  const Geometry& geometry() const { return geometry_; }
  // The scale and centring of a screen sized elsewhere (a picture shown turned).
  void SetGeometry(const Geometry& geometry) { geometry_ = geometry; }
  // The image in hand, its position scaled.
  const ImageDescriptor& image() const { return image_; }
  // Where the next pixel goes, for tests: its input row, the interlace pass
  // (4 once the image is complete), the sample line of its row.
  std::uint16_t line() const { return line_; }
  std::uint16_t pass() const { return pass_; }
  std::uint16_t sample_line() const { return sample_line_; }
  // The column map, for tests: its runs' starts, and column by column where
  // it is kept so (see sample_column_).
  const std::vector<std::uint16_t>& run_start() const { return run_start_; }
  const std::vector<std::int32_t>& sample_column() const { return sample_column_; }

 private:
  Rules rules_;
  Geometry geometry_;
  ImageDescriptor image_;              // the image in hand, its position scaled
  // The column map as runs of input columns, one per sample column: run k adds
  // into sample column first_sample_column_ + k and starts at input column
  // run_start_[k]; the last entry is the image's width. At most one run per
  // sample column, so an image's set-up follows its cell, not its declared width.
  std::int32_t first_sample_column_ = 0;
  std::vector<std::uint16_t> run_start_;
  // The map column by column, only for grey images under four input columns to
  // a sample column (so at most four times the cell's width), which are summed
  // pixel by pixel.
  std::vector<std::int32_t> sample_column_;
  std::uint16_t line_ = 0;              // input row of the next pixel
  std::uint16_t pass_ = 0;              // interlace pass; 4 once the image is complete
  std::uint16_t next_column_ = 0;       // column of the next pixel in its row
  std::uint16_t sample_line_ = 0;       // sample line of row `line_`
  // The columns and rows of the image inside the logical screen (as_viewer).
  std::uint16_t visible_width_ = 0;
  std::uint16_t visible_height_ = 0;

  void MapColumns();
  void StartRows();
  // The run that holds input column `column` (of the image's width).
  std::int32_t RunOf(int column) const;
  // Below about four columns to a sample column, summing runs first does not pay:
  // colour is summed as differences of running sums, grey pixel by pixel.
  bool ShortRuns() const { return image_.width < 4 * layout_.sample_width; }

  const Layout& layout_;
  const InputState& input_;
  LineStore& store_;
  // Red, green and blue of each colour in one word, 21 bits each, so that a run
  // of up to longest_run_ pixels is summed with one addition per pixel.
  std::uint64_t packed_colour_[256] = {};
  int longest_run_ = 0;
  // What each colour index adds, as light says: red, green, blue and grey.
  std::uint32_t summed_[4][256] = {};
  std::uint16_t screen_width_ = 0;
  std::uint16_t screen_height_ = 0;
  // The running sums of a piece of a row, for colour images under four input
  // columns to a sample column.
  std::vector<std::uint64_t> running_sum_;
};

}  // namespace tessella
