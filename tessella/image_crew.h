// Threads lent to the cells of a run while some of its /JOBS slots are idle:
// a cell at work holds one slot, each lent thread another, so that no more
// threads are busy than /JOBS allows. A cell that starts while every slot is
// taken waits for the lent threads to give theirs back, which they do between
// two pieces of work (an image, a piece of lines).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tessella/layout.h"

namespace tessella {

struct ImageLane;

class ImageCrew {
 public:
  // `slots`: the run's /JOBS; `layout`: the cell every lane sums into.
  ImageCrew(unsigned slots, const Layout& layout);
  ~ImageCrew();
  ImageCrew(const ImageCrew&) = delete;
  ImageCrew& operator=(const ImageCrew&) = delete;

  // While it lives, a cell is at work on the calling thread (nothing with a
  // null crew).
  class CellAtWork {
   public:
    explicit CellAtWork(ImageCrew* crew);
    ~CellAtWork();
    CellAtWork(const CellAtWork&) = delete;
    CellAtWork& operator=(const CellAtWork&) = delete;

   private:
    ImageCrew* crew_;
  };

  // Runs `task` on a lent thread when a slot is idle and no cell waits for
  // one; false otherwise (nothing runs).
  bool TryLend(std::function<void()> task);
  // Whether a lent thread is to give its slot back at its next pause.
  bool ShouldYield() const { return yield_wanted_.load(std::memory_order_relaxed); }

  // A lane (a decoder, its own sample lines, their sink) for a file's images:
  // one kept from before, or a new one; null when its memory cannot be had.
  std::unique_ptr<ImageLane> TakeLane();
  void GiveLane(std::unique_ptr<ImageLane> lane);

  const Layout& layout() const { return layout_; }
  unsigned slots() const { return slots_; }

 private:
  void Help();
  // Under the lock: the flag the lent threads look at.
  void UpdateYield() {
    yield_wanted_.store(cells_waiting_ > 0 || cells_ + lent_ > slots_, std::memory_order_relaxed);
  }

  const unsigned slots_;
  const Layout layout_;
  std::mutex mutex_;
  std::condition_variable work_;       // a task for an idle thread, or the end
  std::condition_variable slot_freed_;  // a lent thread gave its slot back
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  unsigned idle_threads_ = 0;
  unsigned cells_ = 0;          // cells at work
  unsigned cells_waiting_ = 0;  // of them, those waiting for a slot
  unsigned lent_ = 0;           // threads lent, their tasks queued or running
  bool stopping_ = false;
  std::atomic<bool> yield_wanted_{false};
  std::mutex lanes_mutex_;
  std::vector<std::unique_ptr<ImageLane>> lanes_;
};

}  // namespace tessella
