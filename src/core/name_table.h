// Tables keyed by atom name: lines "PATTERN VALUE", where a pattern is a
// name or one with wildcards ("C*" any rest, "?" one character). Used for
// the type map (name -> parameter label) and the charge table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

// Whether `name` matches `pattern` (* any run of characters, ? one).
bool name_matches(std::string_view pattern, std::string_view name);

// Value checks for read(): a parameter label (1 to 6 characters), a real.
bool is_label(std::string_view value);
bool is_real(std::string_view value);

class NameTable {
 public:
  // Reads `path` (shown as `shown`): one "PATTERN VALUE" per line, blank
  // lines and text after '#' ignored. `value_kind` says what a value is;
  // `check` refuses a value (returns false) with that message.
  static NameTable read(const std::string& path, const std::string& shown,
                        std::string_view value_kind,
                        bool (*check)(std::string_view value));

  // The value of `name`: the line naming it exactly, else the first line
  // whose pattern it matches; null when none does.
  const std::string* find(std::string_view name) const;
  const std::string& name() const { return name_; }

 private:
  struct Row {
    std::string pattern, value;
    bool wild;
  };
  std::string name_;
  std::vector<Row> rows_;
};

}  // namespace tarnel
