// Where a simulated chip keeps its pages: in memory (a block costs nothing until it holds
// data) or in an image file in the raw dump layout (each page's main area, then its spare
// area; pages in order; erased bytes 0xFF).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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
  // Sets a page to `data`, whatever it held: no flash operation does this; a program cut
  // short by a power loss leaves such a page.
  virtual void overwrite(std::uint32_t page, const std::uint8_t* data) = 0;
  // False only when the block is known to read all 0xFF without looking.
  virtual bool may_hold_data(std::uint32_t block) const = 0;
  // Factory-bad blocks first to last: `length` bytes 0x00 at `offset` of each one's first
  // page, the rest as it was (programmed in, as a factory does).
  virtual void mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                                std::uint32_t length);

  std::uint32_t page_bytes() const { return page_bytes_; }
  std::uint32_t ppb() const { return ppb_; }
  std::uint32_t blocks() const { return blocks_; }

  // The first failure to keep or fetch a page (no memory for it, a failed read or write of
  // the image), "" while there was none. A page not fetched reads 0xFF; one not kept keeps
  // what it held. The run goes on and the tool fails it at the end.
  const char* error() const { return error_; }
  bool has_failed() const { return error_[0] != '\0'; }

  // Called at the first failure, after error() is set, when set: a caller that cannot let the
  // run go on without the page (a chip held in memory that ran out) ends it there.
  std::function<void()> on_failure;

 protected:
  void fail(const std::string& message) { fail(message.c_str()); }
  void fail(const char* message) {
    if (has_failed()) return;
    // Into a fixed buffer: the failure may be that no memory is left.
    std::snprintf(error_, sizeof error_, "%s", message);
    if (on_failure) on_failure();
  }
  std::uint32_t page_bytes_;
  std::uint32_t ppb_;
  std::uint32_t blocks_;
  char error_[512] = "";
};

class MemoryStorage final : public Storage {
 public:
  MemoryStorage(std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks);
  void read(std::uint32_t page, std::uint8_t* out) override;
  void program(std::uint32_t page, const std::uint8_t* data) override;
  void erase(std::uint32_t block) override;
  void overwrite(std::uint32_t page, const std::uint8_t* data) override;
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
  // The page's memory, allocated when it has none (`fresh` then set); null when no memory
  // is left, which error() then says. Nothing here throws: a rehearsal under a memory limit
  // fails its run like one whose image cannot be written.
  std::uint8_t* page_memory(std::uint32_t page, bool& fresh);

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
  // nullptr and sets `error` to a message for a person. Touches nothing in the file. Opened
  // read-only, the image is never written: a write fails (error()).
  static std::unique_ptr<FileStorage> open(const std::string& path, Layout layout, bool writable,
                                           std::string& error, bool* busy = nullptr);
  // Creates a missing image, erased, locked exclusively. It appears under `path` only once
  // complete (written unnamed where the file system allows, else beside it under a hidden
  // name, then linked into place, never over a file that appeared meanwhile); on failure
  // nothing is left behind, nor after a kill while it is written unnamed.
  static std::unique_ptr<FileStorage> create(const std::string& path, Layout layout,
                                             std::string& error);
  ~FileStorage() override;
  void read(std::uint32_t page, std::uint8_t* out) override;
  void program(std::uint32_t page, const std::uint8_t* data) override;
  void erase(std::uint32_t block) override;
  void overwrite(std::uint32_t page, const std::uint8_t* data) override;
  bool may_hold_data(std::uint32_t) const override { return true; }
  // Opened read-only, the marks are kept in memory and shown in what the blocks' first pages
  // read, and the image stays as it is: a run that only reads never changes its image.
  void mark_factory_bad(std::uint32_t first, std::uint32_t last, std::uint32_t offset,
                        std::uint32_t length) override;

  // Writes what the run wrote through to the disk. False, with error() set, when that or any
  // earlier read or write of the image failed.
  bool finish();

 private:
  FileStorage(int fd, std::string path, Layout layout);
  std::uint64_t offset_of(std::uint32_t page) const {
    return static_cast<std::uint64_t>(page) * page_bytes_;
  }
  void failed(const char* what);
  // The image is read and written a window of pages at a time (a block, or a part of one
  // that divides it, at most about 1 MiB): one pread and one pwrite a block, not one a page,
  // and memory that stays one window whatever the image's size. The window holds the pages
  // from window_first_ on (-1: none) and is written back when the run moves to another or
  // finishes. A page read alone, not after the one before it, is read alone.
  std::uint8_t* page_in_window(std::uint32_t page);
  bool write_back();
  int fd_;
  bool writable_ = true;
  struct Marks {
    std::uint32_t first, last, offset, length;
  };
  std::vector<Marks> marks_;  // read-only: the marks shown, not written
  std::string path_;
  std::uint32_t window_pages_;
  std::vector<std::uint8_t> window_;
  std::int64_t window_first_ = -1;
  bool dirty_ = false;
  std::uint32_t last_read_ = UINT32_MAX;  // the page read last
  bool write_erased(std::uint32_t block);
  std::vector<std::uint8_t> erased_;
};

// A claim on the name of an image about to be created, held until destroyed or the process
// ends, a kill included: a second run creating the same image meanwhile is refused at once,
// before it writes anything. Nothing on disk holds it (it is a name in the kernel's abstract
// socket space, from the image's real path), so nothing is left to clean up.
class ImageClaim {
 public:
  ImageClaim() = default;
  ~ImageClaim();
  ImageClaim(const ImageClaim&) = delete;
  ImageClaim& operator=(const ImageClaim&) = delete;
  // False when another process holds the claim on `real_path`. Where the system has no such
  // names it claims nothing and returns true: the creation's link into place still refuses
  // the later of two runs.
  bool claim(const std::string& real_path);

 private:
  int fd_ = -1;
};

}  // namespace sim
