/*
 * Keeps a private folder under /tmp for the life of a Scratch object and describes its content for
 * comparison. A snapshot walks the folder recursively and records the size and hash of each
 * regular file it can examine, under its relative name. Comparing two snapshots shows what a run
 * added, removed or changed. Folders and links leave no entry of their own.
 */
#include "tests/support/scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

namespace vt {

namespace {

// A whole file in large reads (a byte-wise stream iterator takes seconds for an image).
std::string read_file(const std::string& path) {
  std::string bytes;
  std::ifstream in(path, std::ios::binary);
  // The last read usually falls short and fails, so gcount decides whether there is still a part
  // to append.
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, in.gcount());
  return bytes;
}

void walk(const std::string& root, const std::string& rel, Snapshot& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + r;
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder outside is never walked into.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(root, r, out);
    } else if (S_ISREG(st.st_mode)) {
      const std::string bytes = read_file(full);
      out[r] = {bytes.size(), hash_bytes(bytes)};
    }
  }
  closedir(d);
}

}  // namespace

void remove_tree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A folder that a test made read-only could not be emptied without this.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
    return;
  }
  unlink(path.c_str());
}

std::uint64_t hash_bytes(const std::string& bytes) {
  // std::hash promises equal results only within one run of the program, so compare these values
  // but don't store them.
  return std::hash<std::string_view>{}(bytes);
}

Scratch::Scratch() {
  std::string t = "/tmp/vandrel-scratch-XXXXXX";
  if (mkdtemp(t.data()) == nullptr) std::abort();
  dir_ = t;
}

Scratch::~Scratch() {
  remove_tree(dir_);
}

void Scratch::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string Scratch::read(const std::string& name) const {
  return read_file(path(name));
}

bool Scratch::exists(const std::string& name) const {
  struct stat st {};
  return lstat(path(name).c_str(), &st) == 0;
}

Snapshot Scratch::snapshot() const {
  Snapshot s;
  walk(dir_, "", s);
  return s;
}

}  // namespace vt
