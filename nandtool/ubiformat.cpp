// vandrel-nand ubiformat: a UBI image flashed as UBI expects, or a partition formatted empty.
// Every good block's erase counter is read first and written back one higher; the image's
// eraseblocks go over the good blocks in order, each with its header rewritten for the block
// it lands on; every good block after them gets an erase-counter header alone. It may touch
// the blocks of its range only: erase, program page by page with ECC, read back, retire.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "front/files.h"
#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/page.h"
#include "nand/geometry.h"
#include "nand/hw/cycles.h"
#include "nand/run/run.h"
#include "nandtool/job.h"
#include "nandtool/pages.h"
#include "nandtool/places.h"
#include "nandtool/ubi.h"

namespace nandtool {

namespace {

// The image's second header is looked for at this step; no eraseblock is smaller.
constexpr std::size_t kSeekStep = 512;
// How far past the first block a larger eraseblock's second header is looked for.
constexpr std::uint64_t kSeekLimit = 64u << 20;

// A block's counter as the scan found it: a valid header's, or none.
constexpr std::uint32_t kNoCounter = UINT32_MAX;
constexpr std::uint32_t kBadBlock = UINT32_MAX - 1;

std::uint32_t block_bytes() {
  return ppb() * pagesize();
}

// The image FILE, read an eraseblock at a time into `peb`.
struct Image {
  front::Stream in;
  std::uint8_t* peb = nullptr;  // one block
  std::uint8_t carry[kUbiHeaderBytes];
  std::size_t carry_n = 0;  // bytes read past the eraseblock in `peb`: the next one's first
  bool held = false;        // `peb` holds the next eraseblock, not yet taken
  bool ended = false;
  std::uint64_t taken = 0;  // eraseblocks taken so far
  EcHeader first;           // eraseblock 0's header: the offsets and sequence number all keep
  bool read_failed = false;
};

const char* name_of(const Image& im) {
  return im.in.name;
}

// Reads n bytes of the FILE; false after the line on a failed read.
bool read_file(Job& j, Image& im, std::uint8_t* to, std::size_t n, std::size_t& got) {
  char why[front::kWhySize];
  if (front::stream_read(im.in, to, n, got, why, sizeof why) == front::FileStatus::ok) return true;
  // A wait that a signal ended is said where the run stops.
  if (stop_signal() == 0) say("%s: %s", j.op, why);
  im.read_failed = true;
  return false;
}

// The next eraseblock into `peb`, the bytes read past it before (`carry`) first. `got` is its
// length: 0 at the FILE's end.
bool read_peb(Job& j, Image& im, std::size_t& got) {
  std::memcpy(im.peb, im.carry, im.carry_n);
  std::size_t more = 0;
  const bool read = read_file(j, im, im.peb + im.carry_n, block_bytes() - im.carry_n, more);
  got = im.carry_n + more;
  im.carry_n = 0;
  return read;
}

// Eraseblock `index` of the FILE, `got` bytes in `peb`, is one of the image's: whole, with a
// valid header that keeps eraseblock 0's offsets and sequence number. False after the line.
bool peb_fits(const Job& j, const Image& im, std::uint64_t index, std::size_t got) {
  const std::uint64_t at = index * block_bytes();
  if (got < block_bytes()) {
    say("%s: %s ends %zu bytes into its eraseblock %llu (at byte %llu): an image holds whole "
        "eraseblocks of %u bytes",
        j.op, name_of(im), got, static_cast<unsigned long long>(index),
        static_cast<unsigned long long>(at), block_bytes());
    return false;
  }
  EcHeader h;
  const EcState state = got >= kUbiHeaderBytes ? ec_read(im.peb, h) : EcState::other;
  if (state != EcState::valid) {
    say("%s: %s's eraseblock %llu (at byte %llu) %s", j.op, name_of(im),
        static_cast<unsigned long long>(index), static_cast<unsigned long long>(at),
        state == EcState::corrupted ? "has a damaged erase-counter header (its CRC, version or "
                                      "counter does not hold)"
                                    : "does not begin with an erase-counter header");
    return false;
  }
  if (h.image_seq != im.first.image_seq) {
    say("%s: %s's eraseblock %llu (at byte %llu) has image sequence number 0x%08x, eraseblock "
        "0 0x%08x: not one image",
        j.op, name_of(im), static_cast<unsigned long long>(index),
        static_cast<unsigned long long>(at), h.image_seq, im.first.image_seq);
    return false;
  }
  if (h.vid_hdr_offset != im.first.vid_hdr_offset || h.data_offset != im.first.data_offset) {
    say("%s: %s's eraseblock %llu (at byte %llu) has VID header offset %u and data offset %u, "
        "eraseblock 0 %u and %u: not one image",
        j.op, name_of(im), static_cast<unsigned long long>(index),
        static_cast<unsigned long long>(at), h.vid_hdr_offset, h.data_offset,
        im.first.vid_hdr_offset, im.first.data_offset);
    return false;
  }
  return true;
}

// A valid header of the image's at p.
bool second_header(const Image& im, const std::uint8_t* p) {
  EcHeader h;
  return ec_read(p, h) == EcState::valid && h.image_seq == im.first.image_seq;
}

// The distance from the first header to the next, `got` bytes of eraseblock 0 in `peb`; reads
// on past the block when no header lies in it. 0 after a failed read's line.
std::uint64_t eraseblock_size(Job& j, Image& im, std::size_t got) {
  for (std::size_t at = kSeekStep; at + kUbiHeaderBytes <= got; at += kSeekStep) {
    if (second_header(im, im.peb + at)) return at;
  }
  // An image of one eraseblock is as long as it.
  if (got < block_bytes()) return got;
  std::size_t n = 0;
  if (!read_file(j, im, im.carry, kUbiHeaderBytes, n)) return 0;
  im.carry_n = n;
  if (n == 0 || (n == kUbiHeaderBytes && second_header(im, im.carry))) return block_bytes();
  // A larger eraseblock: read on, a step at a time (the FILE is refused whatever follows).
  std::array<std::uint8_t, kSeekStep> step;
  std::uint64_t at = block_bytes() + n;
  // Up to the next step's boundary first.
  std::size_t want = static_cast<std::size_t>(kSeekStep - at % kSeekStep) % kSeekStep;
  if (want > 0 && (!read_file(j, im, step.data(), want, n))) return 0;
  at += want;
  while (at < kSeekLimit) {
    if (!read_file(j, im, step.data(), kSeekStep, n)) return 0;
    if (n >= kUbiHeaderBytes && second_header(im, step.data())) return at;
    if (n < kSeekStep) return at + n;  // the end: one eraseblock, this long
    at += kSeekStep;
  }
  return at;
}

// The image's geometry against the chip's: eraseblock 0 read and checked, with the next
// header. kDone, or the status (2 refused, 1 a failed read).
int check_geometry(Job& j, Image& im) {
  std::size_t got = 0;
  if (!read_peb(j, im, got)) return kFailed;
  if (got < kUbiHeaderBytes || ec_read(im.peb, im.first) != EcState::valid) {
    say("%s: %s is not a UBI image: it does not begin with a valid erase-counter header", j.op,
        name_of(im));
    return kUsage;
  }
  const std::uint64_t size = eraseblock_size(j, im, got);
  if (size == 0) return kFailed;
  bool fits = true;
  if (size != block_bytes()) {
    char image[32], chip[32];
    format_size(size, image, sizeof image);
    format_size(block_bytes(), chip, sizeof chip);
    say("%s: %s's eraseblocks are %s (%llu bytes, from its first erase-counter header to the "
        "next, or its length), the chip's blocks %s (%u bytes): it was made for another flash",
        j.op, name_of(im), image, static_cast<unsigned long long>(size), chip, block_bytes());
    fits = false;
  }
  if (im.first.vid_hdr_offset != ubi_vid_offset()) {
    say("%s: %s's VID header offset is %u, the chip's %u (a page: it takes no sub-page "
        "programs)",
        j.op, name_of(im), im.first.vid_hdr_offset, ubi_vid_offset());
    fits = false;
  }
  if (im.first.data_offset != ubi_data_offset()) {
    say("%s: %s's data offset is %u, the chip's %u (two pages)", j.op, name_of(im),
        im.first.data_offset, ubi_data_offset());
    fits = false;
  }
  if (!fits) return kUsage;
  im.held = true;
  return kDone;
}

// The next eraseblock, checked: true with it in `peb`, false at the FILE's end or (with
// `ok` false, after the line) when it is no eraseblock of the image or the read failed.
bool take_peb(Job& j, Image& im, bool& ok) {
  ok = true;
  if (im.held) {
    im.held = false;
    ++im.taken;
    return true;
  }
  if (im.ended) return false;
  std::size_t got = 0;
  if (!read_peb(j, im, got)) {
    ok = false;
    return false;
  }
  if (got == 0) {
    im.ended = true;
    return false;
  }
  if (!peb_fits(j, im, im.taken, got)) {
    ok = false;
    return false;
  }
  ++im.taken;
  return true;
}

// A regular FILE read through before anything is erased, each eraseblock checked: its count,
// or -1 after the line. The FILE is back at its start, eraseblock 0 held again.
std::int64_t count_pebs(Job& j, Image& im) {
  bool ok = true;
  while (take_peb(j, im, ok)) {
  }
  if (!ok) return -1;
  const std::int64_t count = static_cast<std::int64_t>(im.taken);
  char why[front::kWhySize];
  std::size_t got = 0;
  if (front::stream_rewind(im.in, why, sizeof why) != front::FileStatus::ok) {
    say("%s: %s", j.op, why);
    return -1;
  }
  im.carry_n = 0;
  im.ended = false;
  im.taken = 0;
  if (!read_peb(j, im, got) || !peb_fits(j, im, 0, got)) return -1;
  im.held = true;
  return count;
}

// A new image's sequence number, as ubiformat without an image makes one: random, so that a
// block of an older image is never taken for one of this.
std::uint32_t new_image_seq() {
  std::uint32_t seq = 0;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, &seq, sizeof seq) != static_cast<ssize_t>(sizeof seq)) seq = 0;
    close(fd);
  }
  if (seq == 0) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    seq = static_cast<std::uint32_t>(t.tv_nsec) ^ static_cast<std::uint32_t>(t.tv_sec) ^
          static_cast<std::uint32_t>(getpid()) << 16;
  }
  return seq;
}

// The scan: each good block's counter from its header, kBadBlock for a bad block, kNoCounter
// for one without a valid header; the mean of the valid ones. False after the line when the
// ready line gave up.
struct Scan {
  std::uint32_t* counter = nullptr;  // by block from the range's first
  std::uint32_t valid = 0, erased = 0, corrupted = 0, other = 0, bad = 0;
  std::uint64_t least = 0, mean = 0, most = 0;
};

bool scan_counters(Job& j, std::uint64_t first, std::uint64_t count, Scan& s) {
  std::array<std::uint8_t, 8192> data;
  std::array<std::uint8_t, kSpareBufferSize> spare;
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t b = first + i;
    if (stopped_before(j, first, b, "scanned, nothing erased")) return false;
    const bool bad = verdict_of(j.verdicts, static_cast<std::uint32_t>(b)) != Verdict::good;
    if (!in_time(j, block_place(b))) return false;
    s.counter[i] = bad ? kBadBlock : kNoCounter;
    if (bad) {
      ++s.bad;
      continue;
    }
    const EccStats before = nand_ecc_stats;
    (void)nand_read_page_ecc(data.data(), spare.data(), static_cast<std::uint32_t>(b * ppb()),
                             nand_geometry.eccpos);
    const bool decoded = nand_ecc_stats.uncorrectable_steps == before.uncorrectable_steps;
    nand_ecc_stats = before;  // the old headers count in no tally of the run
    if (!in_time(j, block_place(b))) return false;
    EcHeader h;
    const EcState state = decoded ? ec_read(data.data(), h) : EcState::corrupted;
    if (state == EcState::valid) {
      s.counter[i] = static_cast<std::uint32_t>(h.ec);
      s.least = s.valid == 0 || h.ec < s.least ? h.ec : s.least;
      s.most = h.ec > s.most ? h.ec : s.most;
      sum += h.ec;
      ++s.valid;
    }
    s.erased += state == EcState::erased;
    s.corrupted += state == EcState::corrupted;
    s.other += state == EcState::other;
    progress_update(j.progress, i + 1, count, "blocks");
  }
  if (s.valid > 0) s.mean = sum / s.valid;
  note(
      "%s: erase counters: %u valid (least %llu, mean %llu, largest %llu); %u erased, %u "
      "corrupted and %u holding other data take the mean; blocks that test bad: %u",
      j.op, s.valid, static_cast<unsigned long long>(s.least),
      static_cast<unsigned long long>(s.mean), static_cast<unsigned long long>(s.most), s.erased,
      s.corrupted, s.other, s.bad);
  return true;
}

// The counter the block is written with: its own plus one, or the mean.
std::uint64_t counter_for(const Scan& s, std::uint64_t i) {
  const std::uint64_t ec = s.counter[i] == kNoCounter ? s.mean : std::uint64_t{s.counter[i]} + 1;
  return ec < kUbiMaxCounter ? ec : kUbiMaxCounter;
}

// Pages 0 to the last that holds a byte not 0xFF: the erased pages after it stay unprogrammed.
std::uint32_t pages_to_program(const std::uint8_t* peb) {
  std::uint32_t n = ppb();
  while (n > 1) {
    const std::uint8_t* page = peb + std::size_t{n - 1} * pagesize();
    std::uint32_t i = 0;
    while (i < pagesize() && page[i] == 0xFF) ++i;
    if (i < pagesize()) break;
    --n;
  }
  return n;
}

// What the flash did, for its lines.
struct Flash {
  std::uint64_t image_first = UINT64_MAX, image_last = 0;  // blocks holding the image
  std::uint32_t formatted = 0;                             // blocks given a header alone
  std::uint32_t differing = 0;                             // pages read back unlike
};

// Retires the block: erased and marked bad, passed over by the rest of the run.
// False, the block left unmarked, after the line when the run has retired as many as the run
// program does before it gives up: a chip that fails everywhere (write-protected, its supply
// low) would otherwise lose every block.
bool retire(Job& j, std::uint64_t block) {
  if (j.tally.retired >= static_cast<std::uint32_t>(kMaxRetiredBlocks)) {
    say("%s: %s failed too, after %u blocks retired: giving up, it is not marked (a chip that "
        "fails everywhere may be write-protected)",
        j.op, block_place(block).text, j.tally.retired);
    return false;
  }
  (void)nand_erase_block(static_cast<std::int32_t>(block));
  (void)nand_mark_block_bad(static_cast<std::int32_t>(block));
  set_retired(j.verdicts, static_cast<std::uint32_t>(block));
  ++j.tally.retired;
  return true;
}

// Programs pages 0 to n - 1 of the block from `data`; the failed page, or UINT64_MAX.
std::uint64_t program_block(Job& j, std::uint64_t block, const std::uint8_t* data,
                            std::uint32_t n) {
  std::array<std::uint8_t, kSpareBufferSize> spare;
  for (std::uint32_t p = 0; p < n; ++p) {
    spare.fill(0xFF);
    const std::uint64_t page = block * ppb() + p;
    if (nand_program_page_ecc(data + std::size_t{p} * pagesize(), spare.data(),
                              static_cast<std::uint32_t>(page), nand_geometry.eccpos) != 0) {
      return page;
    }
    ++j.tally.pages;
  }
  return UINT64_MAX;
}

// Reads the block back and compares: pages 0 to n - 1 with `data`, the rest erased.
void read_back(Job& j, std::uint64_t block, const std::uint8_t* data, std::uint32_t n, Flash& f) {
  std::array<std::uint8_t, 8192> got;
  std::array<std::uint8_t, kSpareBufferSize> spare;
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t page = block * ppb() + p;
    const std::uint32_t steps = nand_ecc_stats.uncorrectable_steps;
    (void)nand_read_page_ecc(got.data(), spare.data(), static_cast<std::uint32_t>(page),
                             nand_geometry.eccpos);
    if (nand_ecc_stats.uncorrectable_steps != steps) {
      say("%s: %s has a step that could not be corrected", j.op, page_place(page).text);
      ++f.differing;
      continue;
    }
    const std::uint8_t* want = data + std::size_t{p} * pagesize();
    std::uint32_t first = 0, bytes = 0;
    for (std::uint32_t i = 0; i < pagesize(); ++i) {
      const std::uint8_t w = p < n ? want[i] : 0xFF;
      if (got[i] == w) continue;
      if (bytes++ == 0) first = i;
    }
    if (bytes == 0) continue;
    ++f.differing;
    say("%s: %s reads back unlike what was written in %u bytes, the first at byte %u", j.op,
        page_place(page).text, bytes, first);
  }
}

// The loop over the range's blocks. False when it failed (said).
// `buf`: the image's eraseblock, or a page for the headers alone.
bool flash(Job& j, Image* im, std::uint8_t* buf, const EcHeader& format, std::uint64_t first,
           std::uint64_t count, const Scan& s, Flash& f) {
  bool have = false;  // buf holds an eraseblock of the image, not yet written
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t b = first + i;
    if (stopped_before(j, first, b, "written or formatted")) return false;
    progress_update(j.progress, i, count, "blocks");
    const Place place = block_place(b);
    if (s.counter[i] == kBadBlock) {
      note("%s: %s tests bad: passed over", j.op, place.text);
      ++j.tally.passed_over;
      continue;
    }
    bool ok = true;
    if (!have && im != nullptr) have = take_peb(j, *im, ok);
    if (!ok && stopped_before(j, first, b, "written or formatted")) return false;
    if (!ok) {
      say("%s: stopped before %s: nothing erased there", j.op, place.text);
      return false;
    }
    const std::uint64_t ec = counter_for(s, i);
    const bool erased = nand_erase_block(static_cast<std::int32_t>(b)) == 0;
    if (!in_time(j, place)) return false;
    if (!erased) {
      if (!retire(j, b)) return false;
      note("%s: %s did not erase: retired (marked bad), %s goes on in the next block", j.op,
           place.text, have ? "its eraseblock" : "the format");
      continue;
    }
    std::uint32_t n = 1;
    if (have) {
      ec_set_counter(buf, ec);
      n = pages_to_program(buf);
    } else {
      std::memset(buf, 0xFF, pagesize());
      EcHeader h = format;
      h.ec = ec;
      ec_write(buf, h);
    }
    const std::uint64_t failed = program_block(j, b, buf, n);
    if (!in_time(j, place)) return false;
    if (failed != UINT64_MAX) {
      if (!retire(j, b)) return false;
      note(
          "%s: %s retired: %s failed to program; the block was erased and marked bad, %s goes "
          "on in the next block",
          j.op, place.text, page_place(failed).text, have ? "its eraseblock" : "the format");
      continue;
    }
    read_back(j, b, buf, n, f);
    if (have) {
      if (f.image_first == UINT64_MAX) f.image_first = b;
      f.image_last = b;
      have = false;
    } else {
      ++f.formatted;
    }
  }
  progress_update(j.progress, count, count, "blocks");
  bool ok = true;
  if (im != nullptr && (have || take_peb(j, *im, ok))) {
    say("%s: %s holds more eraseblocks than the good blocks of the range: %llu written, the "
        "rest not",
        j.op, name_of(*im), static_cast<unsigned long long>(im->taken - 1));
    return false;
  }
  return ok;
}

}  // namespace

int ubiformat_places(const Job& j) {
  std::uint64_t bytes = 0;
  char why[8];
  const bool number = j.nargs > 0 && read_bytes(j.args[0], bytes, why, sizeof why);
  if (number) return j.nargs == 2 || j.nargs == 3 ? 2 : -1;
  return j.nargs == 1 || j.nargs == 2 ? 1 : -1;
}

int op_ubiformat(Job& j) {
  const int places = ubiformat_places(j);
  Span s;
  if (!range_arg(j, 0, places == 2, Boundary::block, Boundary::block, s) || !span_writable(j, s))
    return kUsage;
  j.within = s.part;
  if (!layout_is_safe(j) || !marks_are_safe(j)) return kUsage;
  const std::uint64_t first = s.offset / block_bytes(), count = s.length / block_bytes();
  if (first * ppb() < boot_limit()) {
    say("%s: %s holds the boot area (pages 0 to %u), whose format UBI cannot share: begin at "
        "%s or later",
        j.op, block_place(first).text, boot_limit() - 1,
        offset_text(((boot_limit() + ppb() - 1) / ppb()) * std::uint64_t{block_bytes()}).text);
    return kUsage;
  }
  if (pagesize() > 8192) {
    say("%s: pages of %u bytes: the most this tool reads is 8192", j.op, pagesize());
    return kUsage;
  }
  const char* path = j.nargs > places ? j.args[places] : nullptr;
  Image image;
  Image* im = nullptr;
  int status = kDone;
  if (path != nullptr) {
    if (!check_input(j, path)) return kUsage;
    char why[front::kWhySize];
    const front::FileStatus opened = front::stream_open(path, image.in, why, sizeof why);
    if (opened != front::FileStatus::ok) {
      say("%s: %s", j.op, why);
      return opened == front::FileStatus::refused ? kUsage : kFailed;
    }
    im = &image;
  }
  Scan scan;
  scan.counter = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * count));
  if (im != nullptr) image.peb = static_cast<std::uint8_t*>(std::malloc(block_bytes()));
  std::uint8_t* header_page =
      im == nullptr ? static_cast<std::uint8_t*>(std::malloc(pagesize())) : nullptr;
  std::int64_t pebs = -1;  // a regular FILE's eraseblocks
  if (scan.counter == nullptr || (im != nullptr ? image.peb == nullptr : header_page == nullptr)) {
    say("%s: out of memory for a block and %llu counters", j.op,
        static_cast<unsigned long long>(count));
    status = kFailed;
  } else if (im != nullptr) {
    status = check_geometry(j, image);
    if (status == kDone && image.in.regular) {
      pebs = count_pebs(j, image);
      if (pebs < 0) status = image.read_failed ? kFailed : kUsage;
    }
  }
  progress_start(j.progress, j.quiet || j.verbose, "ubiformat: scan");
  if (status == kDone && !go_ahead(j)) status = kFailed;
  if (status == kDone && pebs >= 0) {
    // The partition's bad blocks are known before anything is erased.
    std::uint64_t good = 0;
    for (std::uint64_t b = first; b < first + count; ++b) {
      good += verdict_of(j.verdicts, static_cast<std::uint32_t>(b)) == Verdict::good;
    }
    if (static_cast<std::uint64_t>(pebs) > good) {
      char range[96];
      if (j.within != nullptr) {
        std::snprintf(range, sizeof range, "partition %s", j.within->name);
      } else {
        std::snprintf(range, sizeof range, "blocks %llu to %llu",
                      static_cast<unsigned long long>(first),
                      static_cast<unsigned long long>(first + count - 1));
      }
      say("%s: %s holds %lld eraseblocks, %llu more than the %llu good blocks of %s (%llu of its "
          "blocks test bad): nothing erased",
          j.op, name_of(image), static_cast<long long>(pebs),
          static_cast<unsigned long long>(pebs - static_cast<std::int64_t>(good)),
          static_cast<unsigned long long>(good), range,
          static_cast<unsigned long long>(count - good));
      status = kUsage;
    }
  }
  bool ok = status == kDone;
  Flash f;
  EcHeader format;
  if (ok) ok = scan_counters(j, first, count, scan);
  if (ok) {
    if (im != nullptr) {
      format = image.first;
    } else {
      format.vid_hdr_offset = ubi_vid_offset();
      format.data_offset = ubi_data_offset();
      format.image_seq = new_image_seq();
    }
    progress_start(j.progress, j.quiet || j.verbose, "ubiformat: format");
    const std::uint32_t corrected = nand_ecc_stats.corrected_bits;
    const std::uint32_t uncorrectable = nand_ecc_stats.uncorrectable_steps;
    ok = flash(j, im, im != nullptr ? image.peb : header_page, format, first, count, scan, f);
    j.tally.corrected = nand_ecc_stats.corrected_bits - corrected;
    j.tally.uncorrectable = nand_ecc_stats.uncorrectable_steps - uncorrectable;
    if (f.differing > 0) {
      say("%s: %u pages read back unlike what was written", j.op, f.differing);
      ok = false;
    }
  }
  char where[192] = "";
  if (status == kDone && ok) {
    const unsigned long long written =
        f.image_first == UINT64_MAX ? 0 : static_cast<unsigned long long>(image.taken);
    if (written > 0) {
      std::snprintf(where, sizeof where,
                    "%llu eraseblocks of the image in blocks %llu to %llu, %u blocks formatted "
                    "empty, image sequence number 0x%08x",
                    written, static_cast<unsigned long long>(f.image_first),
                    static_cast<unsigned long long>(f.image_last), f.formatted, format.image_seq);
    } else {
      std::snprintf(where, sizeof where, "%u blocks formatted empty, image sequence number 0x%08x",
                    f.formatted, format.image_seq);
    }
  }
  std::free(scan.counter);
  std::free(image.peb);
  std::free(header_page);
  front::stream_close(image.in);
  if (status != kDone && status != kFailed) {
    progress_end(j.progress);
    return status;
  }
  return finish(j, status == kDone && ok, SummaryKind::kRun, where);
}

}  // namespace nandtool
