#include "core/threads.h"

#include <sched.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/warnings.h"

namespace tarnel {

namespace {

// Points one thread takes at a time: small enough to even out the load,
// large enough that the counter is rarely touched.
constexpr int kRun = 32;

std::atomic<int> override_count{0};

int default_count() {
  if (const char* env = std::getenv("TARNEL_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n > 0 && n <= 4096) {
      return static_cast<int>(n);
    }
    warn("", "TARNEL_THREADS='" + std::string(env) +
                 "' is not a thread count from 1 to 4096; it is ignored");
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

std::mutex pool_mutex;
std::unique_ptr<ThreadPool> the_pool;

}  // namespace

int thread_count() {
  const int n = override_count.load();
  if (n > 0) return n;
  static const int fallback = default_count();
  return fallback;
}

void set_thread_count(int n) { override_count.store(n > 0 ? n : 0); }

ThreadPool& pool() {
  std::lock_guard lock(pool_mutex);
  if (!the_pool || the_pool->threads() != thread_count()) {
    the_pool.reset();
    the_pool = std::make_unique<ThreadPool>(thread_count());
  }
  return *the_pool;
}

ThreadPool::ThreadPool(int threads) {
  for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& w : workers_) w.join();
}

void ThreadPool::take_points() {
  for (;;) {
    const int first = next_.fetch_add(kRun);
    if (first > n_) return;
    const int last = first + kRun - 1 < n_ ? first + kRun - 1 : n_;
    for (int k = first; k <= last; ++k) (*body_)(k);
  }
}

void ThreadPool::work() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stop_ || job_ != seen; });
      if (stop_) return;
      seen = job_;
    }
    take_points();
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

void ThreadPool::run(int n, const std::function<void(int)>& body) {
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    n_ = n;
    next_.store(1);
    busy_ = static_cast<int>(workers_.size());
    ++job_;
  }
  start_.notify_all();
  take_points();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  body_ = nullptr;
}

}  // namespace tarnel
