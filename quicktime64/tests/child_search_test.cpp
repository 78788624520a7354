// Finding and peeking at child atoms, and the 1904 time stamp.
#include <gtest/gtest.h>

#include <ctime>

#include "write_fixture.h"

namespace qttest {
namespace {

// Three siblings: free (16 bytes), abcd (12), abcd (8).
Bytes Siblings() {
  // The atoms start at offsets 0, 16 and 28 and the bytes end at 36; the limits and positions in
  // the cases below are taken from these.
  return Bytes().u32(16).code("free").zeros(8).u32(12).code("abcd").u32(0x11).u32(8).code("abcd");
}

TEST(FindChildAtom, Cases) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t type;
    uint64_t limit;
    uint32_t result;
    uint64_t position;
  };
  // On a miss, the final position depends on why the search stopped. Reaching the limit leaves it
  // at the atom that was next, 16 or 28. A size word of 0 leaves it behind that 8-byte header,
  // while a malformed size or running out of bytes gives 0, where the search began.
  const Case cases[] = {
      {"limit 0", Siblings(), FourCC("free"), 0, 3, 0},
      {"first child", Siblings(), FourCC("free"), 36, 0, 0},
      {"first of two of a fourcc", Siblings(), FourCC("abcd"), 36, 0, 16},
      {"match starting at the limit", Siblings(), FourCC("abcd"), 16, 3, 16},
      {"match one byte inside", Siblings(), FourCC("abcd"), 17, 0, 16},
      {"absent: buffer ends", Siblings(), FourCC("zzzz"), 100, 3, 0},
      {"absent: limit passed", Siblings(), FourCC("zzzz"), 28, 3, 28},
      {"size 0 ends the search", Bytes().u32(0).code("free").u32(8).code("abcd"), FourCC("abcd"), 100, 3, 8},
      {"size 5 is malformed", Bytes().u32(5).code("free").u32(8).code("abcd"), FourCC("abcd"), 100, 3, 0},
      {"64-bit size below 16", Bytes().u32(1).code("free").u64(15).u32(8).code("abcd"), FourCC("abcd"), 100,
       3, 0},
      {"64-bit size skipped", Bytes().u32(1).code("free").u64(16).u32(8).code("abcd"), FourCC("abcd"), 100, 0,
       16},
      {"atom running past the buffer", Bytes().u32(40).code("free").u32(8).code("abcd"), FourCC("abcd"), 100,
       3, 0},
      {"short header", Bytes().u32(8).code("free").raw({0, 0, 0}), FourCC("abcd"), 100, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    EXPECT_EQ(FindChildAtom(f.buffer, c.type, c.limit), c.result);
    EXPECT_EQ(f.buffer.position, c.position);
    // Position and remaining have to add up to the valid length after a hit and after a miss, or
    // later reads would be bounded wrongly.
    EXPECT_EQ(static_cast<int64_t>(f.buffer.position) + f.buffer.remaining, f.buffer.valid_length);
  }
}

TEST(PeekAtomType, LeavesThePositionAlone) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t type;
  };
  // Zero stands for "no type": seven bytes are one short of a header, and a size word of 0 is
  // refused although its fourcc is readable.
  const Case cases[] = {
      {"plain", Bytes().u32(8).code("moov"), FourCC("moov")},
      {"64-bit size word", Bytes().u32(1).code("mdat").u64(16), FourCC("mdat")},
      {"seven bytes", Bytes().u32(8).raw({'m', 'o', 'o'}), 0},
      {"size word 0", Bytes().u32(0).code("moov"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    EXPECT_EQ(PeekAtomType(f.buffer), c.type);
    EXPECT_EQ(f.buffer.position, 0u);
    EXPECT_EQ(f.buffer.remaining, static_cast<int64_t>(c.bytes.size()));
  }
}

TEST(CurrentTime1904, CountsFrom1904) {
  const uint32_t stamp = CurrentTime1904();
  // 2082844800 seconds lie between 1904 and 1970; local time shifts it by at
  // most a day either way.
  const double since1970 = static_cast<double>(stamp) - 2082844800.0;
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_NEAR(since1970, now, 26.0 * 3600.0);
  // The second stamp is taken later, so it may be equal or larger but not smaller.
  EXPECT_LE(stamp, CurrentTime1904());
}

}  // namespace
}  // namespace qttest
