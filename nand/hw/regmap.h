// Physical addresses, register offsets, bits and chip command bytes, named once.
#pragma once

#include <cstdint>

// Physical base of each window.
inline constexpr std::uint32_t kBchBase = 0x134D0000;
inline constexpr std::uint32_t kEmcBase = 0x13410000;
inline constexpr std::uint32_t kGpioBase = 0x10010000;
inline constexpr std::uint32_t kDataportBase = 0x1A000000;
inline constexpr std::uint32_t kCmdportBase = 0x1A400000;
inline constexpr std::uint32_t kAddrportBase = 0x1A800000;
inline constexpr std::uint32_t kAuxportBase = 0x1AC00000;

// EMC.
inline constexpr std::uint32_t kEmcChipEnable = 0x50;  // read-modify-write: bits 0-1 select
inline constexpr std::uint32_t kEmcChipEnableBits = 0x3;
inline constexpr std::uint32_t kEmcPn = 0x100;  // write: kPnOn before, kPnOff after a transfer
inline constexpr std::uint32_t kPnOn = 3;
inline constexpr std::uint32_t kPnOff = 0;

// GPIO.
inline constexpr std::uint32_t kGpioPins = 0x00;          // read-only here: pin levels
inline constexpr std::uint32_t kGpioReadyBit = 0x100000;  // bit 20: 1 ready, 0 busy

// BCH engine.
inline constexpr std::uint32_t kBchCtrlSet = 0x04;    // write: each 1 bit is set
inline constexpr std::uint32_t kBchCtrlClear = 0x08;  // write: each 1 bit is cleared
inline constexpr std::uint32_t kBchCount = 0x0c;      // read-modify-write: lengths in half-bytes
inline constexpr std::uint32_t kBchFeed = 0x10;       // byte writes: data, then parity
inline constexpr std::uint32_t kBchParity = 0x14;     // byte reads: parity byte j at +j
inline constexpr std::uint32_t kBchReports = 0x3c;    // twelve read-only report words
inline constexpr std::uint32_t kBchStatus = 0x6c;     // read; write all ones to clear
inline constexpr std::uint32_t kBchStatusClear = 0xffffffff;
inline constexpr std::uint32_t kBchErrors = 1u << 0;
inline constexpr std::uint32_t kBchUncorrectable = 1u << 1;
inline constexpr std::uint32_t kBchEncodeDone = 1u << 2;
inline constexpr std::uint32_t kBchDecodeDone = 1u << 3;
inline constexpr int kBchCountShift = 27;  // bits 27-31: positions reported
// Control bits (+0x04 sets, +0x08 clears). Every sequence sets kBchEnable and kBchAlwaysSet;
// clearing kBchEnable switches the engine off.
inline constexpr std::uint32_t kBchEnable = 1u << 0;
inline constexpr std::uint32_t kBchAlwaysSet = 1u << 1;               // set by every sequence
inline constexpr std::uint32_t kBchEncode = 1u << 2;                  // clear: decode
inline constexpr std::uint32_t kBchBootBits = (1u << 3) | (1u << 5);  // 24 bits over 256 bytes
// Count register: the encode length in bits 0-15, the decode length (data and parity) in bits
// 16-26, both in half-bytes.
inline constexpr int kBchDecodeLengthShift = 16;
inline constexpr std::uint32_t kBchDecodeLengthField = 0x7ffu << kBchDecodeLengthShift;
inline constexpr std::uint32_t kBchNormalEncodeLength = 2 * 512;           // 1024
inline constexpr std::uint32_t kBchBootEncodeLength = 2 * 256;             // 512
inline constexpr std::uint32_t kBchNormalDecodeLength = 2 * 512 + 52 / 4;  // 1037
inline constexpr std::uint32_t kBchBootDecodeLength = 2 * 256 + 312 / 4;   // 590
// Report words: two 13-bit positions each, the odd-numbered field low, the even one high.
inline constexpr std::uint32_t kBchReportField = 0x1fff;
inline constexpr int kBchReportHighShift = 16;

// Ports: one cycle per access at offset 0.
inline constexpr std::uint32_t kPort = 0;

// Chip commands.
enum NandCommand : std::uint8_t {
  kCmdRead0 = 0x00,
  kCmdReadStart = 0x30,
  kCmdReadOob = 0x50,
  kCmdSeqIn = 0x80,
  kCmdPageProg = 0x10,
  kCmdCacheProg = 0x15,     // a page of a cache program: the chip takes the next one at once
  kCmdReadCache = 0x31,     // the page read so far out, the next one read behind it
  kCmdReadCacheEnd = 0x3F,  // the page read so far out, nothing read behind it
  kCmdErase1 = 0x60,
  kCmdErase2 = 0xD0,
  kCmdStatus = 0x70,
  kCmdReset = 0xFF,
  kCmdReadId = 0x90,
  kCmdReadParam = 0xEC,  // the parameter page, after one address cycle of 0x00
};

inline constexpr std::uint8_t kStatusFail = 0x01;
// In a cache program: the page before the last one failed.
inline constexpr std::uint8_t kStatusFailBefore = 0x02;
inline constexpr std::uint8_t kStatusArrayReady = 0x20;
inline constexpr std::uint8_t kStatusReady = 0x40;
inline constexpr std::uint8_t kStatusNotProtected = 0x80;  // clear: the write-protect pin holds
