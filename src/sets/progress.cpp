/*
 * Redraws one status line in place on a terminal, ending in the seconds since construction. The
 * reporting methods format their text and pass it to draw, which drops a call that comes too soon
 * unless it is forced. While a line stands, its descriptor is registered with set_progress_line;
 * clear erases the line and withdraws it with -1.
 */
#include "sets/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/interrupt.h"

namespace tarnel {

// last_ starts a second back, so that the first report passes the 100 ms limit; it reads start_,
// which must stay declared before it.
Progress::Progress(std::FILE* out, bool enabled)
    : out_(out),
      active_(enabled && out != nullptr && isatty(fileno(out)) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - std::chrono::seconds(1)) {}

void Progress::draw(const std::string& text, bool force) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "  [%.1f s]", elapsed);
  std::string line = "tarnel: " + text + seconds;
  // One column short of the width, so that the terminal never wraps it.
  struct winsize ws {};
  if (::ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 &&
      line.size() > static_cast<std::size_t>(ws.ws_col - 1)) {
    line.resize(static_cast<std::size_t>(ws.ws_col - 1));
  }
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  std::fflush(out_);
  drawn_ = true;
  set_progress_line(fileno(out_));
}

// The last point is forced, so that the count shown does not stop short of nmole.
void Progress::reading(int k, int nmole) {
  draw("reading data point " + std::to_string(k) + " of " +
           std::to_string(nmole),
       k == nmole);
}

void Progress::fitting(const char* step, int done, int limit,
                       const char* norm_name, double norm, double objective) {
  char text[200];
  std::snprintf(text, sizeof text,
                "fit: %s %d of at most %d, %s %.6g, weighted objective %.6g",
                step, done, limit, norm_name, norm, objective);
  // The fit's first line replaces the reading's at once.
  draw(text, done == 0);
}

void Progress::clear() {
  if (!drawn_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  drawn_ = false;
  set_progress_line(-1);
}

}  // namespace tarnel
