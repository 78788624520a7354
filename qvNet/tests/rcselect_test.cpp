// The remote-control selection and the LED command through the router,
// byte for byte: what goes back to the requester and what is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accTest.h"
#include "analytics.h"
#include "csiStore.h"
#include "identity.h"
#include "jsonFile.h"
#include "netConf.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "rcSelect.h"
#include "wifman.h"

namespace {

using nettest::acc_world;
using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::Text;

class RcSelectTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    anal_reset();
    identity_reset();
  }
};

std::vector<std::string> g_ledLines;

int recordLed(const char* path, const char* line) {
  g_ledLines.push_back(std::string(path) + " " + line);
  return 0;
}

TEST_F(RcSelectTest, LedCommand) {
  g_ledLines.clear();
  led_set_writer(recordLed);
  const struct {
    uint8_t code;
    uint8_t status;
    const char* written;  // null: nothing
  } cases[] = {
      {18, 0, "0f060606 06000000 0f060606 06000000\n"},
      {16, 0, "00010100 00000000 00010100 00000000\n"},
      {23, 0, "00000300 36000000 00003A00 00000000\n"},
      {1, 1, nullptr},
      {24, 1, nullptr},
      {4, 0, nullptr},
      {0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    clearSent();
    g_ledLines.clear();
    route(KQsetLD, 1, 1, cgi("LD", {c.code}));
    EXPECT_EQ(onlySent(), answered("LD", {c.code}, {c.status}));
    if (c.written != nullptr) {
      ASSERT_EQ(g_ledLines.size(), 1u);
      EXPECT_EQ(g_ledLines[0], std::string(GPIO_CONTROL_FILE) + " " + c.written);
    } else {
      EXPECT_TRUE(g_ledLines.empty());
    }
  }
  // A camera whose LED is not on the Wi-Fi chip only pretends.
  feat |= 1u << FEAT_LED_NOT_ON_WIFI;
  clearSent();
  route(KQsetLD, 1, 1, cgi("LD", {16}));
  EXPECT_EQ(onlySent(), answered("LD", {16}, {0}));
  EXPECT_TRUE(g_ledLines.empty());
  EXPECT_TRUE(logged("err_blink: FAST Blue LED BLINK!")) << log();
  led_set_writer(nullptr);
}

TEST_F(RcSelectTest, RemoteControlSelection) {
  dynamic_state_init();
  conf_set(CONF_USER, "rcssid", "RC-1");
  conf_set(CONF_USER, "rcmacadd", "04:41:69:80:00:00");
  auto pc = [](const char* ssid, const char* mac) {
    return Message(12, {{TLV_CMD, Text("PC")},
                        {TLV_CMDARG, {0}},
                        {TLV_RCSSID, Text(ssid)},
                        {TLV_RC_MAC, Text(mac)},
                        {TLV_SRC, Text(QVMBOXtoATH)},
                        {TLV_DST, Text(QVMBOXtoQVNET)}});
  };
  // The remote control already paired: found, and associated.
  route(ATsetPC, 1, 1, pc("RC-1", "04:41:69:80:00:01"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(acc_world().menuEvents, (std::vector<uint32_t>{WIFI_PAIR_FOUND, WIFI_STA_ASSOC}));
  // Another one: only found.
  acc_world().menuEvents.clear();
  route(ATsetPC, 1, 1, pc("RC-2", "04:41:69:80:00:02"));
  EXPECT_EQ(acc_world().menuEvents, (std::vector<uint32_t>{WIFI_PAIR_FOUND}));
  EXPECT_STREQ(json_get_string(json_section(SEC_DYNAMIC_WIRELESS), "rcssid"), "RC-2");
  EXPECT_STREQ(conf_get(CONF_USER, "rcssid"), "RC-1");
  // The pairing completes: the selection becomes the paired remote control.
  conf_saved();
  commit_rc_selection();
  EXPECT_STREQ(conf_get(CONF_USER, "rcssid"), "RC-2");
  EXPECT_STREQ(conf_get(CONF_USER, "rcmacadd"), "04:41:69:80:00:02");
  EXPECT_TRUE(conf_save_wanted());
  // After a restart there is no selection: the paired one stays.
  dynamic_state_init();
  conf_saved();
  commit_rc_selection();
  EXPECT_STREQ(conf_get(CONF_USER, "rcssid"), "RC-2");
  EXPECT_FALSE(conf_save_wanted());
  // A "PC" without the SSID element is dropped with the ASSERT line.
  acc_world().menuEvents.clear();
  route(ATsetPC, 1, 1,
        Message(12, {{TLV_CMD, Text("PC")},
                     {TLV_CMDARG, {0}},
                     {TLV_RC_MAC, Text("x")},
                     {TLV_SRC, Text(QVMBOXtoATH)},
                     {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_TRUE(acc_world().menuEvents.empty());
  EXPECT_TRUE(logged("tlvrcssid != NULL")) << log();
}

}  // namespace
