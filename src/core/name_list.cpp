#include "core/name_list.h"

#include <limits>
#include <new>

namespace tarnel {

NameList::NameList(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) push_back(name);
}

void NameList::push_back(std::string_view name) {
  if (name.size() > std::numeric_limits<std::uint32_t>::max() - text_.size()) {
    throw std::bad_alloc();
  }
  text_.append(name);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void NameList::reserve(std::size_t count, std::size_t chars) {
  ends_.reserve(count);
  // Half as much again: estimates rise as the names lengthen ("point 9",
  // "point 10", ...), and room never written costs no memory.
  if (chars > text_.capacity()) text_.reserve(chars / 2 * 3);
}

NameList::operator std::vector<std::string>() const {
  std::vector<std::string> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) all.emplace_back(view(i));
  return all;
}

}  // namespace tarnel
