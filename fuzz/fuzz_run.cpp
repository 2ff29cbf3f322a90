// Fuzzes a whole run: the input is split at each "@@" into the files
// input, parameter.txt, QM.txt, molfile.txt, molfile1.txt, a.xyz, b.xyz
// and c.mol of a scratch directory, and the run goes there. Bad input must
// end in an Error, never in a crash or an out-of-bounds access.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/warnings.h"
#include "driver/tarnel.h"

namespace {

const char* const kFiles[] = {"input",       "parameter.txt", "QM.txt",
                              "molfile.txt", "molfile1.txt",  "a.xyz",
                              "b.xyz",       "c.mol"};

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    char name[] = "/tmp/tarnel-fuzz-XXXXXX";
    const char* made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return std::filesystem::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path dir = scratch();
  std::size_t start = 0;
  for (const char* name : kFiles) {
    std::size_t stop = all.find("@@", start);
    if (stop == std::string_view::npos) stop = all.size();
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
        << all.substr(start < all.size() ? start : all.size(),
                      stop > start ? stop - start : 0);
    start = stop + 2;
  }
  const std::filesystem::path home = std::filesystem::current_path();
  if (chdir(dir.c_str()) != 0) std::abort();
  std::FILE* sink = std::fopen("/dev/null", "w");
  tarnel::set_warning_stream(nullptr);
  try {
    tarnel::run(sink);
  } catch (const tarnel::Error&) {
  } catch (const std::bad_alloc&) {
  }
  std::fclose(sink);
  tarnel::clear_warnings();  // each input is a run of its own
  if (chdir(home.c_str()) != 0) std::abort();
  return 0;
}
