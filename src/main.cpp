// tarnel: fits atom-pair potential parameters to reference interaction
// energies. Runs in the working directory; the log goes to standard output.
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/process_end.h"
#include "core/version.h"
#include "driver/command.h"
#include "driver/options.h"
#include "potentials/batch_exp.h"

namespace {

// Grows the main thread's stack to this depth at once. Under a limit on
// the address space a stack that must grow later, when memory has run
// short, cannot: the program would end on a segmentation fault instead of
// the allocation stop.
constexpr std::size_t kStackAhead = std::size_t{256} << 10;

__attribute__((noinline)) void grow_stack() {
  volatile char room[kStackAhead];
  for (std::size_t i = 0; i < kStackAhead; i += 4096) room[i] = 0;
  static_cast<void>(room[0]);
}

}  // namespace

int main(int argc, char** argv) try {
  grow_stack();
  // The heaps of the threads' memory grow a MiB at a time rather than a
  // page: each growth takes the address space's lock, and while the points
  // are read, hundreds of them held up every thread's page faults.
  mallopt(M_TOP_PAD, 1 << 20);
  if (argc > 1 && std::string(argv[1]) == "init") {
    return tarnel::init_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::string error;
  const std::vector<std::string> words(argv + 1, argv + argc);
  const auto options = tarnel::parse_options(words, &error);
  if (!options) {
    std::fprintf(stderr, "tarnel: %s\n%s", error.c_str(),
                 tarnel::usage_text().c_str());
    return tarnel::exit_code(tarnel::ExitStatus::usage);
  }
  if (options->help) {
    std::fputs(tarnel::usage_text().c_str(), stdout);
    return tarnel::exit_code(tarnel::ExitStatus::completed);
  }
  if (options->version) {
    const tarnel::ExpChoice& exp = tarnel::exp_choice();
    std::printf("tarnel %s\nexp: %s (%s)\n", tarnel::kVersion,
                exp.implementation.c_str(), exp.reason.c_str());
    return tarnel::exit_code(tarnel::ExitStatus::completed);
  }
  return tarnel::end_process(tarnel::run_command(*options, words));
} catch (const std::bad_alloc&) {
  // Memory ran out outside the run and the files (a message, a name): the
  // allocation stop all the same, said without allocating.
  std::fputs("tarnel: Allocation would exceed memory limit\n", stderr);
  return tarnel::exit_code(tarnel::ExitStatus::allocation);
}
