// The end of the process once the run is done. The kernel takes back a
// process's memory and threads at once; destroying a large run's record
// piece by piece and joining the idle pool's threads first cost a few
// milliseconds of one thread at the end of every run. Under the
// sanitizers the process ends as usual, so that the leak check sees a
// clean exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tarnel {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kTeardownAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kTeardownAtExit = true;
#else
inline constexpr bool kTeardownAtExit = false;
#endif
#else
inline constexpr bool kTeardownAtExit = false;
#endif

// Leaves `kept` to the end of the process instead of destroying it.
template <class T>
void keep_to_exit(std::unique_ptr<T>& kept) {
  if constexpr (!kTeardownAtExit) static_cast<void>(kept.release());
}

// Ends the process with `status` once standard output and error are
// flushed (every other file is closed by then), without the destructors
// of static objects; returns `status` for main to return when they run.
inline int end_process(int status) {
  if constexpr (!kTeardownAtExit) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace tarnel
