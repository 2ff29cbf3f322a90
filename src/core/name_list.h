// Many short names in one buffer, such as one per data point: a name costs
// its characters and four bytes, where a std::string costs 32 at least.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

class NameList {
 public:
  NameList() = default;
  NameList(std::initializer_list<std::string_view> names);

  // Throws std::bad_alloc, as for memory, past 4 GiB of characters.
  void push_back(std::string_view name);
  // Room for `count` names of `chars` characters in all, and more.
  void reserve(std::size_t count, std::size_t chars);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::size_t chars() const { return text_.size(); }
  std::string_view view(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(from, ends_[i] - from);
  }
  // A copy of name i (0-based).
  std::string operator[](std::size_t i) const { return std::string(view(i)); }
  // Every name, for a table that holds them one by one.
  operator std::vector<std::string>() const;

 private:
  std::string text_;                 // the names one after the other
  std::vector<std::uint32_t> ends_;  // where each ends in text_
};

}  // namespace tarnel
