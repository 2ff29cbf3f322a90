// Work over data points spread across threads. Each point's result goes to
// its own slot; whoever sums the slots does so in point order, so results
// do not depend on the number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel {

// Threads a run uses: TARNEL_THREADS when set to a positive number, else
// every core this process may run on.
int thread_count();
// Overrides the count (tests, command line); 0 restores the default.
void set_thread_count(int n);

// Workers that wait between jobs, so that a pass costs no thread start.
class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  // Calls body(k) for k = 1..n, each once; points are handed out in small
  // runs to whichever thread is free. Returns when all are done.
  void run(int n, const std::function<void(int)>& body);

 private:
  void work();
  void take_points();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::uint64_t job_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  const std::function<void(int)>* body_ = nullptr;
  int n_ = 0;
  std::atomic<int> next_{1};
};

// The pool of thread_count() threads, made on first use.
ThreadPool& pool();

// Calls body(k) for k = 1..n on the pool.
template <class Body>
void for_each_point(int n, Body body) {
  if (n <= 0) return;
  if (thread_count() <= 1 || n == 1) {
    for (int k = 1; k <= n; ++k) body(k);
    return;
  }
  pool().run(n, std::function<void(int)>(body));
}

}  // namespace tarnel
