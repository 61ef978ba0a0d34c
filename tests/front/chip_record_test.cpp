// A backup's record read on the board: the ID bytes and the geometry in use out of info
// --json's object, whatever else it holds; anything else refused with one line.
#include "front/chip_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool read(const std::string& text, front::ChipRecord& r, std::string& why) {
  char line[160];
  const bool ok = front::read_chip_record(text.data(), text.size(), r, line, sizeof line);
  why = ok ? "" : line;
  return ok;
}

const std::string kGeometry =
    "\"geometry\":{\"pagesize\":2048,\"oobsize\":64,\"ppb\":64,\"bus\":8,\"row\":3,"
    "\"blocks\":null,\"eccpos\":24,\"badblockpos\":0}";

TEST(ChipRecord, TakesTheIdAndTheGeometryAmongAnythingElse) {
  // Keys of info's object that the record does not need, nested, with escapes; two long keys
  // alike up to their last byte are two keys.
  const std::string long_key(100, 'k');
  const std::string text = "{\"manufacturer\":\"SIM\\u00e9\",\"id\":[90,0,0,85,0],\"notes\":{\"" +
                           long_key + "a\":1,\"" + long_key + "b\":[true,null,{}]}," + kGeometry +
                           ",\"bad_blocks\":[3,9]}\n";
  front::ChipRecord r;
  std::string why;
  ASSERT_TRUE(read(text, r, why)) << why;
  EXPECT_EQ(r.id[0], 90);
  EXPECT_EQ(r.id[3], 85);
  EXPECT_EQ(r.pagesize, 2048);
  EXPECT_EQ(r.oobsize, 64);
  EXPECT_EQ(r.ppb, 64);
  EXPECT_EQ(r.bus, 8);
  EXPECT_EQ(r.row, 3);
  EXPECT_EQ(r.blocks, -1);
  EXPECT_EQ(r.eccpos, 24);
}

TEST(ChipRecord, RefusesWhatIsNoRecordWithOneLine) {
  const std::string id = "\"id\":[1,2,3,4,5]";
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"", "not JSON: the text ends where a value should be (at byte 0)"},
      {"[1]", "not a record: the text is no JSON object"},
      {"{" + id + "," + kGeometry + "} {}", "not JSON: text after the JSON value (at byte 128)"},
      {"{" + id + "," + id + "}", "not JSON: a key given twice (at byte 22)"},
      {"{\"id\":[1,2,3,4]," + kGeometry + "}", "\"id\" should be five numbers from 0 to 255"},
      {"{\"id\":[1,2,3,4,5,6]}", "\"id\" should be five numbers from 0 to 255"},
      {"{\"id\":[1,2,3,4,256]}", "\"id\" should be five numbers from 0 to 255"},
      {"{\"id\":[[1],2,3,4,5]}", "\"id\" should be five numbers from 0 to 255"},
      {"{\"id\":\"12345\"}", "\"id\" should be five numbers from 0 to 255"},
      {"{" + id + "}", "\"geometry\" should give pagesize, oobsize, ppb and bus, each above 0"},
      {"{" + id + ",\"geometry\":{\"pagesize\":\"2048\"}}",
       "\"geometry\" should hold whole numbers, not negative, or null"},
      {"{" + id + ",\"geometry\":{\"pagesize\":-1}}",
       "\"geometry\" should hold whole numbers, not negative, or null"},
      {"{\"a\":" + std::string(17, '[') + std::string(17, ']') + "}",
       "not JSON: values nested too deep (at byte 20)"},
      {"{\"a\":1.5}", "not JSON: a number that is not whole (at byte 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    front::ChipRecord r;
    std::string why;
    EXPECT_FALSE(read(c.text, r, why));
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
