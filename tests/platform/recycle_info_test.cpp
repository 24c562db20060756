// The Windows "$I" record reader, on byte fixtures.
#include <gtest/gtest.h>

#include "platform/recycle_bin.h"
#include "support/fake_recycle_bin.h"

namespace dovrik::platform {
namespace {

using testing::recycle_info_bytes;

// Overwrites the 32-bit path length at byte 24 with the lowest byte first: 300 is 0x12C and is
// stored as 2C 01 00 00. The bytes must be at least 28 long. They are taken by value, so the
// caller's fixture is unchanged.
std::string with_length_field(std::string bytes, std::uint32_t units) {
  for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>((units >> (8 * i)) & 0xFF);
  return bytes;
}

// One fixture: what is printed when it fails, the raw record, and the path expected from it, or no
// value when the record must be refused.
struct Case {
  const char* what;
  std::string bytes;
  std::optional<std::string> former;
};

TEST(ParseRecycleInfo, GivesTheFormerPathOrNoneAndNeverReadsPastTheBytes) {
  const std::u16string path = u"C:\\Users\\ana\\Docs\\notes.txt";
  std::string v1 = recycle_info_bytes(1, path);
  std::string v2 = recycle_info_bytes(2, path);
  // The first surrogate has no partner. The literal is split before the b because b is a hex digit
  // and would otherwise be read as part of the escape.
  std::string unpaired = recycle_info_bytes(2, u"C:\\a\xD800" u"b");
  std::string paired = recycle_info_bytes(2, u"C:\\\xD83D\xDE00.txt");
  // 298 letters and the closing NUL make 299 units, one fewer than the length says, so a reader
  // that relied on the field would go past the end.
  std::string v2_300 = with_length_field(recycle_info_bytes(2, std::u16string(298, u'a')), 300);
  std::string v1_nul_first = v1;
  // In version 1 the path itself starts at byte 24, with no length before it. Clearing both bytes
  // of its first UTF-16 unit makes the path empty.
  v1_nul_first[24] = v1_nul_first[25] = 0;
  std::string three = v2;
  // The version number is stored with its lowest byte first, so changing byte 0 turns 2 into 3 and
  // leaves the rest of the record valid.
  three[0] = 3;

  // The cuts lie on each side of a limit. Version 1 needs all 544 bytes, 24 before the path and
  // 520 for it. Version 2 needs 28 bytes to hold its length field, then as many units as that
  // field says. Bytes after the path do no harm.
  const std::vector<Case> cases = {
      {"version 1", v1, "C:\\Users\\ana\\Docs\\notes.txt"},
      {"version 1 of 544 bytes exactly", v1.substr(0, 544), "C:\\Users\\ana\\Docs\\notes.txt"},
      {"version 1 of 543 bytes", v1.substr(0, 543), std::nullopt},
      {"version 2", v2, "C:\\Users\\ana\\Docs\\notes.txt"},
      {"version 2 with bytes after it", v2 + "tail", "C:\\Users\\ana\\Docs\\notes.txt"},
      {"version 2 truncated", v2.substr(0, v2.size() - 1), std::nullopt},
      {"version 2 saying 300 units in 299", v2_300, std::nullopt},
      {"version 2 of length 0", with_length_field(v2.substr(0, 28), 0), std::nullopt},
      {"version 2 of length 0xFFFFFFFF", with_length_field(v2, 0xFFFFFFFFu), std::nullopt},
      {"version 2 of 27 bytes", v2.substr(0, 27), std::nullopt},
      {"a path field that starts with NUL", v1_nul_first, std::nullopt},
      {"an unpaired surrogate", unpaired, std::nullopt},
      {"a surrogate pair", paired, "C:\\\U0001F600.txt"},
      {"version 3", three, std::nullopt},
      {"7 bytes", v2.substr(0, 7), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_recycle_info(c.bytes), c.former) << c.what;
}

}  // namespace
}  // namespace dovrik::platform
