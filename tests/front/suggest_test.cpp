// The name suggested for a mistyped option: a cut or lengthened name, or one a small edit
// away; none when nothing is close or two are equally close.
#include "front/suggest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Suggest, TheClosestNameOrNone) {
  const char* const tool[] = {"quiet",   "scrub", "blocks", "pagesize",    "ppb",
                              "oobsize", "row",   "bus",    "badblockpos", "from"};
  const char* const sim[] = {"-h", "--image", "--chip-blocks", "--chip-bus", "--bad"};
  struct Case {
    const char* word;
    bool sim;
    const char* expected;  // null: no suggestion
  };
  const Case cases[] = {
      {"--pages", false, "pagesize"},  // cut short, as getopt_long would have taken it
      {"--oob", false, "oobsize"},
      {"--pagesizes", false, "pagesize"},  // lengthened
      {"--pbb", false, "ppb"},             // two letters swapped
      {"--blcoks", false, "blocks"},
      {"--bloks", false, "blocks"},  // a letter missing
      {"--quite", false, "quiet"},
      {"--b", false, nullptr},  // too short to say
      {"--bu", false, "bus"},
      {"--ro", false, "row"},
      {"--frobnicate", false, nullptr},
      {"--frow", false, nullptr},  // one edit from both row and from
      {"--chip-block", true, "--chip-blocks"},
      {"--chip-bu", true, "--chip-bus"},
      {"--chip", true, nullptr},  // begins two names
      {"--x", true, nullptr},     // a one-letter name is never suggested
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const char* got = c.sim
                          ? front::closest_name(c.word, std::strlen(c.word), sim, std::size(sim))
                          : front::closest_name(c.word, std::strlen(c.word), tool, std::size(tool));
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << got;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.expected);
    }
  }
  // Only the given length of the word counts: "--pages=4096" is read up to its "=".
  EXPECT_STREQ(front::closest_name("--pages=4096", 7, tool, std::size(tool)), "pagesize");
}

}  // namespace
