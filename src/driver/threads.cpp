/*
 * Picks the number of worker threads: an override if set, else the environment, the process's CPU
 * affinity or the hardware count, and at least 1.
 */
#include "driver/threads.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>

namespace tarnel {

namespace {

std::atomic<int> override_count{0};

int default_count() {
  if (const char* env = std::getenv("TARNEL_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    // "8" is taken; "8x", "0" and "5000" fall through to the core count.
    if (end != env && *end == '\0' && n > 0 && n <= 4096) {
      return static_cast<int>(n);
    }
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int thread_count() {
  const int n = override_count.load();
  if (n > 0) return n;
  // Worked out once, so later changes to the environment have no effect.
  static const int fallback = default_count();
  return fallback;
}

void set_thread_count(int n) { override_count.store(n > 0 ? n : 0); }

}  // namespace tarnel
