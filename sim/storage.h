// Where a simulated chip keeps its pages: in memory (a block costs nothing until it holds
// data) or in an image file in the raw dump layout (each page's main area, then its spare
// area; pages in order; erased bytes 0xFF).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/number_set.h"

namespace sim {

class Storage {
 public:
  Storage(std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks)
      : page_bytes_(page_bytes), ppb_(ppb), blocks_(blocks) {}
  virtual ~Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Main area and spare area of one page, page_bytes() in all.
  virtual void read(std::uint32_t page, std::uint8_t* out) = 0;
  // Programming can only clear bits: the array becomes array AND data.
  virtual void program(std::uint32_t page, const std::uint8_t* data) = 0;
  virtual void erase(std::uint32_t block) = 0;
  // False only when the block is known to read all 0xFF without looking.
  virtual bool may_hold_data(std::uint32_t block) const = 0;
  // Factory-bad blocks first to last: `length` bytes 0x00 at `offset` of each one's first
  // page, the rest as it was (programmed in, as a factory does).
  virtual void mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                                std::uint32_t length);

  std::uint32_t page_bytes() const { return page_bytes_; }
  std::uint32_t ppb() const { return ppb_; }
  std::uint32_t blocks() const { return blocks_; }

 protected:
  std::uint32_t page_bytes_;
  std::uint32_t ppb_;
  std::uint32_t blocks_;
};

class MemoryStorage final : public Storage {
 public:
  MemoryStorage(std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks);
  void read(std::uint32_t page, std::uint8_t* out) override;
  void program(std::uint32_t page, const std::uint8_t* data) override;
  void erase(std::uint32_t block) override;
  bool may_hold_data(std::uint32_t block) const override {
    return data_.count(block) != 0 || marked_.count(block) != 0;
  }
  // Kept as a range until a marked page is programmed: a list of every block of a huge chip
  // costs nothing.
  void mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                        std::uint32_t length) override;
  std::size_t blocks_allocated() const { return data_.size(); }

 private:
  // Blocks whose first page holds factory marks and nothing else stored yet.
  NumberSet marked_;
  std::uint32_t mark_offset_ = 0;
  std::uint32_t mark_length_ = 0;
  bool marked_page(std::uint32_t page) const {
    return page % ppb_ == 0 && marked_.count(page / ppb_) != 0;
  }
  void fill_marked(std::uint8_t* out) const;

  // Only the pages that hold data, by block: memory follows what the chip holds, never its
  // size (a factory-bad mark on a chip of 4096-page blocks costs one page, not a block).
  using Pages = std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]>;
  std::unordered_map<std::uint32_t, Pages> data_;
};

class FileStorage final : public Storage {
 public:
  struct Layout {
    std::uint32_t page_bytes, ppb, blocks;
    std::uint64_t bytes() const { return std::uint64_t{page_bytes} * ppb * blocks; }
  };
  // Opens an existing image of exactly the chip's size, read-only or for writing, and locks it
  // for the life of the object: shared for a read-only run, exclusive for one that may write,
  // so that a second run on a locked image is refused at once (`busy` set). On failure returns
  // nullptr and sets `error` to a message for a person. Touches nothing in the file.
  static std::unique_ptr<FileStorage> open(const std::string& path, Layout layout, bool writable,
                                           std::string& error, bool* busy = nullptr);
  // Creates a missing image, erased, locked exclusively. It appears under `path` only once
  // complete (written beside it, then linked into place, never over a file that appeared
  // meanwhile); on failure nothing is left behind.
  static std::unique_ptr<FileStorage> create(const std::string& path, Layout layout,
                                             std::string& error);
  ~FileStorage() override;
  void read(std::uint32_t page, std::uint8_t* out) override;
  void program(std::uint32_t page, const std::uint8_t* data) override;
  void erase(std::uint32_t block) override;
  bool may_hold_data(std::uint32_t) const override { return true; }

  // Writes what the run wrote through to the disk. False, with error() set, when that or any
  // earlier read or write of the image failed.
  bool finish();
  // The first failure of a read or write of the image, "" while there was none. A failed read
  // delivers 0xFF bytes; the run goes on and the tool fails it at the end.
  const std::string& error() const { return error_; }

 private:
  FileStorage(int fd, std::string path, Layout layout);
  std::uint64_t offset_of(std::uint32_t page) const {
    return static_cast<std::uint64_t>(page) * page_bytes_;
  }
  void failed(const char* what);
  int fd_;
  std::string path_;
  std::string error_;
  std::vector<std::uint8_t> scratch_;
  bool write_erased(std::uint32_t block);
  std::vector<std::uint8_t> erased_;
};

}  // namespace sim
