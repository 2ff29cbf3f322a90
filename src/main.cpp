// tarnel: fits atom-pair potential parameters to reference interaction
// energies. Runs in the current directory; the log goes to standard output.
#include <cstdio>
#include <new>

#include "driver/error.h"
#include "driver/tarnel.h"

int main() {
  try {
    return tarnel::run(stdout);
  } catch (const tarnel::Error& err) {
    std::fprintf(stderr, "tarnel: %s\n", err.what());
    return err.status();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tarnel: Allocation would exceed memory limit\n");
    return tarnel::kExitAllocation;
  }
}
