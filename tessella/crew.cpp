// A worker shares nothing with the others but the settings, the palette and
// the LUT, which nobody writes any more. What a file leaves for the next (the
// colour tables and string table) is applied by the writer in input order;
// a file read ahead that needs it is read again at its turn, when it is known.
#include "tessella/crew.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/break_key.h"
#include "host/concurrency.h"
#include "host/files.h"
#include "host/names.h"
#include "host/process.h"
#include "tessella/cell.h"
#include "tessella/file_names.h"
#include "tessella/image_crew.h"
#include "tessella/run.h"
#include "tessella/sheet_writer.h"

namespace tessella {

namespace {

// The longest line the decoder asks near memory for: the requests of one file
// at a time that a worker's share of the budgets must hold.
constexpr std::size_t kFileNearBytes = 65536;
// Results kept ahead of the writer per worker: enough that a worker the
// system holds back for a while does not leave the others without work.
constexpr std::size_t kResultsPerWorker = 6;
// A worker's start costs about a millisecond or two of CPU here (its buffers
// mapped, its caches warm, its CPU's clock shared): a list that is all in hand
// gets one worker for every this many bytes of input, so that a short list
// pays for no worker it cannot keep busy for long.
constexpr std::uint64_t kBytesPerWorker = std::uint64_t{2} << 20;
// What a file costs beyond its bytes (opening it, its cell), in bytes of input.
constexpr std::uint64_t kBytesPerFile = std::uint64_t{32} << 10;

using Clock = std::chrono::steady_clock;
// A first attempt that has taken this many times as long as files take is
// overdue: a second one is worth its cost (its worker is likely held from its
// CPU), where one that is merely on its way would only be done twice.
constexpr int kOverdueFactor = 3;
constexpr Clock::duration kLeastOverdue = std::chrono::milliseconds(1);

// One name and what became of it. The writer may hand the name that holds
// up the others to a second, idle worker (a worker the system keeps from
// its CPU would hold up the whole run): the attempt that finishes first counts.
struct Job {
  std::string name;  // as read
  // Set under the crew's lock; the writer looks at `finished` without it, and
  // at `result` once it is finished: null when the memory for it could not be had.
  std::unique_ptr<CellResult> result;
  std::atomic<bool> finished{false};
  std::atomic<bool> dropped{false};
  bool again = false;  // handed to a second worker
  std::uint64_t bytes = 0;  // its size as the writer found it: a hint, 0 unknown
  Clock::time_point started{};  // when its first attempt began; epoch: not yet
};

// One worker's cell, its buffers, its share of the budgets and its thread.
struct Worker {
  std::unique_ptr<Memory> memory;      // null for the run's own cell
  std::unique_ptr<CellWork> own_cell;
  CellWork* cell = nullptr;
  host::Heap heap;                     // the requests of the file in hand
  std::thread thread;
};

std::size_t Share(const host::Heap& heap, host::MemoryKind kind, std::size_t workers) {
  const std::size_t budget = heap.Budget(kind);
  if (budget == host::kNoBudget) return host::kNoBudget;
  return (budget - std::min(budget, heap.InUse(kind))) / workers;
}

class Crew {
 public:
  Crew(Run& run, SheetWriter& writer, std::FILE* names);
  ~Crew() { Stop(); }

  // Up to `wanted` workers, the writer among them: with a budget the cells of
  // as many as it holds are set up now, since each one's share of it depends
  // on how many there are; without one, each worker is set up when the names
  // first outnumber the idle workers, so that a short input, or names typed
  // one at a time, set up only the workers they keep busy.
  void Plan(unsigned wanted);
  // Threads lent to the images of a file while some of the run's slots are
  // idle; not where the budgets are set or the lines are paged, which keep to
  // one thread a file.
  void LendIdleSlots();
  Status ReadNames(NameReader& reader);
  // Every worker's paging file closed and removed: kOk, or the failure, told.
  Status TearDown();
  // What the run did, its workers stopped.
  CrewCounts Counts() {
    Stop();
    counts_.second_attempts = second_attempts_;
    return counts_;
  }

 private:
  void Work(Worker& worker);
  // Takes a job for a worker; null once the crew stops.
  std::shared_ptr<Job> Take();
  void Finish(Job& job, std::unique_ptr<CellResult> result, bool by_writer);
  // One attempt at `job` on `worker`'s cell, by a worker's thread or the
  // writer's, with what the file before left when that is known.
  void Try(Worker& worker, Job& job, bool by_writer, CarriedIn carried);
  // A job for the writer, which would otherwise wait: the next in the queue,
  // or (`again`) a second attempt at the front, which holds up the run.
  std::shared_ptr<Job> TakeForWriter(bool again);
  // A job for the next name read, in hand but not yet handed to a worker.
  void Add(const std::string& name);
  // The jobs added since the last hand-over to the workers, and the workers
  // they call for hired: while the window of names has room, as many as the
  // bytes in hand call for; with the `whole_list` in hand, the largest go first.
  void HandOver(bool whole_list = false);
  // Sizes the jobs not yet handed over and orders the queue largest first;
  // the workers, the writer among them, that the files in hand call for.
  std::size_t WorkersForList();
  // One more worker running: false when there can be no more.
  bool StartWorker();
  // A cell of its own for a worker, on the run's heap: null when it does not fit.
  std::unique_ptr<Worker> NewWorker();
  // Waits until `job` is finished; `timed`: for a millisecond at most.
  // `again`: a worker with nothing else to do makes a second attempt at it
  // once its first is overdue (until then the wait ends when it would be).
  void WaitFor(const std::shared_ptr<Job>& job, bool timed, bool again);
  // Under the lock: whether the first attempt at `job` has run so much longer
  // than files take that a second attempt is due; `due` becomes when it is.
  bool Overdue(const Job& job, Clock::time_point& due) const;
  // Under the lock: a worker is to make a second attempt at the awaited job.
  bool AgainWanted() const {
    return awaited_ != nullptr && !awaited_->again &&
           !awaited_->finished.load(std::memory_order_relaxed);
  }
  // Drops every job in hand and waits until no worker works on one.
  std::vector<std::string> DropAll();
  // Every job after the front dropped and read again, and every worker idle:
  // the files they hold are closed. Fewer work from then on.
  void FreeDescriptors();
  // The front's file made by the writer, what the file before left known; with
  // `alone` after every other file is closed, and alone too when it then
  // still finds no descriptor.
  void MakeAtTurn(Job& job, bool alone);
  void Stop();
  // Whether the file a worker opened (or could not) is the one the loop would
  // open now, after the sheets before it were created.
  // `short_of_descriptors`: that could not be told for want of a descriptor.
  bool SameFileNow(const Job& job, bool& short_of_descriptors);
  std::string ResolveNow(const std::string& name, struct stat& info, bool& exists,
                         bool& short_of_descriptors);
  enum class Emitted { kGoOn, kEnd, kRedo };
  // The front job's turn.
  Emitted Emit(Job& job, Status& status);

  Run& run_;
  SheetWriter& writer_;
  std::FILE* names_;
  CellSettings settings_;
  CrewCounts counts_;
  // What the files written so far leave for the next, in input order.
  std::unique_ptr<CarryOver> carried_ = std::make_unique<CarryOver>();
  // Set by Plan.
  std::size_t most_workers_ = 1;
  bool budgeted_ = false;
  bool paging_ = false;  // the sample lines do not all fit: every worker pages
  std::size_t near_share_ = host::kNoBudget;
  std::size_t far_share_ = host::kNoBudget;
  std::vector<std::unique_ptr<Worker>> ready_;  // set up by Plan, not yet started
  // The writer's own: it works on a file too rather than wait for one.
  std::unique_ptr<Worker> own_;
  // Only the loop's thread changes the list; each thread works on its own.
  std::vector<std::unique_ptr<Worker>> workers_;
  // The loop's thread's directories of names as resolved (host::ResolveExisting)
  // since it last created, renamed or removed a file: the run makes no
  // directories, so only its own files can change them in the meantime.
  std::unordered_map<std::string, std::string> resolved_directories_;
  std::mutex mutex_;  // the queue, the idle count, every job's finished and dropped
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::size_t idle_workers_ = 0;
  std::size_t busy_workers_ = 0;
  // Workers that may work at once, lowered whenever a file finds no descriptor.
  std::size_t most_busy_ = kMostWorkers;
  bool writer_waiting_ = false;  // a worker that finishes a job wakes the writer
  std::shared_ptr<Job> awaited_;  // the writer waits for it, all else waits behind it
  std::size_t second_attempts_ = 0;
  Clock::duration typical_{};  // what first attempts take, a running mean
  bool short_turns_ = false;     // the writer's, which the workers must not inherit
  bool stopping_ = false;
  std::deque<std::shared_ptr<Job>> in_hand_;  // in input order
  std::size_t unhanded_ = 0;                  // the last ones, not yet in the queue
  std::size_t most_in_hand_ = 0;   // the window of names read ahead
  std::size_t run_of_names_ = 1;   // names read at a time
  std::unique_ptr<ImageCrew> images_;         // set by LendIdleSlots
};

Crew::Crew(Run& run, SheetWriter& writer, std::FILE* names)
    : run_(run),
      writer_(writer),
      names_(names),
      settings_{CellSettingsOf(run, &writer.created_files())} {
  *carried_ = CarryOver{};
}

std::unique_ptr<Worker> Crew::NewWorker() try {
  auto worker = std::make_unique<Worker>();
  worker->memory = std::make_unique<Memory>(run_.heap);
  worker->own_cell = std::make_unique<CellWork>(run_.layout);
  worker->cell = worker->own_cell.get();
  CellWork& cell = *worker->cell;
  if (cell.Allocate(*worker->memory, run_.layout, false)) return nullptr;
  // A worker's lines are paged only in a run whose own lines are.
  if (cell.NeedsPaging() &&
      (!paging_ ||
       cell.store.CreatePagingFile(run_.temp_names, host::TemporaryDirectory()))) {
    return nullptr;
  }
  return worker;
} catch (const std::bad_alloc&) {
  return nullptr;  // one worker fewer
}

void Crew::Plan(unsigned wanted) {
  paging_ = run_.cell.NeedsPaging();
  own_ = std::make_unique<Worker>();
  own_->cell = &run_.cell;
  counts_.workers = most_workers_ = 1;
  const host::Heap& heap = run_.heap;
  budgeted_ = heap.Budget(host::MemoryKind::Near) != host::kNoBudget ||
              heap.Budget(host::MemoryKind::Far) != host::kNoBudget;
  // What the run's budgets leave is the writer's alone until there are more.
  own_->heap = host::Heap(Share(heap, host::MemoryKind::Near, 1), Share(heap, host::MemoryKind::Far, 1));
  if (wanted <= 1) return;
  if (!budgeted_) {
    counts_.workers = most_workers_ = wanted;
    LendIdleSlots();
    return;
  }
  // The first worker is the writer, with the run's own cell.
  std::vector<std::unique_ptr<Worker>> hired;
  hired.push_back(std::move(own_));
  while (hired.size() < wanted) {
    auto worker = NewWorker();
    if (worker == nullptr) break;
    hired.push_back(std::move(worker));
  }
  // Every worker's share of what the cells left must hold one file's requests,
  // so that none fails where one file after another would not.
  while (hired.size() > 1 && Share(heap, host::MemoryKind::Near, hired.size()) < kFileNearBytes) {
    hired.back()->cell->store.TearDown();
    hired.pop_back();
  }
  near_share_ = Share(heap, host::MemoryKind::Near, hired.size());
  far_share_ = Share(heap, host::MemoryKind::Far, hired.size());
  counts_.workers = most_workers_ = hired.size();
  own_ = std::move(hired.front());
  own_->heap = host::Heap(near_share_, far_share_);
  hired.erase(hired.begin());
  ready_ = std::move(hired);
}

void Crew::LendIdleSlots() {
  if (paging_ || most_workers_ < 2) return;
  images_ = std::make_unique<ImageCrew>(static_cast<unsigned>(most_workers_), run_.layout);
  settings_.images = images_.get();
}

bool Crew::StartWorker() {
  if (workers_.size() + 1 >= most_workers_) return false;  // the writer is one
  std::unique_ptr<Worker> worker;
  if (!ready_.empty()) {
    worker = std::move(ready_.back());
    ready_.pop_back();
  } else if (!budgeted_) {
    worker = NewWorker();
  }
  if (worker == nullptr) {
    most_workers_ = workers_.size() + 1;  // the heap holds no more cells
    return false;
  }
  worker->heap = host::Heap(near_share_, far_share_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++idle_workers_;
  }
  // The workers start with the break and termination signals blocked: they
  // go to the loop's thread, which holds them back while a sheet is made.
  const host::TerminationSignalsHeld held;
  try {
    worker->thread = std::thread([this, w = worker.get()] { Work(*w); });
  } catch (const std::exception&) {  // no thread to be had (system_error, bad_alloc)
    const std::lock_guard<std::mutex> lock(mutex_);
    --idle_workers_;
    most_workers_ = workers_.size() + 1;  // the workers there are
    return false;
  }
  workers_.push_back(std::move(worker));
  counts_.hired = workers_.size();
  return true;
}

std::shared_ptr<Job> Crew::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  work_.wait(lock, [this] {
    return stopping_ || ((!queue_.empty() || AgainWanted()) && busy_workers_ < most_busy_);
  });
  if (stopping_) return nullptr;
  --idle_workers_;
  ++busy_workers_;
  if (queue_.empty()) {
    awaited_->again = true;
    ++second_attempts_;
    return awaited_;
  }
  std::shared_ptr<Job> job = std::move(queue_.front());
  queue_.pop_front();
  job->started = Clock::now();
  return job;
}

bool Crew::Overdue(const Job& job, Clock::time_point& due) const {
  due = job.started + std::max(kLeastOverdue, kOverdueFactor * typical_);
  return job.started != Clock::time_point{} && Clock::now() >= due;
}

void Crew::Finish(Job& job, std::unique_ptr<CellResult> result, bool by_writer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A file that found no descriptor: one worker fewer than were at work then.
  if (result != nullptr && result->outcome == CellResult::Outcome::kNoDescriptor) {
    most_busy_ = std::min(most_busy_, busy_workers_ > 0 ? busy_workers_ - 1 : 0);
  }
  if (!by_writer) {
    ++idle_workers_;
    --busy_workers_;
  }
  if (!job.again && job.started != Clock::time_point{}) {
    typical_ += (Clock::now() - job.started - typical_) / 8;
  }
  // The other attempt may have come first.
  if (!job.finished.load(std::memory_order_relaxed)) {
    job.result = std::move(result);
    job.finished.store(true, std::memory_order_release);
  }
  if (writer_waiting_) finished_.notify_all();
}

void Crew::Work(Worker& worker) {
  if (short_turns_) host::TakeUsualTurns();
  while (const std::shared_ptr<Job> job = Take()) Try(worker, *job, false, {nullptr, true});
}

void Crew::Try(Worker& worker, Job& job, bool by_writer, CarriedIn carried) {
  std::unique_ptr<CellResult> result;
  // Memory that cannot be had leaves no result: the run ends at the file's turn.
  try {
    result = std::make_unique<CellResult>();
    // A second attempt whose first has finished meanwhile has nothing to do.
    if (!job.dropped.load(std::memory_order_acquire) &&
        !job.finished.load(std::memory_order_acquire)) {
      MakeCell(settings_, job.name, carried, *worker.cell, worker.heap, *result);
    }
  } catch (const std::bad_alloc&) {
    result.reset();
  }
  Finish(job, std::move(result), by_writer);
}

std::shared_ptr<Job> Crew::TakeForWriter(bool again) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) {
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    job->started = Clock::now();
    return job;
  }
  const std::shared_ptr<Job>& front = in_hand_.front();
  Clock::time_point due;
  if (!again || front->again || front->finished.load(std::memory_order_relaxed) ||
      !Overdue(*front, due)) {
    return nullptr;
  }
  front->again = true;
  ++second_attempts_;
  return front;
}

void Crew::Add(const std::string& name) {
  auto job = std::make_shared<Job>();
  job->name = name;
  in_hand_.push_back(std::move(job));
  ++unhanded_;
}

void Crew::HandOver(bool whole_list) {
  if (unhanded_ == 0) return;
  std::size_t missing = 0;  // workers the queue calls for
  // A full window is a long list: it keeps every worker busy.
  const bool window_full = in_hand_.size() + run_of_names_ > most_in_hand_;
  const std::size_t wanted = window_full ? kMostWorkers : WorkersForList();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto job = in_hand_.end() - static_cast<std::ptrdiff_t>(unhanded_); job != in_hand_.end();
         ++job) {
      queue_.push_back(*job);
    }
    if (whole_list) {
      std::stable_sort(queue_.begin(), queue_.end(),
                       [](const auto& a, const auto& b) { return a->bytes > b->bytes; });
    }
    // The writer takes one itself.
    if (queue_.size() > idle_workers_ + 1) missing = queue_.size() - idle_workers_ - 1;
    const std::size_t working = workers_.size() + 1;
    missing = std::min(missing, wanted > working ? wanted - working : 0);
  }
  if (unhanded_ == 1) {
    work_.notify_one();
  } else {
    work_.notify_all();
  }
  unhanded_ = 0;
  while (missing-- > 0 && StartWorker()) {
  }
}

std::size_t Crew::WorkersForList() {
  for (auto job = in_hand_.end() - static_cast<std::ptrdiff_t>(unhanded_); job != in_hand_.end();
       ++job) {
    std::string name = (*job)->name;
    NormaliseInputName(name);
    struct stat info;
    bool exists = false;
    bool short_of_descriptors = false;
    ResolveNow(name, info, exists, short_of_descriptors);
    if (exists && S_ISREG(info.st_mode)) (*job)->bytes = static_cast<std::uint64_t>(info.st_size);
  }
  std::uint64_t total = 0;
  std::uint64_t largest = 1;
  for (const auto& job : in_hand_) {
    if (job->finished.load(std::memory_order_relaxed)) continue;
    total += job->bytes + kBytesPerFile;
    largest = std::max(largest, job->bytes + kBytesPerFile);
  }
  // More workers than the largest file leaves work for could not end sooner.
  const std::uint64_t by_bytes = (total + kBytesPerWorker - 1) / kBytesPerWorker;
  const std::uint64_t by_largest = (total + largest - 1) / largest;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(by_bytes, by_largest)));
}

void Crew::WaitFor(const std::shared_ptr<Job>& job, bool timed, bool again) {
  std::unique_lock<std::mutex> lock(mutex_);
  writer_waiting_ = true;
  Clock::time_point until =
      timed ? Clock::now() + std::chrono::milliseconds(1) : Clock::time_point::max();
  if (again) {
    Clock::time_point due;
    if (Overdue(*job, due)) {
      awaited_ = job;
      if (AgainWanted() && queue_.empty() && idle_workers_ > 0) work_.notify_one();
    } else {
      // Then the writer looks again (a job not yet begun: soon).
      const bool begun = job->started != Clock::time_point{};
      until = std::min(until, begun ? due : Clock::now() + std::chrono::milliseconds(1));
    }
  }
  const auto done = [&job] { return job->finished.load(std::memory_order_relaxed); };
  if (until == Clock::time_point::max()) {
    finished_.wait(lock, done);
  } else {
    finished_.wait_until(lock, until, done);
  }
  writer_waiting_ = false;
  awaited_.reset();
}

std::vector<std::string> Crew::DropAll() {
  HandOver();
  std::vector<std::string> names;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& job : in_hand_) {
      names.push_back(job->name);
      job->dropped.store(true, std::memory_order_release);
    }
    // Those not yet taken never will be: only the others are waited for (a
    // short list may have no worker to take them).
    for (auto& job : queue_) job->finished.store(true, std::memory_order_release);
    queue_.clear();
  }
  for (auto& job : in_hand_) WaitFor(job, false, false);
  in_hand_.clear();
  return names;
}

// Nothing here asks for memory: it also runs while a failure to have some unwinds.
void Crew::Stop() {
  if (workers_.empty() || stopping_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& job : in_hand_) job->dropped.store(true, std::memory_order_release);
    stopping_ = true;
    work_.notify_all();
  }
  for (auto& worker : workers_) worker->thread.join();
}

void Crew::FreeDescriptors() {
  std::vector<std::string> later;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto job = in_hand_.begin() + 1; job != in_hand_.end(); ++job) {
      later.push_back((*job)->name);
      (*job)->dropped.store(true, std::memory_order_release);
    }
    queue_.clear();  // only jobs after the front wait there
    most_busy_ = std::min(most_busy_, busy_workers_ > 0 ? busy_workers_ - 1 : 0);
    writer_waiting_ = true;
    finished_.wait(lock, [this] { return busy_workers_ == 0; });
    writer_waiting_ = false;
  }
  in_hand_.erase(in_hand_.begin() + 1, in_hand_.end());
  unhanded_ = 0;
  for (const std::string& name : later) Add(name);  // handed over once the front is written
}

void Crew::MakeAtTurn(Job& job, bool alone) {
  for (;;) {
    if (alone) FreeDescriptors();
    auto again = std::make_unique<CellResult>();
    MakeCell(settings_, job.name, {carried_.get(), false}, *own_->cell, own_->heap, *again);
    job.result = std::move(again);
    if (alone || job.result->outcome != CellResult::Outcome::kNoDescriptor) return;
    alone = true;
  }
}

std::string Crew::ResolveNow(const std::string& name, struct stat& info, bool& exists,
                             bool& short_of_descriptors) {
  const std::size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  auto found = resolved_directories_.find(directory);
  if (found == resolved_directories_.end()) {
    std::string resolved = host::ResolveExisting(directory, &short_of_descriptors);
    if (short_of_descriptors) return resolved;  // not kept: it may miss a directory that is there
    found = resolved_directories_.emplace(directory, std::move(resolved)).first;
  }
  std::string resolved = found->second + name.substr(directory.size());
  exists = ::stat(resolved.c_str(), &info) == 0;
  if (exists) return resolved;
  resolved = host::ResolveExisting(name, &short_of_descriptors);
  exists = ::stat(resolved.c_str(), &info) == 0;
  return resolved;
}

// Only the loop's thread writes the created files: it reads them unlocked.
bool Crew::SameFileNow(const Job& job, bool& short_of_descriptors) {
  const CellResult& result = *job.result;
  std::string name = job.name;
  NormaliseInputName(name);
  struct stat info;
  bool exists = false;
  ResolveNow(name, info, exists, short_of_descriptors);
  const bool own_output = exists && writer_.created_files().Contains(info);
  if (result.open_error == host::kOutputOfThisRun) return own_output;
  if (own_output) return false;
  if (result.open_error != 0) return !exists || !S_ISREG(info.st_mode) || result.open_error != ENOENT;
  return exists && info.st_dev == result.device && info.st_ino == result.inode;
}

Crew::Emitted Crew::Emit(Job& job, Status& status) {
  status = Status::kOk;
  if (job.result == nullptr) {
    status = Status::kNoMemory;
    run_.report.Tell(status);
    return Emitted::kEnd;
  }
  if (!writer_.IsOpen()) {
    resolved_directories_.clear();
    status = writer_.Open([this] { FreeDescriptors(); });
  }
  if (status != Status::kOk) return Emitted::kEnd;
  // Descriptors that ran out are the run's problem: the file again, alone.
  bool short_of_descriptors = job.result->outcome == CellResult::Outcome::kNoDescriptor;
  if (!short_of_descriptors) {
    const bool same = SameFileNow(job, short_of_descriptors);
    // A name read ahead may be a sheet that did not exist yet: the file again.
    if (!same && !short_of_descriptors) return Emitted::kRedo;
  }
  // Read ahead of the file before it, and needing what that one left, which
  // is known now.
  // (A second attempt still running finds the job finished, and keeps nothing.)
  if (short_of_descriptors || job.result->outcome == CellResult::Outcome::kNeedsFileBefore) {
    MakeAtTurn(job, short_of_descriptors);
    if (host::StopNow()) return Emitted::kEnd;  // the file given up: not a cell
  }
  if (job.result->outcome == CellResult::Outcome::kNoDescriptor) {
    // Even alone the run has no descriptor for a file: the limit is too small.
    std::string name = job.name;
    NormaliseInputName(name);
    status = Status::kCantOpenInput;
    run_.report.Tell(status, name, job.result->open_error);
    return Emitted::kEnd;
  }
  const CellResult& result = *job.result;
  if (result.took_colours) ++counts_.table_waits;
  if (result.took_strings) ++counts_.decoder_fetches;
  ApplyChange(result.leaves, *carried_);
  status = writer_.Emit(job.name, result);
  // A sheet may be gone, or a new one closed: the workers go on opening
  // their files while a sheet closes (a rename over an earlier run's sheet
  // can take a millisecond).
  if (status != Status::kOk || !writer_.IsOpen()) resolved_directories_.clear();
  if (status != Status::kOk) return Emitted::kEnd;
  return host::StopRequested() ? Emitted::kEnd : Emitted::kGoOn;
}

Status Crew::ReadNames(NameReader& reader) {
  // Every file waits for the writer: it runs as soon as a cell is ready
  // for it, not after the turn of a worker that holds its CPU.
  const host::ShortTurns turns;
  short_turns_ = turns.InEffect();
  most_in_hand_ = kResultsPerWorker * most_workers_;
  // Names are read in runs of up to a worker each once that many fit, so that
  // the workers are woken for several names at a time, not one by one.
  run_of_names_ = most_workers_;
  const std::size_t most_in_hand = most_in_hand_;
  const std::size_t run_of_names = run_of_names_;
  bool names_ended = false;
  for (;;) {
    // A second break: the cells written are kept, the files in hand given up.
    if (host::StopNow()) return Status::kOk;
    Job* front = in_hand_.empty() ? nullptr : in_hand_.front().get();
    if (front != nullptr && front->finished.load(std::memory_order_acquire)) {
      // Looked at after `finished`: a file that the break cut short is no cell.
      if (host::StopNow()) return Status::kOk;
      Status status = Status::kOk;
      const Emitted emitted = Emit(*front, status);
      if (emitted == Emitted::kRedo) {
        ++counts_.redone;
        for (const std::string& name : DropAll()) Add(name);
        HandOver();
        continue;
      }
      ++counts_.files;
      in_hand_.pop_front();
      if (emitted == Emitted::kEnd) return status;
      HandOver();  // the names read again when descriptors ran out
      continue;
    }
    // More names while there is room, but a name that is yet to be typed does
    // not hold back the cells already made.
    const bool room = !names_ended && in_hand_.size() + run_of_names <= most_in_hand;
    if (room && (front == nullptr || host::InputWaiting(names_))) {
      // Names yet to be typed: what is done is shown first, whole.
      if (front == nullptr && writer_.Settle(!host::InputWaiting(names_)) != Status::kOk) {
        return Status::kCantWriteOutput;
      }
      std::string name;
      for (std::size_t taken = 0; taken < run_of_names; ++taken) {
        if (!reader.Next(name)) {
          names_ended = true;
          break;
        }
        Add(name);
        if (!host::InputWaiting(names_)) break;
      }
      HandOver(names_ended);
      continue;
    }
    if (front == nullptr) return Status::kOk;
    // Rather than wait, the writer works on a file itself; when the window of
    // names is full the front holds up the run, and it or a worker with
    // nothing to do tries that one too. Once the names have ended, nothing
    // waits behind the front but the files in hand: it is not made twice.
    const bool held_up = !room && !names_ended;
    if (const std::shared_ptr<Job> job = TakeForWriter(held_up)) {
      // At the front, its turn has come: what the file before left is known.
      const bool at_turn = job == in_hand_.front();
      Try(*own_, *job, true, {at_turn ? carried_.get() : nullptr, !at_turn});
      continue;
    }
    if (writer_.Settle(false) != Status::kOk) return Status::kCantWriteOutput;
    WaitFor(in_hand_.front(), room, held_up);
  }
}

Status Crew::TearDown() {
  Stop();
  Status status = Status::kOk;
  const auto tear_down = [&](Worker& worker) {
    const Fault fault = worker.cell->store.TearDown();
    if (fault && status == Status::kOk) {
      status = fault.status;
      run_.report.Tell(fault);
    }
  };
  if (own_ != nullptr) tear_down(*own_);
  for (auto& worker : workers_) tear_down(*worker);
  for (auto& worker : ready_) tear_down(*worker);
  return status;
}

}  // namespace

unsigned WantedWorkers(const Options& options) {
  const unsigned wanted = options.jobs != 0 ? options.jobs : host::UsableCpus();
  return std::min(wanted, kMostWorkers);
}

Status ReadNames(Run& run, SheetWriter& writer, NameReader& reader, std::FILE* names,
                 CrewCounts* counts) {
  Crew crew(run, writer, names);
  crew.Plan(WantedWorkers(run.options));
  Status status = crew.ReadNames(reader);
  if (counts != nullptr) *counts = crew.Counts();
  if (status == Status::kOk) {
    status = writer.Finish();
  } else {
    writer.Abandon();
  }
  const Status torn_down = crew.TearDown();
  return status == Status::kOk ? torn_down : status;
}

}  // namespace tessella
