// The QVMF walker and the keymark flag parser over small buffers built item
// by item (key, type, sample size, big-endian count, padded payload).
#include "qvmf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The header is 8 bytes, so padding the whole item to a multiple of 4 pads the payload too:
// "Camera" gives 8 + 6 = 14 bytes and two zeros. count is written as given and not compared with
// the payload, which lets a test build an item that claims more than it holds.
Bytes item(const char* key, char type, uint8_t sampleSize, uint16_t count, const Bytes& payload) {
  Bytes out(key, key + 4);
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(sampleSize);
  out.push_back(static_cast<uint8_t>(count >> 8));
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), payload.begin(), payload.end());
  while (out.size() % 4 != 0) {
    out.push_back(0);
  }
  return out;
}
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Type 0 marks a nest, and its count is in 4-byte words: a single DVID item of 12 bytes gives 3.
// item() pads to whole words, so the division loses nothing as long as content is built from
// items.
Bytes nest(const char* key, const Bytes& content) {
  return item(key, 0, 4, static_cast<uint16_t>(content.size() / 4), content);
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
uint32_t key(const char* k) {
  return qvmf_key(k);
}

// Keeps the buffer together with the walker opened on it, because later calls pass only the
// walker.
struct Walk {
  explicit Walk(Bytes b) : bytes(std::move(b)) {
    qvmf_walk_open(&w, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  Bytes bytes;
  qvmf_walker w{};
};

TEST(Qvmf, DeviceIdentifierAndName) {
  Walk walk(nest("DEVC", cat({item("DVID", 'L', 4, 1, {0, 0, 0, 0x2A}),
                              item("DVNM", 'c', 1, 6, text("Camera")), item("ACCL", 's', 2, 1, {0, 1})})));
  // Mode 1 goes into DEVC, so the first item seen is DVID and not DEVC itself. The id is read
  // big-endian: 0x2A is 42.
  EXPECT_EQ(qvmf_walk_step(&walk.w, 1), QVMF_OK);
  EXPECT_EQ(qvmf_item_key(&walk.w), key("DVID"));
  EXPECT_EQ(qvmf_walk_device_id(&walk.w), 42u);
  EXPECT_EQ(qvmf_walk_step(&walk.w, 1), QVMF_OK);
  char name[32];
  ASSERT_EQ(qvmf_walk_device_name(&walk.w, name, sizeof name), QVMF_OK);
  EXPECT_STREQ(name, "Camera");
  EXPECT_EQ(qvmf_walk_device_name(&walk.w, name, 6), QVMF_ERR_ARGUMENT);
  EXPECT_EQ(qvmf_walk_step(&walk.w, 0), QVMF_OK);
  EXPECT_EQ(qvmf_item_key(&walk.w), key("ACCL"));
  // ACCL is the last item of DEVC: mode 0 stays in the nest and reports that, while mode 1 leaves
  // it and meets the end of the buffer.
  EXPECT_EQ(qvmf_walk_step(&walk.w, 0), QVMF_ERR_LAST_ITEM);
  EXPECT_EQ(qvmf_walk_step(&walk.w, 1), QVMF_ERR_END);

  Walk longName(nest("DEVC", item("DVNM", 'c', 1, 40, text(std::string(40, 'N')))));
  ASSERT_EQ(qvmf_walk_step(&longName.w, 1), QVMF_OK);
  ASSERT_EQ(qvmf_walk_device_name(&longName.w, name, sizeof name), QVMF_OK);
  EXPECT_EQ(std::string(name), std::string(31, 'N'));
}

// The current item's header fields and payload; a saved walker keeps its
// place while the original moves on; without a walker every field is 0.
TEST(Qvmf, ItemFieldsAndSavedWalker) {
  Walk walk(nest("DEVC",
                 cat({item("ACCL", 's', 2, 3, {0, 1, 0, 2, 0, 3}), item("GYRO", 'f', 4, 1, {1, 2, 3, 4})})));
  ASSERT_EQ(qvmf_walk_step(&walk.w, 1), QVMF_OK);
  EXPECT_EQ(qvmf_item_type(&walk.w), 's');
  EXPECT_EQ(qvmf_item_struct_size(&walk.w), 2u);
  EXPECT_EQ(qvmf_item_repeat(&walk.w), 3u);
  EXPECT_EQ(qvmf_item_raw_size(&walk.w), 6u);
  const uint8_t* payload = qvmf_item_payload(&walk.w);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(Bytes(payload, payload + 6), (Bytes{0, 1, 0, 2, 0, 3}));

  qvmf_walker saved{};
  ASSERT_EQ(qvmf_walk_save(&walk.w, &saved), QVMF_OK);
  ASSERT_EQ(qvmf_walk_step(&walk.w, 0), QVMF_OK);
  EXPECT_EQ(qvmf_item_key(&walk.w), key("GYRO"));
  EXPECT_EQ(qvmf_item_type(&walk.w), 'f');
  EXPECT_EQ(qvmf_item_raw_size(&walk.w), 4u);
  EXPECT_EQ(qvmf_item_key(&saved), key("ACCL"));
  // Saving copies the position and not the payload, so both walkers point into the same buffer.
  EXPECT_EQ(qvmf_item_payload(&saved), payload);

  EXPECT_EQ(qvmf_walk_save(nullptr, &saved), QVMF_ERR_ARGUMENT);
  EXPECT_EQ(qvmf_walk_save(&walk.w, nullptr), QVMF_ERR_ARGUMENT);
  EXPECT_EQ(qvmf_item_type(nullptr), 0);
  EXPECT_EQ(qvmf_item_raw_size(nullptr), 0u);
  EXPECT_EQ(qvmf_item_payload(nullptr), nullptr);
}

TEST(Qvmf, StructureErrors) {
  Walk notDevc(cat({item("DVID", 'L', 4, 1, {0, 0, 0, 1})}));
  qvmf_walker start = notDevc.w;
  EXPECT_EQ(qvmf_walk_step(&notDevc.w, 1), QVMF_ERR_STRUCTURE);
  EXPECT_EQ(qvmf_walk_check(&start, 1), QVMF_ERR_STRUCTURE);

  Walk badKey(nest("DEVC", item("AB{D", 'B', 1, 1, {1})));
  EXPECT_EQ(qvmf_walk_step(&badKey.w, 1), QVMF_ERR_STRUCTURE);

  // An item claiming more words than its nest holds.
  Walk tooLong(nest("DEVC", cat({item("DVID", 'L', 4, 1, {0, 0, 0, 1}), item("BIGG", 'B', 1, 200, {})})));
  // The first two steps land on DVID and BIGG. BIGG claims 200 bytes with none behind its header,
  // yet that shows only in the third step, which has to pass over it.
  ASSERT_EQ(qvmf_walk_step(&tooLong.w, 1), QVMF_OK);
  ASSERT_EQ(qvmf_walk_step(&tooLong.w, 1), QVMF_OK);
  EXPECT_EQ(qvmf_walk_step(&tooLong.w, 1), QVMF_ERR_STRUCTURE);
  qvmf_walker whole = tooLong.w;
  qvmf_walk_rewind(&whole);
  EXPECT_EQ(qvmf_walk_check(&whole, 1), QVMF_ERR_STRUCTURE);
  // The buffer ends inside the item's header.
  Walk truncated(Bytes(tooLong.bytes.begin(), tooLong.bytes.begin() + 24));
  // Of the 28 bytes 24 are kept: 8 for the DEVC header, 12 for DVID and the 4 of BIGG's key.
  // Landing on the key succeeds; the step after it reports the end.
  ASSERT_EQ(qvmf_walk_step(&truncated.w, 1), QVMF_OK);
  ASSERT_EQ(qvmf_walk_step(&truncated.w, 1), QVMF_OK);
  EXPECT_EQ(qvmf_walk_step(&truncated.w, 1), QVMF_ERR_END);

  EXPECT_EQ(qvmf_walk_step(nullptr, 0), QVMF_ERR_ARGUMENT);
  Walk empty(Bytes{});
  EXPECT_EQ(qvmf_walk_step(&empty.w, 1), QVMF_ERR_END);
  EXPECT_EQ(qvmf_walk_check(&empty.w, 1), QVMF_OK);
}

// Levels count from 0 for the items directly inside DEVC, so LEAF under 16 nests stands at level
// 16, the deepest allowed.
TEST(Qvmf, NestsUpToSixteenLevels) {
  Bytes inner = item("LEAF", 'B', 1, 1, {7});
  for (int i = 0; i < 16; ++i) {
    inner = nest("NEST", inner);
  }
  Walk ok(nest("DEVC", inner));
  qvmf_walker check = ok.w;
  EXPECT_EQ(qvmf_walk_check(&check, 1), QVMF_OK);
  EXPECT_EQ(check.position, 0u);
  ASSERT_EQ(qvmf_walk_seek_key(&ok.w, key("LEAF"), 1), QVMF_OK);
  EXPECT_EQ(qvmf_walk_level(&ok.w), 16u);

  // inner already has 16 nests, and this adds a 17th. Step 1 reaches the outermost NEST at level 0
  // and step 17 the innermost at level 16; step 18 would enter level 17 and fails.
  Walk deep(nest("DEVC", nest("NEST", inner)));
  check = deep.w;
  EXPECT_EQ(qvmf_walk_check(&check, 1), QVMF_ERR_STRUCTURE);
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(qvmf_walk_step(&deep.w, 1), QVMF_OK) << i;
  }
  EXPECT_EQ(qvmf_walk_level(&deep.w), 16u);
  EXPECT_EQ(qvmf_walk_step(&deep.w, 1), QVMF_ERR_STRUCTURE);
}

TEST(Qvmf, LastItemEmptyNestAndSearches) {
  Walk walk(nest("DEVC", cat({nest("STRM", cat({item("AAAA", 'B', 1, 1, {1}), item("BBBB", 'B', 1, 1, {2})})),
                              nest("EMPT", {}), item("CCCC", 'B', 1, 1, {3})})));
  ASSERT_EQ(qvmf_walk_seek_key(&walk.w, key("BBBB"), 1), QVMF_OK);
  const qvmf_walker atB = walk.w;
  EXPECT_EQ(qvmf_walk_step(&walk.w, 0), QVMF_ERR_LAST_ITEM);
  EXPECT_EQ(memcmp(&walk.w, &atB, sizeof atB), 0);
  // Mode 1 leaves the nest for the enclosing level.
  ASSERT_EQ(qvmf_walk_step(&walk.w, 1), QVMF_OK);
  EXPECT_EQ(qvmf_item_key(&walk.w), key("EMPT"));
  EXPECT_EQ(qvmf_walk_level(&walk.w), 0u);
  // The empty nest is entered and left at once.
  ASSERT_EQ(qvmf_walk_step(&walk.w, 1), QVMF_OK);
  EXPECT_EQ(qvmf_item_key(&walk.w), key("CCCC"));

  walk.w = atB;
  ASSERT_EQ(qvmf_walk_seek_back(&walk.w, key("AAAA"), 0), QVMF_OK);
  EXPECT_EQ(qvmf_item_key(&walk.w), key("AAAA"));
  walk.w = atB;
  const qvmf_walker before = walk.w;
  // A search that finds nothing leaves the walker on BBBB, in both directions, so a caller can
  // look for an optional key without saving its place first.
  EXPECT_EQ(qvmf_walk_seek_key(&walk.w, key("ZZZZ"), 1), QVMF_ERR_NOT_FOUND);
  EXPECT_EQ(memcmp(&walk.w, &before, sizeof before), 0);
  EXPECT_EQ(qvmf_walk_seek_back(&walk.w, key("ZZZZ"), 1), QVMF_ERR_NOT_FOUND);
  EXPECT_EQ(memcmp(&walk.w, &before, sizeof before), 0);
}

TEST(Qvmf, TypeExpansion) {
  struct Case {
    const char* src;
    uint32_t outSize;
    int rc;
    const char* out;
  };
  // A number in brackets repeats the character before it, so "Lf[3]" becomes "Lfff"; zero or no
  // number leaves it once, and a bracket with nothing before it is copied as it stands. "f[4]"
  // needs 5 bytes with the terminator, so 4 fail, and even the empty string needs one.
  const Case cases[] = {
      {"Lf[3]", 64, 0, "Lfff"}, {"f[1]", 64, 0, "f"},          {"f[0]s", 64, 0, "fs"},
      {"[3]", 64, 0, "[3]"},    {"f[]s", 64, 0, "fs"},         {"f[x]", 64, 0, "fx]"},
      {"f[4]", 4, 1, ""},       {"f[4]", 5, 0, "ffff"},        {"", 1, 0, ""},
      {"", 0, 1, ""},           {"f[99999999999]", 64, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.src) + " in " + std::to_string(c.outSize));
    char out[64] = {};
    uint32_t size = c.outSize;
    ASSERT_EQ(qvmf_type_expand(c.src, static_cast<uint32_t>(strlen(c.src)), out, &size), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.out);
      EXPECT_EQ(size, strlen(c.out));
    }
  }
  // L and each f take 4 bytes: 4 + 2 * 4 = 12. An unknown letter such as x makes the size 0.
  EXPECT_EQ(qvmf_type_struct_size("Lf[2]", 5), 12u);
  EXPECT_EQ(qvmf_type_struct_size("Lx", 2), 0u);
}

TEST(Qvmf, StructuredAndPlainReads) {
  const Bytes sample = {0, 0, 0, 5, 0x3f, 0x80, 0, 0, 0x40, 0, 0, 0};  // 5, 1.0f, 2.0f
  // The TYPE item ahead of DATA gives the layout of the '?' samples: "Lf[2]" is one L and two f,
  // 12 bytes in 3 elements. The 10-byte samples of "BAD " do not match that, so its read fails as
  // a type error.
  Walk walk(
      nest("DEVC", nest("STRM", cat({item("TYPE", 'c', 1, 5, text("Lf[2]")), item("DATA", '?', 12, 1, sample),
                                     item("BAD ", '?', 10, 1, Bytes(10, 0)),
                                     item("VALS", 's', 2, 3, {0, 1, 0xff, 0xfe, 0x12, 0x34})}))));
  ASSERT_EQ(qvmf_walk_seek_key(&walk.w, key("DATA"), 1), QVMF_OK);
  EXPECT_EQ(qvmf_item_elements(&walk.w), 3u);
  uint8_t out[12];
  ASSERT_EQ(qvmf_walk_read(&walk.w, out, sizeof out, 0, 1), QVMF_OK);
  uint32_t u;
  float f1, f2;
  memcpy(&u, out, 4);
  memcpy(&f1, out + 4, 4);
  memcpy(&f2, out + 8, 4);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(f1, 1.0f);
  EXPECT_EQ(f2, 2.0f);
  EXPECT_EQ(qvmf_walk_read(&walk.w, out, 11, 0, 1), QVMF_ERR_ARGUMENT);
  EXPECT_EQ(qvmf_walk_read(&walk.w, out, sizeof out, 1, 1), QVMF_ERR_ARGUMENT);

  ASSERT_EQ(qvmf_walk_seek_key(&walk.w, key("BAD "), 1), QVMF_OK);
  EXPECT_EQ(qvmf_walk_read(&walk.w, out, sizeof out, 0, 1), QVMF_ERR_TYPE);

  ASSERT_EQ(qvmf_walk_seek_key(&walk.w, key("VALS"), 1), QVMF_OK);
  int16_t values[3];
  ASSERT_EQ(qvmf_walk_read(&walk.w, values, sizeof values, 0, 3), QVMF_OK);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(values[2], 0x1234);
  // Samples 2 and 3 are asked for, but the last of the three is 2.
  EXPECT_EQ(qvmf_walk_read(&walk.w, values, sizeof values, 2, 2), QVMF_ERR_ARGUMENT);
}

TEST(Qvmf, ScaledReads) {
  // s values 100 and -50, SCAL l 10.
  Walk walk(nest("DEVC", nest("STRM", cat({item("SCAL", 'l', 4, 1, {0, 0, 0, 10}),
                                           item("VALS", 's', 2, 2, {0, 100, 0xff, 0xce})}))));
  ASSERT_EQ(qvmf_walk_seek_key(&walk.w, key("VALS"), 1), QVMF_OK);
  float f[2];
  // Each value is divided by the SCAL that stands earlier in the same nest: 100 / 10 = 10 and -50
  // / 10 = -5.
  ASSERT_EQ(qvmf_walk_read_scaled(&walk.w, f, sizeof f, 0, 2, 'f'), QVMF_OK);
  EXPECT_EQ(f[0], 10.0f);
  EXPECT_EQ(f[1], -5.0f);
  int16_t s[2];
  ASSERT_EQ(qvmf_walk_read_scaled(&walk.w, s, sizeof s, 0, 2, 's'), QVMF_OK);
  EXPECT_EQ(s[0], 10);
  EXPECT_EQ(s[1], -5);
  EXPECT_EQ(qvmf_walk_read_scaled(&walk.w, s, 3, 0, 2, 's'), QVMF_ERR_ARGUMENT);
  EXPECT_EQ(qvmf_walk_read_scaled(&walk.w, f, sizeof f, 0, 2, 'q'), QVMF_ERR_TYPE);

  // Without a SCAL the value is converted as it is: 0x012c is 300, and storing it in 8 bits keeps
  // 300 - 256 = 44 instead of stopping at 255.
  Walk wrap(nest("DEVC", item("BIGV", 'S', 2, 1, {0x01, 0x2c})));
  ASSERT_EQ(qvmf_walk_step(&wrap.w, 1), QVMF_OK);
  uint8_t b = 0;
  ASSERT_EQ(qvmf_walk_read_scaled(&wrap.w, &b, 1, 0, 1, 'B'), QVMF_OK);
  EXPECT_EQ(b, 44);

  // Two scales cannot be matched to the 3 elements of a 6-byte sample.
  Walk three(nest("DEVC", nest("STRM", cat({item("SCAL", 's', 2, 2, {0, 1, 0, 2}),
                                            item("VEC3", 's', 6, 1, {0, 1, 0, 2, 0, 3})}))));
  ASSERT_EQ(qvmf_walk_seek_key(&three.w, key("VEC3"), 1), QVMF_OK);
  int16_t v[3];
  EXPECT_EQ(qvmf_walk_read_scaled(&three.w, v, sizeof v, 0, 1, 's'), QVMF_ERR_SCALE);

  Walk dbl(nest("DEVC", item("DBLV", 'd', 8, 1, Bytes(8, 0))));
  ASSERT_EQ(qvmf_walk_step(&dbl.w, 1), QVMF_OK);
  double d;
  EXPECT_EQ(qvmf_walk_read_scaled(&dbl.w, &d, sizeof d, 0, 1, 'd'), QVMF_ERR_TYPE);
  EXPECT_EQ(qvmf_walk_read_scaled(&dbl.w, &d, sizeof d, 0, 0, 'd'), QVMF_OK);

  // A scale of 0 yields 0 and not a division error. The value 0x80000000 is the smallest 32-bit
  // integer, and l starts at 1 so that a 0 must have been written.
  Walk zero(nest("DEVC", nest("STRM", cat({item("SCAL", 'l', 4, 1, {0, 0, 0, 0}),
                                           item("VALS", 'l', 4, 1, {0x80, 0, 0, 0})}))));
  ASSERT_EQ(qvmf_walk_seek_key(&zero.w, key("VALS"), 1), QVMF_OK);
  int32_t l = 1;
  ASSERT_EQ(qvmf_walk_read_scaled(&zero.w, &l, sizeof l, 0, 1, 'l'), QVMF_OK);
  EXPECT_EQ(l, 0);
}

TEST(Qvmf, KeymarkFlag) {
  struct Case {
    const char* name;
    Bytes block;
    int rc;
    bool flag;
  };
  const Bytes dvid = item("DVID", 'L', 4, 1, {0, 0, 0, 1});
  // Among these only a one-byte B sample of value 1 sets the flag, directly in DEVC or inside
  // STRM; 2 does not. A wider sample makes parse fail with 19, while a missing item, an empty
  // sample or a buffer that does not start with DEVC is no error and leaves it false.
  const Case cases[] = {
      {"one", nest("DEVC", cat({dvid, item("KFLG", 'B', 1, 1, {1})})), 0, true},
      {"two", nest("DEVC", cat({dvid, item("KFLG", 'B', 1, 1, {2})})), 0, false},
      {"nested", nest("DEVC", cat({dvid, nest("STRM", item("KFLG", 'B', 1, 1, {1}))})), 0, true},
      {"wide", nest("DEVC", cat({dvid, item("KFLG", 'S', 2, 1, {0, 1})})), 19, false},
      {"empty sample", nest("DEVC", cat({dvid, item("KFLG", 'B', 0, 1, {})})), 0, false},
      {"absent", nest("DEVC", dvid), 0, false},
      {"not a walk", item("KFLG", 'B', 1, 1, {1}), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVMFKeymarkFlagParser parser;
    EXPECT_EQ(parser.parse(c.block.data(), static_cast<uint32_t>(c.block.size())), c.rc);
    // Starts as true, so a false result proves that the getter wrote it. The getter returns 0 even
    // after parse failed with 19.
    bool flag = true;
    EXPECT_EQ(parser.getKeymarkFlag(&flag), 0);
    EXPECT_EQ(flag, c.flag);
  }
  QVMFKeymarkFlagParser parser;
  bool flag = true;
  // Before the first parse the getter reports 12, yet still writes false.
  EXPECT_EQ(parser.getKeymarkFlag(&flag), 12);
  EXPECT_FALSE(flag);
  EXPECT_EQ(parser.parse(nullptr, 4), 3);
  const uint8_t one = 0;
  EXPECT_EQ(parser.parse(&one, 0), 3);
}

}  // namespace
