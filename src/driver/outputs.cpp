#include "driver/outputs.h"

#include <cstdio>
#include <new>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "report/output_file.h"

namespace tarnel {

namespace {

void names_in(const char* list, std::vector<std::string>& files) {
  try {
    TextFile file = TextFile::open(list);
    for (;;) {
      file.begin();
      files.push_back(file.next_name("a geometry file name"));
      file.end();
    }
  } catch (const Error&) {
    // The end of the list, or a fault the run itself reports.
  }
}

}  // namespace

std::vector<std::string> listed_input_files(const std::string& control) {
  std::vector<std::string> files = {control, "QM.txt", "molfile.txt",
                                    "molfile1.txt", "parameter.txt"};
  names_in("molfile.txt", files);
  names_in("molfile1.txt", files);
  return files;
}

void attempt_output(const std::string& path,
                    const std::function<std::string()>& contents,
                    const std::vector<std::string>& inputs, int& status,
                    std::string& message) {
  if (path.empty()) return;
  auto fail = [&](const Error& err) {
    std::fprintf(stderr, "tarnel: %s\n", err.what());
    if (status == 0) status = exit_code(err.status());
    if (message.empty()) message = err.what();
  };
  try {
    const std::string text = contents();
    if (!text.empty()) write_output_file(path, text, inputs);
  } catch (const Error& err) {
    fail(err);
  } catch (const std::bad_alloc&) {
    // Said without allocating: memory is what ran out.
    std::fputs("tarnel: Allocation would exceed memory limit\n", stderr);
    if (status == 0) status = exit_code(ExitStatus::allocation);
    try {
      if (message.empty()) message = allocation_error().what();
    } catch (const std::bad_alloc&) {
      // The results file, if it fits, goes without the message.
    }
  }
}

}  // namespace tarnel
