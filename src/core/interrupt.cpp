/*
 * Installs one handler for three signals and keeps the flags it consults. Ordinary code sets most
 * of those flags through small setters; the handler either records a deferrable signal for later
 * polling, or cleans up and raises it again with the default action. HeldSignals blocks the same
 * signals on the calling thread and restores the earlier mask when destroyed.
 */
#include "core/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace tarnel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t deferring = 0;
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t progress_fd = -1;
volatile std::sig_atomic_t temporary_set = 0;
// A path buffer the handler can read without allocating.
char temporary[4096];

extern "C" void on_signal(int signo) {
  if (deferring && stop_signal == 0 && (signo == SIGINT || signo == SIGTERM)) {
    stop_signal = signo;
    return;
  }
  if (temporary_set) ::unlink(temporary);
  if (progress_fd >= 0) {
    const ssize_t n = ::write(progress_fd, "\r\033[K", 4);
    (void)n;
  }
  ::signal(signo, SIG_DFL);
  // A signal is blocked while its own handler runs, so without this unblocking the raise() would
  // stay pending until the handler returns.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
}

}  // namespace

void add_handled_signals(sigset_t* set) {
  for (int s : kSignals) ::sigaddset(set, s);
}

void install_interrupt_handlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void defer_interrupts(bool on) { deferring = on ? 1 : 0; }

int interrupt_signal() { return stop_signal; }

void set_pending_temporary(const char* path) {
  // The flag is down while the buffer changes and goes up once the path and its NUL are in; a path
  // of 4096 bytes or more leaves it down.
  temporary_set = 0;
  if (path == nullptr) return;
  const std::size_t n = std::strlen(path);
  if (n >= sizeof temporary) return;
  std::memcpy(temporary, path, n + 1);
  temporary_set = 1;
}

void set_progress_line(int fd) { progress_fd = fd; }

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kSignals) sigaddset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace tarnel
