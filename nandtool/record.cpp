#include "nandtool/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/chip_record.h"
#include "nand/geometry.h"
#include "nandtool/pages.h"

namespace nandtool {

// The record beside a backup: FILE.geometry.
bool record_path(const char* path, char* out, std::size_t size) {
  const int n = std::snprintf(out, size, "%s%s", path, kRecordSuffix);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

// The chip's record: its ID bytes and parameter page and the geometry in use, blocks included,
// as info --json gives them (one line, which vandrel-sim --chip-from also reads).
std::size_t record_text(const Job& j, char* out, std::size_t size) {
  const NandGeometry& g = nand_geometry;
  const std::uint8_t* id = j.id.bytes;
  int n = std::snprintf(out, size, "{\"id\":[%u,%u,%u,%u,%u],\"parameter_page_bytes\":", id[0],
                        id[1], id[2], id[3], id[4]);
  std::size_t used = static_cast<std::size_t>(kept(n, size));
  if (j.onfi.status == OnfiStatus::kOk) {
    used +=
        static_cast<std::size_t>(kept(std::snprintf(out + used, size - used, "\""), size - used));
    for (const std::uint8_t b : j.onfi.bytes) {
      used += static_cast<std::size_t>(
          kept(std::snprintf(out + used, size - used, "%02x", b), size - used));
    }
    used +=
        static_cast<std::size_t>(kept(std::snprintf(out + used, size - used, "\""), size - used));
  } else {
    used +=
        static_cast<std::size_t>(kept(std::snprintf(out + used, size - used, "null"), size - used));
  }
  char blocks[24] = "null";
  if (j.blocks >= 0) std::snprintf(blocks, sizeof blocks, "%lld", static_cast<long long>(j.blocks));
  n = std::snprintf(out + used, size - used,
                    ",\"geometry\":{\"pagesize\":%d,\"oobsize\":%d,\"ppb\":%d,\"bus\":%d,"
                    "\"row\":%d,\"blocks\":%s,\"eccpos\":%d,\"badblockpos\":%d},"
                    "\"bad_blocks\":null}\n",
                    g.pagesize, g.oobsize, g.ppb, g.bus, g.row, blocks, g.eccpos, g.badblockpos);
  return used + static_cast<std::size_t>(kept(n, size - used));
}

namespace {

// "pagesize 2048, oobsize 64, ppb 64, bus 8, blocks 1024"
void geometry_text(std::int64_t pagesize, std::int64_t oobsize, std::int64_t ppb_, std::int64_t bus,
                   std::int64_t blocks, char* out, std::size_t size) {
  int n = std::snprintf(out, size, "pagesize %lld, oobsize %lld, ppb %lld, bus %lld",
                        static_cast<long long>(pagesize), static_cast<long long>(oobsize),
                        static_cast<long long>(ppb_), static_cast<long long>(bus));
  n = kept(n, size);
  if (blocks >= 0) {
    std::snprintf(out + n, size - static_cast<std::size_t>(n), ", blocks %lld",
                  static_cast<long long>(blocks));
  } else {
    std::snprintf(out + n, size - static_cast<std::size_t>(n), ", blocks not known");
  }
}

}  // namespace

int check_record(Job& j, const char* file, const char* name, bool regular) {
  char beside[PATH_MAX];
  const char* path = j.record;
  if (path == nullptr && regular && record_path(file, beside, sizeof beside)) path = beside;
  struct stat st {};
  if (path == nullptr || (j.record == nullptr && stat(path, &st) != 0 && errno == ENOENT)) {
    if (j.force_geometry) {
      warning(
          "write: %s has no record of its geometry: restored by the geometry in use "
          "(--force-geometry)",
          name);
      return kDone;
    }
    if (path == nullptr) {
      say("write: %s has no record of the geometry it was backed up with: --record PATH gives "
          "the one read --raw made, --force-geometry restores it by the geometry in use",
          name);
    } else {
      say("write: %s has no record of the geometry it was backed up with (no %s beside it): "
          "--record PATH gives it, --force-geometry restores it by the geometry in use",
          name, path);
    }
    return kUsage;
  }
  if (!check_input(j, path)) return kUsage;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say("write: %s: %s", path, std::strerror(errno));
    return kUsage;
  }
  // A record is one line; a longer one is no record of ours.
  char text[4096];
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = read(fd, text + have, sizeof text - have);
    if (n > 0) have += static_cast<std::size_t>(n);
    if (n == 0 || have == sizeof text || (n < 0 && errno != EINTR)) break;
  }
  close(fd);
  front::ChipRecord rec;
  char why[160];
  if (have == sizeof text) {
    std::snprintf(why, sizeof why, "it holds more than %zu bytes", sizeof text - 1);
  } else if (read_chip_record(text, have, rec, why, sizeof why)) {
    why[0] = '\0';
  }
  if (why[0] != '\0') {
    say("write: %s is not the record of a backup: %s", path, why);
    return kUsage;
  }
  const NandGeometry& g = nand_geometry;
  const bool blocks_differ = rec.blocks >= 0 && j.blocks >= 0 && rec.blocks != j.blocks;
  const bool same = rec.pagesize == g.pagesize && rec.oobsize == g.oobsize && rec.ppb == g.ppb &&
                    rec.bus == g.bus && !blocks_differ;
  if (same) return kDone;
  char then[96], now[96];
  geometry_text(rec.pagesize, rec.oobsize, rec.ppb, rec.bus, rec.blocks, then, sizeof then);
  geometry_text(g.pagesize, g.oobsize, g.ppb, g.bus, j.blocks, now, sizeof now);
  if (j.force_geometry) {
    warning(
        "write: %s was backed up with %s (%s), the geometry in use is %s: restored by the "
        "geometry in use (--force-geometry)",
        name, then, path, now);
    return kDone;
  }
  say("write: %s was backed up with %s (%s), the geometry in use is %s: refused "
      "(--force-geometry restores it all the same)",
      name, then, path, now);
  return kUsage;
}

}  // namespace nandtool
