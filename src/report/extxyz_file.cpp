#include "report/extxyz_file.h"

#include <cstdio>
#include <string_view>

namespace tarnel {

namespace {

std::string real17(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

constexpr std::string_view kResultKeys[] = {
    "reference_energy", "coulomb_energy", "reference_minus_coulomb",
    "model_energy",     "residual",       "set",
    "curve",            "role"};

}  // namespace

void write_result_frame(const ExtxyzFrame& frame, const FrameResult& result,
                        std::string& out) {
  out += std::to_string(frame.atoms);
  out += '\n';
  bool first = true;
  const auto key = [&](std::string_view k, const std::string& v) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += '=';
    out += v;
  };
  for (const auto& [k, v] : frame.info) {
    bool replaced = false;
    for (std::string_view r : kResultKeys) replaced = replaced || k == r;
    if (!replaced) key(k, comment_value(v));
  }
  key("reference_energy", real17(result.reference));
  key("coulomb_energy", real17(result.coulomb));
  key("reference_minus_coulomb", real17(result.energy));
  key("model_energy", real17(result.model));
  key("residual", real17(result.model - result.energy));
  key("set", comment_value(result.set));
  if (result.curve != 0) key("curve", std::to_string(result.curve));
  if (!result.role.empty()) key("role", result.role);
  out += '\n';
  for (int n = 0; n < frame.atoms; ++n) {
    for (int v = 0; v < frame.width; ++v) {
      if (v > 0) out += ' ';
      out += frame.values[static_cast<std::size_t>(n) * frame.width + v];
    }
    out += '\n';
  }
}

}  // namespace tarnel
