// A large image decoded and summed on two threads: the decoder goes on ahead
// while a thread the crew lends sums the lines it has finished, in order,
// into the sink, so that the sink sees every line as one thread would give
// it. Should a cell want the lent thread's slot, it gives it back and the
// decoder's thread sums the rest itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/image_crew.h"
#include "tessella/input_stream.h"
#include "tessella/status.h"

namespace tessella {

// Images of at least this many pixels are relayed.
inline constexpr std::uint64_t kRelayedPixels = std::uint64_t{1} << 23;

class LineRelay final : public LineConsumer {
 public:
  LineRelay(ImageCrew& crew, LineConsumer& sink, int width);
  ~LineRelay() override;
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // The summing thread lent: false when none is idle (nothing is relayed).
  bool Start();
  Status TakeLine(const std::uint8_t* pixels, int count) override;
  // After the decoder's last line: every line summed, the lent thread gone.
  // kOk, or the sink's first failure.
  Status Finish();

 private:
  static constexpr int kPieces = 4;
  struct Piece {
    std::vector<std::uint8_t> bytes;
    std::vector<int> counts;  // its lines' lengths
    std::size_t used = 0;
  };
  void Sum();  // the lent thread
  // Under the lock: the piece at the head summed, the lock let go meanwhile.
  void SumHead(std::unique_lock<std::mutex>& lock);
  void Submit();  // the piece being filled, full

  ImageCrew& crew_;
  LineConsumer& sink_;
  Piece pieces_[kPieces];
  int filling_ = 0;      // the decoder's
  bool direct_ = false;  // the lent thread gone early: lines straight to the sink
  Status failed_ = Status::kOk;  // the sink's failure as the decoder knows it

  std::mutex mutex_;
  std::condition_variable changed_;
  int head_ = 0;  // the next piece to sum
  int full_ = 0;  // pieces submitted and not yet summed, from the head
  bool closing_ = false;
  bool started_ = false;
  bool gone_ = false;  // the lent thread has left
  Status failure_ = Status::kOk;
};

// As DecodeImage, the lines relayed when `crew` is given, the image has at
// least kRelayedPixels and a thread is idle.
Status DecodeRelayed(ImageCrew* crew, LzwDecoder& state, InputStream& stream, host::Heap& heap,
                     LineConsumer& sink, int width, int height);

}  // namespace tessella
