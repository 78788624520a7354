// The wake service's DNS answer, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "athbFakes.h"
#include "mdnsAdvert.h"

namespace {

// Builds the expected DNS answer by hand and compares it with what qvAth_mDNS_build_answer writes.
// The helpers append raw text, length-prefixed labels and the fixed part of a record, while the
// test adds names and compression pointers between them. Pointers are offsets from the start of
// the message, so the order and size of everything before them matter. A second test takes the
// builder to its size limit and to inputs it refuses.
void put(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}
// Writes the length byte and the text without a terminator. The zero that ends a full name is
// pushed separately.
void label(Bytes& b, const std::string& s) {
  b.push_back(static_cast<uint8_t>(s.size()));
  put(b, s);
}
// type, class, TTL 30, data length
void rr(Bytes& b, uint16_t type, uint16_t cls, uint16_t len) {
  Bytes f = {uint8_t(type >> 8), uint8_t(type), uint8_t(cls >> 8), uint8_t(cls), 0, 0, 0, 30,
             uint8_t(len >> 8),  uint8_t(len)};
  b.insert(b.end(), f.begin(), f.end());
}

MdnsIdentity identity(const char* instance) {
  return MdnsIdentity{instance,        "HERO",
                      "H1.01",         MDNS_PLATFORM_VERSION,
                      MDNS_AP_ADDRESS, {0x04, 0x41, 0x69, 0x12, 0x34, 0x56}};
}

TEST(MdnsAnswer, FourRecordsWithCompression) {
  const std::string inst = "C3441324567890";
  Bytes e = {0, 0, 0x84, 0, 0, 0, 0, 4, 0, 0, 0, 0};  // id, flags, 0 questions, 4 answers
  // PTR at 12: "_zelko-wake._udp.local" -> the instance label and a pointer back.
  label(e, "_zelko-wake");
  label(e, "_udp");
  label(e, "local");
  e.push_back(0);
  // The data is 17 bytes: a 15-byte instance label and a two-byte pointer.
  rr(e, 12, 1, 17);
  // 12 for the header, 24 for the service name and 10 for the record's fixed part. The instance
  // label therefore starts at 46, which later pointers use.
  ASSERT_EQ(e.size(), 46u);
  label(e, inst);
  e.insert(e.end(), {0xc0, 12});
  // TXT, named by a pointer to the instance label.
  e.insert(e.end(), {0xc0, 46});
  // The five strings with their length bytes: 11 + 17 + 25 + 19 + 30 = 102. The top bit of the
  // class is the mDNS cache-flush bit.
  rr(e, 16, 0x8001, 102);
  label(e, "model=HERO");
  label(e, "fw_version=H1.01");
  label(e, "platform_version=091512e");
  label(e, "protocol_version=1");
  label(e, "mac_address=06:41:69:12:34:56");  // locally administered bit set
  // SRV: port 6, target "<instance>.local".
  e.insert(e.end(), {0xc0, 46});
  rr(e, 33, 0x8001, 23);
  e.insert(e.end(), {0, 0, 0, 0, 0, 6});
  // Taken before the label is appended, since the A record must point at its first byte.
  uint8_t target = static_cast<uint8_t>(e.size());
  label(e, inst);
  // 29 is where the label "local" starts: 12 + 12 for "_zelko-wake" + 5 for "_udp".
  e.insert(e.end(), {0xc0, 29});
  // A of the target.
  e.insert(e.end(), {0xc0, target});
  rr(e, 1, 0x8001, 4);
  e.insert(e.end(), {10, 5, 5, 9});

  uint8_t buf[MDNS_ANSWER_MAX];
  int n = qvAth_mDNS_build_answer(buf, sizeof buf, identity(inst.c_str()));
  ASSERT_EQ(n, static_cast<int>(e.size()));
  EXPECT_EQ(Bytes(buf, buf + n), e);
}

TEST(MdnsAnswer, TextsThatDoNotFitAreRefused) {
  uint8_t buf[MDNS_ANSWER_MAX];
  struct Case {
    const char* name;
    std::string instance;
    const char* ip;
    int ok;
  } cases[] = {
      {"empty instance", "", "10.5.5.9", 0},
      {"label over 63", std::string(64, 'x'), "10.5.5.9", 0},
      {"past the 256-byte answer", std::string(29, 'x'), "10.5.5.9", 0},
      {"not IPv4", "C3441324567890", "fe80::1", 0},
      {"fills the answer", std::string(28, 'x'), "10.5.5.9", 1},
  };
  // The instance label appears twice, so an answer takes 200 + 2n bytes: 28 characters fill
  // exactly 256, and 29 would need 258.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MdnsIdentity id = identity(c.instance.c_str());
    id.ip = c.ip;
    int n = qvAth_mDNS_build_answer(buf, sizeof buf, id);
    EXPECT_EQ(n > 0, c.ok == 1);
    EXPECT_LE(n, MDNS_ANSWER_MAX);
  }
}

}  // namespace
