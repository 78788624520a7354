// The values set at every start, the one-shot installation of the default
// power sequences by their version mark, and the compilation of the texts of
// CSI keys 85, 91 and 93.
#include <gtest/gtest.h>

#include <string>

#include "configuration.h"
#include "csiStore.h"
#include "netConf.h"
#include "netCsi.h"
#include "netStatus.h"
#include "netTest.h"
#include "powerDefaults.h"
#include "powerSeq.h"
#include "qvMailboxes.h"

// The wireless settings of the start, as the tests set them.
uint8_t get_wifi_enable() {
  // This and the 7 below come back as the stored CSI_WIRELESS_MODE value {1, 7} in StartValues.
  return 1;
}
uint8_t get_wifi_mode() {
  return 7;
}

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::NetTest;
using nettest::request;

Bytes stored(int key) {
  uint8_t v[1500];
  int n = csi_stored_value(key, v, sizeof v);
  // A negative count, for a failed lookup, becomes an empty result, which therefore looks the same
  // as a stored value of no bytes.
  return n < 0 ? Bytes{} : Bytes(v, v + n);
}
// A text value as the store gives it back: with its NUL.
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes selfCi(uint8_t key, const std::string& t) {
  // Five bytes precede the text: the key, its length with the low byte first, and two zeros. For
  // key 85 and a text of 42 characters they are 55 2a 00 00 00; no NUL is sent.
  Bytes arg(5 + t.size(), 0);
  arg[0] = key;
  arg[1] = static_cast<uint8_t>(t.size());
  arg[2] = static_cast<uint8_t>(t.size() >> 8);
  for (size_t i = 0; i < t.size(); ++i) {
    arg[5 + i] = static_cast<uint8_t>(t[i]);
  }
  return request(18, "CI", arg, QVMBOXtoQVNET, QVMBOXtoQVNET);
}
std::string item(const char* name) {
  const char* v = conf_get(CONF_USER, name);
  return v != nullptr ? v : "(none)";
}

class PowerDefaults : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ps_load_builtin();
  }
};

TEST_F(PowerDefaults, StartValues) {
  conf_set(CONF_USER, "passphrase", "secret123");
  conf_set(CONF_USER, "ssidprimary", "QV12345");
  conf_set(CONF_USER, "pair-counter", "ap-att=3,ble=1");
  conf_set(CONF_USER, "remote_suspend_version2", "0x12");
  // Both bits are set beforehand so that the checks below show load_start_values() clearing them.
  set_status(STS_AP_STATE_ON);
  set_status(STS_RC_IN_RANGE);
  // Clears the wish to save left by the conf_set calls, so that conf_save_wanted() below reflects
  // what load_start_values() changed.
  conf_saved();
  load_start_values();
  EXPECT_EQ(stored(CSI_APP_PASSPHRASE), text("secret123"));
  EXPECT_EQ(stored(CSI_APP_SSID), text("QV12345"));
  // The prefix is the passphrase's length in two digits: secret123 has 9 characters, hence 09.
  EXPECT_EQ(stored(CSI_APP_PW_SSID), text("09-secret123-QV12345"));
  EXPECT_EQ(stored(CSI_WIRELESS_MODE), (Bytes{1, 7}));
  for (int key : {CSI_AP_STATE, CSI_RC_ASSOCIATED, CSI_AP_PAIRING_STATE, CSI_REQUESTED_PAIR_TYPE,
                  CSI_NETWORK_SCANNING_STATE, CSI_NETWORK_PROVISION_STATE, CSI_PREVENT_RTOS_DEEP_SLEEP}) {
    EXPECT_EQ(stored(key), Bytes{0}) << key;
  }
  EXPECT_EQ(stored(CSI_WLAN_INRANGE_ASSOC), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(stored(CSI_WW_INDEX), (Bytes{0xef, 0xbe, 0xad, 0xde}));
  EXPECT_EQ(stored(CSI_NETWORK_IP_ADDRESS), text("0.0.0.0"));
  EXPECT_EQ(stored(CSI_FS_UNSAFE_TO_WRITE), Bytes{1});
  EXPECT_FALSE(if_status(STS_AP_STATE_ON));
  EXPECT_FALSE(if_status(STS_RC_IN_RANGE));
  // The old counters moved into the store.
  EXPECT_EQ(stored(CSI_WIRELESS_ANALYTICS_COUNTERS), text("ap-att=3,ble=1"));
  EXPECT_EQ(item("pair-counter"), "(none)");
  EXPECT_TRUE(conf_save_wanted());
  // The mark says the store holds this build's defaults: nothing sent.
  EXPECT_TRUE(sent().empty());
}

TEST_F(PowerDefaults, DefaultsByVersionMark) {
  struct Case {
    const char* version;   // "remote_suspend_version", null for none
    const char* version2;  // "remote_suspend_version2"
    bool installed;
    const char* log;
  };
  // The defaults go in when version2 is absent or below 0x12. 0x13 is the mark left by a suspend
  // sequence from the phone app, which a start must not overwrite. An old mark of 0x05 forces the
  // installation even beside a current version2, which is then logged as 0x00; an old mark of
  // 0x100, whose low byte is 0, does not.
  const Case cases[] = {
      {nullptr, nullptr, true, "last_ver=0x00 last_ver2=0x00 this_ver=0x12"},
      {nullptr, "0x13", false, nullptr},
      {nullptr, "0x12", false, nullptr},
      {nullptr, "0x112", false, nullptr},
      {nullptr, "0x11", true, "last_ver=0x00 last_ver2=0x11 this_ver=0x12"},
      {"0x05", "0x12", true, "last_ver=0x05 last_ver2=0x00 this_ver=0x12"},
      {"0x100", "0x13", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version ? c.version : "-") + " " + (c.version2 ? c.version2 : "-"));
    // An installed case leaves 0x12 in the configuration, which would keep the next case from
    // installing.
    conf_clear();
    clearSent();
    clearLog();
    if (c.version != nullptr) {
      conf_set(CONF_USER, "remote_suspend_version", c.version);
    }
    if (c.version2 != nullptr) {
      conf_set(CONF_USER, "remote_suspend_version2", c.version2);
    }
    load_start_values();
    if (!c.installed) {
      EXPECT_TRUE(sent().empty());
      // A case that is not installed must name a version2, because a string cannot be compared
      // with a null pointer.
      EXPECT_EQ(item("remote_suspend_version2"), c.version2);
      continue;
    }
    EXPECT_TRUE(logged(std::string("Set SUSPEND sequence to DEFAULT ") + c.log + "\n"));
    EXPECT_EQ(item("remote_suspend_version"), "(none)");
    EXPECT_EQ(item("remote_suspend_version2"), "0x12");
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(selfCi(91, default_suspend_sequence())));
    EXPECT_EQ(Hex(sent()[1].bytes), Hex(selfCi(85, "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;")));
    EXPECT_EQ(Hex(sent()[2].bytes), Hex(selfCi(93, "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;")));
    for (const auto& s : sent()) {
      EXPECT_EQ(s.mbox, "/to_qvnet");
    }
  }
}

TEST_F(PowerDefaults, ColdBootSequenceFromTheStore) {
  // COLDBOOT from the store's current text; none stored changes nothing.
  compile_coldboot_sequence();
  EXPECT_EQ(ps_codelet(PS_COLDBOOT)[0].time_unit, PSOP_MINS);
  // 20 is the length of the text without its NUL. DAYS and 3 differ from the built-in first step,
  // so the checks below can tell the compiled text from it.
  set_csi_key(CSI_REMOTE_COLDBOOT, 20, "0,PWR_AP_OFF,3,DAYS;");
  compile_coldboot_sequence();
  EXPECT_EQ(ps_codelet(PS_COLDBOOT)[0].time_unit, PSOP_DAYS);
  EXPECT_EQ(ps_codelet(PS_COLDBOOT)[0].time_value, 3);
}

}  // namespace
