/*
 * Shares the slots between cells and lent threads by counting both under one mutex. Lending queues
 * a task for an idle thread or starts a new one, and threads stay for later tasks until the
 * destructor joins them. Lanes are pooled under a mutex of their own, so taking one never holds up
 * the slot counts.
 */
#include "tessella/image_crew.h"

#include <exception>
#include <new>
#include <utility>

#include "host/concurrency.h"
#include "host/process.h"
#include "tessella/images_ahead.h"

namespace tessella {

ImageCrew::ImageCrew(unsigned slots, const Layout& layout) : slots_(slots), layout_(layout) {}

ImageCrew::~ImageCrew() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

ImageCrew::CellAtWork::CellAtWork(ImageCrew* crew) : crew_(crew) {
  if (crew_ == nullptr) return;
  std::unique_lock<std::mutex> lock(crew_->mutex_);
  ++crew_->cells_;
  // The cell is counted before it waits, which stops further lending and raises the yield flag.
  // With 4 slots, 2 cells and 2 lent threads, a third cell makes 5 and waits until one thread
  // returns.
  if (crew_->cells_ + crew_->lent_ > crew_->slots_) {
    ++crew_->cells_waiting_;
    crew_->UpdateYield();
    crew_->slot_freed_.wait(lock, [c = crew_] { return c->cells_ + c->lent_ <= c->slots_; });
    --crew_->cells_waiting_;
  }
  crew_->UpdateYield();
}

ImageCrew::CellAtWork::~CellAtWork() {
  if (crew_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(crew_->mutex_);
  --crew_->cells_;
  crew_->UpdateYield();
}

bool ImageCrew::TryLend(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_ || cells_waiting_ > 0 || cells_ + lent_ >= slots_) return false;
  ++lent_;
  UpdateYield();
  tasks_.push_back(std::move(task));
  if (idle_threads_ > 0) {
    // Claimed here rather than by the woken thread, so a second call cannot count on the same one.
    --idle_threads_;
    lock.unlock();
    work_.notify_one();
    return true;
  }
  try {
    // Like the workers, lent threads leave the break and termination signals
    // to the loop's thread, and take the system's usual turns.
    const host::TerminationSignalsHeld held;
    threads_.emplace_back([this] { Help(); });
  } catch (const std::exception&) {  // no thread to be had
    // The lock was held throughout, so the last task is still this one.
    tasks_.pop_back();
    --lent_;
    UpdateYield();
    return false;
  }
  return true;
}

void ImageCrew::Help() {
  host::TakeUsualTurns();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    // Tasks already queued still run after stopping_ is set.
    if (tasks_.empty()) return;  // stopping
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Frees what the task captured outside the lock, before its slot is given back.
    task = nullptr;
    lock.lock();
    --lent_;
    ++idle_threads_;
    UpdateYield();
    slot_freed_.notify_all();
  }
}

std::unique_ptr<ImageLane> ImageCrew::TakeLane() {
  {
    const std::lock_guard<std::mutex> lock(lanes_mutex_);
    if (!lanes_.empty()) {
      std::unique_ptr<ImageLane> lane = std::move(lanes_.back());
      lanes_.pop_back();
      return lane;
    }
  }
  try {
    auto lane = std::make_unique<ImageLane>(layout_);
    return lane->store.needs_paging() ? nullptr : std::move(lane);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ImageCrew::GiveLane(std::unique_ptr<ImageLane> lane) {
  if (lane == nullptr) return;
  // The store keeps its old sums, so whoever takes the lane next must reset it and set up a new
  // sink.
  lane->sink.reset();
  const std::lock_guard<std::mutex> lock(lanes_mutex_);
  lanes_.push_back(std::move(lane));
}

}  // namespace tessella
