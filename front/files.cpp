#include "front/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "front/signals.h"

namespace front {

namespace {

constexpr std::size_t kFirstChunk = 64 * 1024;

void say(char* why, std::size_t size, const char* format, ...) {
  if (why == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(why, size, format, args);
  va_end(args);
}

bool is_standard(const char* path) {
  return path[0] == '-' && path[1] == '\0';
}

// Splits `path` into its folder and its last name; false when the text ends in '/' (it names
// a folder) or does not fit.
bool split(const char* path, char* folder, std::size_t folder_size, const char*& name) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    name = path;
    return std::snprintf(folder, folder_size, ".") > 0;
  }
  name = slash + 1;
  if (*name == '\0') return false;
  const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (n >= folder_size) return false;
  std::memcpy(folder, path, n);
  folder[n] = '\0';
  return true;
}

const char* shown(const Output& out) {
  return out.file == stdout ? "standard output" : out.path;
}

bool fail(Output& out, int error) {
  if (out.error == 0) out.error = error != 0 ? error : EIO;
  return false;
}

bool use_unnamed = true;

// Every write of an output's stream: the error is kept as the write returned it, not as the
// stream's flag would tell it later.
ssize_t write_through(void* cookie, const char* p, std::size_t n) {
  auto& out = *static_cast<Output*>(cookie);
  std::size_t done = 0;
  while (done < n && out.error == 0) {
    const ssize_t w = write(out.fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fail(out, w < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  return static_cast<ssize_t>(done);  // short: the stream's error
}

int close_through(void* cookie) {
  auto& out = *static_cast<Output*>(cookie);
  const int fd = out.fd;
  out.fd = -1;
  if (close(fd) == 0) return 0;
  fail(out, errno);
  return -1;
}

// Puts a stream over `fd` into `out`; false (the descriptor closed) when there is no memory.
bool attach(Output& out, int fd) {
  out.fd = fd;
  cookie_io_functions_t io{};
  io.write = write_through;
  io.close = close_through;
  out.file = fopencookie(&out, "w", io);
  if (out.file != nullptr) return true;
  const int error = errno;
  close(fd);
  out.fd = -1;
  errno = error;
  return false;
}

// ".NAME.XXXXXX" in `folder`, the X a fresh draw each call.
bool temporary_name(const char* folder, const char* name, char* out, std::size_t size) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t draw = static_cast<std::uint64_t>(now.tv_nsec) ^
                       (static_cast<std::uint64_t>(getpid()) << 20) ^
                       (++counter * 0x9E3779B97F4A7C15u);
  char tail[7];
  const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (char& c : tail) {
    c = digits[draw % 62];
    draw /= 62;
  }
  tail[6] = '\0';
  const int n = std::snprintf(out, size, "%s/.%s.%s", std::strcmp(folder, "/") == 0 ? "" : folder,
                              name, tail);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

constexpr int kNameTries = 100;

// A new named temporary in `folder`, listed for removal by a signal before it exists. The
// descriptor, or -1 with errno.
int create_named(const char* folder, const char* name, char* temp, std::size_t size) {
  for (int i = 0; i < kNameTries; ++i) {
    if (!temporary_name(folder, name, temp, size)) {
      errno = ENAMETOOLONG;
      break;
    }
    if (!temporary_add(temp)) {
      errno = EMFILE;
      break;
    }
    const int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) return fd;
    const int error = errno;
    temporary_remove(temp);
    errno = error;
    if (error != EEXIST) break;
  }
  temp[0] = '\0';
  return -1;
}

// A file in `folder` that has no name; -1 where the file system has none, or where /proc,
// through which the commit links it, is not there.
int create_unnamed(const char* folder) {
  if (!use_unnamed) return -1;
  const int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (access(self, F_OK) == 0) return fd;
  close(fd);
  return -1;
}

// Gives the unnamed temporary its name: a new file directly; an existing one (link refuses to
// replace) by a link under a temporary name renamed over it.
bool link_into_place(Output& out) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", out.fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, out.path, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return fail(out, errno);
  char folder[PATH_MAX];
  const char* name = nullptr;
  if (!split(out.path, folder, sizeof folder, name)) return fail(out, EINVAL);
  for (int i = 0; i < kNameTries; ++i) {
    if (!temporary_name(folder, name, out.temp, sizeof out.temp)) return fail(out, ENAMETOOLONG);
    if (!temporary_add(out.temp)) return fail(out, EMFILE);
    if (linkat(AT_FDCWD, self, AT_FDCWD, out.temp, AT_SYMLINK_FOLLOW) == 0) break;
    const int error = errno;
    temporary_remove(out.temp);
    out.temp[0] = '\0';
    if (error != EEXIST || i + 1 == kNameTries) return fail(out, error);
  }
  bool ok = true;
  if (rename(out.temp, out.path) != 0) {
    ok = fail(out, errno);
    unlink(out.temp);
  }
  temporary_remove(out.temp);
  out.temp[0] = '\0';
  return ok;
}

// The new file takes the old one's owner (where this process may give it) and mode, or the
// mode a new file would get; the owner first, as a change of owner clears set-id bits.
bool take_owner_and_mode(int fd, const struct stat* old) {
  mode_t mode = 0;
  if (old != nullptr) {
    mode = old->st_mode & 07777;
    if ((old->st_uid != geteuid() || old->st_gid != getegid()) &&
        fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Only root gives a file away; a member of the group may still keep the group.
      (void)!fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return fchmod(fd, mode) == 0;
}

// Waits until `fd` can be read without blocking, or a stopping signal came: false then. The
// signals are held off between the check and the wait, so none slips in to leave the wait
// blocking.
bool wait_readable(int fd) {
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, &before);
  bool ready = false;

  while (interrupted_by() == 0) {
    pollfd p{fd, POLLIN, 0};
    const int r = ppoll(&p, 1, nullptr, &before);
    if (r > 0 || (r < 0 && errno != EINTR)) {
      ready = true;  // readable, at its end, or a failure the read will tell
      break;
    }
  }
  // A signal that came as the input did is held off through the wait and taken here: it still
  // stops the read.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return ready && interrupted_by() == 0;
}

}  // namespace

bool file_id(const char* path, FileId& id, char* why, std::size_t size) {
  id = FileId{};
  if (path[0] == '\0') {
    say(why, size, "an empty path names no file");
    return false;
  }
  if (is_standard(path)) {
    id.standard = true;
    return true;
  }
  struct stat st {};
  if (stat(path, &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    char real[PATH_MAX];
    if (realpath(path, real) == nullptr) {
      say(why, size, "%s: %s", path, std::strerror(errno));
      return false;
    }
    std::snprintf(id.path, sizeof id.path, "%s", real);
    return true;
  }
  if (errno != ENOENT) {
    say(why, size, "%s: %s", path, std::strerror(errno));
    return false;
  }
  if (lstat(path, &st) == 0) {
    say(why, size, "%s: a link to a file that does not exist", path);
    return false;
  }
  char folder[PATH_MAX];
  const char* name = nullptr;
  if (!split(path, folder, sizeof folder, name)) {
    say(why, size, "%s: names a folder, not a file", path);
    return false;
  }
  char real[PATH_MAX];
  if (realpath(folder, real) == nullptr) {
    say(why, size, "%s: %s", path, std::strerror(errno));
    return false;
  }
  const int n = std::snprintf(id.path, sizeof id.path, "%s/%s",
                              std::strcmp(real, "/") == 0 ? "" : real, name);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof id.path) {
    say(why, size, "%s: %s", path, std::strerror(ENAMETOOLONG));
    return false;
  }
  return true;
}

bool file_id_of_fd(int fd, FileId& id, char* why, std::size_t size) {
  id = FileId{};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    say(why, size, "descriptor %d: %s", fd, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    id.standard = true;
    return true;
  }
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return true;
}

bool names_descriptor(const char* path, int fd) {
  struct stat named {};
  struct stat open {};
  if (std::strcmp(path, "-") == 0 || path[0] == '\0') return false;
  if (stat(path, &named) != 0 || fstat(fd, &open) != 0) return false;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool same_file(const FileId& a, const FileId& b) {
  if (a.standard || b.standard || a.exists != b.exists) return false;
  if (a.exists) return a.dev == b.dev && a.ino == b.ino;
  return std::strcmp(a.path, b.path) == 0;
}

FileStatus stream_open(const char* path, Stream& s, char* why, std::size_t size) {
  s = Stream{};
  if (path[0] == '\0') {
    say(why, size, "an empty path names no file");
    return FileStatus::refused;
  }
  s.standard = is_standard(path);
  s.name = s.standard ? "standard input" : path;
  const int fd = s.standard ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    say(why, size, "%s: %s", s.name, std::strerror(errno));
    return FileStatus::refused;
  }
  s.fd = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    say(why, size, "%s: %s", s.name, std::strerror(errno));
    stream_close(s);
    return FileStatus::failed;
  }
  if (S_ISDIR(st.st_mode)) {
    say(why, size, "%s: is a directory", s.name);
    stream_close(s);
    return FileStatus::refused;
  }
  s.regular = S_ISREG(st.st_mode);
  if (s.regular) s.size = static_cast<std::uint64_t>(st.st_size);
  return FileStatus::ok;
}

FileStatus stream_read(Stream& s, void* p, std::size_t n, std::size_t& got, char* why,
                       std::size_t size) {
  got = 0;
  // A regular file is read to the size it had at open: bytes added since are not the file the
  // run checked.
  if (s.regular && n > s.size - s.taken) n = static_cast<std::size_t>(s.size - s.taken);
  auto* bytes = static_cast<std::uint8_t*>(p);
  while (got < n) {
    if (!s.regular && !wait_readable(s.fd)) {
      say(why, size, "%s: interrupted", s.name);
      return FileStatus::failed;
    }
    const ssize_t r = read(s.fd, bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;  // wait_readable tells an interruption
    if (r < 0) {
      say(why, size, "%s: %s", s.name, std::strerror(errno));
      return FileStatus::failed;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    s.taken += static_cast<std::uint64_t>(r);
  }
  if (s.regular && got < n) {
    say(why, size, "%s: ends at byte %llu, short of the %llu bytes it held when opened", s.name,
        static_cast<unsigned long long>(s.taken), static_cast<unsigned long long>(s.size));
    return FileStatus::failed;
  }
  return FileStatus::ok;
}

FileStatus stream_rewind(Stream& s, char* why, std::size_t size) {
  if (!s.regular || lseek(s.fd, 0, SEEK_SET) != 0) {
    say(why, size, "%s: cannot be read again: %s", s.name,
        s.regular ? std::strerror(errno) : "not a regular file");
    return FileStatus::failed;
  }
  s.taken = 0;
  return FileStatus::ok;
}

void stream_close(Stream& s) {
  if (s.fd >= 0 && !s.standard) close(s.fd);
  s.fd = -1;
}

FileStatus input_read(const char* path, std::size_t limit, Input& in, char* why, std::size_t size) {
  in = Input{};
  Stream s;
  const FileStatus opened = stream_open(path, s, why, size);
  if (opened != FileStatus::ok) return opened;
  auto done = [&](FileStatus status) {
    stream_close(s);
    if (status != FileStatus::ok) input_free(in);
    return status;
  };
  if (s.regular && s.size > limit) {
    in.too_large = true;
    say(why, size, "%s: holds more than %zu bytes", s.name, limit);
    return done(FileStatus::refused);
  }
  // One byte past the limit tells a pipe or device that holds too much.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::size_t capacity = 0;
  while (true) {
    if (in.size == capacity) {
      if (capacity == most) break;
      std::size_t next = capacity == 0 ? kFirstChunk : capacity * 2;
      if (next < capacity || next > most) next = most;
      auto* grown = static_cast<std::uint8_t*>(std::realloc(in.data, next));
      if (grown == nullptr) {
        say(why, size, "%s: out of memory for %zu bytes", s.name, next);
        return done(FileStatus::failed);
      }
      in.data = grown;
      capacity = next;
    }
    std::size_t got = 0;
    const FileStatus status = stream_read(s, in.data + in.size, capacity - in.size, got, why, size);
    if (status != FileStatus::ok) return done(status);
    in.size += got;
    if (got == 0 || (s.regular && s.taken == s.size)) break;
  }
  if (in.size > limit) {
    in.too_large = true;
    say(why, size, "%s: holds more than %zu bytes", s.name, limit);
    return done(FileStatus::refused);
  }
  if (in.size == 0) input_free(in);
  return done(FileStatus::ok);
}

void input_free(Input& in) {
  std::free(in.data);
  const bool too_large = in.too_large;
  in = Input{};
  in.too_large = too_large;
}

bool output_check(const char* path, const FileId* avoid, std::size_t avoid_count, char* why,
                  std::size_t size) {
  FileId id;
  if (!file_id(path, id, why, size)) return false;
  if (id.standard) return true;
  struct stat st {};
  const bool exists = id.exists && stat(id.path, &st) == 0;
  // A device or a pipe may take two outputs (two to /dev/null are no harm); a file may not.
  const bool in_place = exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  for (std::size_t i = 0; i < avoid_count && !in_place; ++i) {
    if (!same_file(id, avoid[i])) continue;
    if (avoid[i].role != nullptr) {
      say(why, size, "%s: is the same file as %s", path, avoid[i].role);
    } else {
      say(why, size, "%s: is a file the run already uses", path);
    }
    return false;
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      say(why, size, "%s: is a directory", path);
      return false;
    }
    if (access(id.path, W_OK) != 0) {
      say(why, size, "%s: %s", path, std::strerror(errno));
      return false;
    }
    if (!S_ISREG(st.st_mode)) return true;  // a device or a pipe: written directly
  }
  // A regular or new file is replaced by rename: its folder must take a new file.
  char folder[PATH_MAX];
  const char* name = nullptr;
  if (!split(id.path, folder, sizeof folder, name) || access(folder, W_OK) != 0) {
    say(why, size, "%s: %s", path, std::strerror(errno != 0 ? errno : EINVAL));
    return false;
  }
  return true;
}

bool output_open(const char* path, Output& out, char* why, std::size_t size) {
  out = Output{};
  if (is_standard(path)) {
    out.file = stdout;
    out.direct = true;
    return true;
  }
  FileId id;
  if (!file_id(path, id, why, size)) return false;
  std::snprintf(out.path, sizeof out.path, "%s", id.path);
  struct stat st {};
  const bool exists = id.exists && stat(out.path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = open(out.path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || !attach(out, fd)) {
      say(why, size, "%s: %s", path, std::strerror(errno));
      return false;
    }
    out.direct = true;
    return true;
  }
  char folder[PATH_MAX];
  const char* name = nullptr;
  if (!split(out.path, folder, sizeof folder, name)) {
    say(why, size, "%s: names a folder, not a file", path);
    return false;
  }
  int fd = create_unnamed(folder);
  out.unnamed = fd >= 0;
  if (fd < 0) fd = create_named(folder, name, out.temp, sizeof out.temp);
  if (fd < 0) {
    say(why, size, "%s: cannot create a file beside it: %s", path, std::strerror(errno));
    return false;
  }
  bool ready = take_owner_and_mode(fd, exists ? &st : nullptr);
  if (!ready) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  ready = ready && attach(out, fd);
  if (!ready) {
    say(why, size, "%s: %s", path, std::strerror(errno));
    if (out.temp[0] != '\0') {
      unlink(out.temp);
      temporary_remove(out.temp);
    }
    out = Output{};
    return false;
  }
  return true;
}

bool output_open_fd(int fd, const char* name, Output& out, char* why, std::size_t size) {
  out = Output{};
  std::snprintf(out.path, sizeof out.path, "%s", name);
  out.direct = true;
  if (attach(out, fd)) return true;
  say(why, size, "%s: %s", name, std::strerror(errno));
  out = Output{};
  return false;
}

void output_use_unnamed(bool on) {
  use_unnamed = on;
}

bool output_write(Output& out, const void* p, std::size_t n, char* why, std::size_t size) {
  if (out.error == 0 && n > 0 && std::fwrite(p, 1, n, out.file) != n) fail(out, errno);
  if (out.error == 0) return true;
  say(why, size, "%s: %s", shown(out), std::strerror(out.error));
  return false;
}

std::uint8_t* output_buffer(Output& out, std::size_t n, char* why, std::size_t size) {
  static std::uint8_t nothing;
  if (n == 0) return &nothing;
  if (!out.direct) {
    // Asked first, so that a reservation larger than the disk does not fill it for a moment.
    struct statvfs fs {};
    if (fstatvfs(out.fd, &fs) == 0 && std::uint64_t{fs.f_bavail} * fs.f_frsize < n) {
      say(why, size, "%s: %s (%zu bytes to write, %llu free)", out.path, std::strerror(ENOSPC), n,
          static_cast<unsigned long long>(std::uint64_t{fs.f_bavail} * fs.f_frsize));
      return nullptr;
    }
    const int reserved = posix_fallocate(out.fd, 0, static_cast<off_t>(n));
    if (reserved != 0) {
      say(why, size, "%s: %s", out.path, std::strerror(reserved));
      return nullptr;
    }
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, out.fd, 0);
    if (p == MAP_FAILED) {
      say(why, size, "%s: %s", out.path, std::strerror(errno));
      return nullptr;
    }
    out.mapped = static_cast<std::uint8_t*>(p);
    out.mapped_size = n;
    std::memset(out.mapped, 0xFF, n);
    return out.mapped;
  }
  out.buffer = static_cast<std::uint8_t*>(std::malloc(n));
  if (out.buffer == nullptr) {
    say(why, size, "%s: out of memory for %zu bytes", shown(out), n);
    return nullptr;
  }
  out.mapped_size = n;
  std::memset(out.buffer, 0xFF, n);
  return out.buffer;
}

bool output_commit(Output& out, char* why, std::size_t size) {
  if (out.file == nullptr) return true;
  if (out.buffer != nullptr) {
    if (out.error == 0 && std::fwrite(out.buffer, 1, out.mapped_size, out.file) != out.mapped_size)
      fail(out, errno);
    std::free(out.buffer);
    out.buffer = nullptr;
  }
  if (out.mapped != nullptr) {
    if (munmap(out.mapped, out.mapped_size) != 0) fail(out, errno);
    out.mapped = nullptr;
  }
  // The flush first: standard output's error is known only from the write that fails.
  if (std::fflush(out.file) != 0) fail(out, errno);
  if (std::ferror(out.file) != 0) fail(out, 0);
  if (out.file == stdout) {
    out.file = nullptr;
  } else {
    if (!out.direct && out.error == 0 && fsync(out.fd) != 0) fail(out, errno);
    if (out.unnamed && out.error == 0) link_into_place(out);
    if (std::fclose(out.file) != 0) fail(out, errno);
    out.file = nullptr;
    if (out.temp[0] != '\0' && out.error == 0 && rename(out.temp, out.path) != 0) {
      fail(out, errno);
    }
  }
  if (out.temp[0] != '\0') {
    if (out.error != 0) unlink(out.temp);
    temporary_remove(out.temp);
    out.temp[0] = '\0';
  }
  if (out.error != 0) {
    say(why, size, "%s: %s", out.direct && out.path[0] == '\0' ? "standard output" : out.path,
        std::strerror(out.error));
    return false;
  }
  return true;
}

void output_abandon(Output& out) {
  if (out.mapped != nullptr) munmap(out.mapped, out.mapped_size);
  std::free(out.buffer);
  // An unnamed temporary goes with its descriptor.
  if (out.file != nullptr && out.file != stdout) std::fclose(out.file);
  if (out.temp[0] != '\0') {
    unlink(out.temp);
    temporary_remove(out.temp);
  }
  out = Output{};
}

}  // namespace front
