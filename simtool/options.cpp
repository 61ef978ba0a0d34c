/*
 * Turns vandrel-sim's command line into a SimOptions, and holds the help text printed for it.
 * parse_options walks the arguments once: it looks each option up in kOptions, reads its value
 * through the small parsers and limit tables, and keeps what depends on the chip's final size for
 * later. After the walk the chip is settled, from a capture by take_capture or from the options
 * and their defaults. Block lists, page lists and bit flips are then held against that chip, and
 * last come the checks for options that do not go together. Failures come back as false with a
 * one-line reason in `error`; nothing here prints or exits.
 */
#include "simtool/options.h"

#include <algorithm>

#include "front/files.h"
#include "front/suggest.h"
#include "front/units.h"
#include "nand/hw/ident.h"
#include "simtool/capture.h"

namespace sim {

// The defaults and ranges in this text are typed by hand. Nothing ties them to the limit tables
// below or to the defaults in SimOptions, so a change there needs the same change here.
const char* const kSimHelp =
    "usage: vandrel-sim [options] [--] start_block blk_cnt [pagesize] [pageperblk] [row]\n"
    "       vandrel-sim [options] --do OPERATION [ARG...]\n"
    "       vandrel-sim [chip and fault options] --nand [tool options] OPERATION [ARG...]\n"
    "Runs the vandrel erase command, one driver operation, or the board operations tool\n"
    "vandrel-nand (everything after --nand is its command line: vandrel-sim --nand --help)\n"
    "on a simulated SoC and NAND chip, and prints what the board's tool prints.\n"
    "\n"
    "Operations (after the driver's output, a last line 'result: N'):\n"
    "  read-id                     chip ID\n"
    "  read-raw PAGE [FILE]        main area as stored, to FILE or as hex\n"
    "  read-spare PAGE LEN         LEN bytes from the start of the spare area, as hex\n"
    "  is-bad BLOCK                the bad-block test\n"
    "  mark-bad BLOCK              mark the block bad\n"
    "  erase BLOCK                 erase one block\n"
    "  bad-blocks                  test every block of the chip\n"
    "  program-ecc PAGE FILE       program one page with ECC (parity at eccpos)\n"
    "  read-ecc PAGE FILE          read one page with ECC, main area to FILE\n"
    "  program-pages START FILE    program a run of pages from FILE\n"
    "  read-pages START COUNT FILE read a run of COUNT pages into FILE\n"
    "  read-raw-page PAGE [FILE]   main and spare area as stored, to FILE or as hex\n"
    "  program-raw-page PAGE FILE  program FILE as stored (main then spare, no ECC)\n"
    "\n"
    "Chip:\n"
    "  --image FILE          back the chip with FILE (raw dump: each page's main area, then\n"
    "                        its spare area); a missing FILE is created erased\n"
    "  --chip-pagesize N     main bytes a page (default 2048)\n"
    "  --chip-oobsize N      spare bytes a page (default 128)\n"
    "  --chip-ppb N          pages a block (default 64)\n"
    "  --chip-blocks N       blocks (default 1024)\n"
    "  --chip-bus 8|16       data bus width (default 16)\n"
    "  --chip-onfi on|off|corrupt  the parameter page: three good copies (default), none,\n"
    "                        or a first copy whose CRC fails\n"
    "  --chip-id B1,B2,B3,B4,B5    the five ID bytes (default: what the geometry gives)\n"
    "  --chip-from INFO.json a copy of a board's chip, from vandrel-nand info --json on it:\n"
    "                        its ID, its parameter page as read, its geometry, and on a new\n"
    "                        image its bad blocks marked (no other --chip-* beside it)\n"
    "  --chip-tprog US  --chip-tbers US  --chip-tr US   the most a page program, a block\n"
    "                        erase and a page read take (defaults 700, 5000, 25), as its\n"
    "                        parameter page states them\n"
    "  --chip-tccs NS        the least change-column setup time, on the page (default 500)\n"
    "  --chip-nop N          programs a page takes between erases, on the page (default 4)\n"
    "  --chip-ecc-bits N     ECC bits per 512 bytes the chip needs, on the page (default 4)\n"
    "  --chip-trst US        the reset's busy time (default 5; not on the page)\n"
    "  --chip-cache on|off   cache program (0x80 ... 0x15) and read cache (0x31, 0x3F),\n"
    "                        stated on the parameter page's optional commands (default off)\n"
    "  --chip-timing-mode N  the page advertises timing modes 0 to N (0 to 5, default 0) and a\n"
    "                        timed run is held to mode N's cycle timing\n"
    "  --chip-wp             the write-protect pin held: programs and erases fail, not done\n"
    "Faults (LIST: comma-separated numbers and ranges A-B; given again, a list option adds\n"
    "to its list):\n"
    "  --bad LIST            factory-bad blocks (marker bytes 0x00 in the first page)\n"
    "  --fail-erase LIST     blocks whose erase reports failure\n"
    "  --fail-program LIST   pages whose program of data reports failure (a bad-block mark\n"
    "                        into the spare area alone still takes)\n"
    "  --busy normal|never|stuck|instant   the ready/busy line: a busy pulse for each work,\n"
    "                        stuck at ready while the chip works, stuck busy, or never busy\n"
    "                        with the work done at once\n"
    "  --flip PAGE:BYTE:BIT  that bit reads flipped (repeatable; BYTE counts main area then\n"
    "                        spare area)\n"
    "  --flips N             N random bit flips in every page read (--seed S, default 1)\n"
    "  --power-cut N         the power goes after the chip's Nth cycle (command, address or\n"
    "                        data): a program or erase under way keeps a random part of its\n"
    "                        change (--seed S), the image keeps what the chip holds, the\n"
    "                        run's outputs are dropped; exit status 3\n"
    "Driver geometry (what the driver is told; defaults are its own):\n"
    "  --pagesize N  --ppb N  --oobsize N  --row N  --bus N  --eccpos N  --badblockpos N\n"
    "Timing (the CPU's own time between accesses is not modelled):\n"
    "  --timing              time the run (each access by its kind, the chip's busy times,\n"
    "                        the engine's steps); the board time it estimates follows the\n"
    "                        run on standard error\n"
    "  --vcd FILE            the bus as a waveform (Value Change Dump, ns) to FILE; implies\n"
    "                        --timing\n"
    "  --vcd-limit N         the most bytes the waveform takes (default 1073741824)\n"
    "  --time-cmd NS  --time-data NS   a command or address cycle, a data cycle (default 60\n"
    "                        each)\n"
    "  --time-gpio NS        a GPIO read, a poll of the ready line (default 40)\n"
    "  --time-bch NS         a BCH engine register access (default 20)\n"
    "  --time-bch-step NS    the engine's work on a 512-byte step after its last byte\n"
    "                        (default 10000)\n"
    "Output:\n"
    "  --map FILE            a map of the chip's blocks, written at the end\n"
    "  --trace FILE          write the decoded bus trace to FILE\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "Numbers are decimal, or hexadecimal after a lowercase 0x (one to eight digits); sizes in\n"
    "bytes (--chip-pagesize, --chip-oobsize, --vcd-limit) take a k, m or g too. Options\n"
    "may stand anywhere before \"--\". An operation's FILE may be - for\n"
    "standard input or output.\n"
    "Exit status: the command's own; 2 for refused usage (nothing touched); 1 when a file,\n"
    "the image or standard output could not be written; 3 when the run addressed past the\n"
    "chip's end (the chip takes the low address bits, as a real one does: a warning on\n"
    "standard error says so), or when the power was cut; 4 when the run broke a rule of the\n"
    "chip's datasheet (one line on standard error each, \"vandrel-sim: chip: ...\"): the chip\n"
    "would not have taken this run; 128 + N after signal N (130: Ctrl-C).\n"
    "\n"
    "Examples:\n"
    "  vandrel-sim 10 4                           the erase command: blocks 10 to 13\n"
    "  vandrel-sim --image board.img --bad 40 --nand write 4m kernel.bin\n"
    "                                             the board tool, on a chip kept in board.img\n"
    "  vandrel-sim --image board.img --nand verify 4m kernel.bin\n"
    "  vandrel-sim --chip-from info.json --image copy.img --nand -q bad\n"
    "                                             a copy of a board's chip, from its capture\n"
    "  vandrel-sim --vcd erase.vcd --do erase 3   one driver operation, the bus as a waveform\n";

namespace {

// A number by the one rule of the command line, within [lo, hi].
bool number_in(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // The limits are signed 64-bit, so one helper serves the driver's negative values, full 32-bit
  // page numbers, and seeds up to INT64_MAX. Callers cast down to their own type only after the
  // range check.
  return read_number(text.c_str(), lo, hi, out);
}

// Negative numbers pass: the value is only held to 32 bits and is not compared with the chip's
// geometry. The field stays empty until a value is accepted, which is how parse_options later
// tells an option that was given from one that was not. Given twice, the last value stands.
bool parse_driver_value(const std::string& opt, const std::string& value,
                        std::optional<std::int32_t>& field, std::string& error) {
  std::int64_t v = 0;
  if (!number_in(value, INT32_MIN, INT32_MAX, v)) {
    error = opt + ": '" + value + "' is not a 32-bit number";
    return false;
  }
  field = static_cast<std::int32_t>(v);
  return true;
}

// Splits at the first two colons: "3:2048:7" has them at 1 and 6, which gives page 3, byte 2048,
// bit 7. Whether the chip has such a page and byte is checked at the end of parse_options, since
// the geometry options may still follow.
bool parse_flip(const std::string& value, BitFlip& flip) {
  const std::size_t a = value.find(':');
  // Without a first colon, a is npos and a + 1 would wrap to 0, so npos is passed on instead and
  // the test below refuses the text.
  const std::size_t b = a == std::string::npos ? a : value.find(':', a + 1);
  if (b == std::string::npos) return false;
  std::int64_t page = 0, byte = 0, bit = 0;
  if (!number_in(value.substr(0, a), 0, 0xFFFFFFFF, page) ||
      !number_in(value.substr(a + 1, b - a - 1), 0, 0xFFFFFFFF, byte) ||
      !number_in(value.substr(b + 1), 0, 7, bit)) {
    return false;
  }
  // The ranges above make these casts lossless. `flip` is written only once all three numbers are
  // good.
  flip = {static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(byte),
          static_cast<std::uint8_t>(bit)};
  return true;
}

// Writes `out` only on success, so a refused value leaves the default or an earlier value in
// place. The error text is built from the same limits the check uses, so the two cannot drift
// apart.
bool parse_u32_in(const std::string& opt, const std::string& text, std::uint32_t lo,
                  std::uint32_t hi, std::uint32_t& out, std::string& error) {
  std::int64_t v = 0;
  if (!number_in(text, lo, hi, v)) {
    error = opt + ": '" + text + "' is not a number from " + std::to_string(lo) + " to " +
            std::to_string(hi);
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A size in bytes by the board tool's rule (decimal or 0x hex, an optional k, m or g), within
// [lo, hi].
bool parse_bytes_in(const std::string& opt, const std::string& text, std::uint64_t lo,
                    std::uint64_t hi, const std::string& range, std::uint64_t& out,
                    std::string& error) {
  std::uint64_t v = 0;
  char why[128];
  // The reason read_bytes gives is dropped: bad syntax and a value out of range get the same
  // message, built from the caller's `range`. That text must therefore agree with lo and hi, which
  // the caller passes separately.
  if (!read_bytes(text.c_str(), v, why, sizeof why) || v < lo || v > hi) {
    error = opt + ": '" + text + "' is not a number of bytes from " + range;
    return false;
  }
  out = v;
  return true;
}

// What the simulated chip takes, for its options and for a capture alike.
struct ChipLimit {
  const char* option;
  const char* field;  // the capture's name for it
  std::uint32_t ChipGeometry::*member;
  std::uint32_t lo, hi;
  bool bytes;  // a size in bytes (2k), else a count
};
// The order of the rows matters: take_capture pairs them by index with its own array of pagesize,
// oobsize, ppb and blocks. A row added or moved here needs the same change there, or a capture's
// value lands in the wrong field or is read past the array's end.
constexpr ChipLimit kChipLimits[] = {
    {"--chip-pagesize", "pagesize", &ChipGeometry::pagesize, 512, 65536, true},
    {"--chip-oobsize", "oobsize", &ChipGeometry::oobsize, 0, 8192, true},
    {"--chip-ppb", "ppb", &ChipGeometry::ppb, 1, 4096, false},
    {"--chip-blocks", "blocks", &ChipGeometry::blocks, 1, 1u << 20, false},
};

// The row address cycles a chip of this size needs: the bytes that hold its last page number, but
// no fewer than 2 on small pages and 3 on others. 64 pages by 1024 blocks end at page 65535, which
// fits 2 bytes, so a large-page chip gets 3 by the floor. 64 by 1048576 end at 67108863, which
// takes 4.
int chip_row_cycles(const ChipGeometry& g) {
  // Needs at least one page, or the subtraction wraps to a huge number. The lower limits of 1 for
  // ppb and blocks in kChipLimits see to that.
  const std::uint64_t last = std::uint64_t{g.ppb} * g.blocks - 1;
  int bytes = 1;
  while (bytes < 4 && (last >> (8 * bytes)) != 0) ++bytes;
  return std::max(bytes, g.small_page() ? 2 : 3);
}

// Five bytes, comma-separated, each a number by the one rule.
bool parse_id(const std::string& value, std::optional<std::array<std::uint8_t, 5>>& out,
              std::string& error) {
  std::array<std::uint8_t, 5> bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t comma = value.find(',', pos);
    const bool last = i + 1 == bytes.size();
    std::int64_t b = 0;
    // A comma must be missing exactly at the fifth number. "1,2,3" runs out of commas at the third
    // and is refused; a sixth number leaves a comma after the fifth and is refused too.
    if ((comma == std::string::npos) != last ||
        !number_in(value.substr(pos, last ? std::string::npos : comma - pos), 0, 255, b)) {
      error = "--chip-id: '" + value + "' is not five numbers from 0 to 255, comma-separated";
      return false;
    }
    bytes[i] = static_cast<std::uint8_t>(b);
    // After the last number comma is npos and this wraps to 0, which does no harm because the loop
    // ends there.
    pos = comma + 1;
  }
  // Assigned only when all five bytes are good, so a refused list never leaves a partly filled ID.
  out = bytes;
  return true;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x';
}

// The options, with whether they take a value.
struct Known {
  const char* name;
  // When true, parse_options takes the next argument as the value, whatever it looks like. When
  // false, the option needs its own branch before the one for help and version.
  bool value;
};
// The gate for each option: a name missing here is refused as unknown even if parse_options has a
// branch for it. The reverse matters too, because a name that takes a value but has no branch
// would have that value read and dropped without an error. The same table supplies the names for
// the "did you mean" hint.
constexpr Known kOptions[] = {
    {"-h", false},
    {"--help", false},
    {"--version", false},
    {"--do", true},
    {"--image", true},
    {"--trace", true},
    {"--map", true},
    {"--chip-pagesize", true},
    {"--chip-oobsize", true},
    {"--chip-ppb", true},
    {"--chip-blocks", true},
    {"--chip-bus", true},
    {"--chip-onfi", true},
    {"--chip-cache", true},
    {"--chip-id", true},
    {"--chip-from", true},
    {"--bad", true},
    {"--fail-erase", true},
    {"--fail-program", true},
    {"--busy", true},
    {"--flip", true},
    {"--flips", true},
    {"--seed", true},
    {"--pagesize", true},
    {"--ppb", true},
    {"--oobsize", true},
    {"--row", true},
    {"--bus", true},
    {"--eccpos", true},
    {"--badblockpos", true},
    {"--nand", false},
    {"--power-cut", true},
    {"--chip-tprog", true},
    {"--chip-tbers", true},
    {"--chip-tr", true},
    {"--chip-tccs", true},
    {"--chip-nop", true},
    {"--chip-ecc-bits", true},
    {"--chip-trst", true},
    {"--chip-timing-mode", true},
    {"--timing", false},
    {"--chip-wp", false},
    {"--vcd", true},
    {"--vcd-limit", true},
    {"--time-cmd", true},
    {"--time-data", true},
    {"--time-gpio", true},
    {"--time-bch", true},
    {"--time-bch-step", true},
};

// Null means the option is not a limit of the chip's geometry, and parse_options goes on to its
// next branch. The pointer leads into a constant table, so it stays good.
const ChipLimit* chip_limit(const std::string& opt) {
  for (const ChipLimit& l : kChipLimits) {
    if (opt == l.option) return &l;
  }
  return nullptr;
}

// The chip's parameters beyond its geometry, each a number within its field's range.
struct ParamOption {
  const char* name;
  std::uint32_t lo, hi;
  // A function rather than a member pointer, because the fields differ in width and one option
  // stores a value computed from its number. It does no checking: v must already lie within lo and
  // hi.
  void (*set)(ChipParameters&, std::uint32_t);
};
// The upper limits also guard the casts: 65535 where the field is 16 bits wide, 255 where it is 8.
// Raising one without widening its field would silently cut the value.
constexpr ParamOption kParamOptions[] = {
    {"--chip-tprog", 1, 65535,
     [](ChipParameters& p, std::uint32_t v) { p.tprog_us = static_cast<std::uint16_t>(v); }},
    {"--chip-tbers", 1, 65535,
     [](ChipParameters& p, std::uint32_t v) { p.tbers_us = static_cast<std::uint16_t>(v); }},
    {"--chip-tr", 1, 65535,
     [](ChipParameters& p, std::uint32_t v) { p.tr_us = static_cast<std::uint16_t>(v); }},
    {"--chip-tccs", 0, 65535,
     [](ChipParameters& p, std::uint32_t v) { p.tccs_ns = static_cast<std::uint16_t>(v); }},
    {"--chip-nop", 1, 255,
     [](ChipParameters& p, std::uint32_t v) {
       p.programs_per_page = static_cast<std::uint8_t>(v);
     }},
    {"--chip-ecc-bits", 0, 255,
     [](ChipParameters& p, std::uint32_t v) { p.ecc_bits = static_cast<std::uint8_t>(v); }},
    {"--chip-trst", 1, 65535, [](ChipParameters& p, std::uint32_t v) { p.trst_us = v; }},
    {"--chip-timing-mode", 0, 5,
     [](ChipParameters& p, std::uint32_t v) {
       // Sets one bit for each mode from 0 to v: mode 0 gives 2 - 1 = 1, mode 3 gives 16 - 1 = 15,
       // mode 5 gives 64 - 1 = 63. The mask is never empty, so mode 0 is stated in each case.
       p.timing_modes = static_cast<std::uint16_t>((2u << v) - 1);
     }},
};

// The access times: a bus cycle is drawn in quarters, so it takes at least 4 ns.
struct TimeOption {
  const char* name;
  std::uint32_t lo, hi;
  std::uint32_t AccessTimes::*field;
};
// Each --time- option in kOptions needs a row here. parse_options picks the row by name and
// reports nothing when no row matches.
constexpr TimeOption kTimeOptions[] = {
    {"--time-cmd", 4, 1000000, &AccessTimes::cmd_addr_ns},
    {"--time-data", 4, 1000000, &AccessTimes::data_ns},
    {"--time-gpio", 1, 1000000, &AccessTimes::gpio_ns},
    {"--time-bch", 1, 1000000, &AccessTimes::bch_ns},
    {"--time-bch-step", 0, 100000000, &AccessTimes::bch_step_ns},
};

const ParamOption* param_option(const std::string& opt) {
  for (const ParamOption& p : kParamOptions) {
    if (opt == p.name) return &p;
  }
  return nullptr;
}

// The fields of the geometry a capture was made with that its own parameter page, or without
// one its ID bytes as this build decodes them, contradict ("" when none): a capture taken
// under wrong options would make a rehearsal of another chip than the board's. The capture's
// stored decode is not read: it may come from an older decoder.
std::string capture_contradictions(const Capture& c) {
  // Without the geometry the capture was made with there is nothing to compare, which counts as no
  // contradiction.
  if (!c.has_in_use) return "";
  std::string list;
  // Adds a field to the list only when the two values differ, for instance "pagesize 4096 (the
  // page: 2048)". The source it names follows from whether the capture has a parameter page, the
  // same test that picks the branch below.
  const auto add = [&](const char* field, std::uint64_t used, std::uint64_t other) {
    if (used == other) return;
    list += (list.empty() ? "" : ", ") + std::string(field) + " " + std::to_string(used) +
            " (the " + (c.parameter_page.empty() ? "ID" : "page") + ": " + std::to_string(other) +
            ")";
  };
  // The parameter page is preferred and ends the comparison: with one present, the ID bytes are
  // not consulted at all.
  if (!c.parameter_page.empty()) {
    add("pagesize", c.in_pagesize, c.pagesize);
    add("oobsize", c.in_oobsize, c.oobsize);
    add("ppb", c.in_ppb, c.ppb);
    add("bus", c.in_bus, c.bus);
    add("row", c.in_row, c.row_cycles);
    // A negative in_blocks is left out of the comparison; cast to unsigned it would turn into a
    // huge count and be reported as a difference.
    if (c.in_blocks >= 0) add("blocks", static_cast<std::uint64_t>(c.in_blocks), c.blocks);
    return list.empty() ? "" : "its geometry contradicts its parameter page: " + list;
  }
  const IdInfo id = decode_id(c.id.data());
  // A field the ID has no code for (128 spare bytes on 2048-byte pages) is one it cannot
  // confirm, not one it contradicts.
  const std::uint32_t can = id.decode == IdDecode::kSmallPage
                                ? ~0u
                                : id_expressible(static_cast<std::int32_t>(c.in_pagesize),
                                                 static_cast<std::int32_t>(c.in_oobsize),
                                                 static_cast<std::int32_t>(c.in_ppb));
  // A field counts as stated only if the decoded ID gives it and the ID could also have expressed
  // the value in use. Without the second half, a geometry that the ID has no code for would be
  // reported as a contradiction.
  const auto said = [&](std::uint32_t bit) { return (id.known & bit) != 0 && (can & bit) != 0; };
  if (said(kFieldPagesize)) add("pagesize", c.in_pagesize, static_cast<std::uint64_t>(id.pagesize));
  if (said(kFieldOobsize)) add("oobsize", c.in_oobsize, static_cast<std::uint64_t>(id.oobsize));
  if (said(kFieldPpb)) add("ppb", c.in_ppb, static_cast<std::uint64_t>(id.ppb));
  // Bus width and block count rest on id.known alone, since id_expressible is asked only about
  // page size, spare size and pages a block.
  if ((id.known & kFieldBus) != 0) add("bus", c.in_bus, static_cast<std::uint64_t>(id.bus));
  // Fewer blocks than the ID's size is a limit the board was given; more would wrap.
  if ((id.known & kFieldBlocks) != 0 && c.in_blocks > static_cast<std::int64_t>(id.blocks)) {
    // The test above lets only a larger count through, so this always adds an entry, and the count
    // is positive when it is cast.
    add("blocks", static_cast<std::uint64_t>(c.in_blocks), id.blocks);
  }
  return list.empty() ? "" : "its geometry contradicts its ID bytes as decoded: " + list;
}

// The chip a capture describes, held to the limits of the chip's own options.
// `contradicted`: what its own chip says against the geometry it was made with, "" if nothing.
bool take_capture(SimOptions& out, std::string& contradicted, std::string& error) {
  // Requires chip_from to be set. Fills the geometry, ID, parameter pages and bad blocks of `out`
  // step by step, so after a failure `out` holds part of the capture and must not be used. A
  // contradiction is not a failure here: it goes back to parse_options, which first checks the
  // page count and then refuses.
  const std::string& path = *out.chip_from;
  char why[front::kWhySize];
  front::Input in;
  const front::FileStatus s =
      front::input_read(path.c_str(), kMaxCaptureBytes, in, why, sizeof why);
  // A copy, so that parse_capture can work on the text after the input's memory has been released.
  const std::string text(reinterpret_cast<const char*>(in.data), in.size);
  front::input_free(in);
  if (s != front::FileStatus::ok) {
    error = "--chip-from: " + (in.too_large ? path + " holds more than a capture (" +
                                                  std::to_string(kMaxCaptureBytes) + " bytes)"
                                            : "cannot read " + std::string(why));
    return false;
  }
  Capture c;
  if (!parse_capture(text, c, error)) {
    error = "--chip-from " + path + ": " + error;
    return false;
  }
  ChipGeometry& g = out.chip;
  // In the order of the rows of kChipLimits, which the loop walks with the same index.
  const std::uint64_t values[] = {c.pagesize, c.oobsize, c.ppb, c.blocks};
  for (std::size_t i = 0; i < std::size(kChipLimits); ++i) {
    const ChipLimit& l = kChipLimits[i];
    // Compared at 64 bits, before the cast below could cut a large number down to one that seems
    // to fit. A capture with 1048577 blocks is refused here, one above the limit of 1u << 20.
    if (values[i] < l.lo || values[i] > l.hi) {
      error = "--chip-from " + path + ": its " + l.field + " " + std::to_string(values[i]) +
              " is not one the simulated chip takes (" + std::to_string(l.lo) + " to " +
              std::to_string(l.hi) + ")";
      return false;
    }
    g.*(l.member) = static_cast<std::uint32_t>(values[i]);
  }
  if ((c.bus != 8 && c.bus != 16) || c.row_cycles < 1 || c.row_cycles > 4) {
    error = "--chip-from " + path + ": its bus " + std::to_string(c.bus) + " and row cycles " +
            std::to_string(c.row_cycles) + " are not 8 or 16 and 1 to 4";
    return false;
  }
  g.bus = static_cast<int>(c.bus);
  // The row cycles are the capture's own, not derived from its size; parse_options skips
  // chip_row_cycles for a captured chip for that reason.
  g.row_cycles = static_cast<int>(c.row_cycles);
  out.id = c.id;
  out.onfi = c.parameter_page.empty() ? NandChip::Onfi::Off : NandChip::Onfi::On;
  // The page is stored three times in a row, so a 256-byte page becomes 768 bytes. With no page in
  // the capture the loop adds nothing, in step with Onfi::Off above.
  for (int copy = 0; copy < 3; ++copy) {
    out.parameter_pages.insert(out.parameter_pages.end(), c.parameter_page.begin(),
                               c.parameter_page.end());
  }
  // g.blocks already holds the capture's own count from the loop above, so the numbers are held to
  // the right chip. The blocks go to capture_bad, apart from those that --bad names.
  for (const std::uint64_t b : c.bad_blocks) {
    if (b >= g.blocks) {
      error = "--chip-from " + path + ": bad block " + std::to_string(b) + " is beyond its " +
              std::to_string(g.blocks) + " blocks";
      return false;
    }
    out.capture_bad.insert(static_cast<std::uint32_t>(b));
  }
  contradicted = capture_contradictions(c);
  return true;
}

const Known* known(const std::string& opt) {
  for (const Known& k : kOptions) {
    if (opt == k.name) return &k;
  }
  return nullptr;
}

// An argument that reads as an option: a dash and not a number (negative numbers are the
// erase command's arguments) and not "-" (standard input or output).
bool looks_like_option(const char* a) {
  // "-5" and "-" are arguments, "-q" and "--image" are options. "--" also counts as one, and
  // parse_options must handle it before it looks the name up. An empty string fails the first
  // test, so a[1] is not read beyond its end.
  return a[0] == '-' && a[1] != '\0' && !(a[1] >= '0' && a[1] <= '9');
}

// Every path option's value is read here, so that one added later gets the same checks.
bool path_value(const std::string& opt, const std::string& value, std::optional<std::string>& out,
                std::string& error) {
  if (value.empty()) {
    error = opt + ": an empty path names no file";
    return false;
  }
  // An option taken as a path would become a file of that name: "--image --nand info".
  if (value.rfind("--", 0) == 0) {
    error =
        opt + ": '" + value + "' is an option, not a path (a file of that name: ./" + value + ")";
    return false;
  }
  // A second path is refused, where a second number for the same option replaces the first:
  // silently dropping a file the user named would be easy to miss. A lone "-" gets through this
  // function, so an option that cannot take it must refuse it itself.
  if (out) {
    error = opt + ": given twice";
    return false;
  }
  out = value;
  return true;
}

}  // namespace

// The pointers are to string literals in kOptions and outlive the vector. Options without a value
// are included.
std::vector<const char*> option_names() {
  std::vector<const char*> names;
  for (const Known& k : kOptions) names.push_back(k.name);
  return names;
}

// Adds to `out` without clearing it, which is what lets a list option be repeated. Items go in as
// they are read, so when a later item is refused the earlier ones are already in the set. `limit`
// is the first number that is too large: with 1024 blocks, 1023 is the last one taken.
bool parse_list(const std::string& text, std::uint64_t limit, NumberSet& out, std::string& error) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    // With no comma left, npos as the length takes the rest of the text. After a trailing comma
    // pos equals the text's length, which substr allows, and the item is empty.
    const std::string item = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
    // The dash of a range follows a digit: "-1" is a (refused) negative number.
    std::size_t dash = std::string::npos;
    // Starts at 1 because it looks at the character before the dash. In "10-12" the dash is at 2,
    // giving 10 and 12. In "5--3" the first dash splits, and the second half "-3" fails the lower
    // limit of 0.
    for (std::size_t i = 1; i < item.size(); ++i) {
      if (item[i] == '-' && is_hex_digit(item[i - 1])) {
        dash = i;
        break;
      }
    }
    std::int64_t a = 0, b = 0;
    const std::int64_t most = 0xFFFFFFFF;
    // A single number becomes a range of one: the comma expression copies a to b and yields true,
    // so the checks below need no second case.
    const bool ok = dash == std::string::npos ? number_in(item, 0, most, a) && (b = a, true)
                                              : number_in(item.substr(0, dash), 0, most, a) &&
                                                    number_in(item.substr(dash + 1), 0, most, b);
    if (!ok || a > b) {
      error = "'" + item + "' is not a number or a range A-B";
      return false;
    }
    // Only the upper end needs comparing, as a <= b holds by now.
    if (static_cast<std::uint64_t>(b) >= limit) {
      error = std::to_string(b) + " is beyond the chip (limit " + std::to_string(limit) + ")";
      return false;
    }
    out.insert_range(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
    if (comma == std::string::npos) return true;
    pos = comma + 1;
  }
}

// Returns true when the command line can be used, false with `error` set when it cannot, in which
// case `out` may be partly filled. --help and --version only set flags: parsing and the later
// checks go on, so a bad option beside them is still refused.
bool parse_options(int argc, char** argv, SimOptions& out, std::string& error) {
  // Lists are checked against the chip after every option is known, so they are kept raw.
  std::vector<std::string> bad, fail_erase, fail_program;
  std::string chip_option;  // a --chip-* option given, other than --chip-from
  // The timing model's settings, refused without the model.
  bool vcd_limit_given = false;
  std::string time_given;
  bool rest_are_arguments = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Options may stand anywhere before "--", as getopt_long reads them.
    if (rest_are_arguments || !looks_like_option(argv[i])) {
      // Arguments are collected in order wherever they stand: "--do erase 3 --timing" gives the
      // operation "erase" and the single argument "3". After "--" even text that looks like an
      // option lands here.
      out.args.push_back(opt);
      continue;
    }
    if (opt == "--") {
      rest_are_arguments = true;
      continue;
    }
    const Known* k = known(opt);
    if (k == nullptr) {
      error = "unknown option " + opt;
      const std::vector<const char*> names = option_names();
      // The hint is optional: a null result means no name is close enough, and the message then
      // ends with the unknown option.
      const char* close = front::closest_name(opt.c_str(), opt.size(), names.data(), names.size());
      if (close != nullptr) error += std::string(" (did you mean ") + close + "?)";
      return false;
    }
    if (opt == "--nand") {
      // The rest is the board tool's own command line, options and all.
      out.nand = true;
      // Takes the remaining arguments unread, "--" included, and leaves the loop. Options for the
      // simulator must therefore stand before --nand; the checks after the loop still apply to
      // them.
      for (++i; i < argc; ++i) out.args.emplace_back(argv[i]);
      break;
    }
    // Options without a value that are not help or version have to be handled before the test of
    // k->value below, which would otherwise take them as a request for help.
    if (opt == "--timing") {
      out.timing = true;
      continue;
    }
    if (opt == "--chip-wp") {
      out.chip_wp = true;
      continue;
    }
    if (!k->value) {
      (opt == "--version" ? out.version : out.help) = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = opt + (opt == "--do" ? ": needs an operation" : ": needs a value");
      return false;
    }
    const std::string value = argv[++i];
    // Only noted here, not refused, because --chip-from may come earlier or later on the line. The
    // conflict is judged after the loop, and the message names the last such option.
    if (opt.rfind("--chip-", 0) == 0 && opt != "--chip-from") chip_option = opt;
    if (opt == "--do") {
      if (out.operation) {
        error = "--do: one operation a run";
        return false;
      }
      out.operation = value;
    } else if (opt == "--image" || opt == "--trace" || opt == "--map" || opt == "--vcd") {
      std::optional<std::string>& field = opt == "--image"   ? out.image
                                          : opt == "--trace" ? out.trace
                                          : opt == "--vcd"   ? out.vcd
                                                             : out.map;
      if (!path_value(opt, value, field, error)) return false;
    } else if (const ChipLimit* l = chip_limit(opt)) {
      // Sizes go through a 64-bit temporary because parse_bytes_in writes that width; l->hi keeps
      // the cast lossless. Counts take no k, m or g and are written straight into the chip's
      // field.
      if (l->bytes) {
        std::uint64_t v = 0;
        const std::string range = std::to_string(l->lo) + " to " + std::to_string(l->hi);
        if (!parse_bytes_in(opt, value, l->lo, l->hi, range, v, error)) return false;
        out.chip.*(l->member) = static_cast<std::uint32_t>(v);
      } else if (!parse_u32_in(opt, value, l->lo, l->hi, out.chip.*(l->member), error)) {
        return false;
      }
    } else if (opt == "--chip-from") {
      // path_value would accept "-", so it has to be refused before that call.
      if (value == "-") {
        error = opt + ": the capture must be a file, not standard input";
        return false;
      }
      if (!path_value(opt, value, out.chip_from, error)) return false;
    } else if (opt == "--vcd-limit") {
      // The range is worded by hand, as "2^40" reads better than 1099511627776. Keep it in step
      // with the two limits beside it.
      if (!parse_bytes_in(opt, value, 4096, std::uint64_t{1} << 40, "4096 to 2^40", out.vcd_limit,
                          error)) {
        return false;
      }
      vcd_limit_given = true;
    } else if (opt.rfind("--time-", 0) == 0) {
      for (const TimeOption& t : kTimeOptions) {
        if (opt != t.name) continue;
        if (!parse_u32_in(opt, value, t.lo, t.hi, out.times.*t.field, error)) return false;
      }
      time_given = opt;
    } else if (opt == "--chip-bus") {
      std::int64_t bus = 0;
      if (!number_in(value, 8, 16, bus) || (bus != 8 && bus != 16)) {
        error = opt + ": '" + value + "' is not 8 or 16";
        return false;
      }
      out.chip.bus = static_cast<int>(bus);
    } else if (opt == "--chip-onfi") {
      if (value == "on") {
        out.onfi = NandChip::Onfi::On;
      } else if (value == "off") {
        out.onfi = NandChip::Onfi::Off;
      } else if (value == "corrupt") {
        out.onfi = NandChip::Onfi::Corrupt;
      } else {
        error = opt + ": '" + value + "' is not on, off or corrupt";
        return false;
      }
    } else if (opt == "--chip-cache") {
      if (value != "on" && value != "off") {
        error = opt + ": '" + value + "' is not on or off";
        return false;
      }
      // The whole field is replaced: "on" sets both command bits, "off" clears them, and the last
      // --chip-cache given wins.
      out.params.optional_commands =
          value == "on" ? sim::kCacheProgram | sim::kReadCache : std::uint16_t{0};
    } else if (const ParamOption* param = param_option(opt)) {
      std::uint32_t v = 0;
      if (!parse_u32_in(opt, value, param->lo, param->hi, v, error)) return false;
      param->set(out.params, v);
    } else if (opt == "--chip-id") {
      if (!parse_id(value, out.id, error)) return false;
    } else if (opt == "--bad") {
      // Kept as text and parsed after the loop, since --chip-blocks, --chip-ppb or --chip-from may
      // still follow and change what is in range.
      bad.push_back(value);
    } else if (opt == "--fail-erase") {
      fail_erase.push_back(value);
    } else if (opt == "--fail-program") {
      fail_program.push_back(value);
    } else if (opt == "--flip") {
      BitFlip flip{};
      if (!parse_flip(value, flip)) {
        error = opt + ": '" + value + "' is not PAGE:BYTE:BIT (BIT 0 to 7)";
        return false;
      }
      out.flips.push_back(flip);
    } else if (opt == "--flips") {
      if (!parse_u32_in(opt, value, 0, 4096, out.random_flips, error)) return false;
    } else if (opt == "--power-cut") {
      std::int64_t n = 0;
      // Counting starts at 1, so 0 is refused rather than read as "no cut". The top is INT64_MAX
      // because number_in works on signed numbers.
      if (!number_in(value, 1, INT64_MAX, n)) {
        error = opt + ": '" + value + "' is not a number of cycles from 1";
        return false;
      }
      out.power_cut = static_cast<std::uint64_t>(n);
    } else if (opt == "--seed") {
      std::int64_t seed = 0;
      if (!number_in(value, 0, INT64_MAX, seed)) {
        error = opt + ": '" + value + "' is not a number";
        return false;
      }
      out.seed = static_cast<std::uint64_t>(seed);
    } else if (opt == "--pagesize") {
      // This and the other driver values are stored as given and not compared with the chip, so a
      // run can tell the driver a geometry that differs from the simulated one.
      if (!parse_driver_value(opt, value, out.driver.pagesize, error)) return false;
    } else if (opt == "--ppb") {
      if (!parse_driver_value(opt, value, out.driver.ppb, error)) return false;
    } else if (opt == "--oobsize") {
      if (!parse_driver_value(opt, value, out.driver.oobsize, error)) return false;
    } else if (opt == "--row") {
      if (!parse_driver_value(opt, value, out.driver.row, error)) return false;
    } else if (opt == "--bus") {
      if (!parse_driver_value(opt, value, out.driver.bus, error)) return false;
    } else if (opt == "--eccpos") {
      if (!parse_driver_value(opt, value, out.driver.eccpos, error)) return false;
    } else if (opt == "--badblockpos") {
      if (!parse_driver_value(opt, value, out.driver.badblockpos, error)) return false;
    } else if (opt == "--busy") {
      if (value == "normal") {
        out.busy = BusySchedule::Mode::Normal;
      } else if (value == "never") {
        out.busy = BusySchedule::Mode::Never;
      } else if (value == "stuck") {
        out.busy = BusySchedule::Mode::Stuck;
      } else if (value == "instant") {
        out.busy = BusySchedule::Mode::Instant;
      } else {
        error = opt + ": '" + value + "' is not normal, never, stuck or instant";
        return false;
      }
    }
  }
  if (out.chip_from && !chip_option.empty()) {
    error = "--chip-from and " + chip_option + ": the chip is the capture's, or given by options";
    return false;
  }
  std::string contradicted;
  // Has to run before everything below: it replaces the chip's geometry, and the page count, the
  // lists and the flips are all measured against that.
  if (out.chip_from && !take_capture(out, contradicted, error)) return false;
  // Each factor may be within its own limit and the product still too large: 4096 pages by 1048576
  // blocks is 4294967296, one more than 32 bits hold. The multiplication is done at 64 bits so
  // that it cannot wrap to 0 and pass.
  if (std::uint64_t{out.chip.ppb} * out.chip.blocks > 0xFFFFFFFFull) {
    error = (out.chip_from ? "--chip-from " + *out.chip_from + ": ppb x blocks"
                           : std::string("--chip-ppb x --chip-blocks")) +
            ": more pages than 32-bit page numbers reach";
    return false;
  }
  if (!contradicted.empty()) {
    error = "--chip-from " + *out.chip_from + ": " + contradicted +
            ": the board ran with other options than its chip's; capture it again without them";
    return false;
  }
  // Derived only now, when page size, pages a block and blocks are final and their product is
  // known to fit.
  if (!out.chip_from) out.chip.row_cycles = chip_row_cycles(out.chip);
  const std::uint64_t blocks = out.chip.blocks, pages = out.chip.pages();
  for (const std::string& list : bad) {
    if (!parse_list(list, blocks, out.bad, error)) {
      error = "--bad: " + error;
      return false;
    }
  }
  // Checked only when --bad named a block, so a chip with no spare area remains usable without it.
  if (!out.bad.empty() && out.chip.oobsize < 2) {
    error = "--bad: the factory-bad marker takes 2 spare bytes; --chip-oobsize is " +
            std::to_string(out.chip.oobsize);
    return false;
  }
  for (const std::string& list : fail_erase) {
    if (!parse_list(list, blocks, out.fail_erase, error)) {
      error = "--fail-erase: " + error;
      return false;
    }
  }
  for (const std::string& list : fail_program) {
    // Programs are counted in pages, unlike the two block lists above: 64 pages by 1024 blocks
    // allow 0 to 65535.
    if (!parse_list(list, pages, out.fail_program, error)) {
      error = "--fail-program: " + error;
      return false;
    }
  }
  for (const BitFlip& f : out.flips) {
    // Both positions count from 0: on pages of 2176 bytes, byte 2175 is the last one accepted. The
    // bit was already held to 0 to 7 by parse_flip.
    if (f.page >= pages || f.byte >= out.chip.page_bytes()) {
      error = "--flip: " + std::to_string(f.page) + ":" + std::to_string(f.byte) +
              " is beyond the chip's pages of " + std::to_string(out.chip.page_bytes()) + " bytes";
      return false;
    }
  }
  // Must come before the check of the access times, so that "--vcd out.vcd --time-cmd 50" passes
  // without --timing.
  if (out.vcd) out.timing = true;
  if (vcd_limit_given && !out.vcd) {
    error = "--vcd-limit: no --vcd to limit";
    return false;
  }
  if (!time_given.empty() && !out.timing) {
    error = time_given + ": the access times need --timing (or --vcd)";
    return false;
  }
  const DriverOptions& d = out.driver;
  // Tests whether each option was given, not its value, so "--row 0" counts as well.
  const bool driver_options =
      d.pagesize || d.ppb || d.oobsize || d.row || d.bus || d.eccpos || d.badblockpos;
  if (out.nand && out.operation) {
    error = "--do and --nand: one of them a run";
    return false;
  }
  // Reached only by driver options placed before --nand; those after it went to out.args unread
  // and belong to the board tool.
  if (out.nand && driver_options) {
    error = "the driver geometry options of --nand come after it, as the board tool's own";
    return false;
  }
  if (!out.operation && !out.nand && driver_options) {
    error =
        "the driver geometry options go with --do; the erase command takes its geometry "
        "from its own arguments";
    return false;
  }
  // The name of the operation and the arguments in out.args are still unchecked text at this
  // point.
  return true;
}

}  // namespace sim
