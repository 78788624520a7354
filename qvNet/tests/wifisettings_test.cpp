// The wireless settings: "WM", "WE", "NE", "qv", "AP", the pairing modes
// and the start-up step.
#include <gtest/gtest.h>

#include "configuration.h"
#include "csiKeys.h"
#include "netConf.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiSettings.h"
#include "wifiState.h"
#include "wifman.h"
#include "wirelessTest.h"

namespace {

using nettest::Bytes;
using nettest::request;
using nettest::Text;

// Drives the settings handlers directly with hand-built messages. The menu machines are not run
// here, so the events a handler posts stay in the ring until takeMenuEvents() drains them.
class SettingsTest : public nettest::NetMachinesTest {
 protected:
  // Returns the response argument only, empty when the handler left none. A test that looks at
  // another element, such as the error text, passes `after`.
  Bytes call(int (*h)(uint8_t*, int, int, int), const std::string& cmd, const Bytes& arg,
             Bytes* after = nullptr) {
    Bytes msg;
    handle(h, request(10, cmd, arg, QVMBOXtoCAMERA, QVMBOXtoQVNET), &msg);
    if (after != nullptr) {
      *after = msg;
    }
    return elem(msg, TLV_RSPARG);
  }
  // {0, enable, mode, status bits 0-31 big-endian}
  static Bytes state(uint8_t enable, uint8_t mode) {
    // Reads the live status, so it must be called after the handler to hold the bits the handler
    // has just changed. With bit 19 alone set the value is 0x00080000 and the last four bytes are
    // 0, 8, 0, 0.
    uint32_t s = status_low();
    return {0,
            enable,
            mode,
            static_cast<uint8_t>(s >> 24),
            static_cast<uint8_t>(s >> 16),
            static_cast<uint8_t>(s >> 8),
            static_cast<uint8_t>(s)};
  }
};

// Each mode request also enables Wi-Fi, even mode 0, whose menu event is MENU_OFF. Modes 1 and 3
// share one event. Mode 5 is absent because "WM" refuses it, although pairing can produce it (see
// PairingModes).
TEST_F(SettingsTest, WifiModeSetsTheMenuOfTheMode) {
  struct Case {
    uint8_t mode;
    uint32_t event;
  };
  const Case cases[] = {{0, MENU_OFF},        {1, MENU_ON_AP_ONLY}, {2, MENU_ON_BLE_ONLY},
                        {3, MENU_ON_AP_ONLY}, {4, MENU_ON_RC_ONLY}, {6, MENU_ON_RC_BLE},
                        {7, MENU_ON_SMART}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // GoogleTest calls SetUp once per test, so the loop calls it again to keep one case's settings
    // and status out of the next.
    SetUp();
    Bytes rsp = call(KQsetWM, "WM", {c.mode});
    EXPECT_EQ(get_wifi_enable(), 1);
    EXPECT_EQ(get_wifi_mode(), c.mode);
    EXPECT_EQ(rsp, state(1, c.mode));
    EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{c.event});
    EXPECT_EQ(csiValue(CSI_WIRELESS_MODE), (Bytes{1, c.mode}));
    EXPECT_STREQ(conf_get(CONF_USER, "wifienable"), "1");
    EXPECT_EQ(std::string(conf_get(CONF_USER, "wifimode")), std::to_string(c.mode));
    EXPECT_EQ(if_status(STS_WIRELESS_ENABLED), 1);
  }
}

TEST_F(SettingsTest, InvalidWifiModeChangesNothing) {
  // 5 is the gap inside the range, 8 the first value above it and 0xff the largest byte. No reset
  // is needed between them, as a refused request leaves nothing behind.
  for (uint8_t mode : {5, 8, 0xff}) {
    SCOPED_TRACE(mode);
    Bytes after;
    Bytes rsp = call(KQsetWM, "WM", {mode}, &after);
    EXPECT_EQ(rsp, Bytes{1});
    EXPECT_EQ(elem(after, TLV_ERRTEXT), Text("Requested wifimode not valid"));
    EXPECT_EQ(get_wifi_enable(), 0);
    EXPECT_TRUE(takeMenuEvents().empty());
  }
}

TEST_F(SettingsTest, WifiEnable) {
  // Mode 0 shows that the menu event follows the mode and not the enable flag: switching on still
  // posts MENU_OFF.
  set_wifi_values(0, 0);
  Bytes rsp = call(KQsetWE, "WE", {1});
  EXPECT_EQ(rsp, state(1, 0));
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_OFF});
  EXPECT_EQ(if_status(STS_WIRELESS_ENABLED), 1);
  EXPECT_EQ(if_status(STS_ACTIVITY), 1);
  // Switching off is published like any status change.
  Bytes before = csiValue(CSI_WIRELESS_ANALYTICS_EVENT);
  rsp = call(KQsetWE, "WE", {0});
  EXPECT_EQ(rsp, state(0, 0));
  EXPECT_EQ(if_status(STS_WIRELESS_ENABLED), 0);
  EXPECT_EQ(csiValue(CSI_WIRELESS_ANALYTICS_EVENT), (Bytes{4, 0, 0, 0}));
  // Makes sure the analytics value came from switching off and was not already there after
  // switching on.
  EXPECT_NE(before, csiValue(CSI_WIRELESS_ANALYTICS_EVENT));
}

// Enabling Wi-Fi from another part keeps the mode and brings status bit
// 19, the configuration items and CSI key 18 in line, without a menu event.
TEST_F(SettingsTest, EnableWifiKeepsTheMode) {
  // Starts disabled with a mode other than 0, so that both a missing enable and an overwritten
  // mode would show.
  set_wifi_values(0, 2);
  enable_wifi();
  EXPECT_EQ(get_wifi_enable(), 1);
  EXPECT_EQ(get_wifi_mode(), 2);
  EXPECT_EQ(if_status(STS_WIRELESS_ENABLED), 1);
  EXPECT_STREQ(conf_get(CONF_USER, "wifienable"), "1");
  EXPECT_STREQ(conf_get(CONF_USER, "wifimode"), "2");
  EXPECT_EQ(csiValue(CSI_WIRELESS_MODE), (Bytes{1, 2}));
  EXPECT_TRUE(takeMenuEvents().empty());
}

// The value is kept as sent, while the saved item depends on it: 0 and 1 store "1", 2 stores "0"
// and 3 stores nothing.
TEST_F(SettingsTest, NetworkEnable) {
  struct Case {
    uint8_t value;
    const char* netenable;
    std::vector<uint32_t> events;
  };
  const Case cases[] = {{0, "1", {MENU_ON_NETWORK}},
                        {1, "1", {NETW_WANTS_AP_OFF, MENU_ON_NETWORK}},
                        {2, "0", {MENU_ON_AP_ONLY}},
                        {3, nullptr, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetUp();
    // Posts no event itself, as the empty list for value 3 shows. Mode 3 is why value 2 expects
    // MENU_ON_AP_ONLY, the same event "WM" posts for that mode.
    set_wifi_values(1, 3);
    EXPECT_EQ(call(KQsetNE, "NE", {c.value}), Bytes{0});
    EXPECT_EQ(get_net_enable(), c.value);
    EXPECT_EQ(takeMenuEvents(), c.events);
    const char* v = conf_get(CONF_USER, "netenable");
    if (c.netenable == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      EXPECT_STREQ(v, c.netenable);
    }
  }
}

TEST_F(SettingsTest, StatusQuery) {
  EXPECT_EQ(call(KQgetQV, "qv", {}), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Sets the pair without touching the status bits: the answer below has enable 1, yet the byte
  // that holds bit 19 is still 0.
  set_wifi_values(1, 7);
  set_status(STS_APP_PAIRED);
  conf_set(CONF_WIRELESS, "smart_menu", "1");
  conf_set(CONF_WIRELESS, "count_nonble", "1a");
  conf_set(CONF_WIRELESS, "count_bleapp", "102");
  Bytes rsp = call(KQgetQV, "qv", {});
  // The counts are stored as hexadecimal text: "1a" comes back as 0x1a, and of "102" the last byte
  // carries only the low eight bits, 0x02.
  EXPECT_EQ(rsp, (Bytes{0, 1, 7, 0, 0, 0, 0x12, 0, 1, 0x1a, 0x02}));
  EXPECT_EQ(if_status(STS_SMART_MENU), 1);
}

// The second response byte is the access point's state. Requests 1 and 3 answer with the state
// asked for, before the menu machines have run; the others answer with the present one.
TEST_F(SettingsTest, BluetoothAccessPointRequests) {
  struct Case {
    uint8_t request;
    bool apUp;
    Bytes rsp;
    std::vector<uint32_t> events;
    const char* classic;
  };
  const Case cases[] = {
      {1, false, {0, 1}, {BT_REQ_AP_ON}, nullptr},
      {3, true, {0, 0}, {TIMEOUT_NO_TRAFFIC}, nullptr},
      {0x42, true, {0, 1}, {}, "0"},
      {0x86, false, {0, 0}, {}, "1"},
      {0x99, true, {0, 1}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    SetUp();
    if (c.apUp) {
      set_status(STS_AP_UP);
    }
    // Set for each case so that request 1 can be seen to clear it.
    set_status(STS_APP_TRAFFIC);
    Bytes after;
    // Uses handle() because call() fixes the category and the camera as sender and drops the
    // handler's result.
    EXPECT_GT(handle(BTsetAP, request(14, "AP", {c.request}, QVMBOXtoBLE, QVMBOXtoQVNET), &after), 0);
    EXPECT_EQ(elem(after, TLV_RSPARG), c.rsp);
    EXPECT_EQ(takeMenuEvents(), c.events);
    const char* classic = conf_get(CONF_WIRELESS, "smart_menu_classic");
    if (c.classic == nullptr) {
      EXPECT_EQ(classic, nullptr);
    } else {
      EXPECT_STREQ(classic, c.classic);
    }
    if (c.request == 1) {
      EXPECT_EQ(csiValue(CSI_APP_ASSOCIATED_COUNT), Bytes{1});
      EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 1);
      EXPECT_EQ(if_status(STS_APP_TRAFFIC), 0);
    }
  }
}

TEST_F(SettingsTest, PairingModes) {
  struct Case {
    int kind;
    uint8_t modeBefore;
    uint8_t enable;
    uint8_t mode;
    std::vector<uint32_t> events;
  };
  // Kinds 1, 2 and 4 add their bit to the mode: 4 becomes 5, 1 becomes 3, 2 becomes 6. Kind 0
  // clears the mode, and the unknown kind 9 changes nothing. Kinds 2 and 4 post no event.
  const Case cases[] = {
      {0, 7, 0, 0, {}}, {1, 4, 1, 5, {MENU_ON_AP_ONLY}}, {2, 1, 1, 3, {}},
      {4, 2, 1, 6, {}}, {7, 1, 1, 7, {MENU_ON_SMART}},   {9, 3, 0, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SetUp();
    set_wifi_values(0, c.modeBefore);
    app_pair(c.kind);
    EXPECT_EQ(get_wifi_enable(), c.enable);
    EXPECT_EQ(get_wifi_mode(), c.mode);
    EXPECT_EQ(takeMenuEvents(), c.events);
  }
  SetUp();
  app_pair(7);
  EXPECT_STREQ(conf_get(CONF_WIRELESS, "app_pair"), "1");
  EXPECT_STREQ(conf_get(CONF_WIRELESS, "smart_menu"), "1");
}

TEST_F(SettingsTest, RemoteControlJoinsTheMode) {
  struct Case {
    uint8_t before;
    uint8_t after;
    std::vector<uint32_t> events;
  };
  // The remote control adds 4 to the mode, so 0, 1 and 2 become 4, 5 and 6, while 4 and 7 already
  // have it. Mode 3 stays 3 and posts nothing, since adding 4 would turn it into 7, but Wi-Fi is
  // still enabled.
  const Case cases[] = {{0, 4, {MENU_ON_RC_ONLY}}, {1, 5, {MENU_ON_RC_ONLY}}, {2, 6, {MENU_ON_RC_ONLY}},
                        {4, 4, {MENU_ON_RC_ONLY}}, {7, 7, {MENU_ON_SMART}},   {3, 3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    SetUp();
    set_wifi_values(0, c.before);
    add_rc_wifi_mode();
    EXPECT_EQ(get_wifi_enable(), 1);
    EXPECT_EQ(get_wifi_mode(), c.after);
    EXPECT_EQ(takeMenuEvents(), c.events);
  }
}

TEST_F(SettingsTest, StartUpReadsThePairingItems) {
  conf_set(CONF_USER, "wifienable", "1");
  conf_set(CONF_USER, "wifimode", "7");
  conf_set(CONF_WIRELESS, "ble_pair", "1");
  conf_set(CONF_WIRELESS, "app_pair", "0");
  conf_set(CONF_WIRELESS, "smart_menu", "1");
  conf_set(CONF_WIRELESS, "smart_menu_classic", "1");
  apply_wireless_state();
  // Without the cold-boot permission Wi-Fi stays off; the mode is read.
  EXPECT_EQ(get_wifi_enable(), 0);
  EXPECT_EQ(get_wifi_mode(), 7);
  EXPECT_EQ(if_status(STS_BT_PAIRED), 1);
  EXPECT_EQ(if_status(STS_APP_PAIRED), 0);
  // A stored smart_menu of "1" is not enough for the bit: it stays clear here, where app_pair is
  // "0" and smart_menu_classic is "1".
  EXPECT_EQ(if_status(STS_SMART_MENU), 0);
  EXPECT_EQ(if_status(STS_RC_PAIRED), 0);  // the default remote control
  // The key carries the enable in force, 0, and not the stored "1".
  EXPECT_EQ(csiValue(CSI_WIRELESS_MODE), (Bytes{0, 7}));
  // SetUp's name counts as the default, so it takes another name to set the paired bit.
  conf_set(CONF_USER, "rcssid", "RC-0042");
  apply_wireless_state();
  EXPECT_EQ(if_status(STS_RC_PAIRED), 1);
}

}  // namespace
