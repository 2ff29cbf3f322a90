// SIGINT, SIGTERM and SIGHUP during a run. While a fit runs, SIGINT and
// SIGTERM only ask it to stop after the pass at hand (a second one ends the
// program at once); at any other moment a signal removes the output file
// being written, clears the progress line and ends the program with the
// signal's default action. The handler does only async-signal-safe work.
#pragma once

#include <signal.h>

namespace tarnel {

// Also ignores SIGPIPE: a reader that goes away is an error of the write
// (EPIPE), reported like any other, not the end of the program.
void install_interrupt_handlers();

// The signals the handlers take, added to *set: threads other than the
// main one block them, so that the handler runs on the main thread.
void add_handled_signals(sigset_t* set);

// Between on and off, SIGINT and SIGTERM are recorded instead of acted on.
void defer_interrupts(bool on);

// The signal that asked the run to stop, or 0.
int interrupt_signal();

// The temporary file a signal must remove (copied; nullptr for none). Set
// only once the file is ours (its exclusive creation succeeded, under
// HeldSignals, so that no signal falls between the two) and cleared after
// it is renamed: a name that clashed with another file is never removed.
void set_pending_temporary(const char* path);

// While one lives, SIGINT, SIGTERM and SIGHUP wait on the calling thread,
// and are acted on when it ends.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

// The terminal descriptor on which a progress line stands, or -1.
void set_progress_line(int fd);

}  // namespace tarnel
