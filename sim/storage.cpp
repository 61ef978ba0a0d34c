#include "sim/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace sim {

namespace {

// Programming: the array keeps only the bits that the data also has. The length is a local,
// so that the byte stores cannot be taken to change it and the loop runs vector-wide.
// Eight bytes at a time (a page is some thousands), the tail byte by byte.
void and_into(std::uint8_t* array, const std::uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, d;
    std::memcpy(&a, array + i, 8);
    std::memcpy(&d, data + i, 8);
    a &= d;
    std::memcpy(array + i, &a, 8);
  }
  for (; i < n; ++i) array[i] &= data[i];
}

}  // namespace

void Storage::mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                               std::uint32_t length) {
  std::vector<std::uint8_t> marks(page_bytes_, 0xFF);
  for (std::uint32_t i = offset; i < offset + length && i < page_bytes_; ++i) marks[i] = 0x00;
  for (std::uint64_t b = first; b <= last; ++b) {
    program(static_cast<std::uint32_t>(b) * ppb_, marks.data());
  }
}

MemoryStorage::MemoryStorage(std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks)
    : Storage(page_bytes, ppb, blocks) {}

void MemoryStorage::read(std::uint32_t page, std::uint8_t* out) {
  const auto block = data_.find(page / ppb_);
  const std::uint8_t* bytes = block == data_.end() ? nullptr : block->second[page % ppb_].get();
  if (bytes == nullptr) {
    if (marked_page(page)) {
      fill_marked(out);
    } else {
      std::memset(out, 0xFF, page_bytes_);
    }
    return;
  }
  std::memcpy(out, bytes, page_bytes_);
}

std::uint8_t* MemoryStorage::page_memory(std::uint32_t page, bool& fresh) {
  fresh = false;
  const std::uint32_t b = page / ppb_;
  auto none = [&] {
    // Built without the heap, which has run out.
    char line[96];
    std::snprintf(line, sizeof line, "the chip's memory: no memory left for page %u (%u bytes)",
                  page, page_bytes_);
    fail(line);
    return nullptr;
  };
  Pages* block = nullptr;
  try {
    block = &data_[b];
  } catch (const std::bad_alloc&) {
    return none();
  }
  if (!*block) {
    block->reset(new (std::nothrow) std::unique_ptr<std::uint8_t[]>[ppb_]);
    if (!*block) {
      data_.erase(b);  // a block without its page table would read as holding pages
      return none();
    }
  }
  std::unique_ptr<std::uint8_t[]>& bytes = (*block)[page % ppb_];
  if (!bytes) {
    bytes.reset(new (std::nothrow) std::uint8_t[page_bytes_]);
    if (!bytes) return none();
    fresh = true;
  }
  return bytes.get();
}

void MemoryStorage::program(std::uint32_t page, const std::uint8_t* data) {
  bool fresh = false;
  std::uint8_t* bytes = page_memory(page, fresh);
  if (bytes == nullptr) return;
  if (fresh) {
    // Allocated on first data, so a large chip starts at once. An erased page ANDed with the
    // data is the data: it is never filled with 0xFF first. A page holding factory-bad marks
    // takes them first.
    if (!marked_page(page)) {
      std::memcpy(bytes, data, page_bytes_);
      return;
    }
    fill_marked(bytes);
  }
  and_into(bytes, data, page_bytes_);
}

void MemoryStorage::erase(std::uint32_t block) {
  data_.erase(block);
  marked_.erase(block);
}

void MemoryStorage::overwrite(std::uint32_t page, const std::uint8_t* data) {
  bool fresh = false;
  std::uint8_t* bytes = page_memory(page, fresh);
  if (bytes != nullptr) std::memcpy(bytes, data, page_bytes_);
}

void MemoryStorage::mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                                     std::uint32_t length) {
  // Blocks already holding data, or marked with other bytes, take the marks in place.
  const bool same_marks = marked_.empty() || (offset == mark_offset_ && length == mark_length_);
  for (auto it = data_.begin(); it != data_.end(); ++it) {
    if (it->first >= first && it->first <= last && !marked_page(it->first * ppb_)) {
      Storage::mark_factory_bad(it->first, it->first, offset, length);
    }
  }
  if (!same_marks) {
    Storage::mark_factory_bad(first, last, offset, length);
    return;
  }
  mark_offset_ = offset;
  mark_length_ = length;
  marked_.insert_range(first, last);
}

void MemoryStorage::fill_marked(std::uint8_t* out) const {
  std::memset(out, 0xFF, page_bytes_);
  for (std::uint32_t i = mark_offset_; i < mark_offset_ + mark_length_ && i < page_bytes_; ++i) {
    out[i] = 0x00;
  }
}

namespace {

bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = ENOSPC;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    off += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool read_all(int fd, std::uint8_t* p, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = EIO;  // the file was cut short under the run
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
  return true;
}

std::string io_error(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// Locks the image for the run; false with `busy` when another run holds it.
bool lock(int fd, bool exclusive, const std::string& path, std::string& error, bool* busy) {
  while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      error = path + ": in use by another run";
      if (busy != nullptr) *busy = true;
    } else {
      error = io_error(path, "cannot lock");
    }
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<FileStorage> FileStorage::open(const std::string& path, Layout layout,
                                               bool writable, std::string& error, bool* busy) {
  const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return nullptr;
  }
  if (!lock(fd, writable, path, error, busy)) {
    ::close(fd);
    return nullptr;
  }
  // Checked once locked: a run creating it may still be writing it.
  if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != layout.bytes()) {
    error = path + ": size " + std::to_string(st.st_size) + " does not match the chip's " +
            std::to_string(layout.bytes()) + " bytes (" + std::to_string(layout.blocks) +
            " blocks of " + std::to_string(layout.ppb) + " pages of " +
            std::to_string(layout.page_bytes) + " bytes)";
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<FileStorage> storage(new FileStorage(fd, path, layout));
  storage->writable_ = writable;
  return storage;
}

namespace {

// Folder of a path, with its slash: "" for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// An unnamed file in the image's folder, linked into place later through /proc: a run killed
// while it fills the file leaves nothing. -1 where the file system or the system has none.
int unnamed_file(const std::string& path) {
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  const std::string folder = folder_of(path);
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

}  // namespace

std::unique_ptr<FileStorage> FileStorage::create(const std::string& path, Layout layout,
                                                 std::string& error) {
  std::string temp;  // the hidden name, when the file is not unnamed
  int fd = unnamed_file(path);
  if (fd < 0) {
    temp = folder_of(path) + "." + path.substr(folder_of(path).size()) + ".XXXXXX";
    fd = mkstemp(temp.data());
    if (fd < 0) {
      error = io_error(path, "cannot create");
      return nullptr;
    }
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
      error = io_error(path, "cannot create");
      ::close(fd);
      unlink(temp.c_str());
      return nullptr;
    }
  }
  std::unique_ptr<FileStorage> s(new FileStorage(fd, path, layout));
  auto give_up = [&](const char* what) {
    error = io_error(path, what);
    if (!temp.empty()) unlink(temp.c_str());
    return nullptr;
  };
  bool ok = flock(fd, LOCK_EX) == 0;
  for (std::uint32_t b = 0; ok && b < layout.blocks; ++b) ok = s->write_erased(b);
  if (!ok || fsync(fd) != 0) return give_up("cannot write");
  // Into place without replacing a file that appeared meanwhile.
  if (temp.empty()) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return give_up("cannot create");
    }
    return s;
  }
  if (link(temp.c_str(), path.c_str()) != 0) return give_up("cannot create");
  unlink(temp.c_str());
  return s;
}

namespace {

// The most pages of a block a window holds: all of them when they fit in about 1 MiB, else
// the largest part of the block that divides it and fits (one page at the least).
std::uint32_t window_pages(std::uint32_t page_bytes, std::uint32_t ppb) {
  constexpr std::uint64_t kWindowBytes = 1u << 20;
  std::uint32_t n = ppb;
  while (n > 1 && (std::uint64_t{n} * page_bytes > kWindowBytes || ppb % n != 0)) --n;
  return n == 0 ? 1 : n;
}

}  // namespace

FileStorage::FileStorage(int fd, std::string path, Layout layout)
    : Storage(layout.page_bytes, layout.ppb, layout.blocks),
      fd_(fd),
      path_(std::move(path)),
      window_pages_(window_pages(layout.page_bytes, layout.ppb)),
      window_(std::size_t{window_pages_} * layout.page_bytes),
      // Erased bytes a write at a time: a block of 4096 pages of 64 KiB is 288 MiB.
      erased_(std::min<std::size_t>(std::size_t{layout.page_bytes} * layout.ppb, 1u << 20), 0xFF) {}

FileStorage::~FileStorage() {
  (void)write_back();
  ::close(fd_);
}

void FileStorage::failed(const char* what) {
  fail(io_error(path_, what));
}

bool FileStorage::write_back() {
  if (!dirty_) return true;
  dirty_ = false;
  const std::uint32_t first = static_cast<std::uint32_t>(window_first_);
  if (write_all(fd_, window_.data(), window_.size(), offset_of(first))) return true;
  failed("cannot write");
  // Its pages keep what the image holds: the next access reads them again.
  window_first_ = -1;
  return false;
}

std::uint8_t* FileStorage::page_in_window(std::uint32_t page) {
  const std::uint32_t first = page - page % window_pages_;
  if (window_first_ != first) {
    (void)write_back();
    // The last window of an image of a part of a block: as many pages as the image holds.
    const std::uint64_t pages = std::uint64_t{ppb_} * blocks_;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_pages_, pages - first)) *
        page_bytes_;
    window_first_ = first;
    if (!read_all(fd_, window_.data(), n, offset_of(first))) {
      if (errno == 0) errno = EIO;
      failed("cannot read");
      std::memset(window_.data(), 0xFF, window_.size());
    }
  }
  return window_.data() + std::size_t{page - first} * page_bytes_;
}

bool FileStorage::finish() {
  (void)write_back();
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EBADF) failed("cannot write");
  return !has_failed();
}

void FileStorage::read(std::uint32_t page, std::uint8_t* out) {
  const bool in_window = window_first_ >= 0 && page >= static_cast<std::uint64_t>(window_first_) &&
                         page < static_cast<std::uint64_t>(window_first_) + window_pages_;
  // A page read on its own (a bad-block test's first and last page, before the erase) costs
  // one page; the window is read once the reads go on page after page.
  if (in_window || (last_read_ != UINT32_MAX && page == last_read_ + 1)) {
    std::memcpy(out, page_in_window(page), page_bytes_);
  } else if (!read_all(fd_, out, page_bytes_, offset_of(page))) {
    if (errno == 0) errno = EIO;
    failed("cannot read");
    std::memset(out, 0xFF, page_bytes_);
  }
  last_read_ = page;
  if (page % ppb_ != 0) return;
  for (const Marks& m : marks_) {
    const std::uint32_t block = page / ppb_;
    if (block < m.first || block > m.last) continue;
    for (std::uint32_t i = m.offset; i < m.offset + m.length && i < page_bytes_; ++i) out[i] = 0;
  }
}

void FileStorage::mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                                   std::uint32_t length) {
  if (writable_) {
    Storage::mark_factory_bad(first, last, offset, length);
    return;
  }
  marks_.push_back({first, last, offset, length});
}

void FileStorage::program(std::uint32_t page, const std::uint8_t* data) {
  and_into(page_in_window(page), data, page_bytes_);
  dirty_ = true;
}

void FileStorage::erase(std::uint32_t block) {
  const std::uint64_t first = std::uint64_t{block} * ppb_;
  if (window_pages_ == ppb_) {
    // The window takes the block, erased: the programs that follow need not read it, and it
    // goes to the image once, with them.
    if (window_first_ != static_cast<std::int64_t>(first)) (void)write_back();
    window_first_ = static_cast<std::int64_t>(first);
    std::memset(window_.data(), 0xFF, window_.size());
    dirty_ = true;
    return;
  }
  // A window that lies in the block goes with it: nothing of it is written back.
  if (window_first_ >= 0 && static_cast<std::uint64_t>(window_first_) >= first &&
      static_cast<std::uint64_t>(window_first_) < first + ppb_) {
    std::memset(window_.data(), 0xFF, window_.size());
    dirty_ = false;
  }
  if (!write_erased(block)) failed("cannot write");
}

void FileStorage::overwrite(std::uint32_t page, const std::uint8_t* data) {
  std::memcpy(page_in_window(page), data, page_bytes_);
  dirty_ = true;
}

bool FileStorage::write_erased(std::uint32_t block) {
  const std::uint64_t size = std::uint64_t{page_bytes_} * ppb_;
  const std::uint64_t first = std::uint64_t{block} * size;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(erased_.size(), size - done));
    if (!write_all(fd_, erased_.data(), n, first + done)) return false;
    done += n;
  }
  return true;
}

ImageClaim::~ImageClaim() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageClaim::claim(const std::string& real_path) {
  // FNV-1a of the path: the name has room for far less than a path.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : real_path) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // An abstract name: a leading NUL, the rest not a file.
  const int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "vandrel-sim image %016llx",
                              static_cast<unsigned long long>(h));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) {
    const bool taken = errno == EADDRINUSE;
    ::close(fd);
    return !taken;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace sim
