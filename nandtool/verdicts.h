// A run's verdicts on its blocks, each block judged once: a write's program and its read back
// answer from one record, so the two never disagree about a block whose marker reads one way
// and then the other. And the check that a block the run passes over holds no data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nandtool {

enum class Verdict : std::uint8_t {
  good,
  bad,      // tests bad without a full mark: a good block whose marker read wrong, perhaps
  marked,   // a full mark: a factory marker, or a block the tools retired
  retired,  // retired by this run
};

// A run judges its blocks in ascending order: the blocks from `from` up to `to` are judged,
// and only those of them that are not good take an entry, so the memory follows the bad
// blocks, not the run's length. A block judged outside that span takes an entry whatever
// its verdict.
struct Verdicts {
  struct Entry {
    std::uint32_t block;
    Verdict verdict;
  };
  std::uint64_t from = 0, to = 0;
  Entry* entries = nullptr;  // by block number
  std::size_t count = 0;
  std::size_t room = 0;
  bool out_of_memory = false;  // a verdict could not be kept: it may be judged again
};

// The block's verdict, judged by its markers when the run has none for it yet.
Verdict verdict_of(Verdicts& v, std::uint32_t block);
// The run retired the block: the rest of the run passes it over.
void set_retired(Verdicts& v, std::uint32_t block);
void verdicts_free(Verdicts& v);
// The run's bad-block hook (RunBadBlockHook) over a Verdicts.
bool verdict_bad(void* verdicts, std::uint32_t block);

// The block's page 0 decodes with ECC, no step uncorrectable, and is not erased: the block
// holds data. The read counts in no tally of the run.
bool block_holds_data(std::uint32_t block);

}  // namespace nandtool
