/*
 * Checks the metadata stream writer by comparing its payloads with bytes that the tests build
 * themselves. Small helpers put together the expected big-endian items, while the fixture opens
 * streams over heap buffers, stores samples and collects the payload. Fetching a payload covers
 * the open streams of a process-wide registry and empties their data, so what a test sees depends
 * on the streams left open and on the order of stores, fetches and resets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "qvmfWriter.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Builds one item: 4-byte key, type, sample size, big-endian repeat count, then the data, padded
// with zeros to a multiple of 4. The repeat count is not checked against the data. DVNM with "abc"
// is 8 + 3 = 11 bytes and grows to 12.
Bytes klv(const char* key, uint8_t type, uint8_t size, uint16_t repeat, const Bytes& data) {
  Bytes b{uint8_t(key[0]),      uint8_t(key[1]), uint8_t(key[2]), uint8_t(key[3]), type, size,
          uint8_t(repeat >> 8), uint8_t(repeat)};
  b.insert(b.end(), data.begin(), data.end());
  while (b.size() % 4)
    b.push_back(0);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A container has type 0 and size 1, so its repeat field is the content length in bytes. A DEVC
// around one 12-byte DVID item carries 12 there and is 20 bytes long.
Bytes nested(const char* key, const Bytes& content) {
  return cat({Bytes{uint8_t(key[0]), uint8_t(key[1]), uint8_t(key[2]), uint8_t(key[3]), 0, 1,
                    uint8_t(content.size() >> 8), uint8_t(content.size())},
              content});
}
Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Opens streams in buffers of its own and closes them at the end, so the
// process-wide registry is empty between tests.
class Qvmf : public ::testing::Test {
 protected:
  MetadataStream* open(int32_t id, const char* name, uint32_t size = 3000) {
    buffers_.emplace_back(new uint8_t[size]());
    MetadataStream* s = metadataStreamOpen(id, name, buffers_.back().get(), size);
    if (s)
      streams_.push_back(s);
    return s;
  }
  // Runs before the fixture's members are destroyed, so streams close while their buffers still
  // exist. A test that closes a stream itself must take it out of streams_, since a second close
  // returns null and fails here.
  void TearDown() override {
    for (MetadataStream* s : streams_)
      EXPECT_NE(nullptr, metadataStreamClose(s));
  }
  static Bytes full() {
    std::vector<uint8_t> buf(8000);
    uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(0, metadataGetPayload(buf.data(), uint32_t(buf.size()), &p, &n));
    return p ? Bytes(p, p + n) : Bytes();
  }
  // Adds two samples of three int16 values in host order, 12 bytes in all. A failed ASSERT_EQ
  // leaves this helper only, not the calling test.
  static void storeAccl(MetadataStream* s, int16_t first) {
    int16_t samples[6];
    for (int i = 0; i < 6; ++i)
      samples[i] = int16_t(first + i);
    ASSERT_EQ(0, metadataStreamStore(s, "ACCL", 's', 6, 0.0f, 2, samples, 0));
  }
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::vector<MetadataStream*> streams_;
};

const Bytes kAcclData = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12};
}  // namespace

TEST_F(Qvmf, OpenSizesAreas) {
  // 732 is the smallest size accepted here: 476 bytes go to other uses, which leaves a data area
  // of 256. With 3000 bytes the same 476 leave 2524.
  EXPECT_EQ(nullptr, open(1025, "abc", 731));
  MetadataStream* s = open(1025, "abc", 732);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(256u, metadataDataCapacity(s));
  MetadataStream* t = open(1025, "abc");
  EXPECT_EQ(2524u, metadataDataCapacity(t));
  EXPECT_EQ(256u, metadataStickyCapacity(t));
  // A device id of 0 takes the next automatic id.
  MetadataStream* a = open(0, "auto");
  MetadataStream* b = open(0, "auto");
  EXPECT_EQ(metadataDeviceId(a) + 1, metadataDeviceId(b));
  // Closing an unknown or already closed stream hands nothing back.
  uint8_t* buffer = metadataStreamClose(b);
  EXPECT_EQ(buffers_.back().get(), buffer);
  streams_.pop_back();
  EXPECT_EQ(nullptr, metadataStreamClose(b));
}

TEST_F(Qvmf, SamplesAppendAndPayloadBytes) {
  MetadataStream* s = open(1025, "abc");
  storeAccl(s, 1);
  storeAccl(s, 7);
  // The second store extends the first item, so there is one header: 8 + 4 x 6 = 32 bytes, not 2 x
  // 20.
  EXPECT_EQ(32u, metadataDataUsed(s));

  const Bytes strm =
      nested("STRM", cat({klv("TSMP", 'L', 4, 1, be32(4)), klv("ACCL", 's', 6, 4, kAcclData)}));
  const Bytes devc = nested(
      "DEVC", cat({klv("DVID", 'L', 4, 1, be32(1025)), klv("DVNM", 'c', 1, 3, {'a', 'b', 'c'}), strm}));
  EXPECT_EQ(devc, full());
  EXPECT_TRUE(metadataValidate(devc.data(), uint32_t(devc.size()), true));
  EXPECT_EQ(0u, metadataDataUsed(s));

  // A period without samples: an empty item of the last key, EMPT 1 first.
  const Bytes strm2 = nested("STRM", cat({klv("EMPT", 'L', 4, 1, be32(1)), klv("TSMP", 'L', 4, 1, be32(4)),
                                          klv("ACCL", 's', 6, 0, {})}));
  const Bytes devc2 = nested(
      "DEVC", cat({klv("DVID", 'L', 4, 1, be32(1025)), klv("DVNM", 'c', 1, 3, {'a', 'b', 'c'}), strm2}));
  EXPECT_EQ(devc2, full());

  // Reset zeroes the counters but keeps the items.
  metadataStreamReset(s);
  storeAccl(s, 1);
  const Bytes strm3 =
      nested("STRM", cat({klv("EMPT", 'L', 4, 1, be32(0)), klv("TSMP", 'L', 4, 1, be32(2)),
                          klv("ACCL", 's', 6, 2, Bytes(kAcclData.begin(), kAcclData.begin() + 12))}));
  EXPECT_EQ(nested("DEVC",
                   cat({klv("DVID", 'L', 4, 1, be32(1025)), klv("DVNM", 'c', 1, 3, {'a', 'b', 'c'}), strm3})),
            full());
}

// The largest payload estimate counts every area that holds something at
// its capacity (rounded up to 4, plus its 8-byte header): (sum x 22 / 40) x 4.
// A first sample fills both areas of its stream (its sample counter TSMP is
// sticky).
TEST_F(Qvmf, MaxPayloadFromCapacities) {
  EXPECT_EQ(0u, metadataMaxPayloadSize());
  MetadataStream* s = open(1025, "abc");
  MetadataStream* t = open(1026, "def", 732);
  EXPECT_EQ(0u, metadataMaxPayloadSize());  // empty areas count nothing
  storeAccl(s, 1);
  ASSERT_GT(metadataStickyUsed(s), 0u);
  // 2796 x 22 / 40 is 1537 in integer division, so the estimate is 6148. Multiplying by 4 before
  // dividing would give 6151.
  EXPECT_EQ((2524u + 8 + 256 + 8) * 22 / 40 * 4, metadataMaxPayloadSize());
  storeAccl(t, 1);
  EXPECT_EQ((2524u + 8 + 256 + 8 + 256 + 8 + 256 + 8) * 22 / 40 * 4, metadataMaxPayloadSize());
}

TEST_F(Qvmf, ConversionByType) {
  struct Case {
    char type;
    uint8_t size;
    Bytes expected;
  };
  const uint8_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Reverses the bytes within each unit: with unit 2 the raw bytes 1, 2, 3, 4 become 2, 1, 4, 3.
  // Types b and G expect the raw bytes unchanged.
  auto host = [&](int unit) {
    Bytes b(raw, raw + 8);
    for (int i = 0; i < 8; i += unit) {
      uint64_t v = 0;
      std::memcpy(&v, raw + i, size_t(unit));  // little-endian host
      for (int k = 0; k < unit; ++k)
        b[size_t(i + k)] = uint8_t(v >> (8 * (unit - 1 - k)));
    }
    return b;
  };
  const Case cases[] = {
      {'b', 8, Bytes(raw, raw + 8)},
      {'s', 8, host(2)},
      {'L', 8, host(4)},
      {'f', 8, host(4)},
      {'J', 8, host(8)},
      {'G', 8, Bytes(raw, raw + 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MetadataStream* s = open(7, "t");
    ASSERT_EQ(0, metadataStreamStore(s, "DATA", c.type, c.size, 0.0f, 1, raw, 0));
    const Bytes p = full();
    ASSERT_GE(p.size(), 16u);
    // The data item comes last in the payload, and its 8-byte header and 8 data bytes need no
    // padding, so the last 16 bytes are the whole item.
    EXPECT_EQ(klv("DATA", uint8_t(c.type), c.size, 1, c.expected), Bytes(p.end() - 16, p.end()));
    metadataStreamClose(s);
    streams_.pop_back();
  }
}

TEST_F(Qvmf, StructuredTypeFollowsTypeText) {
  MetadataStream* s = open(7, "t");
  const char text[] = "sL";
  // The text describes one '?' sample as a 16-bit value followed by a 32-bit one, so the 6 bytes
  // are swapped as 2 + 4: 1, 2 becomes 2, 1 and 3, 4, 5, 6 becomes 6, 5, 4, 3.
  ASSERT_EQ(0, metadataStreamStore(s, "TYPE", 'c', 1, 0.0f, 2, text, kMetadataSticky));
  const uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(0, metadataStreamStore(s, "MIXD", '?', 6, 0.0f, 1, raw, 0));
  const Bytes p = full();
  EXPECT_EQ(klv("MIXD", '?', 6, 1, {2, 1, 6, 5, 4, 3}), Bytes(p.end() - 16, p.end()));
}

// With a limit of 1000, 3000 samples are thinned by a step of 3000 / 1000 = 3, which keeps indexes
// 2, 5 and so on up to 2999. For 1999 samples the whole-number step is 1, so all of them stay
// although they exceed the limit.
TEST_F(Qvmf, DecimationKeepsEveryStepSample) {
  MetadataStream* s = open(9, "d", 8000);
  std::vector<uint8_t> samples(3000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = uint8_t(i);
  ASSERT_EQ(0, metadataStreamStore(s, "MANY", 'B', 1, 0.0f, 3000, samples.data(), 0));
  ASSERT_EQ(0, metadataStreamStore(s, "FEWR", 'B', 1, 0.0f, 1999, samples.data(), 0));
  std::vector<uint8_t> buf(10000);
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(0, metadataGetPayloads(buf.data(), uint32_t(buf.size()), nullptr, nullptr, &p, &n, 1000));
  ASSERT_NE(nullptr, p);
  Bytes kept;
  for (size_t i = 2; i < 3000; i += 3)
    kept.push_back(uint8_t(i));
  const Bytes expectedTail = cat({klv("MANY", 'B', 1, 1000, kept),
                                  klv("FEWR", 'B', 1, 1999, Bytes(samples.begin(), samples.begin() + 1999))});
  ASSERT_GE(n, expectedTail.size());
  EXPECT_EQ(expectedTail, Bytes(p + n - expectedTail.size(), p + n));
  EXPECT_TRUE(metadataValidate(p, n, true));
  EXPECT_EQ(0u, metadataDataUsed(s));
}

TEST_F(Qvmf, RefusalsKeepData) {
  MetadataStream* s = open(1025, "abc");
  // An invalid key stores nothing.
  const uint8_t two[2] = {1, 2};
  // The result is still 0, so a caller cannot tell from it that nothing was stored. TSMP is not
  // created either, as the empty sticky area shows.
  EXPECT_EQ(0, metadataStreamStore(s, "AB\0\0", 'b', 1, 0.0f, 2, two, 0));
  EXPECT_EQ(0u, metadataDataUsed(s));
  EXPECT_EQ(0u, metadataStickyUsed(s));
  // No room: result 2, nothing kept, TSMP still counts.
  std::vector<uint8_t> big(2600);
  EXPECT_EQ(2, metadataStreamStore(s, "HUGE", 'B', 1, 0.0f, 2600, big.data(), 0));
  EXPECT_EQ(0u, metadataDataUsed(s));
  EXPECT_EQ(1, metadataStreamStore(nullptr, "ACCL", 'B', 1, 0.0f, 1, two, 0));
  storeAccl(s, 1);
  // A buffer below the estimate: 2, nothing written, nothing emptied.
  uint8_t small[16];
  uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(2, metadataGetPayload(small, sizeof small, &p, &n));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(20u, metadataDataUsed(s));
  // Dropping the data keeps the counters.
  metadataDropData();
  EXPECT_EQ(0u, metadataDataUsed(s));
  storeAccl(s, 1);
  const Bytes payload = full();
  // TSMP starts after the DEVC header (8), DVID (12), DVNM (12) and the STRM header (8), at byte
  // 40. It counts the 2600 refused samples, the 2 dropped ones and the 2 new ones, but not the 2
  // under the invalid key.
  EXPECT_EQ(klv("TSMP", 'L', 4, 1, be32(2604)), Bytes(payload.begin() + 40, payload.begin() + 52));
}

TEST_F(Qvmf, AnItemNeedsTwiceItsSizeFreeOrTheWorkBuffer) {
  // Static because the writer goes on using a work buffer after it is set, and tiny is still the
  // one in force when this test ends.
  static uint8_t tiny[1];
  static uint8_t work[1000];
  ASSERT_EQ(0, metadataSetWorkBuffer(tiny, sizeof tiny));
  MetadataStream* s = open(1025, "abc");
  const std::vector<uint8_t> bytes(1200, 0x41);
  // 1200 samples need 1212 bytes; 2524 free are more than twice that.
  ASSERT_EQ(0, metadataStreamStore(s, "FILL", 'B', 1, 0.0f, 1200, bytes.data(), 0));
  ASSERT_EQ(1208u, metadataDataUsed(s));
  // 700 samples need 712 bytes: 1316 are free, enough for the item but not
  // twice it, and the work buffer is smaller: result 2, nothing stored,
  // TSMP still counts the samples.
  EXPECT_EQ(2, metadataStreamStore(s, "NEXT", 'B', 1, 0.0f, 700, bytes.data(), 0));
  EXPECT_EQ(1208u, metadataDataUsed(s));
  // A sticky item too large for twice in the sticky area takes the data
  // area's tail.
  EXPECT_EQ(0, metadataStreamStore(s, "NAME", 'c', 1, 0.0f, 120, bytes.data(), kMetadataSticky));
  // With a work buffer larger than the item the same store succeeds.
  ASSERT_EQ(0, metadataSetWorkBuffer(work, sizeof work));
  EXPECT_EQ(0, metadataStreamStore(s, "NEXT", 'B', 1, 0.0f, 700, bytes.data(), 0));
  EXPECT_EQ(1208u + 708u, metadataDataUsed(s));
  ASSERT_EQ(0, metadataSetWorkBuffer(tiny, sizeof tiny));
  const Bytes payload = full();
  // 1200 stored, 700 refused and 700 stored on the second try make 2600; the 120 characters of the
  // sticky NAME are not counted.
  const Bytes tsmp = klv("TSMP", 'L', 4, 1, be32(2600));
  EXPECT_NE(std::search(payload.begin(), payload.end(), tsmp.begin(), tsmp.end()), payload.end());
}

TEST(QvmfValidate, Table) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool nested;
    bool valid;
  };
  const Bytes devc = nested("DEVC", klv("DVID", 'L', 4, 1, be32(1)));
  // The two flags are nested and the expected result. Cutting 4 bytes off devc leaves 8 content
  // bytes where its header announces 12. The 0x01 in a key below DEVC is found only when nested
  // items are checked.
  const Case cases[] = {
      {"empty", {}, true, true},
      {"three bytes", {1, 2, 3}, true, true},
      {"five bytes", {1, 2, 3, 4, 5}, true, false},
      {"one device", devc, true, true},
      {"two devices", cat({devc, devc}), true, true},
      {"trailing word", cat({devc, Bytes(4, 0)}), true, false},
      {"not DEVC on top", klv("DVID", 'L', 4, 1, be32(1)), false, false},
      {"length beyond buffer", Bytes(devc.begin(), devc.end() - 4), false, false},
      {"bad nested key", nested("DEVC", klv("D\x01ID", 'L', 4, 1, be32(1))), true, false},
      {"bad nested key unchecked", nested("DEVC", klv("D\x01ID", 'L', 4, 1, be32(1))), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid, metadataValidate(c.bytes.data(), uint32_t(c.bytes.size()), c.nested));
  }
  uint8_t b[4];
  EXPECT_EQ(2, metadataSetWorkBuffer(nullptr, 4));
  EXPECT_EQ(2, metadataSetWorkBuffer(b, 0));
  EXPECT_EQ(0, metadataSetWorkBuffer(b, 4));
}

// With no stream open the call succeeds but leaves both outputs alone, so n keeps its 7. A caller
// has to test p, not just the result. The test relies on earlier tests having closed their
// streams.
TEST(QvmfRegistry, NoStreamsNoPayload) {
  uint8_t buf[64];
  uint8_t* p = nullptr;
  uint32_t n = 7;
  EXPECT_EQ(0u, metadataPayloadSize(0));
  EXPECT_EQ(0, metadataGetPayload(buf, sizeof buf, &p, &n));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(7u, n);
}
