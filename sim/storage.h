// Where a simulated chip keeps its pages: in memory (a block costs nothing until it holds
// data) or in an image file in the raw dump layout (each page's main area, then its spare
// area; pages in order; erased bytes 0xFF).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
  bool may_hold_data(std::uint32_t block) const override { return data_.count(block) != 0; }
  std::size_t blocks_allocated() const { return data_.size(); }

 private:
  // Only the blocks that hold data: memory follows what the chip holds, never its size.
  std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> data_;
};

class FileStorage final : public Storage {
 public:
  // Opens an image of exactly the chip's size, creating a missing one erased. On failure
  // returns nullptr and sets `error` to a message for a person.
  static std::unique_ptr<FileStorage> open(const std::string& path, std::uint32_t page_bytes,
                                           std::uint32_t ppb, std::uint32_t blocks,
                                           std::string& error);
  ~FileStorage() override;
  void read(std::uint32_t page, std::uint8_t* out) override;
  void program(std::uint32_t page, const std::uint8_t* data) override;
  void erase(std::uint32_t block) override;
  bool may_hold_data(std::uint32_t) const override { return true; }

 private:
  FileStorage(int fd, std::uint32_t page_bytes, std::uint32_t ppb, std::uint32_t blocks);
  std::uint64_t offset_of(std::uint32_t page) const {
    return static_cast<std::uint64_t>(page) * page_bytes_;
  }
  int fd_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> erased_block_;
};

}  // namespace sim
