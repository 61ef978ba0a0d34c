#include "sim/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Programming: the array keeps only the bits that the data also has. The length is a local,
// so that the byte stores cannot be taken to change it and the loop runs vector-wide.
void and_into(std::uint8_t* array, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) array[i] &= data[i];
}

}  // namespace

MemoryStorage::MemoryStorage(std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks)
    : Storage(page_bytes, ppb, blocks) {}

void MemoryStorage::read(std::uint32_t page, std::uint8_t* out) {
  const auto block = data_.find(page / ppb_);
  if (block == data_.end()) {
    std::memset(out, 0xFF, page_bytes_);
    return;
  }
  std::memcpy(out, &block->second[std::size_t{page % ppb_} * page_bytes_], page_bytes_);
}

void MemoryStorage::program(std::uint32_t page, const std::uint8_t* data) {
  auto& block = data_[page / ppb_];
  if (!block) {
    // Allocated on first data, so a large chip starts at once.
    const std::size_t size = std::size_t{ppb_} * page_bytes_;
    block = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memset(block.get(), 0xFF, size);
  }
  and_into(&block[std::size_t{page % ppb_} * page_bytes_], data, page_bytes_);
}

void MemoryStorage::erase(std::uint32_t block) {
  data_.erase(block);
}

namespace {

bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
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
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
  return true;
}

[[noreturn]] void io_failure(const char* what) {
  std::fprintf(stderr, "vandrel-sim: image %s failed: %s\n", what, std::strerror(errno));
  std::exit(1);
}

}  // namespace

std::unique_ptr<FileStorage> FileStorage::open(const std::string& path, std::uint32_t page_bytes,
                                               std::uint32_t ppb, std::uint32_t blocks,
                                               std::string& error) {
  const std::uint64_t size = std::uint64_t{page_bytes} * ppb * blocks;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created = true;
  }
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
  if (!created && static_cast<std::uint64_t>(st.st_size) != size) {
    error = path + ": size " + std::to_string(st.st_size) + " does not match the chip's " +
            std::to_string(size) + " bytes (" + std::to_string(blocks) + " blocks of " +
            std::to_string(ppb) + " pages of " + std::to_string(page_bytes) + " bytes)";
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<FileStorage> s(new FileStorage(fd, page_bytes, ppb, blocks));
  if (created) {
    for (std::uint32_t b = 0; b < blocks; ++b) {
      if (!write_all(fd, s->erased_block_.data(), s->erased_block_.size(),
                     std::uint64_t{b} * s->erased_block_.size())) {
        error = path + ": cannot write: " + std::strerror(errno);
        return nullptr;
      }
    }
  }
  return s;
}

FileStorage::FileStorage(int fd, std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks)
    : Storage(page_bytes, ppb, blocks),
      fd_(fd),
      scratch_(page_bytes),
      erased_block_(std::size_t{page_bytes} * ppb, 0xFF) {}

FileStorage::~FileStorage() {
  ::close(fd_);
}

void FileStorage::read(std::uint32_t page, std::uint8_t* out) {
  if (!read_all(fd_, out, page_bytes_, offset_of(page))) io_failure("read");
}

void FileStorage::program(std::uint32_t page, const std::uint8_t* data) {
  read(page, scratch_.data());
  and_into(scratch_.data(), data, page_bytes_);
  if (!write_all(fd_, scratch_.data(), page_bytes_, offset_of(page))) io_failure("write");
}

void FileStorage::erase(std::uint32_t block) {
  if (!write_all(fd_, erased_block_.data(), erased_block_.size(),
                 std::uint64_t{block} * erased_block_.size())) {
    io_failure("write");
  }
}

}  // namespace sim
