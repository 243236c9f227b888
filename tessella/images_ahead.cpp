#include "tessella/images_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "tessella/gif_format.h"
#include "tessella/line_relay.h"

namespace tessella {

namespace {

// Images queued per slot of the crew, besides a few: enough that no lane
// waits for the reader, few enough that their tables stay small.
constexpr std::size_t kQueuedPerSlot = 6;
constexpr std::size_t kQueuedBesides = 4;

}  // namespace

// Read in order, the reader goes on from the decoder's last byte.
bool TailPassed(InputStream& stream, std::int64_t end) {
  for (std::int64_t at = stream.Position(); at < end; ++at) {
    const int byte = stream.Get();
    if (byte == InputStream::kEnd || byte == gif::kExtensionIntroducer ||
        byte == gif::kImageSeparator || byte == gif::kTrailer) {
      return false;
    }
  }
  return true;
}

ImageLane::ImageLane(const Layout& layout) {
  store.AllocateDirectory(memory, layout);
  store.AllocateLineBuffers(memory);
}

void DecodeAhead(ImageCrew* crew, ImageLane& lane, const InputStream& source, AheadImage& job) {
  lane.input = job.state;
  lane.sink->StartImage(job.image);
  // Nothing is known of what the images before left: an image that would read
  // it stops, and is read again in order.
  StartFile(lane.decoder, {nullptr, true});
  InputStream stream(source, job.start);
  job.status = DecodeRelayed(crew, lane.decoder, stream, lane.heap, *lane.sink, job.image.width,
                             job.image.height);
  job.bad_codes = lane.decoder.bad_code_count;
  job.tail_passed = TailPassed(stream, job.end);
  for (int size = 2; size <= 8; ++size) {
    const int first = (1 << size) + 2;
    const int end = lane.decoder.written_end[size];
    if (end <= first) continue;
    job.size = size;
    job.written_end = static_cast<std::uint16_t>(end);
    job.prefix.assign(lane.decoder.prefix + first, lane.decoder.prefix + end);
    job.suffix.assign(lane.decoder.suffix + first, lane.decoder.suffix + end);
  }
}

ImagesAhead::ImagesAhead(ImageCrew& crew, GifInput& input, LineStore& store)
    : crew_(crew), input_(input), store_(store) {}

ImagesAhead::~ImagesAhead() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = again_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return helpers_ == 0; });
  }
  ReleaseLanes();
}

void ImagesAhead::SetUp(ImageLane& lane, LineStore& store) {
  lane.sink.emplace(crew_.layout(), lane.input, store);
  lane.sink->SetRules(rules_);
  lane.sink->StartScreen(screen_width_, screen_height_);
}

Status ImagesAhead::Pass(const InputState& state, const ImageDescriptor& image,
                         std::int64_t start, std::int64_t end) {
  if (again_) return Status::kFormatError;
  if (window_ == 0) {
    source_ = std::make_unique<InputStream>(input_.stream, 0);
    used_.reserve(crew_.slots());  // a lent thread adds its lane without asking for memory
    rules_ = input_.sink.rules();
    screen_width_ = state.width;
    screen_height_ = state.height;
    window_ = kQueuedBesides + kQueuedPerSlot * crew_.slots();
  }
  auto job = std::make_unique<AheadImage>();
  job->start = start;
  job->end = end;
  job->image = image;
  job->state = state;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    images_.push_back(std::move(job));
    changed_.notify_all();
  }
  Recruit();
  std::unique_lock<std::mutex> lock(mutex_);
  while (images_.size() > window_ && !again_) {
    AwaitFront(lock);
    if (!Sound(*images_.front())) {
      again_ = true;
      break;
    }
    TakeEntries(*images_.front());
    images_.pop_front();
  }
  return again_ ? Status::kFormatError : Status::kOk;
}

void ImagesAhead::Recruit() {
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::size_t queued = 0;
      for (const auto& job : images_) queued += job->stage == AheadImage::Stage::kQueued;
      // The reader decodes one itself while it waits; a file borrows at most
      // as many threads as there are slots, each adding a lane to used_.
      if (helpers_ + 1 >= queued || recruited_ >= crew_.slots()) return;
      ++helpers_;
      ++recruited_;
    }
    if (crew_.TryLend([this] { Help(); })) continue;
    const std::lock_guard<std::mutex> lock(mutex_);
    --helpers_;
    --recruited_;
    return;
  }
}

AheadImage* ImagesAhead::NextQueued() {
  // The front is left to the reader, which decodes it in order.
  for (auto job = images_.begin() + (images_.empty() ? 0 : 1); job != images_.end(); ++job) {
    if ((*job)->stage == AheadImage::Stage::kQueued) return job->get();
  }
  return nullptr;
}

void ImagesAhead::Help() {
  std::unique_ptr<ImageLane> lane = crew_.TakeLane();
  if (lane != nullptr) {
    lane->store.Reset();
    SetUp(*lane, lane->store);
  }
  bool summed = false;
  std::unique_lock<std::mutex> lock(mutex_);
  while (lane != nullptr && !again_ && !crew_.ShouldYield()) {
    AheadImage* job = NextQueued();
    if (job == nullptr) {
      if (closing_) break;
      // A cell that waits for a slot is seen within a few milliseconds.
      changed_.wait_for(lock, std::chrono::milliseconds(2));
      continue;
    }
    job->stage = AheadImage::Stage::kRunning;
    lock.unlock();
    try {
      DecodeAhead(&crew_, *lane, *source_, *job);
    } catch (const std::bad_alloc&) {
      job->status = Status::kNeedsFileBefore;  // read again in order, where memory failing is told
    }
    summed = true;
    lock.lock();
    job->stage = AheadImage::Stage::kDone;
    changed_.notify_all();
  }
  if (summed) {
    used_.push_back(std::move(lane));
  } else {
    crew_.GiveLane(std::move(lane));
  }
  --helpers_;
  // Under the lock: once the reader sees no helper, this one touches nothing of it.
  changed_.notify_all();
}

void ImagesAhead::AwaitFront(std::unique_lock<std::mutex>& lock) {
  AheadImage& front = *images_.front();
  while (front.stage != AheadImage::Stage::kDone) {
    if (front.stage == AheadImage::Stage::kQueued) {
      front.stage = AheadImage::Stage::kRunning;
      lock.unlock();
      DecodeFront(front);
      lock.lock();
      front.stage = AheadImage::Stage::kDone;
      continue;
    }
    // Rather than wait, the reader decodes a later image too, as a lent thread would.
    AheadImage* next = NextQueued();
    if (next != nullptr && OwnLane()) {
      next->stage = AheadImage::Stage::kRunning;
      lock.unlock();
      DecodeAhead(&crew_, *own_, *source_, *next);
      lock.lock();
      own_summed_ = true;
      next->stage = AheadImage::Stage::kDone;
      continue;
    }
    changed_.wait(lock);
  }
}

bool ImagesAhead::OwnLane() {
  if (own_ == nullptr && !own_missing_) {
    own_ = crew_.TakeLane();
    own_missing_ = own_ == nullptr;
    if (own_ != nullptr) {
      own_->store.Reset();
      SetUp(*own_, own_->store);
    }
  }
  return own_ != nullptr;
}

void ImagesAhead::DecodeFront(AheadImage& front) {
  // The reader's tables, ahead of this image, set aside meanwhile.
  const InputState ahead = input_.state;
  input_.state = front.state;
  input_.sink.StartImage(front.image);
  InputStream stream(*source_, front.start);
  front.status = DecodeRelayed(&crew_, input_.decoder, stream, input_.heap, input_.sink,
                               front.image.width, front.image.height);
  front.bad_codes = input_.decoder.bad_code_count;
  front.tail_passed = TailPassed(stream, front.end);
  front.in_order = true;
  input_.state = ahead;
}

bool ImagesAhead::Sound(const AheadImage& job) const {
  return job.status == Status::kOk && job.bad_codes == 0 && job.tail_passed;
}

void ImagesAhead::TakeEntries(const AheadImage& job) {
  if (job.size == 0 || job.in_order) return;
  const int first = (1 << job.size) + 2;
  std::copy(job.prefix.begin(), job.prefix.end(), input_.decoder.prefix + first);
  std::copy(job.suffix.begin(), job.suffix.end(), input_.decoder.suffix + first);
  std::uint16_t& end = input_.decoder.written_end[job.size];
  end = std::max(end, job.written_end);
}

Status ImagesAhead::Finish(Status read) {
  Status outcome = read;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    while (!images_.empty() && !again_) {
      AwaitFront(lock);
      const AheadImage& front = *images_.front();
      if (!Sound(front)) {
        // Read in order, an image that fails ends the file; the sums are the
        // same when nothing after it was decoded ahead.
        const bool failed = front.status != Status::kOk || front.bad_codes != 0;
        const bool last = failed && images_.size() == 1 && read == Status::kOk &&
                          front.status != Status::kNeedsFileBefore;
        again_ = !last;
        if (last) {
          TakeEntries(front);
          outcome = Status::kFormatError;
        }
        break;
      }
      TakeEntries(front);
      images_.pop_front();
    }
    changed_.notify_all();
    changed_.wait(lock, [this] { return helpers_ == 0; });
  }
  if (own_summed_) used_.push_back(std::move(own_));
  if (!again_) AddLanes();
  ReleaseLanes();
  if (again_) {
    store_.Reset();
    StartFile(input_.decoder, input_.decoder.carried);
  }
  return outcome;
}

void ImagesAhead::AddLanes() {
  const int lines = crew_.layout().sample_height;
  const int size = crew_.layout().line_size;
  for (const auto& lane : used_) {
    for (int y = 0; y < lines; ++y) {
      if (lane->store.record(y).pending_clear) continue;
      const PixelSum* from = lane->store.MapLine(y);
      PixelSum* to = store_.MapLine(y);
      for (int i = 0; i < size; ++i) to[i] += from[i];
    }
  }
}

void ImagesAhead::ReleaseLanes() {
  for (auto& lane : used_) crew_.GiveLane(std::move(lane));
  used_.clear();
  crew_.GiveLane(std::move(own_));
}

}  // namespace tessella
