#include "core/threads.h"

#include <linux/close_range.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/interrupt.h"
#include "core/warnings.h"

namespace tarnel {

namespace {

// Points per thread at the least: a job of n points runs on at most
// n / kRun threads.
constexpr int kRun = 16;
// The fewest points one thread takes at a time. Runs start larger (a share
// of what is left) and shrink to this towards the end, so that no thread
// is left with much to do alone: the threads of a fit's pass end within
// about a run of this many points of each other, while the counter is
// still touched rarely.
constexpr int kLastRun = 8;
// A run takes 1/(kShare x threads) of the points not yet taken.
constexpr int kShare = 3;

// Whether this thread is one of a pool's workers, and whether it has tried
// to have a file table of its own.
thread_local bool t_worker = false;
thread_local bool t_tried_own_files = false;
thread_local bool t_own_files = false;

// How long a worker spins for the next job before it sleeps. A fit's
// passes follow each other after a few tens of microseconds of serial
// work, and the helpers end a pass up to a run of points apart; a futex
// wake-up takes about 100 us to reach its thread on a virtual machine, a
// delay every pass would pay. A spin of this length bridges both, and as
// it yields, a busy machine loses no core to it (15 busy loops beside a
// run: 8 and 15 threads still well ahead of one).
constexpr std::chrono::microseconds kIdleSpin{200};
// How long the caller spins for the helpers to end a pass: as long as the
// last run of points may take, since a wake-up of its own would delay the
// run.
constexpr std::chrono::microseconds kDoneSpin{250};

// Spins until done() or `spin` has passed; returns done(). It yields now
// and then, so that on a busy machine the threads still working get the
// core.
template <class Done>
bool spin_until(std::chrono::microseconds spin, Done done) {
  const auto end = std::chrono::steady_clock::now() + spin;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::yield();
  }
}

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
  return usable_cores();
}

// How many more workers the address space has room for. Each takes its
// stack and, as glibc gives threads malloc arenas of their own, a 64 MiB
// arena reservation; half of what is left stays for the run's own data.
// No limit set (or none readable): no bound from memory.
int workers_with_room() {
  constexpr int kNoBound = std::numeric_limits<int>::max();
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) {
    return kNoBound;
  }
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  if (!(statm >> pages)) return kNoBound;
  const unsigned long long used =
      pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  rlimit st{};
  // glibc's stack for threads when the limit is unlimited: 32 MiB (x86_64).
  unsigned long long stack = 32ull << 20;
  if (::getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY &&
      st.rlim_cur > 0) {
    stack = st.rlim_cur;
  }
  const unsigned long long each = stack + (64ull << 20);
  const unsigned long long left = as.rlim_cur > used ? as.rlim_cur - used : 0;
  const unsigned long long n = left / 2 / each;
  return n > static_cast<unsigned long long>(kNoBound) ? kNoBound
                                                       : static_cast<int>(n);
}

std::mutex pool_mutex;
std::unique_ptr<ThreadPool> the_pool;

}  // namespace

int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {
thread_local bool one_thread = false;
}  // namespace

OneThread::OneThread() : was_(one_thread) { one_thread = true; }
OneThread::~OneThread() { one_thread = was_; }

int thread_count() {
  if (one_thread) return 1;
  const int n = override_count.load();
  if (n > 0) return n;
  static const int fallback = default_count();
  return fallback;
}

void set_thread_count(int n) { override_count.store(n > 0 ? n : 0); }

ThreadPool& pool() {
  std::lock_guard lock(pool_mutex);
  if (!the_pool || the_pool->requested() != thread_count()) {
    the_pool.reset();
    the_pool = std::make_unique<ThreadPool>(thread_count());
  }
  return *the_pool;
}

void start_threads_for(int n) {
  if (thread_count() > 1 && n > 0) pool().start_for(n);
}

std::jthread start_beside(std::function<void()> job) {
  sigset_t block, old;
  sigemptyset(&block);
  add_handled_signals(&block);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  std::jthread thread;
  try {
    thread = std::jthread(std::move(job));
  } catch (const std::system_error&) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

ThreadPool::ThreadPool(int threads)
    : requested_(threads),
      slots_(std::make_unique<Slot[]>(
          static_cast<std::size_t>(std::max(threads - 1, 0)))) {}

void ThreadPool::start_workers(int helpers) {
  // Without a bound from memory, workers_with_room() is INT_MAX: added in
  // 64 bits and capped there, so that the sum cannot overflow.
  const int room = static_cast<int>(
      std::min<long long>(static_cast<long long>(workers_.size()) +
                              workers_with_room(),
                          std::numeric_limits<int>::max()));
  // Created with the handled signals blocked, which the worker inherits.
  sigset_t block, old;
  sigemptyset(&block);
  add_handled_signals(&block);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  std::string why;
  while (static_cast<int>(workers_.size()) < helpers) {
    if (static_cast<int>(workers_.size()) >= room) {
      why = "too little address space";
      break;
    }
    try {
      const int index = static_cast<int>(workers_.size());
      // Given the number it has seen: its first job may be handed on
      // before it runs.
      const std::uint32_t seen = job_;
      slots_[static_cast<std::size_t>(index)].job.word.store(seen);
      workers_.emplace_back([this, index, seen] { work(index, seen); });
    } catch (const std::system_error& e) {
      why = e.what();
      break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (why.empty()) return;
  refused_ = true;
  std::fprintf(stderr,
               "tarnel: warning: could start only %d of %d threads (%s); "
               "going on with %d\n",
               threads_now(), requested_, why.c_str(), threads_now());
}

ThreadPool::~ThreadPool() {
  stop_.store(true, std::memory_order_release);
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    // A number the worker has not seen.
    hand_on(static_cast<int>(i), slots_[i].job.word.load() + 1);
  }
  for (std::thread& w : workers_) w.join();
}

// The sleeper announces itself before it tests the word, the waker moves
// the word before it tests for a sleeper (both sequentially consistent):
// so either the sleeper sees the new value or the waker sees the sleeper,
// and the futex itself refuses to sleep on a value already changed.
std::uint32_t ThreadPool::Waited::wait_change(std::uint32_t seen) {
  for (;;) {
    const std::uint32_t now = word.load();
    if (now != seen) return now;
    sleeping.store(true);
    if (word.load() == seen) {
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    sleeping.store(false);
  }
}

void ThreadPool::Waited::set(std::uint32_t value) {
  word.store(value);
  if (sleeping.load()) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
              FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void ThreadPool::Waited::bump() {
  word.fetch_add(1);
  if (sleeping.load()) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
              FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void ThreadPool::hand_on(int index, std::uint32_t number) {
  slots_[static_cast<std::size_t>(index)].job.set(number);
}

void ThreadPool::take_points() {
  const int parts = kShare * (helpers_ + 1);
  int first = next_.load(std::memory_order_relaxed);
  for (;;) {
    if (first > n_) return;
    int size = (n_ - first + 1) / parts;
    if (size < kLastRun) size = kLastRun;
    if (!next_.compare_exchange_weak(first, first + size,
                                     std::memory_order_relaxed)) {
      continue;  // first now holds the counter's value
    }
    const int last = size - 1 < n_ - first ? first + size - 1 : n_;
    body_.call(body_.context, first, last);
    first = next_.load(std::memory_order_relaxed);
  }
}

void own_file_table() {
  if (!t_worker || t_tried_own_files) return;
  t_tried_own_files = true;
  // The standard streams only: a copy of any other descriptor would keep
  // its file (a pipe's end, say) open after the process closed it. Where
  // the system refuses, the table stays shared, only slower.
  t_own_files = ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) == 0;
}

bool has_own_file_table() { return t_own_files; }

void ThreadPool::work(int index, std::uint32_t seen) {
  t_worker = true;
  Waited& job = slots_[static_cast<std::size_t>(index)].job;
  for (;;) {
    spin_until(kIdleSpin, [&] { return job.word.load() != seen; });
    seen = job.wait_change(seen);
    if (stop_.load(std::memory_order_acquire)) return;
    take_points();
    if (busy_.fetch_sub(1) == 1) done_.bump();
  }
}

void ThreadPool::start_for(int n) {
  // One thread per run of points at most, the caller being one of them.
  const int runs = (n + kRun - 1) / kRun;
  const int wanted = std::min(runs - 1, requested_ - 1);
  if (wanted > static_cast<int>(workers_.size()) && !refused_) {
    start_workers(wanted);
  }
}

void ThreadPool::run(int n, Job body, Job aside) {
  start_for(n);
  const int runs = (n + kRun - 1) / kRun;
  const int helpers = std::min(runs - 1, static_cast<int>(workers_.size()));
  if (helpers <= 0) {
    if (aside.call) aside.call(aside.context, 0, 0);
    body.call(body.context, 1, n);
    return;
  }
  body_ = body;
  helpers_ = helpers;
  n_ = n;
  next_.store(1, std::memory_order_relaxed);
  busy_.store(helpers);
  // Released by the slots' stores: the job's data above come with them.
  // The caller wakes each helper itself: a wake-up takes far longer to
  // reach its thread than to ask for, so a chain of them would add up.
  ++job_;
  for (int i = 0; i < helpers; ++i) hand_on(i, job_);
  if (aside.call) aside.call(aside.context, 0, 0);
  take_points();
  const auto done = [&] { return busy_.load() == 0; };
  if (!spin_until(kDoneSpin, done)) {
    // The last helper bumps the word after it counted itself out; a bump
    // of the job before, late, only costs one more round.
    std::uint32_t ended = done_.word.load();
    while (!done()) ended = done_.wait_change(ended);
  }
  body_ = Job{nullptr, nullptr};
}

void for_each_task(int n, const std::function<void(int)>& task) {
  if (n <= 0) return;
  const int threads = std::min(thread_count(), n);
  std::atomic<int> next{1};
  const auto work = [&] {
    const OneThread one;
    for (int k = next.fetch_add(1); k <= n; k = next.fetch_add(1)) task(k);
  };
  if (threads <= 1) {
    work();
    return;
  }
  std::vector<std::jthread> helpers;
  // A helper the system refuses leaves its share to the others.
  for (int i = 1; i < threads; ++i) helpers.push_back(start_beside(work));
  work();
}

}  // namespace tarnel
