// A scratch folder for tests that run a tool on files: made fresh for each test, removed with
// everything in it afterwards, and a snapshot of what it holds (name, size, hash) to show
// which files a run changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vt {

struct FileState {
  std::uint64_t size;
  std::uint64_t hash;
  bool operator==(const FileState&) const = default;
};

// Every regular file under the folder (names relative to it), links not followed.
using Snapshot = std::map<std::string, FileState>;

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  Snapshot snapshot() const;

 private:
  std::string dir_;
};

std::uint64_t hash_bytes(const std::string& bytes);
// Removes a file, or a folder and everything in it (links are removed, not followed).
void remove_tree(const std::string& path);

}  // namespace vt
