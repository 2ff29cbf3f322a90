// A small JSON writer: objects, arrays, strings with proper escaping, and
// numbers with 17 significant digits (non-finite ones as null).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next value inside an object.
  JsonWriter& key(std::string_view k);
  JsonWriter& value(std::string_view s);
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(double v);
  JsonWriter& value(int v);
  JsonWriter& value(bool v);
  JsonWriter& null();

  // Whether a non-finite number was written as null.
  bool wrote_non_finite() const { return non_finite_; }
  const std::string& str() const { return out_; }

 private:
  void before_value();
  void newline();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
  bool non_finite_ = false;
};

// s as a JSON string literal, quotes included.
std::string json_string(std::string_view s);

}  // namespace tarnel
