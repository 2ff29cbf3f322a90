// Work over data points spread across threads. Each point's result goes to
// its own slot; whoever sums the slots does so in point order, so results
// do not depend on the number of threads.
#pragma once

#include <thread>
#include <vector>

namespace tarnel {

// Threads a run uses: TARNEL_THREADS when set to a positive number, else
// every core this process may run on.
int thread_count();
// Overrides the count (tests, command line); 0 restores the default.
void set_thread_count(int n);

// Calls body(k) for k = 1..n, in contiguous blocks, one per thread.
template <class Body>
void for_each_point(int n, Body body) {
  const int threads = n < thread_count() ? n : thread_count();
  if (threads <= 1) {
    for (int k = 1; k <= n; ++k) body(k);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(static_cast<std::size_t>(threads - 1));
  auto block = [&](int t) {
    const long long first = 1 + static_cast<long long>(n) * t / threads;
    const long long last = static_cast<long long>(n) * (t + 1) / threads;
    for (long long k = first; k <= last; ++k) body(static_cast<int>(k));
  };
  for (int t = 1; t < threads; ++t) pool.emplace_back(block, t);
  block(0);
}

}  // namespace tarnel
