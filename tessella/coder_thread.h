// Threads that do an output's heavy work away from the writer (coding a flat
// sheet's rows, compressing a PNG sheet's), and the mark the writer waits on
// for each piece of it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

// One piece of a coder's work, as the writer waits for it.
class Completion final : public PendingWork {
 public:
  void Finish(const Fault& fault);
  bool Over() override;
  Fault Wait() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool over_ = false;
  Fault fault_;
};

// A thread that does the work handed to it in the order it is handed; it
// finishes all of it before it is destroyed.
class CoderThread {
 public:
  CoderThread() : thread_([this] { Work(); }) {}
  ~CoderThread();
  CoderThread(const CoderThread&) = delete;
  CoderThread& operator=(const CoderThread&) = delete;
  void Hand(std::function<void()> work);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace tessella
