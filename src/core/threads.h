// Work over data points spread across threads. Each point's result goes to
// its own slot; whoever sums the slots does so in point order, so results
// do not depend on the number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tarnel {

// Threads a run uses: TARNEL_THREADS when set to a positive number, else
// every core this process may run on.
int thread_count();
// Overrides the count (tests, command line); 0 restores the default.
void set_thread_count(int n);
// The cores this process may run on.
int usable_cores();

// While one lives on a thread, thread_count() is 1 there: whole fits run
// side by side on the pool's threads each do their passes on their own
// thread, in one run of points, with the bits of any thread count.
class OneThread {
 public:
  OneThread();
  ~OneThread();
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  bool was_;
};

// Workers that wait between jobs, so that a pass costs no thread start.
// Between passes a worker spins, yielding, for about as long as the serial
// work between two passes of a fit lasts, then sleeps on a futex, so that
// an idle pool holds no core. A
// pass of few points runs on as few threads as its runs of points need,
// and wakes only those.
class ThreadPool {
 public:
  // Up to threads - 1 workers, started as passes need them: no more than
  // a pass's runs of points, and none that the address space has no room
  // for. When the memory or the system refuses one, the pool goes on with
  // those that started and says so once on standard error. Workers block
  // the signals the interrupt handlers take.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The threads asked for, and those that run (workers and the caller).
  int requested() const { return requested_; }
  int threads() const { return threads_now(); }
  // A job: call(context, first, last) does points first..last.
  struct Job {
    void (*call)(void* context, int first, int last);
    void* context;
  };
  // Does points 1..n, each once; they are handed out in runs to whichever
  // thread is free, large runs first and smaller ones towards the end, so
  // that the threads finish together. Returns when all are done. With an
  // aside job, the caller first does aside.call(aside.context, 0, 0) and
  // then joins the runs; it must not use the pool.
  void run(int n, Job job, Job aside = Job{nullptr, nullptr});
  // Starts the workers that a job of n points will use, without waiting
  // for them: a new thread takes a while to come up on its core, which
  // the caller's own work before the job then hides.
  void start_for(int n);

 private:
  int threads_now() const { return static_cast<int>(workers_.size()) + 1; }
  void work(int index, std::uint32_t seen);
  void take_points();
  // Hands job `number` to worker `index` and wakes it if it sleeps.
  void hand_on(int index, std::uint32_t number);
  // Starts workers until there are `helpers`, or one is refused.
  void start_workers(int helpers);

  int requested_;
  std::vector<std::thread> workers_;
  bool refused_ = false;  // a worker was refused: no more are tried
  // A word a thread sleeps on until another changes it.
  struct Waited {
    std::atomic<std::uint32_t> word{0};
    std::atomic<bool> sleeping{false};  // a futex wake is needed
    // Sleeps while the word holds `seen`; returns the new value. One
    // thread at a time sleeps on a word.
    std::uint32_t wait_change(std::uint32_t seen);
    void set(std::uint32_t value);
    void bump();  // adds one
  };
  // Per worker, on its own cache line: the number of the last job handed
  // to it.
  struct Slot {
    alignas(64) Waited job;
  };
  std::unique_ptr<Slot[]> slots_;
  std::uint32_t job_ = 0;  // the last job's number
  std::atomic<bool> stop_{false};
  // Helpers not done with the job, which the caller waits on.
  alignas(64) std::atomic<int> busy_{0};
  Waited done_;  // bumped by the last helper to finish
  // The job's data, written before the slots move on.
  Job body_{nullptr, nullptr};
  int helpers_ = 0;
  int n_ = 0;
  // Own cache lines: the counter every thread takes points from, and the
  // words that waiting threads read over and over.
  alignas(64) std::atomic<int> next_{1};
};

// The pool of thread_count() threads, made on first use.
ThreadPool& pool();
// On more than one thread, starts the pool's workers for jobs of n points
// ahead of the first (see ThreadPool::start_for).
void start_threads_for(int n);

// Starts job() on a thread of its own, beside the caller's work; like the
// pool's workers it blocks the signals the interrupt handlers take. The
// thread is joined when the handle is destroyed. When the system refuses
// a thread, the handle is empty and job() is not called.
std::jthread start_beside(std::function<void()> job);

// On a pool's worker, once: gives the thread a table of file descriptors
// of its own, holding the standard streams only, so that its opens and
// closes no longer wait on the lock of the table the process shares (with
// many small files read on every thread, most of the reading's time went
// there). A worker that calls it must close every file it opens itself
// and hand no descriptor to another thread; elsewhere it does nothing.
void own_file_table();
// Whether this thread has such a table: a descriptor the process opened
// since is not in it.
bool has_own_file_table();
// Calls task(k) for k = 1..n, each once, handed out one at a time to
// thread_count() threads (the caller one of them, the others started for
// the call with the interrupt signals blocked), each task under a
// OneThread: for work of a few large tasks, whole fits, that the point
// runs of the pool would cut too coarsely. On one thread, in order.
void for_each_task(int n, const std::function<void(int)>& task);

// Calls body(first, last) for runs of points that together cover 1..n once
// each, on the pool; on one thread a single run 1..n.
template <class Body>
void for_each_run(int n, Body body) {
  if (n <= 0) return;
  if (thread_count() <= 1) {
    body(1, n);
    return;
  }
  const auto call = [](void* context, int first, int last) {
    (*static_cast<Body*>(context))(first, last);
  };
  pool().run(n, ThreadPool::Job{call, &body});
}

// As for_each_run, while the calling thread first does aside(), serial
// work that need not wait for the runs (it must not use the pool). On one
// thread aside() comes first. An exception from aside() is rethrown once
// the runs are done.
template <class Body, class Aside>
void for_each_run_beside(int n, Body body, Aside aside) {
  struct Beside {
    Aside& aside;
    std::exception_ptr fault;
  } beside{aside, nullptr};
  const auto call_aside = [](void* context, int, int) {
    Beside& b = *static_cast<Beside*>(context);
    try {
      b.aside();
    } catch (...) {
      b.fault = std::current_exception();
    }
  };
  if (n <= 0 || thread_count() <= 1) {
    call_aside(&beside, 0, 0);
    if (n > 0) body(1, n);
  } else {
    const auto call = [](void* context, int first, int last) {
      (*static_cast<Body*>(context))(first, last);
    };
    pool().run(n, ThreadPool::Job{call, &body},
               ThreadPool::Job{call_aside, &beside});
  }
  if (beside.fault) std::rethrow_exception(beside.fault);
}

// Calls body(k) for k = 1..n on the pool; the body is called directly from
// each run's loop, not through a std::function.
template <class Body>
void for_each_point(int n, Body body) {
  if (n <= 0) return;
  if (thread_count() <= 1 || n == 1) {
    for (int k = 1; k <= n; ++k) body(k);
    return;
  }
  const auto call = [](void* context, int first, int last) {
    Body& b = *static_cast<Body*>(context);
    for (int k = first; k <= last; ++k) b(k);
  };
  pool().run(n, ThreadPool::Job{call, &body});
}

}  // namespace tarnel
