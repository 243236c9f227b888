// 128-bit vectors for the colour reduction and the line sink. Where the target
// has SSE2 they are its registers and intrinsics; elsewhere the same operations
// are written out lane by lane in plain C++ under the same names, so that one
// source builds on any target and gives the same results.
#pragma once

#if defined(__SSE2__) && !defined(TESSELLA_PORTABLE_LANES)

#include <emmintrin.h>

namespace tessella {

using Lanes = __m128i;

// The low 32 bits of the two 64-bit lanes of `low` and of `high`, in order.
inline Lanes LowHalves(Lanes low, Lanes high) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The high 64-bit lane of `low` and the low one of `high`, in order.
inline Lanes Between(Lanes low, Lanes high) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(low), _mm_castsi128_pd(high), 1));
}

}  // namespace tessella

#else

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tessella {

// Lane i of a width starts at byte i times the width, low byte first, as in an
// SSE2 register; the callers also read these bytes as 16- and 32-bit words.
static_assert(std::endian::native == std::endian::little, "lanes are laid out little-endian");

// Sixteen bytes that other types may alias, as __m128i, with no alignment of
// their own: the callers point them into lines of PixelSums anywhere, which
// the SSE2 code reads with unaligned loads.
struct [[gnu::may_alias]] Lanes {
  unsigned char bytes[16];
};
static_assert(sizeof(Lanes) == 16 && alignof(Lanes) == 1);

namespace portable {

template <typename T>
struct LaneArray {
  T lane[16 / sizeof(T)];
};

template <typename T>
LaneArray<T> Split(const Lanes& v) {
  LaneArray<T> lanes;
  std::memcpy(lanes.lane, v.bytes, 16);
  return lanes;
}

template <typename T>
Lanes Join(const LaneArray<T>& lanes) {
  Lanes v;
  std::memcpy(v.bytes, lanes.lane, 16);
  return v;
}

// Unsigned lanes, so that sums and differences wrap as the hardware's do.
template <typename T, typename Operation>
Lanes EachLane(const Lanes& a, const Lanes& b, Operation operation) {
  const LaneArray<T> x = Split<T>(a), y = Split<T>(b);
  LaneArray<T> result;
  for (std::size_t i = 0; i < std::size(result.lane); ++i) {
    result.lane[i] = static_cast<T>(operation(x.lane[i], y.lane[i]));
  }
  return Join(result);
}

// A shift by more than the lane's bits leaves zeros, as the hardware's does.
template <typename T>
Lanes ShiftRight(const Lanes& v, int count) {
  LaneArray<T> lanes = Split<T>(v);
  const bool past_the_lane = count >= static_cast<int>(8 * sizeof(T));
  for (T& lane : lanes.lane) lane = past_the_lane ? T{0} : static_cast<T>(lane >> count);
  return Join(lanes);
}

template <typename T>
Lanes Interleave(const Lanes& a, const Lanes& b, std::size_t first) {
  const LaneArray<T> x = Split<T>(a), y = Split<T>(b);
  LaneArray<T> result;
  for (std::size_t i = 0; i < std::size(result.lane) / 2; ++i) {
    result.lane[2 * i] = x.lane[first + i];
    result.lane[2 * i + 1] = y.lane[first + i];
  }
  return Join(result);
}

}  // namespace portable

inline Lanes _mm_setzero_si128() { return Lanes{}; }
inline Lanes _mm_loadu_si128(const Lanes* at) {
  Lanes v;
  std::memcpy(v.bytes, at, 16);
  return v;
}
inline void _mm_storeu_si128(Lanes* at, Lanes v) { std::memcpy(at, v.bytes, 16); }
inline Lanes _mm_loadl_epi64(const Lanes* at) {
  Lanes v{};
  std::memcpy(v.bytes, at, 8);
  return v;
}

inline Lanes _mm_set1_epi32(int value) {
  portable::LaneArray<std::int32_t> lanes;
  std::fill(std::begin(lanes.lane), std::end(lanes.lane), value);
  return portable::Join(lanes);
}
inline Lanes _mm_set1_epi64x(long long value) {
  return portable::Join(portable::LaneArray<std::int64_t>{{value, value}});
}
inline Lanes _mm_set_epi64x(long long high, long long low) {
  return portable::Join(portable::LaneArray<std::int64_t>{{low, high}});
}
inline Lanes _mm_setr_epi32(int a0, int a1, int a2, int a3) {
  return portable::Join(portable::LaneArray<std::int32_t>{{a0, a1, a2, a3}});
}
inline Lanes _mm_setr_epi16(short a0, short a1, short a2, short a3, short a4, short a5, short a6, short a7) {
  return portable::Join(portable::LaneArray<std::int16_t>{{a0, a1, a2, a3, a4, a5, a6, a7}});
}
inline int _mm_cvtsi128_si32(Lanes v) { return portable::Split<std::int32_t>(v).lane[0]; }

inline Lanes _mm_add_epi32(Lanes a, Lanes b) {
  return portable::EachLane<std::uint32_t>(a, b, [](std::uint32_t x, std::uint32_t y) { return x + y; });
}
inline Lanes _mm_sub_epi16(Lanes a, Lanes b) {
  return portable::EachLane<std::uint16_t>(a, b, [](std::uint16_t x, std::uint16_t y) { return x - y; });
}
inline Lanes _mm_sub_epi64(Lanes a, Lanes b) {
  return portable::EachLane<std::uint64_t>(a, b, [](std::uint64_t x, std::uint64_t y) { return x - y; });
}
inline Lanes _mm_and_si128(Lanes a, Lanes b) {
  return portable::EachLane<std::uint64_t>(a, b, [](std::uint64_t x, std::uint64_t y) { return x & y; });
}
inline Lanes _mm_or_si128(Lanes a, Lanes b) {
  return portable::EachLane<std::uint64_t>(a, b, [](std::uint64_t x, std::uint64_t y) { return x | y; });
}

inline Lanes _mm_slli_epi32(Lanes v, int count) {
  portable::LaneArray<std::uint32_t> lanes = portable::Split<std::uint32_t>(v);
  for (std::uint32_t& lane : lanes.lane) lane = count > 31 ? 0 : lane << count;
  return portable::Join(lanes);
}
inline Lanes _mm_srli_epi16(Lanes v, int count) { return portable::ShiftRight<std::uint16_t>(v, count); }
inline Lanes _mm_srli_epi32(Lanes v, int count) { return portable::ShiftRight<std::uint32_t>(v, count); }
inline Lanes _mm_srli_epi64(Lanes v, int count) { return portable::ShiftRight<std::uint64_t>(v, count); }
// Arithmetic: the sign fills the lane, whatever the count.
inline Lanes _mm_srai_epi32(Lanes v, int count) {
  portable::LaneArray<std::int32_t> lanes = portable::Split<std::int32_t>(v);
  for (std::int32_t& lane : lanes.lane) lane >>= std::min(count, 31);
  return portable::Join(lanes);
}

inline Lanes _mm_unpacklo_epi16(Lanes a, Lanes b) { return portable::Interleave<std::uint16_t>(a, b, 0); }
inline Lanes _mm_unpacklo_epi32(Lanes a, Lanes b) { return portable::Interleave<std::uint32_t>(a, b, 0); }
inline Lanes _mm_unpackhi_epi32(Lanes a, Lanes b) { return portable::Interleave<std::uint32_t>(a, b, 2); }
inline Lanes _mm_unpacklo_epi64(Lanes a, Lanes b) { return portable::Interleave<std::uint64_t>(a, b, 0); }
inline Lanes _mm_unpackhi_epi64(Lanes a, Lanes b) { return portable::Interleave<std::uint64_t>(a, b, 1); }

// Lane i of the result: the signed words 2i and 2i + 1 of `a` times those of
// `b`, added (modulo 2^32, which only -32768 squared twice reaches).
inline Lanes _mm_madd_epi16(Lanes a, Lanes b) {
  const auto x = portable::Split<std::int16_t>(a), y = portable::Split<std::int16_t>(b);
  portable::LaneArray<std::uint32_t> sums;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int64_t even = std::int64_t{x.lane[2 * i]} * y.lane[2 * i];
    const std::int64_t odd = std::int64_t{x.lane[2 * i + 1]} * y.lane[2 * i + 1];
    sums.lane[i] = static_cast<std::uint32_t>(even + odd);
  }
  return portable::Join(sums);
}

// The signed words of `a`, then of `b`, as bytes clamped to 0 to 255.
inline Lanes _mm_packus_epi16(Lanes a, Lanes b) {
  const auto x = portable::Split<std::int16_t>(a), y = portable::Split<std::int16_t>(b);
  portable::LaneArray<std::uint8_t> bytes;
  for (std::size_t i = 0; i < 8; ++i) {
    bytes.lane[i] = static_cast<std::uint8_t>(std::clamp<int>(x.lane[i], 0, 255));
    bytes.lane[i + 8] = static_cast<std::uint8_t>(std::clamp<int>(y.lane[i], 0, 255));
  }
  return portable::Join(bytes);
}

// Lane i of the result: lane (order >> 2i) & 3 of `v`.
inline Lanes _mm_shuffle_epi32(Lanes v, int order) {
  const auto lanes = portable::Split<std::uint32_t>(v);
  portable::LaneArray<std::uint32_t> result;
  for (int i = 0; i < 4; ++i) result.lane[i] = lanes.lane[(order >> (2 * i)) & 3];
  return portable::Join(result);
}

// The low 32 bits of the two 64-bit lanes of `low` and of `high`, in order.
inline Lanes LowHalves(Lanes low, Lanes high) {
  const auto x = portable::Split<std::uint32_t>(low), y = portable::Split<std::uint32_t>(high);
  return portable::Join(portable::LaneArray<std::uint32_t>{{x.lane[0], x.lane[2], y.lane[0], y.lane[2]}});
}

// The high 64-bit lane of `low` and the low one of `high`, in order.
inline Lanes Between(Lanes low, Lanes high) {
  return portable::Join(portable::LaneArray<std::uint64_t>{
      {portable::Split<std::uint64_t>(low).lane[1], portable::Split<std::uint64_t>(high).lane[0]}});
}

}  // namespace tessella

#endif
