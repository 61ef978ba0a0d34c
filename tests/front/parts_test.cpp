#include "front/parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using front::Partition;
using front::PartTable;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// The validation messages below spell out this block size and the chip's end at 0x8000000, so a
// change to either constant means rewriting those texts too.
constexpr std::uint64_t kBlock = 128 * kKiB;
constexpr std::uint64_t kChip = 128 * kMiB;

// One expected partition. `to_end` stays true after validation has filled in the size, so a `-`
// entry can still be told from one written with a size.
struct Want {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;  // for `-`: the size once validated on kChip
  bool to_end;
  bool ro;
};

// The reason for a refused read ("" when read), the buffer poisoned first.
std::string read_reason(const char* text, const char* id, PartTable& t) {
  char why[400];
  // The fill makes a refusal that wrote no reason show up as a run of # marks, and the terminator
  // set next keeps the conversion to a string inside the buffer.
  std::memset(why, '#', sizeof why);
  why[sizeof why - 1] = '\0';
  return front::parts_read(text, id, t, why, sizeof why) ? std::string() : std::string(why);
}

void expect_table(const PartTable& t, const std::vector<Want>& want) {
  // This must stop the function on a mismatch, since the loop indexes both lists by the same
  // number. It returns from this helper only; the caller goes on to its next row.
  ASSERT_EQ(t.count, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const Partition& p = t.part[i];
    EXPECT_STREQ(p.name, want[i].name);
    EXPECT_EQ(p.offset, want[i].offset);
    EXPECT_EQ(p.size, want[i].size);
    EXPECT_EQ(p.to_end, want[i].to_end);
    EXPECT_EQ(p.ro, want[i].ro);
  }
}

// The forms a kernel takes, each read and then validated on a 128 MiB chip of 128 KiB blocks.
TEST(Parts, FormsTheKernelAccepts) {
  // Without an offset an entry starts where the previous one ended: 1m from 0, 1m from 1 MiB, 4m
  // from 2 MiB, and the rest from 6 MiB. On a 128 MiB chip that rest is 128 - 6 = 122 MiB.
  const std::vector<Want> board = {{"spl", 0, 1 * kMiB, false, true},
                                   {"uboot", 1 * kMiB, 1 * kMiB, false, false},
                                   {"kernel", 2 * kMiB, 4 * kMiB, false, false},
                                   {"rootfs", 6 * kMiB, 122 * kMiB, true, false}};
  // `table_id` is the device the text names, not the one asked for: it stays empty when the text
  // has no device, even if `id` is given.
  struct Case {
    const char* text;
    const char* id;  // --parts-id, or null
    const char* table_id;
    std::vector<Want> want;
  };
  // Rows that share `board` are different spellings of one layout and must give the same table. In
  // the row with offsets, for example, 6291456 is 6 MiB. In
  // "256k@1m(env),128k@0(boot)ro,128k(boot2)lk" the entry boot2 starts at 128 KiB, after boot,
  // because the entry before it in the text counts and not the highest end so far. `lk` is
  // accepted, but no expected field records it.
  const Case cases[] = {
      {"1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", nullptr, "", board},
      {"mtdparts=1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", nullptr, "", board},
      {"nand0:1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", nullptr, "nand0", board},
      {"mtdparts=nand0:1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", nullptr, "nand0", board},
      {"mtdparts=nand0:1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", "nand0", "nand0", board},
      // No ID to contradict the one asked for.
      {"1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", "nand0", "", board},
      // Offsets in every form; 0 alone is no octal.
      {"0x100000@0(spl)ro,1024k@0x100000(uboot),0x400000@2m(kernel),-@6291456(rootfs)", nullptr, "",
       board},
      {"1M(spl)ro,1M(uboot),4M(kernel),-(rootfs)", nullptr, "", board},
      // Gaps, an entry before the previous one, and one following an @.
      {"256k@1m(env),128k@0(boot)ro,128k(boot2)lk,-@4m(data)",
       nullptr,
       "",
       {{"env", 1 * kMiB, 256 * kKiB, false, false},
        {"boot", 0, 128 * kKiB, false, true},
        {"boot2", 128 * kKiB, 128 * kKiB, false, false},
        {"data", 4 * kMiB, 124 * kMiB, true, false}}},
      {"128k(a)rolk,128k(b)lk",
       nullptr,
       "",
       {{"a", 0, kBlock, false, true}, {"b", kBlock, kBlock, false, false}}},
      // A whole-chip entry over the others.
      {"1m(spl),1m(uboot),128m@0(whole)",
       nullptr,
       "",
       {{"spl", 0, 1 * kMiB, false, false},
        {"uboot", 1 * kMiB, 1 * kMiB, false, false},
        {"whole", 0, 128 * kMiB, false, false}}},
      {"-(whole)", nullptr, "", {{"whole", 0, kChip, true, false}}},
      // Names hold anything but ")" and control characters; "all" and "-" only as parts.
      {"1m(a,b),1m(c;d),1m(e:f),1m(all-of-it),1m(-x),1m(0X10),1m(my kernel)",
       nullptr,
       "",
       {{"a,b", 0, 1 * kMiB, false, false},
        {"c;d", 1 * kMiB, 1 * kMiB, false, false},
        {"e:f", 2 * kMiB, 1 * kMiB, false, false},
        {"all-of-it", 3 * kMiB, 1 * kMiB, false, false},
        {"-x", 4 * kMiB, 1 * kMiB, false, false},
        {"0X10", 5 * kMiB, 1 * kMiB, false, false},
        {"my kernel", 6 * kMiB, 1 * kMiB, false, false}}},
      // Several devices: the one asked for.
      {"mtdparts=spi0.0:256k(boot);nand0:1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)", "nand0",
       "nand0", board},
      {"mtdparts=spi0.0:256k(boot);nand0:1m(spl)ro,1m(uboot),4m(kernel),-(rootfs)",
       "spi0.0",
       "spi0.0",
       {{"boot", 0, 256 * kKiB, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PartTable t;
    // The whole text must read before anything is validated; a failure here ends the test, since
    // the table would hold nothing to compare.
    ASSERT_EQ(read_reason(c.text, c.id, t), "");
    EXPECT_STREQ(t.id, c.table_id);
    char why[300] = "";
    // Validation changes the table as well as checking it: this is where the size of a `-` entry
    // is filled in for expect_table.
    ASSERT_TRUE(front::parts_validate(t, kBlock, kChip, why, sizeof why)) << why;
    expect_table(t, c.want);
  }
}

TEST(Parts, TableLimits) {
  std::string many;
  // Builds "128k(p1),128k(p2)" and so on up to p32, the largest count that is accepted.
  for (int i = 1; i <= 32; ++i)
    many += (i == 1 ? "" : ",") + std::string("128k(p") + std::to_string(i) + ")";
  PartTable t;
  EXPECT_EQ(read_reason(many.c_str(), nullptr, t), "");
  EXPECT_EQ(t.count, 32u);
  EXPECT_EQ(read_reason((many + ",128k(p33)").c_str(), nullptr, t),
            "entry 33 \"128k(p33)\": more than 32 entries");
  // The 32 entries before the refused one are not left behind: a refusal leaves an empty table.
  EXPECT_EQ(t.count, 0u);

  const std::string longest(63, 'n');
  EXPECT_EQ(read_reason(("1m(" + longest + ")").c_str(), nullptr, t), "");
  EXPECT_STREQ(t.part[0].name, longest.c_str());
  // One byte more than the longest name. A long entry is quoted only in part, with dots after the
  // closing quote, so the reason itself stays short.
  EXPECT_EQ(read_reason(("1m(" + longest + "n)").c_str(), nullptr, t),
            "entry 1 \"1m(nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\"...: a name longer than 63 bytes");

  std::string devices;
  for (int i = 1; i <= 9; ++i) devices += (i == 1 ? "d" : ";d") + std::to_string(i) + ":1m(a)";
  // The device asked for is the first one and is well formed, yet the ninth definition still
  // causes a refusal: the limit applies to the whole text, not to the part that is chosen.
  EXPECT_EQ(read_reason(devices.c_str(), "d1", t), "more than 8 device definitions");
}

TEST(Parts, RefusalsNameTheEntry) {
  const std::string not_bytes =
      " is not a number of bytes: decimal or 0x hex, with an optional k, m or g";
  const std::string octal =
      " has a leading zero, which the kernel reads as octal: write it in "
      "decimal or 0x hex";
  struct Case {
    const char* text;
    const char* id;
    std::string why;
  };
  const Case cases[] = {
      {"", nullptr, "no partitions"},
      {"mtdparts=", nullptr, "no partitions"},
      {"nand0:", nullptr, "entry 1 of \"nand0\" \"\": an empty entry"},
      {"1m(a),,1m(b)", nullptr, "entry 2 \"\": an empty entry"},
      {"1m(a),", nullptr, "entry 2 \"\": an empty entry"},
      {"4m(kernel", nullptr, "entry 1 \"4m(kernel\": no \")\" after the name"},
      {"1m(a),4m", nullptr, "entry 2 \"4m\": no name: each entry needs one, as (NAME)"},
      {"1m@0x100000", nullptr, "entry 1 \"1m@0x100000\": no name: each entry needs one, as (NAME)"},
      {"1m()", nullptr, "entry 1 \"1m()\": an empty name"},
      {"1m(a),1m(a)", nullptr, "entry 2 \"1m(a)\": the name \"a\" is also entry 1's"},
      {"1m(4m)", nullptr, "entry 1 \"1m(4m)\": the name \"4m\" would read as a number of bytes"},
      {"1m(0x10)", nullptr,
       "entry 1 \"1m(0x10)\": the name \"0x10\" would read as a number of bytes"},
      {"1m(010)", nullptr, "entry 1 \"1m(010)\": the name \"010\" would read as a number of bytes"},
      {"1m(all)", nullptr, "entry 1 \"1m(all)\": the name \"all\" would read as the whole chip"},
      {"1m(-)", nullptr, "entry 1 \"1m(-)\": the name \"-\" would read as the rest of the chip"},
      {"1m(a\tb)", nullptr,
       "entry 1 \"1m(a\\x09b)\": the name \"a\\x09b\" has a control character"},
      {"1m(k\xc3\xa9rnel)", nullptr,
       "entry 1 \"1m(k\\xc3\\xa9rnel)\": the name \"k\\xc3\\xa9rnel\" has the byte 0xc3 at 2: "
       "names are printable ASCII"},
      {"1m(a),-(b),1m(c)", nullptr,
       "entry 2 \"-(b)\": \"-\" (the rest of the chip) is not the last entry"},
      {"1m(a)rw", nullptr, "entry 1 \"1m(a)rw\": \"rw\" follows the name: only ro and lk may"},
      {"1m(a)rox,1m(b)", nullptr,
       "entry 1 \"1m(a)rox\": \"x\" follows the name: only ro and lk may"},
      {"1m(a)slc", nullptr, "entry 1 \"1m(a)slc\": \"slc\" follows the name: only ro and lk may"},
      {"1m(a) ", nullptr, "entry 1 \"1m(a) \": \" \" follows the name: only ro and lk may"},
      {"(a)", nullptr, "entry 1 \"(a)\": no size"},
      {"0(a)", nullptr, "entry 1 \"0(a)\": a size of 0"},
      {"4.5m(a)", nullptr, "entry 1 \"4.5m(a)\": \"4.5m\"" + not_bytes},
      {"0X10(a)", nullptr, "entry 1 \"0X10(a)\": \"0X10\"" + not_bytes},
      {"-4m(a)", nullptr, "entry 1 \"-4m(a)\": \"-4m\"" + not_bytes},
      {"4mb(a)", nullptr, "entry 1 \"4mb(a)\": \"4mb\"" + not_bytes},
      {"1m(a),junk", nullptr, "entry 2 \"junk\": \"junk\"" + not_bytes},
      {"99999999999999999999(a)", nullptr,
       "entry 1 \"99999999999999999999(a)\": \"99999999999999999999\" is beyond 64 bits"},
      {"010(a)", nullptr, "entry 1 \"010(a)\": \"010\"" + octal},
      {"1m@00(a)", nullptr, "entry 1 \"1m@00(a)\": \"00\"" + octal},
      {"1m@0100000(a)", nullptr, "entry 1 \"1m@0100000(a)\": \"0100000\"" + octal},
      {"1m@(a)", nullptr, "entry 1 \"1m@(a)\": no offset after \"@\""},
      {"0xffffffffffffffff@1(a)", nullptr,
       "entry 1 \"0xffffffffffffffff@1(a)\": ends past 64 bits"},
      {"1m(a),0xfffffffffff00000(b),1m(c)", nullptr,
       "entry 2 \"0xfffffffffff00000(b)\": ends past 64 bits"},
      // Devices.
      {":1m(a)", nullptr, "device definition 1: an empty device ID"},
      {"nand0:1m(a);", nullptr, "an empty device definition after the last \";\""},
      {"nand0:1m(a);nand1:1m(b)", nullptr,
       "the partitions are for several devices (\"nand0\", \"nand1\"): choose one with "
       "--parts-id"},
      {"nand0:1m(a);nand1:1m(b)", "nand2",
       "no device \"nand2\" in the partitions (they are for \"nand0\", \"nand1\")"},
      {"nand0:1m(a)", "nand1", "no device \"nand1\" in the partitions (they are for \"nand0\")"},
      {"nand0:1m(a);nand0:1m(b)", "nand0", "the device \"nand0\" is defined twice"},
      {"nand0:1m(a);1m(b)", "nand0", "device definition 2 has no ID: with several, each needs one"},
      // A definition not chosen is checked all the same.
      {"nand0:1m(a);nand1:1m(b", "nand0", "entry 1 of \"nand1\" \"1m(b\": no \")\" after the name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PartTable t;
    t.count = 5;
    EXPECT_EQ(read_reason(c.text, c.id, t), c.why);
    EXPECT_EQ(t.count, 0u);
  }
}

TEST(Parts, ValidateAgainstTheChip) {
  // A chip size of 0 means that the size is not known: block boundaries are still checked, but the
  // end of the chip is not, so 256m passes.
  struct Case {
    const char* text;
    std::uint64_t chip;
    const char* why;  // "" when it fits
  };
  // Blocks are 0x20000 bytes, so 0x101000 lies between 8 blocks (0x100000) and 9 blocks
  // (0x120000), the two neighbours the message offers. The chip's end is exclusive: 128m from 0
  // ends exactly there and fits, while an entry that starts at 128m is refused.
  const Case cases[] = {
      {"1m(spl),1m(uboot),4m(kernel),-(rootfs)", kChip, ""},
      {"128m(all-chip)", kChip, ""},
      {"0x1000@0(a)", kChip,
       "entry 1 (a): 4k from 0x0 ends at 0x1000, not on a block boundary (blocks are 128 KiB; "
       "nearest 0x0 and 0x20000)"},
      {"1m(a),128k@0x101000(b)", kChip,
       "entry 2 (b): 0x101000 is not on a block boundary (blocks are 128 KiB; nearest 0x100000 "
       "and 0x120000)"},
      {"256m(a)", kChip, "entry 1 (a): 256m from 0x0 runs past the chip's end at 0x8000000 (128m)"},
      {"1m@128m(a)", kChip, "entry 1 (a): 0x8000000 is past the chip's end at 0x8000000 (128m)"},
      {"1m(a),-@128m(b)", kChip,
       "entry 2 (b): 0x8000000 is past the chip's end at 0x8000000 (128m)"},
      // The chip's size not known: boundaries only.
      {"1m(a),-(b)", 0, ""},
      {"256m(a)", 0, ""},
      {"0x1000(a)", 0,
       "entry 1 (a): 4k from 0x0 ends at 0x1000, not on a block boundary (blocks are 128 KiB; "
       "nearest 0x0 and 0x20000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PartTable t;
    // Each of these texts is well formed, so a reason found afterwards can only come from the
    // validation.
    ASSERT_EQ(read_reason(c.text, nullptr, t), "");
    char why[300] = "";
    const bool fits = front::parts_validate(t, kBlock, c.chip, why, sizeof why);
    EXPECT_EQ(fits ? std::string() : std::string(why), c.why);
  }
}

TEST(Parts, UnsizedRestReachesTheEndOf64Bits) {
  PartTable t;
  ASSERT_EQ(read_reason("1m(a),-(b)", nullptr, t), "");
  char why[300];
  ASSERT_TRUE(front::parts_validate(t, kBlock, 0, why, sizeof why));
  // With the chip's size unknown, a size of 0 marks the open rest, so code that needs its extent
  // must ask parts_end and not add size to offset.
  EXPECT_EQ(t.part[1].size, 0u);
  EXPECT_EQ(front::parts_end(t.part[1]), UINT64_MAX);
  // The end is exclusive, so the highest place that can lie in the open rest is one below
  // UINT64_MAX.
  EXPECT_EQ(front::parts_at(t, UINT64_MAX - 1), &t.part[1]);
  // Once the chip is known, the same table is sized; validating again is the same.
  ASSERT_TRUE(front::parts_validate(t, kBlock, kChip, why, sizeof why));
  ASSERT_TRUE(front::parts_validate(t, kBlock, kChip, why, sizeof why));
  // The rest starts after the first 1 MiB, so 128 - 1 = 127 MiB are left. Had the second pass
  // treated the filled-in size as a fixed one or added to it, this value or `to_end` handling
  // would be at risk.
  EXPECT_EQ(t.part[1].size, 127 * kMiB);
  // The first place past the chip. Once the rest is sized it stops there, so no partition holds
  // this place.
  EXPECT_EQ(front::parts_at(t, kChip), nullptr);
}

TEST(Parts, LookupsByNameAndByPlace) {
  PartTable t;
  // The layout leaves a gap from 6 to 8 MiB and free space after 10 MiB, and the last entry covers
  // the whole chip, so a place can lie in one partition or in two.
  ASSERT_EQ(read_reason("1m(spl),1m(uboot),4m(kernel),2m@8m(rootfs),128m@0(whole)", nullptr, t),
            "");
  char why[300];
  ASSERT_TRUE(front::parts_validate(t, kBlock, kChip, why, sizeof why));
  // References into the table, not copies: the lookups return pointers to its entries, and the
  // checks below compare addresses.
  const Partition& spl = t.part[0];
  const Partition& uboot = t.part[1];
  const Partition& kernel = t.part[2];
  const Partition& rootfs = t.part[3];
  const Partition& whole = t.part[4];

  EXPECT_EQ(front::parts_find(t, "kernel"), &kernel);
  EXPECT_EQ(front::parts_find(t, "whole"), &whole);
  // Names match in full and by case: neither "Kernel" nor the prefix "kern" finds "kernel", and an
  // empty name finds nothing.
  EXPECT_EQ(front::parts_find(t, "Kernel"), nullptr);
  EXPECT_EQ(front::parts_find(t, "kern"), nullptr);
  EXPECT_EQ(front::parts_find(t, ""), nullptr);

  // The smallest partition holding the place; the whole-chip entry where no other does.
  struct Case {
    std::uint64_t place;
    const Partition* want;
  };
  // Each range includes its start and not its end: 6 MiB - 1 is the last byte of kernel, and 6 MiB
  // falls in the gap, where only the whole-chip entry is left. Likewise 10 MiB is just past
  // rootfs.
  const Case cases[] = {
      {0, &spl},           {kMiB - 1, &spl},        {kMiB, &uboot},
      {2 * kMiB, &kernel}, {6 * kMiB - 1, &kernel}, {6 * kMiB, &whole},
      {8 * kMiB, &rootfs}, {10 * kMiB, &whole},     {kChip - 1, &whole},
      {kChip, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_EQ(front::parts_at(t, c.place), c.want);
  }

  // Here the enclosing partition is the second argument and in the next check the first, so the
  // result must not depend on which is larger.
  EXPECT_TRUE(front::parts_overlap(spl, whole));
  EXPECT_TRUE(front::parts_overlap(whole, rootfs));
  EXPECT_FALSE(front::parts_overlap(spl, uboot));  // adjacent, no byte shared
  EXPECT_FALSE(front::parts_overlap(kernel, rootfs));
  // A partition overlaps itself, so a loop that looks for clashes between entries has to skip
  // comparing an entry with itself.
  EXPECT_TRUE(front::parts_overlap(kernel, kernel));
}

}  // namespace
