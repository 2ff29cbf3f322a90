// Fuzzes the --bounds file: the first byte picks the form, the rest is the
// file, read against two fitted entries labelled CH and HH (pair mode).
// A malformed file must end in an Error, never in a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "core/globe.h"
#include "core/settings.h"
#include "driver/bounds_file.h"
#include "potentials/function.h"

namespace {

const char* const kForms[] = {"morse", "morse42", "lj", "exp6"};

std::string scratch_file() {
  static const std::string path = [] {
    char name[] = "/tmp/tarnel-fuzz-bounds-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const tarnel::Form* form = tarnel::find_form(kForms[data[0] % 4]);
  const std::string path = scratch_file();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1),
             static_cast<std::streamsize>(size - 1));
  tarnel::Globe g;
  g.ifcombrul = false;
  g.npara = 2;
  g.nopt = 2;
  tarnel::Labels labels;
  labels.atompair = tarnel::Array2<std::string>(2, 1);
  labels.atompair(1, 1) = "CH";
  labels.atompair(2, 1) = "HH";
  try {
    tarnel::read_bounds(path, "bounds", *form, g, labels);
  } catch (const tarnel::Error&) {
  }
  return 0;
}
