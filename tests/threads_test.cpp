// The thread pool: workers are started only as the work needs them, and
// they block the signals the interrupt handlers take, so that a signal is
// handled on the main thread; work beside a job runs on the caller while
// the workers take the points, and a thread beside the caller blocks the
// same signals.
#include "core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

struct Seen {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> unblocked{0};  // points done on a worker without the mask
  std::thread::id caller = std::this_thread::get_id();
};

void record(void* context, int first, int last) {
  Seen& s = *static_cast<Seen*>(context);
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  const bool worker = std::this_thread::get_id() != s.caller;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (worker && !sigismember(&now, sig)) s.unblocked += last - first + 1;
  }
  std::lock_guard lock(s.mutex);
  s.threads.insert(std::this_thread::get_id());
  // Long enough that the other threads take part.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(ThreadPool, StartsNoMoreWorkersThanTheRunsOfPoints) {
  // Runs of 16 points: 40 points are 3 runs, for the caller and 2 workers,
  // whatever the count asked for.
  for (const auto& [points, most] : {std::pair{16, 1}, {40, 3}, {400, 25}}) {
    ThreadPool pool(4096);
    Seen seen;
    pool.run(points, ThreadPool::Job{record, &seen});
    EXPECT_LE(pool.threads(), most) << points;
    EXPECT_LE(static_cast<int>(seen.threads.size()), most) << points;
  }
}

TEST(ThreadPool, StartsAheadTheWorkersAJobWillUse) {
  // As many as a job of that many points takes (runs of 16 points), never
  // fewer than already run, and a job after them starts no more.
  ThreadPool pool(8);
  pool.start_for(40);
  EXPECT_EQ(pool.threads(), 3);
  pool.start_for(16);
  EXPECT_EQ(pool.threads(), 3);
  pool.start_for(1000);
  EXPECT_EQ(pool.threads(), 8);
  Seen seen;
  pool.run(400, ThreadPool::Job{record, &seen});
  EXPECT_EQ(pool.threads(), 8);
  EXPECT_LE(static_cast<int>(seen.threads.size()), 8);
}

void count_points(void* context, int first, int last) {
  auto& counts = *static_cast<std::vector<std::atomic<int>>*>(context);
  for (int k = first; k <= last; ++k) ++counts[static_cast<std::size_t>(k)];
}

TEST(ThreadPool, EveryPointOnceThroughJobsOfEverySize) {
  // Jobs one after the other, small ones (some workers not woken) between
  // large ones (all woken), and sleeps so that the workers go
  // from spinning to sleeping: a lost wake-up hangs, a job handed twice
  // counts a point twice.
  for (const int threads : {2, 7, 15}) {
    ThreadPool pool(threads);
    const int sizes[] = {17, 1000, 33, 5000, 16, 2, 300, 70000, 48};
    for (int round = 0; round < 200; ++round) {
      const int n = sizes[round % std::size(sizes)];
      std::vector<std::atomic<int>> counts(static_cast<std::size_t>(n) + 1);
      pool.run(n, ThreadPool::Job{count_points, &counts});
      int wrong = 0;
      for (int k = 1; k <= n; ++k)
        wrong += counts[static_cast<std::size_t>(k)] != 1;
      ASSERT_EQ(wrong, 0) << threads << " threads, round " << round;
      if (round % 7 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
}

TEST(ThreadPool, WorkersBlockTheHandledSignals) {
  ThreadPool pool(4);
  Seen seen;
  pool.run(400, ThreadPool::Job{record, &seen});
  EXPECT_GT(seen.threads.size(), 1u);  // workers took part
  EXPECT_EQ(seen.unblocked.load(), 0);
  // The caller's own mask is left as it was.
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGINT));
}

TEST(ThreadPool, AThreadBesideBlocksTheHandledSignalsAndIsJoined) {
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  bool blocked = true;
  {
    std::jthread beside = start_beside([&] {
      ran_on = std::this_thread::get_id();
      sigset_t now;
      pthread_sigmask(SIG_BLOCK, nullptr, &now);
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        blocked = blocked && sigismember(&now, sig);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
    EXPECT_TRUE(beside.joinable());
  }
  EXPECT_TRUE(done.load());  // the handle's end waited for the job
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(blocked);
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGINT));
}

TEST(ThreadPool, WorkBesideRunsOnceOnTheCallerWhileThePointsAreDone) {
  // Every point once and the aside once, on the calling thread, for every
  // size (none, fewer than one run, many) and thread count; on one thread
  // the aside comes first. With workers, the aside sees them take points
  // while it runs (it waits for that, so that a pool that ran it alone
  // before handing out the points would fail).
  for (const int threads : {1, 2, 7, 15}) {
    set_thread_count(threads);
    for (const int n : {0, 5, 16, 17, 1000, 20000}) {
      std::vector<std::atomic<int>> counts(static_cast<std::size_t>(n) + 1);
      std::atomic<int> done{0};
      int asides = 0, done_before_aside = -1;
      bool worker_seen = false;
      const auto caller = std::this_thread::get_id();
      for_each_run_beside(
          n,
          [&](int first, int last) {
            for (int k = first; k <= last; ++k) {
              ++counts[static_cast<std::size_t>(k)];
            }
            done += last - first + 1;
          },
          [&] {
            ++asides;
            EXPECT_EQ(std::this_thread::get_id(), caller);
            done_before_aside = done.load();
            if (threads > 1 && n >= 1000) {
              const auto end =
                  std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (done.load() == 0 &&
                     std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();
              }
              worker_seen = done.load() > 0;
            }
          });
      int wrong = 0;
      for (int k = 1; k <= n; ++k)
        wrong += counts[static_cast<std::size_t>(k)] != 1;
      EXPECT_EQ(wrong, 0) << threads << " threads, " << n << " points";
      EXPECT_EQ(asides, 1) << threads << " threads, " << n << " points";
      if (threads == 1) {
        EXPECT_EQ(done_before_aside, 0) << n;
      } else if (n >= 1000) {
        EXPECT_TRUE(worker_seen) << threads << " threads, " << n << " points";
      }
    }
  }
  set_thread_count(0);
}

TEST(ThreadPool, AFaultBesideIsRethrownOnceThePointsAreDone) {
  for (const int threads : {1, 7}) {
    set_thread_count(threads);
    std::atomic<int> done{0};
    EXPECT_THROW(
        for_each_run_beside(
            5000, [&](int first, int last) { done += last - first + 1; },
            [] { throw std::runtime_error("aside"); }),
        std::runtime_error);
    EXPECT_EQ(done.load(), 5000) << threads;
  }
  set_thread_count(0);
}

}  // namespace
}  // namespace tarnel
