/*
 * Runs queued callables one at a time on a single thread, while a separate one-shot mark hands
 * each result to whoever waits.
 */
#include "tessella/coder_thread.h"

#include <utility>

namespace tessella {

void Completion::Finish(const Fault& fault) {
  const std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  over_ = true;
  changed_.notify_all();
}

bool Completion::Over() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return over_;
}

Fault Completion::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers a Finish that came before this wait.
  changed_.wait(lock, [this] { return over_; });
  return fault_;
}

CoderThread::~CoderThread() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void CoderThread::Hand(std::function<void()> work) {
  const std::lock_guard<std::mutex> lock(mutex_);
  work_.push_back(std::move(work));
  changed_.notify_all();
}

void CoderThread::Work() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      // Empty here means stopping_ is set; testing the queue, not the flag, drains remaining work
      // first.
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Run unlocked, so Hand need not wait for it.
    next();
  }
}

}  // namespace tessella
