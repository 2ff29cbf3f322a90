// The files a run reads, kept to protect them from every output: the
// names once each, in the order first given, in one buffer, so that a
// hundred thousand geometry files cost their characters and no more.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

class InputFiles {
 public:
  void add(std::string_view name);
  // Every name on a line of list file `list` (opened as `dir`/`list`, see
  // in_directory), as far as the list reads; each is added as `dir`/name.
  // A fault ends the names: the run itself reports it.
  void add_listed(const std::string& dir, const std::string& list);
  // Adds the names of `other` after these.
  void add_all(const InputFiles& other);

  // Drops every repeat of a name, keeping its first place.
  void drop_repeats();

  // Calls `visit(name)` for each name in order (a C string) until it
  // returns true; returns the name it stopped at, nullptr when none.
  template <class Visit>
  const char* find(Visit visit) const {
    for (std::size_t at = 0; at < text_.size();) {
      const char* name = text_.c_str() + at;
      if (visit(name)) return name;
      at += std::char_traits<char>::length(name) + 1;
    }
    return nullptr;
  }

 private:
  // Each name ended by '\0' (names come from text lines, which hold none).
  std::string text_;
};

}  // namespace tarnel
