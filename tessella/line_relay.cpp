#include "tessella/line_relay.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/break_key.h"
#include "tessella/gif_reader.h"

namespace tessella {

namespace {

// A piece holds several lines, so that the threads meet seldom.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

// A line into a piece, which another core reads next: past this core's caches
// where the target can (the copy would otherwise evict the decoder's tables).
void CopyLine(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
#if defined(__SSE2__)
  std::size_t done = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % 16 == 0) {
    for (; done + 16 <= length; done += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + done),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
    }
  }
  std::memcpy(to + done, from + done, length - done);
#else
  std::memcpy(to, from, length);
#endif
}

}  // namespace

LineRelay::LineRelay(ImageCrew& crew, LineConsumer& sink, int width) : crew_(crew), sink_(sink) {
  const std::size_t capacity = std::max(kPieceBytes, static_cast<std::size_t>(width));
  for (Piece& piece : pieces_) {
    piece.bytes.resize(capacity);
    piece.counts.reserve(capacity / static_cast<std::size_t>(std::max(width, 1)) + 1);
  }
}

LineRelay::~LineRelay() {
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !started_ || gone_; });
}

bool LineRelay::Start() {
  started_ = crew_.TryLend([this] { Sum(); });
  direct_ = !started_;
  return started_;
}

void LineRelay::SumHead(std::unique_lock<std::mutex>& lock) {
  Piece& piece = pieces_[head_];
  const bool failed = failure_ != Status::kOk;
  lock.unlock();
  Status status = Status::kOk;
  const std::uint8_t* line = piece.bytes.data();
  for (std::size_t i = 0; i < piece.counts.size() && !failed && status == Status::kOk; ++i) {
    status = sink_.TakeLine(line, piece.counts[i]);
    line += piece.counts[i];
  }
  lock.lock();
  if (failure_ == Status::kOk) failure_ = status;
  head_ = (head_ + 1) % kPieces;
  --full_;
  changed_.notify_all();
}

void LineRelay::Sum() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return full_ > 0 || closing_; });
    if (full_ == 0) break;
    SumHead(lock);
    if (crew_.ShouldYield()) break;  // a cell wants the slot: the decoder sums the rest
  }
  gone_ = true;
  changed_.notify_all();  // under the lock: the decoder's thread may end the relay once it sees this
}

void LineRelay::Submit() {
#if defined(__SSE2__)
  _mm_sfence();  // the streamed bytes before the piece is handed over
#endif
  std::unique_lock<std::mutex> lock(mutex_);
  ++full_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return full_ < kPieces || gone_; });
  if (gone_) {
    while (full_ > 0) SumHead(lock);
    direct_ = true;
  }
  failed_ = failure_;
  filling_ = (head_ + full_) % kPieces;
  pieces_[filling_].used = 0;
  pieces_[filling_].counts.clear();
}

Status LineRelay::TakeLine(const std::uint8_t* pixels, int count) {
  // A break ends the image at the same line as the sink would.
  if (host::StopNow()) return Status::kEndOfData;
  if (direct_) return failed_ != Status::kOk ? failed_ : sink_.TakeLine(pixels, count);
  Piece* piece = &pieces_[filling_];
  const std::size_t length = static_cast<std::size_t>(count);
  if (piece->used + length > piece->bytes.size()) {
    Submit();
    if (direct_) return failed_ != Status::kOk ? failed_ : sink_.TakeLine(pixels, count);
    piece = &pieces_[filling_];
  }
  CopyLine(piece->bytes.data() + piece->used, pixels, length);
  piece->used += length;
  piece->counts.push_back(count);
  return failed_;
}

Status LineRelay::Finish() {
  if (!direct_ && !pieces_[filling_].counts.empty()) Submit();
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !started_ || gone_; });
  while (full_ > 0) SumHead(lock);  // left by a lent thread that gave its slot back
  return failure_;
}

Status DecodeRelayed(ImageCrew* crew, LzwDecoder& state, InputStream& stream, host::Heap& heap,
                     LineConsumer& sink, int width, int height) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // Little data makes few lines, however many the image declares.
  if (crew == nullptr || pixels < kRelayedPixels ||
      ImageDataWithin(stream, crew->least_ahead_bytes())) {
    return DecodeImage(state, stream, heap, sink, width);
  }
  std::unique_ptr<LineRelay> relay;
  try {
    relay = std::make_unique<LineRelay>(*crew, sink, width);
  } catch (const std::bad_alloc&) {
    return DecodeImage(state, stream, heap, sink, width);
  }
  if (!relay->Start()) return DecodeImage(state, stream, heap, sink, width);
  const Status decoded = DecodeImage(state, stream, heap, *relay, width);
  const Status summed = relay->Finish();
  return summed != Status::kOk ? summed : decoded;
}

}  // namespace tessella
