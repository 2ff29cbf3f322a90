/*
 * Writes a string to a path so that a regular file changes in one step from its old contents to
 * the new. write_output_file checks the target, follows symbolic links to their end, and then
 * either writes straight into a FIFO or character device, or fills a temporary file beside the
 * target and renames it over. Failures are thrown as Error. While a temporary exists its name is
 * registered for the signal handler, so each way out of replace_atomically has to clear it.
 */
#include "report/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/error.h"
#include "core/interrupt.h"

namespace tarnel {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannot(const std::string& path, const std::string& why) {
  throw Error("cannot write '" + path + "': " + why);
}

// The path a chain of symbolic links ends at (which need not exist yet).
std::string final_target(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return p;
    const std::string link(buf, static_cast<std::size_t>(n));
    // A relative link counts from the directory that holds it: /data/out pointing to runs/x leads
    // to /data/runs/x.
    p = link.front() == '/' ? link
                            : (fs::path(p).parent_path() / link).string();
  }
  cannot(path, "too many levels of symbolic links");
}

std::string directory_of(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  return dir.empty() ? "." : dir.string();
}

void write_all(int fd, const std::string& path, const std::string& contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    // A write may take only part of the bytes, so the rest is offered again from `done`. EINTR
    // means that nothing was taken.
    const ssize_t n =
        ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      cannot(path, std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

// A FIFO or a character device takes the bytes where it stands; a FIFO
// without a reader is refused rather than waited for.
void write_in_place(const std::string& path, const std::string& target,
                    const std::string& contents) {
  // O_NONBLOCK makes opening a FIFO without a reader fail with ENXIO at once; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    cannot(path, errno == ENXIO ? std::string("a FIFO with no reader")
                                : std::string(std::strerror(errno)));
  }
  // Back to blocking writes: a full pipe would otherwise give EAGAIN, which write_all reports as a
  // failure.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  try {
    write_all(fd, path, contents);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) cannot(path, std::strerror(errno));
}

// The temporary file beside a target: its name, a dot and six letters.
constexpr std::size_t kTemporaryLetters = 6;
constexpr std::size_t kTemporaryExtra = 1 + kTemporaryLetters;

std::string temporary_name(const std::string& target) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // sizeof counts the terminating NUL: 62 characters make 63, and the last index is 61.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string name = target + ".";
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name += kLetters[pick(device)];
  }
  return name;
}

// The names a replacement opens must fit the file system: the temporary
// one, longer than the target's, is the first the write meets.
void check_temporary_fits(const std::string& path, const std::string& target,
                          const std::string& dir) {
  // pathconf gives -1 for no limit or an error, which leaves the PATH_MAX test alone. With a limit
  // of 255, a name of 248 bytes passes (248 + 7) and one of 249 does not.
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  const std::size_t name = fs::path(target).filename().string().size();
  if ((name_max > 0 &&
       name + kTemporaryExtra > static_cast<std::size_t>(name_max)) ||
      target.size() + kTemporaryExtra >= PATH_MAX) {
    cannot(path, std::strerror(ENAMETOOLONG));
  }
}

// Creates the temporary file, and names it to the signal handler only once
// it is ours: a name that clashed belongs to someone else.
int create_temporary(const std::string& temp) {
  int fd;
  int err;
  {
    // Held across both the open and the registration, so that no signal falls between them and
    // leaves a temporary the handler does not know. Releasing may change errno, hence the copy in
    // err.
    const HeldSignals held;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    err = errno;
    if (fd >= 0) set_pending_temporary(temp.c_str());
  }
  errno = err;
  return fd;
}

void replace_atomically(const std::string& path, const std::string& target,
                        const std::string& contents, const struct stat* old) {
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = temporary_name(target);
    fd = create_temporary(temp);
    // A clash draws new letters; another error ends the attempt at once.
    if (fd < 0 && (errno != EEXIST || tries > 100)) {
      cannot(path, std::strerror(errno));
    }
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    set_pending_temporary(nullptr);
    cannot(path, std::strerror(err));
  };
  try {
    write_all(fd, path, contents);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    set_pending_temporary(nullptr);
    throw;
  }
  mode_t mode;
  if (old != nullptr) {
    mode = old->st_mode & 07777;
  } else {
    // umask returns the old mask only by setting another, so it is put back straight away. A mask
    // of 022 gives a new file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) fail(errno);
  // Closing before the rename lets a late write error surface while the old file still stands.
  // fail() is not used here, as it would close fd again.
  if (::close(fd) != 0) {
    fd = -1;
    const int err = errno;
    ::unlink(temp.c_str());
    set_pending_temporary(nullptr);
    cannot(path, std::strerror(err));
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    set_pending_temporary(nullptr);
    cannot(path, std::strerror(err));
  }
  set_pending_temporary(nullptr);
}

}  // namespace

void check_output_target(const std::string& path,
                         const std::vector<std::string>& inputs) {
  const std::string target = final_target(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    // Device and inode identify a file, so an input reached through a link or another spelling is
    // caught too. An input that cannot be examined is passed over.
    for (const std::string& input : inputs) {
      struct stat in;
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev &&
          in.st_ino == st.st_ino) {
        throw Error("refusing to write '" + path + "': it is the input file '" +
                    input + "'");
      }
    }
    if (S_ISDIR(st.st_mode)) cannot(path, "it is a directory");
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      if (::access(target.c_str(), W_OK) != 0) {
        cannot(path, std::strerror(errno));
      }
      // Written in place, these need neither a writable directory nor room for a temporary name.
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      cannot(path,
             "it is neither a regular file, a FIFO nor a character "
             "device");
    }
  }
  const std::string dir = directory_of(target);
  struct stat ds;
  if (::stat(dir.c_str(), &ds) != 0) cannot(path, std::strerror(errno));
  if (!S_ISDIR(ds.st_mode)) cannot(path, std::strerror(ENOTDIR));
  // A replacement creates and renames directory entries, so the directory's permissions count, not
  // the old file's.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    cannot(path, std::strerror(errno));
  }
  check_temporary_fits(path, target, dir);
}

// Devices and FIFOs count as different even when they are one, so two outputs may both go to
// /dev/null. Hard links to one regular file count as the same.
bool same_output_file(const std::string& a, const std::string& b) {
  const std::string ta = final_target(a);
  const std::string tb = final_target(b);
  struct stat sa, sb;
  const bool a_exists = ::stat(ta.c_str(), &sa) == 0;
  const bool b_exists = ::stat(tb.c_str(), &sb) == 0;
  if ((a_exists && !S_ISREG(sa.st_mode)) ||
      (b_exists && !S_ISREG(sb.st_mode))) {
    return false;
  }
  if (a_exists || b_exists) {
    return a_exists && b_exists && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }
  // Two new files: one name in one directory, however it was reached.
  if (fs::path(ta).filename() != fs::path(tb).filename()) return false;
  return ::stat(directory_of(ta).c_str(), &sa) == 0 &&
         ::stat(directory_of(tb).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void write_output_file(const std::string& path, const std::string& contents,
                       const std::vector<std::string>& inputs) {
  check_output_target(path, inputs);
  const std::string target = final_target(path);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    write_in_place(path, target, contents);
    return;
  }
  // The old file's status supplies the permissions to keep; null stands for a new file.
  const bool exists = ::stat(target.c_str(), &st) == 0;
  replace_atomically(path, target, contents, exists ? &st : nullptr);
}

}  // namespace tarnel
