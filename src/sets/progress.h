// A one-line progress display on standard error, for a user watching a
// terminal: redrawn at most ten times a second and cleared at the end.
// Silent when standard error is not a terminal. The line is cut to the
// terminal's width; a signal that ends the program clears it too.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tarnel {

class Progress {
 public:
  // Shown only when `enabled` and `out` is a terminal.
  Progress(std::FILE* out, bool enabled);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const { return active_; }
  void reading(int k, int nmole);
  // `step` names what the fit counts ("update", "iteration"), `limit`
  // the most of them it makes and `norm_name` the gradient norm shown.
  void fitting(const char* step, int done, int limit, const char* norm_name,
               double norm, double objective);
  // Removes the line; the next report draws it again.
  void clear();

 private:
  void draw(const std::string& text, bool force);

  std::FILE* out_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace tarnel
