// Several files at once. The loop's thread (the writer) reads the names, hands
// each to the next free worker and takes the results back in input order: the
// sheet opened, the file's collected messages shown, the encoded cell written,
// "Done", the sheet closed when full, the break looked at, as one file after
// another would. A worker shares nothing with the others but the settings, the
// palette and the LUT, which nobody writes any more, and the colour tables a
// file inherits from the file before it (TableChain).
#include "tessella/pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

#include "host/break_key.h"
#include "host/concurrency.h"
#include "host/files.h"
#include "host/names.h"
#include "host/process.h"
#include "tessella/messages.h"

namespace tessella {

namespace {

// The longest line the decoder asks near memory for: the requests of one file
// at a time that a worker's share of the budgets must hold.
constexpr std::size_t kFileNearBytes = 65536;
// Results kept ahead of the writer per worker: enough that a worker the
// system holds back for a while does not leave the others without work.
constexpr std::size_t kResultsPerWorker = 6;

// The colour tables as one file leaves them, for the file after it.
// Filled by Publish before anyone reads them.
struct Tables {
  std::uint8_t red[256];
  std::uint8_t green[256];
  std::uint8_t blue[256];
  std::uint16_t grey[256];
};

// What a file leaves for the files after it: published once (a second attempt
// at the same file publishes nothing), or abandoned when the file is dropped.
class Publication {
 public:
  void Abandon() {
    const std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }

 protected:
  // Runs `fill` under the lock, unless this is published already.
  template <typename Fill>
  void PublishWith(Fill fill) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ready_) return;
    fill();
    ready_ = true;
    changed_.notify_all();
  }
  // With `lock` held on mutex_: waits until published or abandoned; whether published.
  bool WaitUntilSettled(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return ready_ || abandoned_; });
    return ready_;
  }

  std::mutex mutex_;
  bool ready_ = false;

 private:
  std::condition_variable changed_;
  bool abandoned_ = false;
};

// One file's colour tables.
class PublishedTables : public Publication {
 public:
  void Publish(const InputState& state) {
    PublishWith([&] {
      std::copy_n(state.RedIn, 256, tables_.red);
      std::copy_n(state.GreenIn, 256, tables_.green);
      std::copy_n(state.BlueIn, 256, tables_.blue);
      std::copy_n(state.Grey, 256, tables_.grey);
    });
  }
  // Waits for the tables; null when they were abandoned.
  const Tables* Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return WaitUntilSettled(lock) ? &tables_ : nullptr;
  }

 private:
  Tables tables_;
};

// Thrown through a file's reading when the file it waits for was dropped.
struct Dropped {};

// The string table as one file leaves it: the entries it wrote, the rest
// those of the file before it, found through `previous` until the writer has
// made the table whole (Complete), which it does in input order.
class PublishedDecoder : public Publication {
 public:
  using Entries = std::bitset<4096>;

  // A whole table, the one set-up leaves.
  explicit PublishedDecoder(const LzwDecoder& state) : whole_(true) {
    Take(state);
    ready_ = true;
  }
  explicit PublishedDecoder(std::shared_ptr<PublishedDecoder> previous)
      : previous_(std::move(previous)) {}

  void Publish(const LzwDecoder& state) {
    PublishWith([&] {
      whole_ = state.inherited;
      std::copy_n(state.written_end, 9, written_end_);
      Take(state);
    });
  }
  // The entries of `wanted` as this file leaves them, into `state`.
  void Fetch(Entries wanted, LzwDecoder& state) {
    std::shared_ptr<PublishedDecoder> previous;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!WaitUntilSettled(lock)) throw Dropped{};
      for (int code = 0; code < 4096; ++code) {
        if (!wanted[code] || !(whole_ || Owns(code))) continue;
        state.prefix[code] = prefix_[code];
        state.suffix[code] = suffix_[code];
        wanted.reset(code);
      }
      previous = previous_;
    }
    if (wanted.any()) previous->Fetch(wanted, state);
  }
  // By the writer once the file before is whole: this one whole too.
  void Complete(const PublishedDecoder& before) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!whole_) {
      // The codes this file wrote, as ranges that may overlap, in order of their start.
      std::pair<int, int> own[7];
      int ranges = 0;
      for (int size = 2; size <= 8; ++size) {
        const int first = (1 << size) + 2;
        if (written_end_[size] > first) own[ranges++] = {first, written_end_[size]};
      }
      std::sort(own, own + ranges);
      int from = 0;  // the first code not yet settled
      for (int i = 0; i <= ranges; ++i) {
        const int gap_end = i < ranges ? own[i].first : 4096;
        if (gap_end > from) TakeFrom(before, from, gap_end);
        if (i < ranges) from = std::max(from, own[i].second);
      }
      whole_ = true;
    }
    previous_.reset();
  }

 private:
  bool Owns(int code) const {
    for (int size = 2; size <= 8; ++size) {
      if (code >= (1 << size) + 2 && code < written_end_[size]) return true;
    }
    return false;
  }
  void TakeFrom(const PublishedDecoder& before, int from, int end) {
    std::copy(before.prefix_ + from, before.prefix_ + end, prefix_ + from);
    std::copy(before.suffix_ + from, before.suffix_ + end, suffix_ + from);
  }
  void Take(const LzwDecoder& state) {
    std::copy_n(state.prefix, 4096, prefix_);
    std::copy_n(state.suffix, 4096, suffix_);
  }

  std::shared_ptr<PublishedDecoder> previous_;
  bool whole_ = false;
  std::uint16_t written_end_[9] = {};
  // Filled by Publish (or the constructor of a whole table) before anyone reads them.
  std::uint16_t prefix_[4096];
  std::uint8_t suffix_[4096];
};

// What one worker made of a name's file.
struct Attempt {
  enum class Outcome { kNoCell, kCell, kFatal };

  CollectedReport report;
  Outcome outcome = Outcome::kNoCell;
  Status fatal = Status::kOk;
  int open_error = 0;          // errno of a failed open, 0 when it opened
  dev_t device = 0;            // the file opened
  ino_t inode = 0;
  EncodedCell code;
  bool waited = false;         // for the colour tables of the file before it
  bool fetched = false;        // string table entries of the files before it
};

// One name and what became of it. The writer may hand the name that holds
// up the others to a second, idle worker (a worker the system keeps from
// its CPU would hold up the whole run): the attempt that finishes first
// counts, with the same tables published whichever it is.
struct Job {
  std::string name;  // as read
  std::shared_ptr<PublishedTables> previous;
  std::shared_ptr<PublishedTables> tables = std::make_shared<PublishedTables>();
  std::shared_ptr<PublishedDecoder> decoder_previous;
  std::shared_ptr<PublishedDecoder> decoder;
  // Set under the crew's lock; the writer looks at `finished` without it, and
  // at `result` once it is finished.
  std::unique_ptr<Attempt> result;
  std::atomic<bool> finished{false};
  std::atomic<bool> dropped{false};
  bool again = false;  // handed to a second worker
};

// A worker's side of the colour table carry-over: the entries its file has
// not written are the previous file's, fetched before the first read of them.
class TableChain final : public TableInheritance {
 public:
  void Start(const Job& job, Attempt& attempt, InputState& state) {
    job_ = &job;
    attempt_ = &attempt;
    complete_ = false;
    state.written = 0;
    state.inheritance = this;
  }
  void BeforeRead(InputState& state, unsigned colors) override {
    if (complete_) return;
    complete_ = true;
    // A whole table of its own, whose grey levels are about to be made whole.
    if (state.written == 256 && colors == 256) return;
    attempt_->waited = true;
    const Tables* previous = job_->previous->Wait();
    if (previous == nullptr) throw Dropped{};
    const unsigned from = state.written;
    std::copy(previous->red + from, previous->red + 256, state.RedIn + from);
    std::copy(previous->green + from, previous->green + 256, state.GreenIn + from);
    std::copy(previous->blue + from, previous->blue + 256, state.BlueIn + from);
    // No grey level is this file's yet: the first read comes before the first is made.
    std::copy_n(previous->grey, 256, state.Grey);
  }

 private:
  const Job* job_ = nullptr;
  Attempt* attempt_ = nullptr;
  bool complete_ = false;
};

// A worker's side of the string table carry-over.
class DecoderChain final : public DecoderInheritance {
 public:
  void Start(const Job& job, Attempt& attempt, LzwDecoder& state) {
    job_ = &job;
    attempt_ = &attempt;
    state.inheritance = this;
    state.inherited = false;
    std::fill(std::begin(state.written_end), std::end(state.written_end), std::uint16_t{0});
  }
  void Inherit(LzwDecoder& state) override {
    attempt_->fetched = true;
    PublishedDecoder::Entries wanted;
    for (int code = 0; code < 4096; ++code) {
      if (InheritedEntry(state, code)) wanted.set(code);
    }
    job_->decoder_previous->Fetch(wanted, state);
  }

 private:
  const Job* job_ = nullptr;
  Attempt* attempt_ = nullptr;
};

// One worker's cell, its buffers, its share of the budgets and its thread.
struct Worker {
  std::unique_ptr<Memory> memory;      // null for the run's own cell
  std::unique_ptr<CellWork> own_cell;
  CellWork* cell = nullptr;
  host::Heap heap;                     // the requests of the file in hand
  TableChain chain;
  DecoderChain decoder_chain;
  EncodedCell code;                    // the cell in the making, its capacity kept
  std::thread thread;
};

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, CloseFile>;

// A cell's buffers as set-up gives them to the run's own (setup.cpp), pool
// aside, which only paging uses: false when any of them did not fit.
bool AllocateCell(CellWork& cell, Memory& memory, const Layout& layout) {
  cell.store.AllocateDirectory(memory, layout);
  cell.rows.AllocateRaster(memory);
  AllocateCaption(cell.caption, memory, layout);
  if (layout.ColorOutput) AllocateErrorLines(cell.errors, memory, layout);
  cell.store.AllocateLineBuffers(memory);
  return memory.NeededMem == 0 && !cell.store.needs_paging;
}

std::size_t Share(const host::Heap& heap, host::MemoryKind kind, std::size_t workers) {
  const std::size_t budget = heap.Budget(kind);
  if (budget == host::kNoBudget) return host::kNoBudget;
  return (budget - std::min(budget, heap.InUse(kind))) / workers;
}

class Crew {
 public:
  Crew(Run& run, std::FILE* names) : run_(run), names_(names) {}
  ~Crew() { Stop(); }

  // Whether up to `wanted` workers can run, more than one: with a budget the
  // cells of as many as it holds are set up now, since each one's share of it
  // depends on how many there are; without one, each worker is set up when the
  // names first outnumber the idle workers, so that a short input, or names
  // typed one at a time, set up only the workers they keep busy.
  bool Plan(unsigned wanted);
  Status ReadNames(NameReader& reader);
  // What the run did, its workers stopped.
  CrewCounts Counts() {
    Stop();
    counts.second_attempts = second_attempts_;
    return counts;
  }

 private:
  void Work(Worker& worker);
  void Handle(Worker& worker, const Job& job, Attempt& attempt);
  // Takes a job for a worker; null once the crew stops.
  std::shared_ptr<Job> Take();
  void Finish(Job& job, std::unique_ptr<Attempt> attempt, bool by_writer);
  // One attempt at `job` on `worker`'s cell, by a worker's thread or the writer's.
  void Try(Worker& worker, Job& job, bool by_writer);
  // A job for the writer, which would otherwise wait: the next in the queue,
  // or (`again`) a second attempt at the front, which holds up the run.
  std::shared_ptr<Job> TakeForWriter(bool again);
  // A job for the next name read, in hand but not yet handed to a worker.
  Job* Add(const std::string& name);
  // The jobs added since the last hand-over to the workers, and the workers
  // they call for hired.
  void HandOver();
  // One more worker running: false when there can be no more.
  bool StartWorker();
  std::unique_ptr<Worker> NewWorker();
  // Waits until `job` is finished; `timed`: for a millisecond at most.
  // `again`: a worker with nothing else to do makes a second attempt at it.
  void WaitFor(const std::shared_ptr<Job>& job, bool timed, bool again);
  // Under the lock: a worker is to make a second attempt at the awaited job.
  bool AgainWanted() const {
    return awaited_ != nullptr && !awaited_->again &&
           !awaited_->finished.load(std::memory_order_relaxed);
  }
  // Drops every job in hand and waits until no worker works on one.
  std::vector<std::string> DropAll();
  void Stop();
  // Whether the file a worker opened (or could not) is the one the loop would
  // open now, after the sheets before it were created.
  bool SameFileNow(const Job& job);
  enum class Emitted { kGoOn, kEnd, kRedo };
  Emitted Emit(Job& job, Status& status);
  Status EmitCell(Job& job);

  Run& run_;
  std::FILE* names_;
  CrewCounts counts;
  // Set by Plan.
  std::size_t most_workers_ = 0;
  bool budgeted_ = false;
  std::size_t near_share_ = host::kNoBudget;
  std::size_t far_share_ = host::kNoBudget;
  std::vector<std::unique_ptr<Worker>> ready_;  // set up by Plan, not yet started
  // The writer's own: it works on a file too rather than wait for one.
  std::unique_ptr<Worker> writer_;
  // Only the loop's thread changes the list; each thread works on its own.
  std::vector<std::unique_ptr<Worker>> workers_;
  // The loop's thread's directories of names as resolved (host::ResolveExisting)
  // since it last created, renamed or removed a file: the run makes no
  // directories, so only its own files can change them in the meantime.
  std::unordered_map<std::string, std::string> resolved_directories_;
  std::string ResolveNow(const std::string& name, struct stat& info, bool& exists);
  std::mutex mutex_;  // the queue, the idle count, every job's finished and dropped
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::size_t idle_workers_ = 0;
  bool writer_waiting_ = false;  // a worker that finishes a job wakes the writer
  std::shared_ptr<Job> awaited_;  // the writer waits for it, all else waits behind it
  std::size_t second_attempts_ = 0;
  bool short_turns_ = false;     // the writer's, which the workers must not inherit
  bool stopping_ = false;
  std::deque<std::shared_ptr<Job>> in_hand_;  // in input order
  std::size_t unhanded_ = 0;                  // the last ones, not yet in the queue
  std::shared_ptr<PublishedTables> last_;     // the tables the last file written left
  std::shared_ptr<PublishedDecoder> last_decoder_;
};

// A cell of its own for a worker, on the run's heap: null when it does not fit.
std::unique_ptr<Worker> Crew::NewWorker() {
  auto worker = std::make_unique<Worker>();
  worker->memory = std::make_unique<Memory>(run_.heap);
  worker->own_cell = std::make_unique<CellWork>(run_.layout);
  worker->cell = worker->own_cell.get();
  if (!AllocateCell(*worker->cell, *worker->memory, run_.layout)) return nullptr;
  return worker;
}

bool Crew::Plan(unsigned wanted) {
  if (run_.cell.store.needs_paging || wanted <= 1) return false;
  const host::Heap& heap = run_.heap;
  budgeted_ = heap.Budget(host::MemoryKind::Near) != host::kNoBudget ||
              heap.Budget(host::MemoryKind::Far) != host::kNoBudget;
  if (!budgeted_) {
    most_workers_ = wanted;
    counts.workers = most_workers_;
    writer_ = std::make_unique<Worker>();
    writer_->cell = &run_.cell;
    return true;
  }
  // The first worker has the run's own cell.
  std::vector<std::unique_ptr<Worker>> hired;
  auto first = std::make_unique<Worker>();
  first->cell = &run_.cell;
  hired.push_back(std::move(first));
  while (hired.size() < wanted) {
    auto worker = NewWorker();
    if (worker == nullptr) break;
    hired.push_back(std::move(worker));
  }
  // Every worker's share of what the cells left must hold one file's requests,
  // so that none fails where one file after another would not.
  while (hired.size() > 1 && Share(heap, host::MemoryKind::Near, hired.size()) < kFileNearBytes) {
    hired.pop_back();
  }
  if (hired.size() == 1) return false;
  near_share_ = Share(heap, host::MemoryKind::Near, hired.size());
  far_share_ = Share(heap, host::MemoryKind::Far, hired.size());
  most_workers_ = hired.size();
  counts.workers = most_workers_;
  writer_ = std::move(hired.front());
  writer_->heap = host::Heap(near_share_, far_share_);
  hired.erase(hired.begin());
  ready_ = std::move(hired);
  return true;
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
  worker->thread = std::thread([this, w = worker.get()] { Work(*w); });
  workers_.push_back(std::move(worker));
  counts.hired = workers_.size();
  return true;
}

std::shared_ptr<Job> Crew::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  work_.wait(lock, [this] { return stopping_ || !queue_.empty() || AgainWanted(); });
  if (stopping_) return nullptr;
  --idle_workers_;
  if (queue_.empty()) {
    awaited_->again = true;
    ++second_attempts_;
    return awaited_;
  }
  std::shared_ptr<Job> job = std::move(queue_.front());
  queue_.pop_front();
  return job;
}

void Crew::Finish(Job& job, std::unique_ptr<Attempt> attempt, bool by_writer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!by_writer) ++idle_workers_;
  if (job.finished.load(std::memory_order_relaxed)) return;  // the other attempt came first
  job.result = std::move(attempt);
  job.finished.store(true, std::memory_order_release);
  if (writer_waiting_) finished_.notify_all();
}

void Crew::Work(Worker& worker) {
  if (short_turns_) host::TakeUsualTurns();
  while (const std::shared_ptr<Job> job = Take()) Try(worker, *job, false);
}

void Crew::Try(Worker& worker, Job& job, bool by_writer) {
  auto attempt = std::make_unique<Attempt>();
  // A second attempt whose first has finished meanwhile has nothing to do.
  if (!job.dropped.load(std::memory_order_acquire) &&
      !job.finished.load(std::memory_order_acquire)) {
    try {
      Handle(worker, job, *attempt);
    } catch (const Dropped&) {
    }
  }
  worker.cell->input.inheritance = nullptr;
  worker.cell->decoder.inheritance = nullptr;
  Finish(job, std::move(attempt), by_writer);
}

std::shared_ptr<Job> Crew::TakeForWriter(bool again) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) {
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    return job;
  }
  const std::shared_ptr<Job>& front = in_hand_.front();
  if (!again || front->again || front->finished.load(std::memory_order_relaxed)) return nullptr;
  front->again = true;
  ++second_attempts_;
  return front;
}

// HandleName's work up to the cell's code stream, its messages collected.
void Crew::Handle(Worker& worker, const Job& job, Attempt& attempt) {
  CellWork& cell = *worker.cell;
  worker.chain.Start(job, attempt, cell.input);
  worker.decoder_chain.Start(job, attempt, cell.decoder);
  std::string name = job.name;
  NormaliseInputName(name);
  // Opened beside the loop's thread, which may be making a sheet: a name that
  // was not yet that sheet when opened is found out by SameFileNow at its turn.
  const InputFile file(host::OpenForReading(name, &run_.sheet.created_files()));
  attempt.open_error = file == nullptr ? errno : 0;
  if (file == nullptr) {
    attempt.report.Tell(Status::kCantOpenInput, name, attempt.open_error);
    worker.chain.BeforeRead(cell.input, 0);
    job.tables->Publish(cell.input);
    job.decoder->Publish(cell.decoder);
    return;
  }
  struct stat info;
  if (::fstat(fileno(file.get()), &info) == 0) {
    attempt.device = info.st_dev;
    attempt.inode = info.st_ino;
  }
  attempt.report.Processing(name);
  InputStream stream(file.get());
  Status status = Status::kOk;
  try {
    status = PrepareCell(run_, cell, worker.heap, stream, name.substr(BaseName(name)), attempt.report);
  } catch (const FatalStop& stop) {
    attempt.report.Tell(stop.status, stop.subject, stop.error_number);
    attempt.outcome = Attempt::Outcome::kFatal;
    attempt.fatal = stop.status;
  }
  // The tables are whole once the cell is averaged; a file that is no GIF
  // leaves those of the file before it.
  worker.chain.BeforeRead(cell.input, 0);
  job.tables->Publish(cell.input);
  job.decoder->Publish(cell.decoder);
  if (attempt.outcome == Attempt::Outcome::kFatal || status != Status::kOk) return;
  // Encoded into the worker's buffers, kept for the writer in blocks of their
  // own size: a result waiting for its turn holds no spare capacity.
  EncodeCell(run_.layout, cell.rows, cell.encoder, worker.heap, worker.code);
  attempt.code.bytes.assign(worker.code.bytes.begin(), worker.code.bytes.end());
  attempt.code.block_ends.assign(worker.code.block_ends.begin(), worker.code.block_ends.end());
  attempt.code.status = worker.code.status;
  attempt.outcome = Attempt::Outcome::kCell;
}
Job* Crew::Add(const std::string& name) {
  auto job = std::make_shared<Job>();
  job->name = name;
  job->previous = in_hand_.empty() ? last_ : in_hand_.back()->tables;
  job->decoder_previous = in_hand_.empty() ? last_decoder_ : in_hand_.back()->decoder;
  job->decoder = std::make_shared<PublishedDecoder>(job->decoder_previous);
  in_hand_.push_back(std::move(job));
  ++unhanded_;
  return in_hand_.back().get();
}

void Crew::HandOver() {
  if (unhanded_ == 0) return;
  std::size_t missing = 0;  // workers the queue calls for
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto job = in_hand_.end() - static_cast<std::ptrdiff_t>(unhanded_); job != in_hand_.end();
         ++job) {
      queue_.push_back(*job);
    }
    // The writer takes one itself.
    if (queue_.size() > idle_workers_ + 1) missing = queue_.size() - idle_workers_ - 1;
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

void Crew::WaitFor(const std::shared_ptr<Job>& job, bool timed, bool again) {
  std::unique_lock<std::mutex> lock(mutex_);
  writer_waiting_ = true;
  if (again) {
    awaited_ = job;
    if (AgainWanted() && queue_.empty() && idle_workers_ > 0) work_.notify_one();
  }
  const auto done = [&job] { return job->finished.load(std::memory_order_relaxed); };
  if (timed) {
    finished_.wait_for(lock, std::chrono::milliseconds(1), done);
  } else {
    finished_.wait(lock, done);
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
      job->tables->Abandon();
      job->decoder->Abandon();
    }
  }
  for (auto& job : in_hand_) WaitFor(job, false, false);
  in_hand_.clear();
  return names;
}

void Crew::Stop() {
  if (workers_.empty()) return;
  DropAll();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  }
  for (auto& worker : workers_) worker->thread.join();
  workers_.clear();
}

std::string Crew::ResolveNow(const std::string& name, struct stat& info, bool& exists) {
  const std::size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  auto found = resolved_directories_.find(directory);
  if (found == resolved_directories_.end()) {
    found = resolved_directories_.emplace(directory, host::ResolveExisting(directory)).first;
  }
  std::string resolved = found->second + name.substr(directory.size());
  exists = ::stat(resolved.c_str(), &info) == 0;
  if (exists) return resolved;
  resolved = host::ResolveExisting(name);
  exists = ::stat(resolved.c_str(), &info) == 0;
  return resolved;
}

// Only the loop's thread writes the created files: it reads them unlocked.
bool Crew::SameFileNow(const Job& job) {
  const Attempt& result = *job.result;
  std::string name = job.name;
  NormaliseInputName(name);
  struct stat info;
  bool exists = false;
  ResolveNow(name, info, exists);
  const bool own_output = exists && run_.sheet.created_files().Contains(info);
  if (result.open_error == host::kOutputOfThisRun) return own_output;
  if (own_output) return false;
  if (result.open_error != 0) return !exists || !S_ISREG(info.st_mode) || result.open_error != ENOENT;
  return exists && info.st_dev == result.device && info.st_ino == result.inode;
}

Status Crew::EmitCell(Job& job) {
  Sheet& sheet = run_.sheet;
  Report& report = run_.report;
  Status status = sheet.WriteEncodedCell(job.result->code);
  if (status == Status::kCantWriteOutput) return SheetFailed(sheet, status, report);
  if (status != Status::kOk) {
    report.Tell(status);
    return status;
  }
  status = sheet.Flush();
  if (status != Status::kOk) return SheetFailed(sheet, status, report);
  report.Progress(msg::kDone);
  return Status::kOk;
}

// One name's turn in the loop (ReadNames in input_loop.cpp).
Crew::Emitted Crew::Emit(Job& job, Status& status) {
  status = Status::kOk;
  if (!run_.sheet.IsOpen()) {
    resolved_directories_.clear();
    status = OpenSheet(run_, run_.report);
  }
  if (status != Status::kOk) return Emitted::kEnd;
  // A name read ahead may be a sheet that did not exist yet: the file again.
  if (!SameFileNow(job)) return Emitted::kRedo;
  const Attempt& result = *job.result;
  result.report.Replay(run_.report);
  if (result.outcome == Attempt::Outcome::kFatal) status = result.fatal;
  if (result.outcome == Attempt::Outcome::kCell) status = EmitCell(job);
  if (status != Status::kOk) resolved_directories_.clear();  // a sheet may be gone
  // The workers go on opening their files while a sheet closes: a rename over
  // an earlier run's sheet can take a millisecond (the file system writes the
  // new file's data first).
  if (status == Status::kOk && run_.sheet.IsFull()) {
    resolved_directories_.clear();
    status = CloseSheet(run_, run_.report);
  }
  if (status != Status::kOk) return Emitted::kEnd;
  return host::StopRequested() ? Emitted::kEnd : Emitted::kGoOn;
}

Status Crew::ReadNames(NameReader& reader) {
  last_ = std::make_shared<PublishedTables>();
  last_->Publish(run_.cell.input);
  last_decoder_ = std::make_shared<PublishedDecoder>(run_.cell.decoder);
  // Every file waits for the writer: it runs as soon as a cell is ready
  // for it, not after the turn of a worker that holds its CPU.
  const host::ShortTurns turns;
  short_turns_ = turns.InEffect();
  const std::size_t most_in_hand = kResultsPerWorker * most_workers_;
  // Names are read in runs of up to a worker each once that many fit, so that
  // the workers are woken for several names at a time, not one by one.
  const std::size_t run_of_names = most_workers_;
  bool names_ended = false;
  for (;;) {
    Job* front = in_hand_.empty() ? nullptr : in_hand_.front().get();
    if (front != nullptr && front->finished.load(std::memory_order_acquire)) {
      Status status = Status::kOk;
      const Emitted emitted = Emit(*front, status);
      if (emitted == Emitted::kRedo) {
        ++counts.redone;
        for (const std::string& name : DropAll()) Add(name);
        HandOver();
        continue;
      }
      last_ = front->tables;
      ++counts.files;
      if (front->result->waited) ++counts.table_waits;
      if (front->result->fetched) ++counts.decoder_fetches;
      front->decoder->Complete(*last_decoder_);
      last_decoder_ = front->decoder;
      in_hand_.pop_front();
      if (emitted == Emitted::kEnd) return status;
      continue;
    }
    // More names while there is room, but a name that is yet to be typed does
    // not hold back the cells already made.
    const bool room = !names_ended && in_hand_.size() + run_of_names <= most_in_hand;
    if (room && (front == nullptr || host::InputWaiting(names_))) {
      std::string name;
      for (std::size_t taken = 0; taken < run_of_names; ++taken) {
        if (!reader.Next(name)) {
          names_ended = true;
          break;
        }
        Add(name);
        if (!host::InputWaiting(names_)) break;
      }
      HandOver();
      continue;
    }
    if (front == nullptr) return Status::kOk;
    // Rather than wait, the writer works on a file itself; without room for
    // more names the front holds up the run, and it or a worker with nothing
    // to do tries that one too.
    if (const std::shared_ptr<Job> job = TakeForWriter(!room)) {
      Try(*writer_, *job, true);
      continue;
    }
    WaitFor(in_hand_.front(), room, !room);
  }
}

}  // namespace

unsigned WantedWorkers(const Options& options) {
  const unsigned wanted = options.Jobs != 0 ? options.Jobs : host::UsableCpus();
  return std::min(wanted, kMostWorkers);
}

bool ReadNamesInParallel(Run& run, NameReader& reader, std::FILE* names, Status& status,
                         CrewCounts* counts) {
  const unsigned wanted = WantedWorkers(run.options);
  // A flat sheet takes each cell's rows into its one image: one worker.
  if (wanted <= 1 || run.options.Flat) return false;
  Crew crew(run, names);
  if (!crew.Plan(wanted)) return false;
  status = crew.ReadNames(reader);
  if (counts != nullptr) *counts = crew.Counts();
  return true;
}

}  // namespace tessella
