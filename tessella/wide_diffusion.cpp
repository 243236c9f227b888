#include "tessella/wide_diffusion.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace tessella {

#if defined(__x86_64__)

namespace {

// Line k of a group is at pixel s - 2 - 2k at step s, two pixels behind the
// line above: its upper-right neighbour was reduced one step before, its upper
// neighbour two, its upper-left three. Steps run from 0 to width + 2 * lines - 1,
// worked out 16 at a time.
constexpr int kBlock = 16;

int Steps(int width, int lines) { return (width + 2 * lines + kBlock - 1) / kBlock * kBlock; }

// The step at which line k reaches pixel 0.
int FirstStep(int k) { return 2 + 2 * k; }

// Words of the above line's arrays before pixel 0 and after the last pixel.
constexpr int kMargin = 16;

std::size_t RoundUp(std::size_t bytes) { return (bytes + 31) / 32 * 32; }

// The work space: the averages of 16 steps (red, green, blue, each as one
// vector of 16 lines after another), the indices chosen at each step, the
// errors of the line above the group as plain arrays, the errors of the last
// two lines (lanes 14 and 15 of the last vector as one 32-bit word a step and
// component), and the palette as 32-bit colours.
struct WorkSpace {
  WorkSpace(void* work, int width) {
    const auto steps = static_cast<std::size_t>(Steps(width, kWideLines));
    auto* at = static_cast<unsigned char*>(work);
    values = reinterpret_cast<std::int16_t*>(at);
    at += RoundUp(kBlock * 3 * kWideLines * 2);
    chosen = reinterpret_cast<std::uint16_t*>(at);
    at += RoundUp(steps * kWideLines * 2);
    for (auto& array : above) {
      array = reinterpret_cast<std::int16_t*>(at) + kMargin;
      at += RoundUp((static_cast<std::size_t>(width) + 2 * kMargin) * 2);
    }
    for (auto& array : last_two) {
      array = reinterpret_cast<std::uint32_t*>(at);
      at += RoundUp(steps * 4);
    }
    colours = reinterpret_cast<std::int32_t*>(at);
  }
  static std::size_t Bytes(int width) {
    const auto steps = static_cast<std::size_t>(Steps(width, kWideLines));
    return RoundUp(kBlock * 3 * kWideLines * 2) + RoundUp(steps * kWideLines * 2) +
           3 * RoundUp((static_cast<std::size_t>(width) + 2 * kMargin) * 2) + 3 * RoundUp(steps * 4) +
           256 * 4;
  }

  std::int16_t* values;
  std::uint16_t* chosen;
  std::int16_t* above[3];  // pixel x at [x], zeros around
  std::uint32_t* last_two[3];
  std::int32_t* colours;
};

using Wide = __m256i;

#define TESSELLA_AVX2 gnu::target("avx2"), gnu::always_inline

// The errors of the line above into plain arrays; false when one is outside
// the range of exact 16-bit sums.
bool LoadAbove(const WideGroup& group, const WorkSpace& space) {
  std::uint16_t biased = 0;  // each error plus 2048, OR-ed: the top four bits set when one was out
  for (int c = 0; c < 3; ++c) {
    std::int16_t* array = space.above[c];
    std::memset(array - kMargin, 0, (static_cast<std::size_t>(group.width) + 2 * kMargin) * 2);
    for (int x = 0; x < group.width; ++x) {
      const std::uint16_t error = group.above[8 * (x + 1) + 2 * c];
      array[x] = static_cast<std::int16_t>(error);
      biased = static_cast<std::uint16_t>(biased | static_cast<std::uint16_t>(error + 2048));
    }
  }
  return (biased & 0xF000) == 0;
}

// The error pairs of one of the last two lines, whose errors are the `half` of
// each word of `last_two` from `first_step` on: entry i holds, in the 32-bit
// lane of each component, the errors of pixels i - 1 and i - 2 (0 outside the
// line), eight entries at a time.
[[gnu::target("avx2")]] void StorePairs(std::uint16_t* pairs, const std::uint32_t* const last_two[3], int half,
                                        int first_step, int width) {
  const int entries = width + 2;
  std::memset(pairs, 0, 16);  // entry 0
  int i = 1;
  for (; i + 8 <= entries - 1; i += 8) {
    Wide errors[4];
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t* words = last_two[c] + first_step + i - 1;  // pixel i - 1 at words[0]
      const Wide now = _mm256_loadu_si256(reinterpret_cast<const Wide*>(words));
      const Wide before = _mm256_loadu_si256(reinterpret_cast<const Wide*>(words - 1));
      errors[c] = half == 1 ? _mm256_or_si256(_mm256_srli_epi32(now, 16),
                                              _mm256_and_si256(before, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))))
                            : _mm256_or_si256(_mm256_and_si256(now, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(before, 16));
    }
    errors[3] = _mm256_setzero_si256();
    // Entries i + j and i + 4 + j in the halves of `entry[j]`.
    const Wide red_green_low = _mm256_unpacklo_epi32(errors[0], errors[1]);
    const Wide red_green_high = _mm256_unpackhi_epi32(errors[0], errors[1]);
    const Wide blue_low = _mm256_unpacklo_epi32(errors[2], errors[3]);
    const Wide blue_high = _mm256_unpackhi_epi32(errors[2], errors[3]);
    const Wide entry[4] = {_mm256_unpacklo_epi64(red_green_low, blue_low), _mm256_unpackhi_epi64(red_green_low, blue_low),
                           _mm256_unpacklo_epi64(red_green_high, blue_high),
                           _mm256_unpackhi_epi64(red_green_high, blue_high)};
    auto* at = reinterpret_cast<__m128i*>(pairs + 8 * i);
    for (int j = 0; j < 4; ++j) {
      _mm_storeu_si128(at + j, _mm256_castsi256_si128(entry[j]));
      _mm_storeu_si128(at + 4 + j, _mm256_extracti128_si256(entry[j], 1));
    }
  }
  const auto error = [&](int c, int x) {
    return x < 0 || x >= width ? std::uint16_t{0}
                               : static_cast<std::uint16_t>(last_two[c][first_step + x] >> (16 * half));
  };
  for (; i < entries; ++i) {
    for (int c = 0; c < 3; ++c) {
      pairs[8 * i + 2 * c] = error(c, i - 1);
      pairs[8 * i + 2 * c + 1] = error(c, i - 2);
    }
    pairs[8 * i + 6] = pairs[8 * i + 7] = 0;
  }
}



// Sixteen rows of 16 words into sixteen columns, in place: row i word j to row j word i.
[[TESSELLA_AVX2]] inline void Transpose(Wide (&rows)[16]) {
  Wide a[16], b[16];
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm256_unpacklo_epi16(rows[i], rows[i + 1]);
    a[i + 1] = _mm256_unpackhi_epi16(rows[i], rows[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {  // rows i to i + 3, word pairs 0 1, 2 3, 4 5, 6 7 (in each half)
    b[i] = _mm256_unpacklo_epi32(a[i], a[i + 2]);
    b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 2]);
    b[i + 2] = _mm256_unpacklo_epi32(a[i + 1], a[i + 3]);
    b[i + 3] = _mm256_unpackhi_epi32(a[i + 1], a[i + 3]);
  }
  for (int i = 0; i < 16; i += 8) {  // rows i to i + 7, words 0 to 7 (in each half)
    for (int j = 0; j < 4; ++j) {
      a[i + 2 * j] = _mm256_unpacklo_epi64(b[i + j], b[i + 4 + j]);
      a[i + 2 * j + 1] = _mm256_unpackhi_epi64(b[i + j], b[i + 4 + j]);
    }
  }
  for (int j = 0; j < 8; ++j) {
    rows[j] = _mm256_permute2x128_si256(a[j], a[8 + j], 0x20);
    rows[j + 8] = _mm256_permute2x128_si256(a[j], a[8 + j], 0x31);
  }
}

// All ones in the 32-bit lanes whose pixel lies in a line of `width`.
[[TESSELLA_AVX2]] inline Wide Inside(Wide pixels, int width) {
  return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), pixels),
                             _mm256_cmpgt_epi32(_mm256_set1_epi32(width), pixels));
}

// Sixteen averages of a plane from pixel `x` on, as 16-bit words in the order
// of the packing (pixels 0-3, 8-11, 4-7, 12-15), zero outside the line (whose
// memory outside is not read).
[[TESSELLA_AVX2]] inline Wide LoadRow(const PixelSum* plane, int x, int width) {
  const Wide mask = _mm256_set1_epi32(0xFFFF);
  const Wide first = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const Wide second = _mm256_add_epi32(first, _mm256_set1_epi32(8));
  const auto* start = reinterpret_cast<const int*>(plane) + x;
  const Wide low = _mm256_and_si256(_mm256_maskload_epi32(start, Inside(first, width)), mask);
  const Wide high = _mm256_and_si256(_mm256_maskload_epi32(start + 8, Inside(second, width)), mask);
  return _mm256_packus_epi32(low, high);
}

// Each line's averages into the lanes of the 16 steps from `first`, 16 lines
// at a time; rows wholly outside a line are zeros.
template <int V>
[[TESSELLA_AVX2]] inline void LoadValues(const WideGroup& group, const WorkSpace& space, int first) {
  constexpr int kLines = 16 * V;
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < V; ++v) {
      Wide rows[16];
      for (int k = 0; k < 16; ++k) {
        const int line = 16 * v + k;
        const int x = first - FirstStep(line);
        const PixelSum* plane = group.planes[line][c];
        if (x >= 0 && x + 16 <= group.width) {
          const Wide mask = _mm256_set1_epi32(0xFFFF);
          const Wide low = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const Wide*>(plane + x)), mask);
          const Wide high = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const Wide*>(plane + x + 8)), mask);
          rows[k] = _mm256_packus_epi32(low, high);  // in LoadRow's order
        } else if (x + 16 <= 0 || x >= group.width) {
          rows[k] = _mm256_setzero_si256();
        } else {
          rows[k] = LoadRow(plane, x, group.width);
        }
      }
      Transpose(rows);
      for (int j = 0; j < kBlock; ++j) {
        const int step = (j & 12) == 4 ? j + 4 : (j & 12) == 8 ? j - 4 : j;  // in the order of the pixels
        _mm256_store_si256(reinterpret_cast<Wide*>(space.values + (step * 3 + c) * kLines + 16 * v), rows[j]);
      }
    }
  }
}

// The chosen indices of each line from the steps that made them, 16 steps and
// 16 lines at a time.
template <int V>
[[gnu::target("avx2")]] void StoreIndices(const WideGroup& group, const WorkSpace& space) {
  constexpr int kLines = 16 * V;
  const int steps = Steps(group.width, kLines);
  for (int s = 0; s < steps; s += kBlock) {
    for (int v = 0; v < V; ++v) {
      Wide rows[16];
      for (int j = 0; j < kBlock; ++j) {
        rows[j] = _mm256_load_si256(reinterpret_cast<const Wide*>(space.chosen + (s + j) * kLines + 16 * v));
      }
      Transpose(rows);
      for (int k = 0; k < 16; ++k) {
        const int line = 16 * v + k;
        const int x = s - FirstStep(line);
        PixelSum* indices = group.indices[line];
        if (x >= 0 && x + 16 <= group.width) {
          _mm256_storeu_si256(reinterpret_cast<Wide*>(indices + x),
                              _mm256_cvtepu16_epi32(_mm256_castsi256_si128(rows[k])));
          _mm256_storeu_si256(reinterpret_cast<Wide*>(indices + x + 8),
                              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(rows[k], 1)));
        } else if (x + 16 > 0 && x < group.width) {
          alignas(32) std::uint16_t words[16];
          _mm256_store_si256(reinterpret_cast<Wide*>(words), rows[k]);
          for (int i = std::max(0, -x); i < 16 && x + i < group.width; ++i) indices[x + i] = words[i];
        }
      }
    }
  }
}

// The running state of one component: the error each lane made a step before
// (its left neighbour's), those errors one lane down (the upper-right
// neighbours, the line above's in lane 0) a step before, and 5 times the upper
// neighbours plus the upper-left ones, ready for this step.
struct Component {
  Wide left;
  Wide upper_right_before;
  Wide upper_part;
};

// The errors `left` one lane down, lane 0 the above line's `above_error` (the
// top word of the 16 bytes loaded).
[[TESSELLA_AVX2]] inline Wide OneLaneDown(Wide left, const std::int16_t* above_error) {
  const Wide before = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above_error - 7)));
  return _mm256_alignr_epi8(left, _mm256_permute2x128_si256(before, left, 0x20), 14);
}

// The same with lane 0 the top lane of `above`, the 16 lines before.
[[TESSELLA_AVX2]] inline Wide OneLaneDown(Wide left, Wide above) {
  return _mm256_alignr_epi8(left, _mm256_permute2x128_si256(above, left, 0x21), 14);
}

// This step's value of every lane: the errors weighed (7 left, 3 upper-right,
// 5 upper, 1 upper-left) and divided by 16 with truncation, plus the average.
[[TESSELLA_AVX2]] inline Wide Value(Component& state, Wide upper_right, const std::int16_t* values) {
  const Wide sum = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(state.left, _mm256_set1_epi16(7)),
                       _mm256_mullo_epi16(upper_right, _mm256_set1_epi16(3))),
      state.upper_part);
  // Truncated as the magnitude's quotient with the sign of the sum (-32768 / 16 too).
  const Wide quotient = _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(sum), 4), sum);
  state.upper_part = _mm256_add_epi16(_mm256_mullo_epi16(upper_right, _mm256_set1_epi16(5)),
                                      state.upper_right_before);
  state.upper_right_before = upper_right;
  return _mm256_add_epi16(quotient, _mm256_load_si256(reinterpret_cast<const Wide*>(values)));
}

// The top five bits of the value clamped to 0 to 255, at `shift`.
[[TESSELLA_AVX2]] inline Wide Bin(Wide value, int shift) {
  const Wide clamped = _mm256_min_epi16(_mm256_max_epi16(value, _mm256_setzero_si256()), _mm256_set1_epi16(255));
  return _mm256_sll_epi16(_mm256_srli_epi16(clamped, 3), _mm_cvtsi32_si128(shift));
}

// The colours of the table's entries at 16 indices, each with its index in
// the top byte, in the order SplitColours takes: lanes 0-3 and 8-11 in `low`,
// lanes 4-7 and 12-15 in `high`. One load after another: AVX2's gathers take
// longer here than the loads they stand for.
[[TESSELLA_AVX2]] inline void LookUp(const std::uint8_t* table, const std::int32_t* colours, Wide at, Wide& low,
                                    Wide& high) {
  alignas(32) std::uint16_t indices[16];
  alignas(32) std::int32_t found[16];
  _mm256_store_si256(reinterpret_cast<Wide*>(indices), at);
  for (int i = 0; i < 16; ++i) {
    // Lanes 4-7 and 8-11 change places.
    const int place = (i & 12) == 4 ? i + 4 : (i & 12) == 8 ? i - 4 : i;
    found[place] = colours[table[indices[i]]];
  }
  low = _mm256_load_si256(reinterpret_cast<const Wide*>(found));
  high = _mm256_load_si256(reinterpret_cast<const Wide*>(found + 8));
}

// Each colour's red and green, then its blue, as 16-bit words (in each half:
// four colours' reds, then their greens; four blues).
[[TESSELLA_AVX2]] inline void SplitColours(Wide low, Wide high, Wide (&colour)[3]) {
  const Wide red_green = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1,
                                          0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1);
  const Wide blue = _mm256_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const Wide low_rg = _mm256_shuffle_epi8(low, red_green);
  const Wide high_rg = _mm256_shuffle_epi8(high, red_green);
  colour[0] = _mm256_unpacklo_epi64(low_rg, high_rg);
  colour[1] = _mm256_unpackhi_epi64(low_rg, high_rg);
  colour[2] = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(low, blue), _mm256_shuffle_epi8(high, blue));
}

// The state of the lines: one vector of 16 lines after another.
template <int V>
struct Lines {
  Component component[3][V];
  Wide pixel[V];  // the pixel of each lane at this step
  Wide out_of_range;     // each error plus 2048, OR-ed: bits above 11 set when one was out
};

// One step of the lines. With `kEdges`, lanes outside their line keep an error of 0.
template <int V, bool kEdges>
[[TESSELLA_AVX2]] inline void Step(int s, const WideGroup& group, const WorkSpace& space, Lines<V>& lines) {
  constexpr int kLines = 16 * V;
  Wide value[3][V];
  for (int c = 0; c < 3; ++c) {
    Wide upper_right[V];
    upper_right[0] = OneLaneDown(lines.component[c][0].left, space.above[c] + s - 1);
    for (int v = 1; v < V; ++v) {
      upper_right[v] = OneLaneDown(lines.component[c][v].left, lines.component[c][v - 1].left);
    }
    for (int v = 0; v < V; ++v) {
      value[c][v] = Value(lines.component[c][v], upper_right[v], space.values + ((s % kBlock) * 3 + c) * kLines + 16 * v);
    }
  }
  const Wide zero = _mm256_setzero_si256();
  for (int v = 0; v < V; ++v) {
    if (kEdges && (s < FirstStep(16 * v) || s - FirstStep(16 * v + 15) >= group.width)) {
      // Every lane outside its line: errors of 0, nothing to look up.
      lines.pixel[v] = _mm256_add_epi16(lines.pixel[v], _mm256_set1_epi16(1));
      for (int c = 0; c < 3; ++c) {
        lines.component[c][v].left = zero;
        if (v == V - 1) space.last_two[c][s] = 0;
      }
      continue;
    }
    const Wide at = _mm256_or_si256(_mm256_or_si256(Bin(value[0][v], 10), Bin(value[1][v], 5)), Bin(value[2][v], 0));
    Wide found_low, found_high;
    LookUp(group.table, space.colours, at, found_low, found_high);
    Wide colour[3];
    SplitColours(found_low, found_high, colour);
    Wide inside = _mm256_set1_epi16(-1);
    const Wide pixel = lines.pixel[v];
    if constexpr (kEdges) {
      inside = _mm256_andnot_si256(_mm256_cmpgt_epi16(zero, pixel),
                                   _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(group.width)), pixel));
    }
    lines.pixel[v] = _mm256_add_epi16(pixel, _mm256_set1_epi16(1));
    for (int c = 0; c < 3; ++c) {
      const Wide error = _mm256_and_si256(_mm256_sub_epi16(value[c][v], colour[c]), inside);
      lines.out_of_range = _mm256_or_si256(lines.out_of_range, _mm256_add_epi16(error, _mm256_set1_epi16(2048)));
      lines.component[c][v].left = error;
      if (v == V - 1) space.last_two[c][s] = static_cast<std::uint32_t>(_mm256_extract_epi32(error, 7));
    }
    _mm256_store_si256(reinterpret_cast<Wide*>(space.chosen + s * kLines + 16 * v),
                       _mm256_packus_epi32(_mm256_srli_epi32(found_low, 24), _mm256_srli_epi32(found_high, 24)));
  }
}

template <int V>
[[gnu::target("avx2")]] bool Diffuse(const WideGroup& group, const WorkSpace& space) {
  constexpr int kLines = 16 * V;
  Lines<V> lines;
  for (auto& vectors : lines.component) {
    for (Component& component : vectors) {
      component.left = component.upper_right_before = component.upper_part = _mm256_setzero_si256();
    }
  }
  for (int v = 0; v < V; ++v) {
    lines.pixel[v] = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<short>(-FirstStep(16 * v))),
                                      _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
  }
  lines.out_of_range = _mm256_setzero_si256();
  const int steps = group.width + 2 * kLines;
  // Every lane inside its line from step 2 * lines to width + 1.
  const int inner_begin = FirstStep(kLines - 1), inner_end = group.width + 2;
  for (int first = 0; first < steps; first += kBlock) {
    LoadValues<V>(group, space, first);
    const int end = std::min(first + kBlock, steps);
    if (first >= inner_begin && end <= inner_end) {
      for (int s = first; s < end; ++s) Step<V, false>(s, group, space, lines);
    } else {
      for (int s = first; s < end; ++s) Step<V, true>(s, group, space, lines);
    }
  }
  return _mm256_testz_si256(lines.out_of_range, _mm256_set1_epi16(static_cast<short>(0xF000))) != 0;
}

#undef TESSELLA_AVX2

}  // namespace

#endif

#if defined(__x86_64__)

namespace {

template <int V>
bool DiffuseLines(const WideGroup& group, const WorkSpace& space) {
  constexpr int kLines = 16 * V;
  if (!Diffuse<V>(group, space)) return false;
  StoreIndices<V>(group, space);
  // The last line's errors in the high half of each word, the line before's in the low half.
  StorePairs(group.last, space.last_two, 1, FirstStep(kLines - 1), group.width);
  StorePairs(group.before_last, space.last_two, 0, FirstStep(kLines - 2), group.width);
  return true;
}

}  // namespace

bool HasWideLanes() { return __builtin_cpu_supports("avx2"); }

std::size_t WideWorkBytes(int width) { return WorkSpace::Bytes(width); }

void PrepareWideDiffusion(const OutputPalette& palette, int width, void* work) {
  const WorkSpace space(work, width);
  for (int i = 0; i < 256; ++i) {
    space.colours[i] = palette.red[i] | palette.green[i] << 8 | palette.blue[i] << 16 | i << 24;
  }
}

bool DiffuseWide(const WideGroup& group, void* work) {
  const WorkSpace space(work, group.width);
  if (!LoadAbove(group, space)) return false;
  return group.lines == kWideLines ? DiffuseLines<2>(group, space) : DiffuseLines<1>(group, space);
}

#else

bool HasWideLanes() { return false; }
std::size_t WideWorkBytes(int) { return 0; }
void PrepareWideDiffusion(const OutputPalette&, int, void*) {}
bool DiffuseWide(const WideGroup&, void*) { return false; }

#endif

}  // namespace tessella
