// vandrel-nand ubiformat through vandrel-sim --nand, in-process, with images that mtd-utils'
// mkfs.ubifs and ubinize made at the build: the erase counters kept, the image's eraseblocks
// over the good blocks in order, the rest of the partition formatted, images for another flash
// refused; and what info shows of UBI. The chip is read back by the test's own header reader.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/ubi_image.h"

namespace {

using vt::Outcome;

constexpr std::size_t kPage = 2048;
constexpr std::size_t kStored = 2048 + 128;
constexpr std::size_t kPpb = 64;
constexpr std::size_t kBlock = kPpb * kPage;
// spl blocks 0-3, uboot 4-11, kernel 12-43, rootfs 44-79 of an 80-block chip.
constexpr const char* kParts = "mtdparts=nand:512k(spl),1m(uboot),4m(kernel),-(rootfs)";
constexpr std::uint32_t kRootfs = 44, kEnd = 80;

// The erase-counter header, read as UBI's on-flash layout describes it.
std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::uint32_t crc32_ubi(const std::string& b, std::size_t at, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<unsigned char>(b[at + i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

struct Ec {
  bool valid = false;
  std::uint64_t ec = 0;
  std::uint32_t vid_offset = 0, data_offset = 0, seq = 0;
};

Ec ec_at(const std::string& b, std::size_t at) {
  Ec h;
  h.valid = be32(b, at) == 0x55424923 && b[at + 4] == 1 && crc32_ubi(b, at, 60) == be32(b, at + 60);
  h.ec = std::uint64_t{be32(b, at + 8)} << 32 | be32(b, at + 12);
  h.vid_offset = be32(b, at + 16);
  h.data_offset = be32(b, at + 20);
  h.seq = be32(b, at + 24);
  return h;
}

// A copy of the image with eraseblock k's counter set to counter(k), its CRC made again.
std::string with_counters(std::string b, std::uint64_t (*counter)(std::size_t)) {
  for (std::size_t k = 0; k * kBlock < b.size(); ++k) {
    const std::size_t at = k * kBlock;
    const std::uint64_t ec = counter(k);
    for (int i = 0; i < 8; ++i) b[at + 8 + i] = static_cast<char>(ec >> (56 - 8 * i));
    const std::uint32_t crc = crc32_ubi(b, at, 60);
    for (int i = 0; i < 4; ++i) b[at + 60 + i] = static_cast<char>(crc >> (24 - 8 * i));
  }
  return b;
}

// An eraseblock's bytes with its counter and CRC left out.
std::string but_counter(const std::string& peb) {
  return peb.substr(0, 8) + peb.substr(16, 44) + peb.substr(64);
}

bool erased(const std::string& bytes) {
  return bytes.find_first_not_of('\xff') == std::string::npos;
}

class Ubiformat : public ::testing::Test {
 protected:
  Outcome on_image(std::vector<std::string> sim, const std::vector<std::string>& tool) {
    sim.insert(sim.begin(), {"--image", dir.path("board.img"), "--chip-blocks", "80"});
    sim.push_back("--nand");
    sim.push_back("--parts");
    sim.push_back(kParts);
    sim.insert(sim.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", sim);
  }
  // The main areas of a block as stored on the chip.
  std::string block_data(std::uint32_t block) {
    const std::string img = dir.read("board.img");
    std::string out;
    for (std::size_t p = 0; p < kPpb; ++p) {
      out += img.substr((block * kPpb + p) * kStored, kPage);
    }
    return out;
  }
  std::string stored_block(std::uint32_t block) {
    return dir.read("board.img").substr(block * kPpb * kStored, kPpb * kStored);
  }
  // The partition's good blocks, in order: those not among `bad`.
  static std::vector<std::uint32_t> good_blocks(const std::vector<std::uint32_t>& bad) {
    std::vector<std::uint32_t> good;
    for (std::uint32_t b = kRootfs; b < kEnd; ++b) {
      bool is_bad = false;
      for (std::uint32_t x : bad) is_bad = is_bad || x == b;
      if (!is_bad) good.push_back(b);
    }
    return good;
  }
  // Each good block's counter as the chip holds it; -1 where no valid header lies.
  std::map<std::uint32_t, std::int64_t> counters(const std::vector<std::uint32_t>& good) {
    std::map<std::uint32_t, std::int64_t> c;
    for (std::uint32_t b : good) {
      const Ec h = ec_at(block_data(b), 0);
      c[b] = h.valid ? static_cast<std::int64_t>(h.ec) : -1;
    }
    return c;
  }
  // The image's eraseblocks over `good` in order, byte for byte but for the counters; every
  // other good block an erase-counter header alone with the image's numbers.
  void expect_image_then_headers(const std::string& image, const std::vector<std::uint32_t>& good,
                                 std::size_t from = 0) {
    const std::size_t pebs = image.size() / kBlock;
    const Ec first = ec_at(image, 0);
    for (std::size_t i = from; i < good.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(good[i]));
      const std::string got = block_data(good[i]);
      const Ec h = ec_at(got, 0);
      EXPECT_TRUE(h.valid);
      EXPECT_EQ(h.seq, first.seq);
      EXPECT_EQ(h.vid_offset, kPage);
      EXPECT_EQ(h.data_offset, 2 * kPage);
      const std::size_t k = i - from;
      if (k < pebs) {
        EXPECT_TRUE(but_counter(got) == but_counter(image.substr(k * kBlock, kBlock)));
      } else {
        EXPECT_TRUE(erased(got.substr(64)));
      }
    }
  }

  vt::Scratch dir;
};

std::uint64_t varied(std::size_t k) {
  return 10 + 7 * k;
}

// An image written over counters of its own (as an earlier write left them) across two
// factory-bad blocks, then flashed again: each block's counter goes one up, the blocks without
// one take the mean, the image lies in order over the good blocks and the rest hold headers
// alone; no erased page at an eraseblock's end is programmed, no page twice; info shows it.
TEST_F(Ubiformat, KeepsTheCountersAndFormatsTheRestAcrossBadBlocks) {
  VT_UBI_IMAGE(ubi);
  const std::size_t pebs = ubi.bytes.size() / kBlock;
  dir.write("rootfs.ubi", ubi.bytes);
  dir.write("worn.ubi", with_counters(ubi.bytes, varied));
  const std::vector<std::string> bad{"--bad", "50,60"};
  const std::vector<std::uint32_t> good = good_blocks({50, 60});
  ASSERT_GT(good.size(), pebs);

  // write as a first-time user does: the counters are the file's; the tool points to ubiformat.
  std::vector<std::string> sim = bad;
  Outcome r = on_image(sim, {"write", "--skip-ff", "rootfs", dir.path("worn.ubi")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vandrel-nand: warning: write: " + dir.path("worn.ubi") +
                       " is a UBI image: this write forgets the blocks' erase counters and leaves "
                       "the rest of the partition as it is; ubiformat PART FILE keeps them and "
                       "formats the rest\n"),
            std::string::npos)
      << r.err;

  sim.insert(sim.end(), {"--trace", dir.path("trace"), "--map", dir.path("map")});
  r = on_image(sim, {"ubiformat", "rootfs", dir.path("rootfs.ubi")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < pebs; ++k) sum += varied(k);
  const std::uint64_t mean = sum / pebs;
  EXPECT_NE(
      r.err.find(
          "ubiformat: erase counters: " + std::to_string(pebs) + " valid (least 10, mean " +
          std::to_string(mean) + ", largest " + std::to_string(varied(pebs - 1)) + "); " +
          std::to_string(good.size() - pebs) +
          " erased, 0 corrupted and 0 holding other data take the mean; blocks that test bad: 2"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ubiformat: block 50 (page 3200, offset 0x00640000) tests bad: passed over"),
            std::string::npos);
  EXPECT_NE(r.err.find("blocks passed over 2, blocks retired 0"), std::string::npos) << r.err;
  std::map<std::uint32_t, std::int64_t> first = counters(good);
  for (std::size_t i = 0; i < good.size(); ++i) {
    EXPECT_EQ(first[good[i]], static_cast<std::int64_t>(i < pebs ? varied(i) + 1 : mean))
        << "block " << good[i];
  }
  expect_image_then_headers(ubi.bytes, good);
  // Erased pages at an eraseblock's end are not programmed; every other page of the image
  // once, and each other block's page 0 once; the bad blocks not at all.
  const std::map<std::uint32_t, int> count = vt::programs_in_trace(dir.read("trace"));
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::size_t last = 0;  // pages of the eraseblock up to its last one holding data
    if (i < pebs) {
      for (std::size_t p = 0; p < kPpb; ++p) {
        if (!erased(ubi.bytes.substr(i * kBlock + p * kPage, kPage))) last = p + 1;
      }
      left_out += kPpb - last;
    } else {
      last = 1;
    }
    for (std::size_t p = 0; p < kPpb; ++p) {
      const std::uint32_t page = good[i] * kPpb + static_cast<std::uint32_t>(p);
      const auto it = count.find(page);
      EXPECT_EQ(it != count.end() ? it->second : 0, p < last ? 1 : 0) << "page " << page;
    }
  }
  EXPECT_GT(left_out, 0u);
  std::size_t total = 0;
  for (const auto& [page, n] : count) total += n;
  EXPECT_EQ(total, good.size() * kPpb - left_out - (good.size() - pebs) * (kPpb - 1));
  EXPECT_NE(dir.read("map").find("programmed twice 0"), std::string::npos);

  // Again: every counter one up from the first flash.
  r = on_image(bad, {"-q", "ubiformat", "rootfs", dir.path("rootfs.ubi")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::map<std::uint32_t, std::int64_t> second = counters(good);
  for (std::uint32_t b : good) EXPECT_EQ(second.at(b), first[b] + 1) << "block " << b;
  expect_image_then_headers(ubi.bytes, good);

  // info: this chip's figures, and what the partition holds.
  r = on_image(bad, {"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("UBI: VID header offset 2048, data offset 4096, LEB size 126976 bytes "
                       "(124 KiB), at most 128 volumes\n"),
            std::string::npos)
      << r.out;
  std::int64_t least = INT64_MAX, most = 0, total_ec = 0;
  for (std::uint32_t b : good) {
    least = std::min(least, second.at(b));
    most = std::max(most, second.at(b));
    total_ec += second.at(b);
  }
  EXPECT_NE(r.out.find("partition rootfs: UBI: 34 of its 34 good blocks with a valid "
                       "erase-counter header, erase counters least " +
                       std::to_string(least) + ", mean " +
                       std::to_string(total_ec / static_cast<std::int64_t>(good.size())) +
                       ", largest " + std::to_string(most) + "; " + std::to_string(pebs) +
                       " with a VID header (the volume table's included)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("partition kernel: UBI"), std::string::npos);
  r = on_image(bad, {"info", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"ubi\":{\"vid_hdr_offset\":2048,\"data_offset\":4096,\"leb_size\":"
                       "126976,\"max_volumes\":128}"),
            std::string::npos);
  EXPECT_NE(r.out.find("\"name\":\"kernel\""), std::string::npos);
  EXPECT_NE(r.out.find("\"overlaps\":[],\"ubi\":null}"), std::string::npos);
  EXPECT_NE(r.out.find("\"ubi\":{\"good_blocks\":34,\"valid_headers\":34,\"ec_least\":" +
                       std::to_string(least) + ",\"ec_mean\":" +
                       std::to_string(total_ec / static_cast<std::int64_t>(good.size())) +
                       ",\"ec_largest\":" + std::to_string(most) +
                       ",\"vid_headers\":" + std::to_string(pebs) + "}"),
            std::string::npos)
      << r.out;
}

// A page that fails to program: its block retired (marked bad), the eraseblock and the rest
// in order from the next block; the run still exits 0.
TEST_F(Ubiformat, RetiresABlockThatFailsToProgram) {
  VT_UBI_IMAGE(ubi);
  dir.write("rootfs.ubi", ubi.bytes);
  const std::uint32_t failing = kRootfs + 3;
  Outcome r = on_image({"--fail-program", std::to_string(failing * kPpb + 1)},
                       {"ubiformat", "rootfs", dir.path("rootfs.ubi")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ubiformat: block 47 (page 3008, offset 0x005e0000) retired: page 3009 "
                       "(block 47, offset 0x005e0800) failed to program; the block was erased "
                       "and marked bad, its eraseblock goes on in the next block\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("blocks passed over 0, blocks retired 1"), std::string::npos) << r.err;
  // Marked bad: the marker bytes of its first page are 0x00.
  const std::string retired = stored_block(failing);
  EXPECT_EQ(retired.substr(kPage, 2), std::string(2, '\0'));
  expect_image_then_headers(ubi.bytes, good_blocks({failing}));

  // A chip on which every erase fails (write-protected, say) loses no more than the run
  // program's limit of blocks (block 47 is bad already): the run gives up, status 1.
  r = on_image({"--fail-erase", "44-79"}, {"ubiformat", "rootfs", dir.path("rootfs.ubi")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ubiformat: block 61 (page 3904, offset 0x007a0000) failed too, after 16 "
                       "blocks retired: giving up, it is not marked (a chip that fails everywhere "
                       "may be write-protected)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(stored_block(60).substr(kPage, 2), std::string(2, '\0'));
  EXPECT_EQ(stored_block(61).substr(kPage, 2), "\xff\xff");
}

// Images that must not be flashed: for another flash, cut short, not UBI, larger than the
// partition's good blocks. Each refused, nothing erased or programmed, no file changed.
TEST_F(Ubiformat, RefusesAnImageThatDoesNotFit) {
  VT_UBI_IMAGE(ubi);
  const vt::UbiImage for_other = vt::other_flash_ubi_image();
  ASSERT_TRUE(for_other.made) << for_other.why;
  dir.write("other.ubi", for_other.bytes);
  dir.write("cut.ubi", ubi.bytes.substr(0, ubi.bytes.size() - 1000));
  const std::vector<std::uint8_t> noise = vt::random_bytes(4 * kBlock, 3);
  dir.write("noise.bin", std::string(noise.begin(), noise.end()));
  // 36 blocks in rootfs, 19 of them bad: 17 good for 18 eraseblocks.
  dir.write("rootfs.ubi", ubi.bytes);
  // Something on the chip first, which must stay.
  Outcome r = on_image({}, {"-q", "write", "rootfs", dir.path("noise.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    std::vector<std::string> sim;
    const char* file;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{},
       "other.ubi",
       {"other.ubi's eraseblocks are 256 KiB (262144 bytes, from its first erase-counter header "
        "to the next, or its length), the chip's blocks 128 KiB (131072 bytes): it was made for "
        "another flash\n",
        "other.ubi's VID header offset is 4096, the chip's 2048 (a page: it takes no sub-page "
        "programs)\n",
        "other.ubi's data offset is 8192, the chip's 4096 (two pages)\n"}},
      {{},
       "cut.ubi",
       {"cut.ubi ends 130072 bytes into its eraseblock 17 (at byte 2228224): an image holds "
        "whole eraseblocks of 131072 bytes\n"}},
      {{},
       "noise.bin",
       {"noise.bin is not a UBI image: it does not begin with a valid erase-counter header\n"}},
      {{"--bad", "44-62"},
       "rootfs.ubi",
       {"rootfs.ubi holds 18 eraseblocks, 1 more than the 17 good blocks of partition rootfs "
        "(19 of its blocks test bad): nothing erased\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The simulator marks its factory-bad blocks in the image first, on a run that changes it.
    ASSERT_EQ(on_image(c.sim, {"-q", "erase", "kernel"}).status, 0);
    const vt::Snapshot before = dir.snapshot();
    r = on_image(c.sim, {"ubiformat", "rootfs", dir.path(c.file)});
    EXPECT_EQ(r.status, 2);
    for (const std::string& line : c.says) {
      EXPECT_NE(r.err.find("vandrel-nand: ubiformat: " + dir.path(line)), std::string::npos)
          << r.err;
    }
    EXPECT_TRUE(dir.snapshot() == before);
  }
}

// A partition of old data formatted empty: every good block an erase-counter header alone, one
// sequence number, the counters the mean of none.
TEST_F(Ubiformat, WithoutAnImageFormatsEveryGoodBlock) {
  const std::vector<std::uint8_t> old = vt::random_bytes(10 * kBlock, 4);
  dir.write("old.bin", std::string(old.begin(), old.end()));
  Outcome r = on_image({"--bad", "70"}, {"-q", "write", "rootfs", dir.path("old.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = on_image({"--bad", "70"}, {"ubiformat", "rootfs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("erase counters: 0 valid (least 0, mean 0, largest 0); 25 erased, 0 "
                 "corrupted and 10 holding other data take the mean; blocks that test bad: 1"),
      std::string::npos)
      << r.err;
  const std::vector<std::uint32_t> good = good_blocks({70});
  const std::uint32_t seq = ec_at(block_data(good[0]), 0).seq;
  for (std::uint32_t b : good) {
    SCOPED_TRACE("block " + std::to_string(b));
    const std::string got = block_data(b);
    const Ec h = ec_at(got, 0);
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.ec, 0u);
    EXPECT_EQ(h.seq, seq);
    EXPECT_EQ(h.vid_offset, kPage);
    EXPECT_EQ(h.data_offset, 2 * kPage);
    EXPECT_TRUE(erased(got.substr(64)));
  }
  // Outside the partition, and the boot area, refused.
  r = on_image({}, {"ubiformat", "spl"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("ubiformat: block 0 (page 0, offset 0x00000000) holds the boot area (pages "
                       "0 to 7), whose format UBI cannot share: begin at 0x20000 or later"),
            std::string::npos)
      << r.err;
}

// The image from a pipe: checked eraseblock by eraseblock as it arrives. Whole, it is flashed
// as from a file; a damaged eraseblock stops the run there, one beyond the good blocks at the
// end, both with status 1.
TEST_F(Ubiformat, FromAPipe) {
  VT_UBI_IMAGE(ubi);
  std::string damaged = ubi.bytes;
  damaged[5 * kBlock + 30] ^= 1;
  struct Case {
    std::vector<std::string> sim;
    const std::string* bytes;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"--bad", "50"}, &ubi.bytes, 0, "blocks passed over 1, blocks retired 0"},
      {{},
       &damaged,
       1,
       "ubiformat: standard input's eraseblock 5 (at byte 655360) has a damaged erase-counter "
       "header (its CRC, version or counter does not hold)\nvandrel-nand: ubiformat: stopped "
       "before block 49 (page 3136, offset 0x00620000): nothing erased there\n"},
      {{"--bad", "44-62"},
       &ubi.bytes,
       1,
       "ubiformat: standard input holds more eraseblocks than the good blocks of the range: 17 "
       "written, the rest not\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string& bytes = *c.bytes;
    std::thread writer([&] {
      // A reader that stops early closes the pipe: the write fails, no signal.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
    const int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    const Outcome r = on_image(c.sim, {"ubiformat", "rootfs", "-"});
    dup2(saved, STDIN_FILENO);
    close(saved);
    writer.join();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 0) {
      const std::vector<std::uint32_t> good = good_blocks({50});
      expect_image_then_headers(ubi.bytes, good);
    }
  }
}

}  // namespace
