// The Wi-Fi records of commands 16 to 23 and the scan-list page of command
// 19, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctldWifi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The control library's SSID record.
Bytes ssidRecord(const std::string& ssid, const std::string& password, uint32_t auth = 0,
                 uint32_t noBounce = 0) {
  // The zero fill supplies the NULs. A text as long as its field, or longer, is cut to the field
  // and ends up without one. Both numbers are stored in host order.
  Bytes r(WIFI_SSID_CONFIG_SIZE, 0);
  std::memcpy(r.data(), ssid.data(), std::min(ssid.size(), WIFI_SSID_FIELD));
  std::memcpy(r.data() + WIFI_PASSWORD_OFFSET, password.data(),
              std::min(password.size(), WIFI_PASSWORD_FIELD));
  std::memcpy(r.data() + WIFI_AUTH_OFFSET, &auth, 4);
  std::memcpy(r.data() + WIFI_NO_BOUNCE_OFFSET, &noBounce, 4);
  return r;
}

// The argument only points at the bytes of b, so b must outlive it.
CommandArg argOf(const Bytes& b) {
  CommandArg arg;
  arg.present = true;
  arg.data = b.data();
  arg.length = b.size();
  return arg;
}

// The three known requests map to codes that follow no order, so they cannot be computed from the
// request. Anything else gives -1, up to the largest 32-bit value.
TEST(CtldWifi, ApControlCodes) {
  EXPECT_EQ(3, wifi_ap_control_code(0));
  EXPECT_EQ(1, wifi_ap_control_code(1));
  EXPECT_EQ(6, wifi_ap_control_code(2));
  EXPECT_EQ(-1, wifi_ap_control_code(3));
  EXPECT_EQ(-1, wifi_ap_control_code(0xFFFFFFFFu));
}

TEST(CtldWifi, ReadsTheSsidRecord) {
  const Bytes record = ssidRecord("home", "secret12", 3, 1);
  const WifiSsidConfig c = wifi_read_ssid_config(argOf(record));
  EXPECT_TRUE(c.valid);
  EXPECT_EQ("home", c.ssid);
  EXPECT_EQ("secret12", c.password);
  EXPECT_EQ(3u, c.authType);
  EXPECT_EQ(1u, c.noBounce);
}

TEST(CtldWifi, TextsWithoutTheirNulAreInvalid) {
  Bytes record = ssidRecord("", "");
  // The SSID field is filled to its last byte, so a reader that trusted it would run on into what
  // follows. With 33 bytes in the field, the longest valid SSID has 32 characters.
  std::memset(record.data(), 'a', WIFI_SSID_FIELD);  // 33 characters, no NUL
  EXPECT_FALSE(wifi_read_ssid_config(argOf(record)).valid);
  // The SSID is valid this time, so the unterminated password alone must make the record invalid.
  record = ssidRecord("ok", "");
  std::memset(record.data() + WIFI_PASSWORD_OFFSET, 'p', WIFI_PASSWORD_FIELD);
  EXPECT_FALSE(wifi_read_ssid_config(argOf(record)).valid);
}

TEST(CtldWifi, ApConfigRecord) {
  WifiSsidConfig c;
  c.ssid = "cam";
  c.password = "pw12";
  c.noBounce = 1;
  // Password and SSID each follow a length byte and carry no NUL: 4 "pw12", then 3 "cam", the
  // password first. The leading byte is 0 only when noBounce is exactly 1; both 0 and 2 give 6.
  EXPECT_EQ((Bytes{0, 1, 4, 'p', 'w', '1', '2', 3, 'c', 'a', 'm'}), wifi_ap_config_record(c));
  c.noBounce = 0;
  EXPECT_EQ(6, wifi_ap_config_record(c)[0]);
  c.noBounce = 2;
  EXPECT_EQ(6, wifi_ap_config_record(c)[0]);
}

TEST(CtldWifi, QuickSaveRecord) {
  WifiSsidConfig c;
  c.ssid = "net";
  // An empty password adds nothing, not even its NUL, so the record is 4 bytes long. With "abc" it
  // is 4 + 4 = 8.
  EXPECT_EQ((Bytes{'n', 'e', 't', 0}), wifi_quick_save_record(c));
  c.password = "abc";
  EXPECT_EQ((Bytes{'n', 'e', 't', 0, 'a', 'b', 'c', 0}), wifi_quick_save_record(c));
}

TEST(CtldWifi, NetworkRecordCarriesA32CharacterSsid) {
  const std::string ssid(32, 'S');
  const std::string password(32, 'P');
  // Both texts have 32 characters, so each fills its place up to the NUL: the SSID runs from 4 to
  // 35 with its NUL at 36, the password from 37 to 68 with its NUL at 69.
  const Bytes r = wifi_network_record(1, ssid, 4, password);
  ASSERT_EQ(WIFI_NETWORK_RECORD_SIZE, r.size());
  EXPECT_EQ(1, r[0]);
  EXPECT_EQ(96, r[1]);
  EXPECT_EQ(4, r[2]);
  EXPECT_EQ(0, r[3]);
  EXPECT_EQ(ssid, std::string(reinterpret_cast<const char*>(&r[4]), 32));
  EXPECT_EQ(0, r[36]);  // its NUL
  EXPECT_EQ(password, std::string(reinterpret_cast<const char*>(&r[37]), 32));
  EXPECT_EQ(0, r[69]);
  for (size_t i = 70; i < r.size(); ++i) {
    EXPECT_EQ(0, r[i]) << i;
  }
}

TEST(CtldWifi, DeleteRecords) {
  // Deleting one network uses the same record as adding one, with 0 in the first byte and an empty
  // password. Deleting all has a 97-byte record of its own, zero after the first two bytes.
  const Bytes one = wifi_network_record(0, "gone", 0, "");
  EXPECT_EQ(0, one[0]);
  EXPECT_EQ(96, one[1]);
  EXPECT_EQ("gone", std::string(reinterpret_cast<const char*>(&one[4])));
  EXPECT_EQ(0, one[37]);
  Bytes all(97, 0);
  all[0] = 1;
  all[1] = 96;
  EXPECT_EQ(all, wifi_delete_all_record());
}

TEST(CtldWifi, ScanId) {
  const uint8_t answer[] = {0, 9};
  // The id is the second byte, so an answer under two bytes gives 0; a null pointer with length 0
  // is accepted.
  EXPECT_EQ(9u, wifi_scan_id(answer, 2));
  EXPECT_EQ(0u, wifi_scan_id(answer, 1));
  EXPECT_EQ(0u, wifi_scan_id(nullptr, 0));
}

// An "al" answer: status, total, entry size, first index, count, scan id,
// then `entries` records of 96 bytes.
Bytes alAnswer(uint8_t status, uint8_t total, uint8_t count, uint8_t scanId, size_t entries,
               const std::string& ssidPrefix = "net") {
  // count is what the header announces and entries is what really follows; they are separate so
  // that a test can make them disagree.
  Bytes a = {status, total, 96, 0, count, scanId};
  for (size_t i = 0; i < entries; ++i) {
    Bytes e(96, 0);
    e[1] = static_cast<uint8_t>(i + 1);  // security
    e[2] = static_cast<uint8_t>(i % 5);  // bars
    const std::string ssid = ssidPrefix + std::to_string(i);
    // At most 84 characters from offset 3 end at byte 86, so byte 87 stays zero and the name
    // cannot run into the signal at 88.
    std::memcpy(&e[3], ssid.data(), std::min<size_t>(ssid.size(), 84));
    e[88] = 0xC4;  // signal, passed on as it is
    e[89] = 0xFF;
    e[90] = 0xFF;
    e[91] = 0xFF;
    a.insert(a.end(), e.begin(), e.end());
  }
  return a;
}

// The page's numbers are in host order; memcpy reads them at any offset without alignment trouble.
uint16_t u16At(const Bytes& b, size_t o) {
  uint16_t v;
  std::memcpy(&v, &b[o], 2);
  return v;
}

uint32_t u32At(const Bytes& b, size_t o) {
  uint32_t v;
  std::memcpy(&v, &b[o], 4);
  return v;
}

TEST(CtldWifi, SsidListPage) {
  const Bytes answer = alAnswer(0, 14, 2, 5, 2);
  Bytes page;
  ASSERT_EQ(0, wifi_ssid_list(4, answer.data(), answer.size(), &page));
  ASSERT_EQ(WIFI_LIST_SIZE, page.size());
  EXPECT_EQ(4, page[0]);
  EXPECT_EQ(14, u16At(page, 2));
  EXPECT_EQ(2, u16At(page, 4));
  EXPECT_EQ(5u, u32At(page, 8));
  // The second entry is checked because it also proves the 48-byte step: it starts at 12 + 48 =
  // 60. Its security (1 + 1 = 2) lies 36 bytes in, the signal 40 and the bars 44. The signal bytes
  // C4 FF FF FF read as 0xFFFFFFC4, or -60 when signed.
  EXPECT_EQ("net1", std::string(reinterpret_cast<const char*>(&page[12 + 48])));
  EXPECT_EQ(2u, u32At(page, 12 + 48 + 36));
  EXPECT_EQ(0xFFFFFFC4u, u32At(page, 12 + 48 + 40));
  EXPECT_EQ(1, page[12 + 48 + 44]);
  for (size_t i = 12 + 2 * 48; i < page.size(); ++i) {
    ASSERT_EQ(0, page[i]) << i;
  }
}

// The entry count is the smallest of three: ten, the number announced and the number of whole
// records present. Cutting 10 bytes off two records leaves 182 after the header, and 182 / 96
// gives one.
TEST(CtldWifi, SsidListBoundsTheAnswer) {
  struct Case {
    const char* name;
    Bytes answer;
    int result;
    uint16_t entries;
  } cases[] = {
      {"more than ten announced and present", alAnswer(0, 12, 12, 1, 12), 0, 10},
      {"more announced than present", alAnswer(0, 9, 9, 1, 3), 0, 3},
      {"a partial entry is left out",
       [] {
         Bytes a = alAnswer(0, 2, 2, 1, 2);
         a.resize(a.size() - 10);
         return a;
       }(),
       0, 1},
      {"failure status", alAnswer(1, 0, 0, 0, 0), -1, 0},
      {"shorter than the header", Bytes{0, 1, 96}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes page;
    EXPECT_EQ(c.result, wifi_ssid_list(7, c.answer.data(), c.answer.size(), &page));
    // On failure too the page comes back at full size, with the request's number in its first byte
    // and zero entries.
    ASSERT_EQ(WIFI_LIST_SIZE, page.size());
    EXPECT_EQ(7, page[0]);
    EXPECT_EQ(c.entries, u16At(page, 4));
  }
}

TEST(CtldWifi, SsidListCutsLongNamesToTheirField) {
  const Bytes answer = alAnswer(0, 1, 1, 1, 1, std::string(40, 'L'));
  Bytes page;
  ASSERT_EQ(0, wifi_ssid_list(0, answer.data(), answer.size(), &page));
  // The name in the answer has 41 characters, the 40 given plus the index "0". The page keeps 31
  // and a NUL.
  EXPECT_EQ(std::string(31, 'L'), std::string(reinterpret_cast<const char*>(&page[12])));
}

}  // namespace
