/*
 * Checks both directions of the CSI exchange: notices coming in become attributes, posted events
 * and log lines, and the daemon's own writes go out as messages with exact bytes. A test builds a
 * raw record, hands it to csi_apply_notice through the fixture, and then reads the attribute store
 * or the list of posted events. Outgoing messages are caught by the send hook and taken apart
 * again for their command argument. The attribute store and the debug level are global, so each
 * must be put back for the next test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attrDb.h"
#include "fwkCsi.h"
#include "qvLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The key is followed by the length, low byte first, two bytes left at zero and the value from
// byte 5. A battery notice of 77 is thus 43, 1, 0, 0, 0, 77.
Bytes notice(uint8_t key, const Bytes& v) {
  Bytes r(5 + v.size());
  r[0] = key;
  r[1] = static_cast<uint8_t>(v.size());
  r[2] = static_cast<uint8_t>(v.size() >> 8);
  std::copy(v.begin(), v.end(), r.begin() + 5);
  return r;
}
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class CsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    // Several tests recognise a refused value by the default still being there, such as the name
    // "ZELKO-KQ-000000".
    adb_set_defaults();
    fi.hooks.send = [this](const uint8_t* p, int n) {
      sent.emplace_back(p, p + n);
      return 0;
    };
    c.fi = &fi;
    c.post_ind = [this](uint32_t t) { posted.push_back(t); };
  }
  void TearDown() override { adb_deinit(); }
  void apply(const Bytes& r) { csi_apply_notice(&c, r.data(), static_cast<int>(r.size())); }
  static std::string str(int id) {
    // Room for 50 characters and the terminator.
    char b[51];
    adbs_get(id, b, sizeof b);
    return b;
  }
  // The message must exist and carry a command argument, since neither is checked here.
  Bytes arg(size_t i) {
    const uint8_t* e = tlv_find(sent[i].data(), TLV_CMDARG);
    return Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
  }
  FwkIf fi;
  FwkCsi c;
  std::vector<Bytes> sent;
  std::vector<uint32_t> posted;
};

TEST_F(CsiTest, RegistrationExactBytes) {
  ASSERT_EQ(0, csi_register(&c));
  EXPECT_EQ((Bytes{1, 65, 50, 21, 20, 43, 89, 75, 76, 51, 117, 121, 31, 32, 33, 34}), arg(0));
  EXPECT_EQ(14, sent[0][3]);
}

TEST_F(CsiTest, CredentialHalvesWrittenTogether) {
  apply(notice(CSI_APP_SSID, text("CAM-NET")));
  // A name alone is held back: the old name stays until the passphrase arrives, so the stored pair
  // never mixes old and new.
  EXPECT_EQ("ZELKO-KQ-000000", str(e_adbs_ssid));
  apply(notice(CSI_APP_PASSPHRASE, text("pass1234")));
  EXPECT_EQ("CAM-NET", str(e_adbs_ssid));
  EXPECT_EQ("CAM-NET", str(e_adbs_new_ssid));
  EXPECT_EQ("pass1234", str(e_adbs_password));
  // Both halves were used up: a new name alone changes nothing.
  apply(notice(CSI_APP_SSID, text("OTHER")));
  EXPECT_EQ("CAM-NET", str(e_adbs_ssid));
}

// Two digits give the password's length, so dashes in the name do no harm: "10-0123456789-X-Y"
// takes ten characters and leaves "X-Y". The attributes are not reset between cases, so the two
// refused values are recognised by the first case's result still standing.
TEST_F(CsiTest, PasswordAndNameInOneValue) {
  struct Case {
    std::string v;
    std::string ssid, pass;
  } cases[] = {
      {"05-abcde-MyCam", "MyCam", "abcde"},
      {"5-abcde-MyCam", "MyCam", "abcde"},   // not two digits: unchanged
      {"09-abcde-MyCam", "MyCam", "abcde"},  // longer than the text holds
      {"10-0123456789-X-Y", "X-Y", "0123456789"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v);
    apply(notice(CSI_APP_PW_SSID, text(k.v)));
    EXPECT_EQ(k.ssid, str(e_adbs_ssid));
    EXPECT_EQ(k.pass, str(e_adbs_new_password));
  }
}

TEST_F(CsiTest, ValuesToAttributes) {
  apply(notice(CSI_MODEL_NUMBER, {0x1a, 0, 0, 0}));
  // The four bytes are read low byte first and written as eight upper-case hex digits.
  EXPECT_EQ("0000001A", str(e_adbs_model_number));
  apply(notice(CSI_AP_STATE, {1}));
  EXPECT_EQ(3u, adbi_get(e_adbi_ap_state));
  apply(notice(CSI_BATTERY_LIFE, {77}));
  EXPECT_EQ(77u, adbi_get(e_adbi_battery_level));
  apply(notice(CSI_BV_BEACON_MAJOR, {0x34, 0x12}));
  EXPECT_EQ(0x1234u, adbi_get(e_adbi_beacon_major));
  apply(notice(CSI_COMMON_CAMERA_FEATURES, {1, 0, 0, 0}));
  // Bit 0 of the features sets bit 1 of the capability: 4 + 2 gives 6. With features 2 that bit is
  // clear and 4 remains.
  EXPECT_EQ(6u, c.bt_capability);
  apply(notice(CSI_COMMON_CAMERA_FEATURES, {2, 0, 0, 0}));
  EXPECT_EQ(4u, c.bt_capability);  // only bit 1 follows the features
  EXPECT_EQ(2u, c.camera_features);
  // Model number, access point state, battery and beacon post one event each, in this order. The
  // two feature notices post none.
  EXPECT_EQ((std::vector<uint32_t>{BLE_EVT_UPDATE_DIS, BLE_EVT_AP_STATE, BLE_EVT_UPDATE_DIS, BLE_EVT_BEACON}),
            posted);
  uint32_t level = g_debug_level;
  apply(notice(CSI_DEBUG_DMSG_LEVEL, {0x20, 0x54, 0, 0}));
  EXPECT_EQ(0x5420u, g_debug_level);
  g_debug_level = level;
}

TEST_F(CsiTest, BadRecordsIgnored) {
  Bytes lying = notice(CSI_FIRMWARE_VERSION, text("1.0"));
  lying[1] = 200;  // announces more than it holds
  apply(lying);
  // Three bytes are fewer than the five of the header, so not even the length can be trusted.
  apply(Bytes{21, 0, 0});
  EXPECT_EQ("00.00.00.00", str(e_adbs_firmware_version));
  apply(notice(CSI_APP_SSID, Bytes(60, 'a')));  // a half longer than 50 is refused
  // The refused name was not kept, so this passphrase finds no other half and nothing is written.
  apply(notice(CSI_APP_PASSPHRASE, text("pw")));
  EXPECT_EQ("ZELKO-KQ-000000", str(e_adbs_ssid));
}

TEST_F(CsiTest, WritesOfTheDaemon) {
  const uint8_t addr[6] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  for (int i = 0; i < 256; ++i)
    ble_send_csi_conn_event(&c, addr);
  // The 256th carries 255, the next 0.
  Bytes a = arg(255);
  // The length 0x0e is 14: twelve address digits and two for the counter. With the five header
  // bytes that makes 19, given explicitly because the text contains zero bytes.
  EXPECT_EQ(std::string("\x76\x0e\0\0\0a1b2c3d4e5f6ff", 19), std::string(a.begin(), a.end()));
  ble_send_csi_conn_event(&c, addr);
  a = arg(256);
  // The counter is one byte wide and wraps from ff to 00.
  EXPECT_EQ("a1b2c3d4e5f600", std::string(a.begin() + 5, a.end()));
  sent.clear();
  csi_conn_count_add(&c);
  csi_conn_count_add(&c);
  // The running total is sent each time, as four bytes with the low one first; the second call
  // therefore carries 2.
  EXPECT_EQ((Bytes{130, 4, 0, 0, 0, 2, 0, 0, 0}), arg(1));
  csi_conn_count_reset(&c);
  EXPECT_EQ((Bytes{130, 4, 0, 0, 0, 0, 0, 0, 0}), arg(2));
}

// The hook is a free function with no fixture to reach, so the lines are kept in a global.
std::vector<std::string> g_lines;
bool keepLine(const char* line) {
  g_lines.emplace_back(line);
  return true;
}

// Each notice logs its own line; the access point's passphrase and the HTTP
// password are never part of one.
TEST_F(CsiTest, EachNoticeLogsItsLineWithoutSecrets) {
  const uint32_t level = g_debug_level;
  g_debug_level = 0x00285420;
  qvLogSetLineHook(keepLine);
  struct Case {
    Bytes notice;
    std::string line;
  };
  // In the last case the logged length is 7, that of the password "s3cret!" alone and not of the
  // whole value.
  const Case cases[] = {
      {notice(31, text("a1b2c3d4-0000-1111-2222-333344445555")),
       "CSI_BV_BEACON_UUID :a1b2c3d4-0000-1111-2222-333344445555"},
      {notice(32, {0x34, 0x12}), "CSI_BV_BEACON_MAJOR(L:2):(uint16_t)0x1234"},
      {notice(33, {1}), "CSI_BV_ENABLE_BEACON:1"},
      {notice(34, {5}), "CSI_BV_STATE(L:1):(uint8_t)0x05"},
      {notice(43, {77}), "CSI EVENT says CSI_BATTERY_LIFE changed to (len=1) 77"},
      {notice(89, {1, 0, 0, 0}), "Use WIFI 2.0 onboard flow. g_bt_capability=0x6"},
      {notice(89, {0, 0, 0, 0}), "Do not Use WIFI 2.0 onboard flow. g_bt_capability=0x4"},
      {notice(51, text("http-s3cret")), "CSI EVENT says CSI_HTTP_PASSWORD changed to (len=11) <hidden>"},
      {notice(15, text("pass-s3cret")), "CSI EVENT says PASSWORD changed to (len=11) <hidden>"},
      {notice(65, text("07-s3cret!-cam-ap")), "CSI EVENT says PASSWORD has changed to (len=7) <hidden>"},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    apply(c.notice);
    bool found = false;
    for (const std::string& l : g_lines) {
      found = found || l.find(c.line) != std::string::npos;
      // Checked on each line the notice caused, not just the expected one, so a secret in a side
      // message also fails the test.
      EXPECT_EQ(std::string::npos, l.find("s3cret")) << l;
    }
    EXPECT_TRUE(found) << c.line;
  }
  // Taken out before the test ends, so that lines logged by later tests are no longer collected
  // here.
  qvLogSetLineHook(nullptr);
  g_debug_level = level;
}

}  // namespace
