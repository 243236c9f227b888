// The images of one multi-image GIF decoded ahead of its reader, several at
// once: the reader passes over each image's data (its sub-blocks' lengths say
// where the next block starts) and queues it with the colour tables as they
// stand. The image at the front of the queue, when no one has started it, the
// reader decodes in order, into the cell's sample lines with the file's own
// string table; lent threads (and the reader, rather than wait) decode the
// images after it, each into its lane's own sample lines, which are added to
// the cell's once the file is read (sums modulo 2^32: the same whichever
// thread added them). Each image is checked in file order against what
// reading it in order would have done: sound, its data ending where the
// reader went on, no entry of the string table read that an image before it
// left. Its table entries then go into the file's table in order. A file with
// an image that fails the check is read again in order, its work ahead dropped.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/gif_reader.h"
#include "tessella/image_crew.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tessella/status.h"

namespace tessella {

// What a lent thread decodes images with: a decoder, sample lines of its own
// and a sink over them.
struct ImageLane : host::PreparedForWriting {
  explicit ImageLane(const Layout& layout);
  host::Heap heap;  // the line buffer's request
  Memory memory{heap};
  InputState input;
  LineStore store;
  std::optional<LineSink> sink;
  LzwDecoder decoder;
};

// One image queued, and what its decoding found.
struct AheadImage {
  std::int64_t start = 0;  // its minimum code size byte
  std::int64_t end = 0;    // past its data's terminator, where the reader went on
  ImageDescriptor image;
  InputState state;        // the colour tables it is decoded with
  enum class Stage { kQueued, kRunning, kDone } stage = Stage::kQueued;
  Status status = Status::kOk;
  int bad_codes = 0;
  bool tail_passed = true;  // the bytes after its last code up to `end` hold no block
  bool in_order = false;    // decoded by the reader, its entries in the file's table already
  // The string table entries it wrote: for minimum code size `size`, from the
  // first free code up to `written_end`.
  int size = 0;
  std::uint16_t written_end = 0;
  std::vector<std::uint16_t> prefix;
  std::vector<std::uint8_t> suffix;
};

class ImagesAhead {
 public:
  // The file of `input`, whose sink sums into `store`.
  ImagesAhead(ImageCrew& crew, GifInput& input, LineStore& store);
  ~ImagesAhead();
  ImagesAhead(const ImagesAhead&) = delete;
  ImagesAhead& operator=(const ImagesAhead&) = delete;

  // An image of the screen `state` gives, its tables as `state` holds them,
  // its data from byte `start` to `end` (passed over by the reader): queued.
  // kOk, or kFormatError once the file is to be read again in order.
  Status Pass(const InputState& state, const ImageDescriptor& image, std::int64_t start,
              std::int64_t end);
  // The reading ended with `read`: every image decoded, checked and summed
  // into the cell. The reading's outcome (kFormatError for an image that
  // failed, when nothing came after it), or anything with again() set, the
  // cell's sample lines cleared and the string table as it was.
  Status Finish(Status read);
  // Whether every image queued so far is checked, the file's string table
  // theirs: the next can be decoded in order.
  bool Settled() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return images_.empty();
  }
  bool again() const { return again_; }

 private:
  void Recruit();
  void Help();
  void SetUp(ImageLane& lane, LineStore& store);
  // The first queued image after the front, for a lent thread, under the
  // lock; null when there is none.
  AheadImage* NextQueued();
  // The front image decoded, by the reader when no one has started it.
  void AwaitFront(std::unique_lock<std::mutex>& lock);
  // The front image decoded by the reader, in order: into the cell's own
  // sample lines, with the file's own string table.
  void DecodeFront(AheadImage& front);
  // The reader's own lane, for images after the front: false when it cannot be had.
  bool OwnLane();
  bool Sound(const AheadImage& job) const;
  void TakeEntries(const AheadImage& job);
  void AddLanes();
  void ReleaseLanes();

  ImageCrew& crew_;
  GifInput& input_;
  std::unique_ptr<InputStream> source_;  // the file's bytes as the lanes read them
  LineStore& store_;
  LineSink::Rules rules_;
  std::uint16_t screen_width_ = 0;
  std::uint16_t screen_height_ = 0;
  std::size_t window_ = 0;  // images queued at most
  std::unique_ptr<ImageLane> own_;  // the reader's, for images after the front
  bool own_missing_ = false;
  bool own_summed_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<AheadImage>> images_;  // in file order, the checked ones gone
  std::vector<std::unique_ptr<ImageLane>> used_;    // the lent threads' lanes with sums
  unsigned helpers_ = 0;    // lent threads at work on this file
  unsigned recruited_ = 0;  // threads lent to it in all
  bool closing_ = false;  // nothing more is queued
  bool again_ = false;
};

// Decodes one queued image on `lane`, whose sink is set up for the file.
// `crew` may lend a thread to sum a large image's lines.
void DecodeAhead(ImageCrew* crew, ImageLane& lane, const InputStream& source, AheadImage& image);
// After an image's last code: whether the bytes up to its end are all ones
// the reader passes over between blocks.
bool TailPassed(InputStream& stream, std::int64_t end);

}  // namespace tessella
