// A signal at the moment the temporary file of an output is created: it
// removes that file when the file is ours, and never a file of the same
// name that someone else made first. This program puts its own open()
// before the system's, to make those moments happen on request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "report/output_file.h"

namespace {

enum class Moment { none, after_our_creation, after_a_clash };

// Set in a child process, for the next exclusive creation only.
Moment next_creation = Moment::none;

int system_open(const char* path, int flags, mode_t mode) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const Moment moment = next_creation;
  if (moment == Moment::none || (flags & O_EXCL) == 0) {
    return system_open(path, flags, mode);
  }
  next_creation = Moment::none;
  if (moment == Moment::after_a_clash) {
    // Another process takes the name first.
    const int other = system_open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    const ssize_t n = ::write(other, "not ours\n", 9);
    (void)n;
    ::close(other);
  }
  const int fd = system_open(path, flags, mode);
  const int err = errno;
  ::raise(SIGTERM);
  errno = err;
  return fd;
}

namespace tarnel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TemporarySignal, RemovesOurFileAndNeverAnother) {
  struct Row {
    Moment moment;
    const char* what;
    std::vector<std::string> left;  // the contents of what stays
  };
  const Row rows[] = {
      {Moment::after_our_creation, "our temporary file", {}},
      {Moment::after_a_clash,
       "another's file of the same name",
       {"not ours\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir =
        fs::temp_directory_path() /
        ("temporary_signal_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      install_interrupt_handlers();
      next_creation = row.moment;
      try {
        write_output_file((dir / "out.txt").string(), "ours\n", {});
      } catch (...) {
      }
      ::_exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM)
        << "wait status " << wstatus;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
      left.push_back(read(e.path()));
    }
    EXPECT_EQ(left, row.left);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarnel
