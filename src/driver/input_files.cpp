/*
 * Gathers file names by appending them to one buffer; repeats stay until drop_repeats rebuilds it,
 * so that call belongs after the additions.
 */
#include "driver/input_files.h"

#include <unordered_set>

#include "core/error.h"
#include "core/freeformat.h"
#include "sets/point_set.h"

namespace tarnel {

void InputFiles::add(std::string_view name) {
  text_.append(name);
  text_.push_back('\0');
}

void InputFiles::add_listed(const std::string& dir, const std::string& list) {
  try {
    TextFile file = TextFile::open(in_directory(dir, list));
    std::string name;
    // The loop has no exit of its own: a thrown Error ends it.
    for (;;) {
      file.begin();
      file.next_name("a geometry file name", name);
      add(in_directory(dir, name));
      file.end();
    }
  } catch (const Error&) {
    // The end of the list, or a fault the run itself reports.
  }
}

void InputFiles::add_all(const InputFiles& other) { text_ += other.text_; }

void InputFiles::drop_repeats() {
  std::string kept;
  {
    // The views point into text_, so the set ends before text_ is replaced.
    std::unordered_set<std::string_view> seen;
    find([&](const char* name) {
      if (seen.insert(name).second) {
        kept.append(name);
        kept.push_back('\0');
      }
      return false;
    });
  }
  kept.shrink_to_fit();
  text_ = std::move(kept);
}

}  // namespace tarnel
