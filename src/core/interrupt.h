// SIGINT, SIGTERM and SIGHUP during a run. While a fit runs, SIGINT and
// SIGTERM only ask it to stop after the pass at hand (a second one ends the
// program at once); at any other moment a signal removes the output file
// being written, clears the progress line and ends the program with the
// signal's default action. The handler does only async-signal-safe work.
#pragma once

#include <signal.h>

namespace tarnel {

void install_interrupt_handlers();

// The signals the handlers take, added to *set: threads other than the
// main one block them, so that the handler runs on the main thread.
void add_handled_signals(sigset_t* set);

// Between on and off, SIGINT and SIGTERM are recorded instead of acted on.
void defer_interrupts(bool on);

// The signal that asked the run to stop, or 0.
int interrupt_signal();

// The temporary file a signal must remove (copied; nullptr for none). Set
// before the file is created and cleared after it is renamed, so that no
// signal falls between the two, on whichever thread it arrives.
void set_pending_temporary(const char* path);

// The terminal descriptor on which a progress line stands, or -1.
void set_progress_line(int fd);

}  // namespace tarnel
