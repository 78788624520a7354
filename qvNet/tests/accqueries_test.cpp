// The legacy accessory set's identity and settings queries through the
// router, byte for byte.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "accTest.h"
#include "accessoryQueries.h"
#include "analytics.h"
#include "identity.h"
#include "jsonFile.h"
#include "netConf.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::reply;
using nettest::request;

// Analytics and identity state are global and outlast a test, so both are cleared after the base
// set-up. Without that, a camera model or address written by one test would still be there in the
// next.
class QueriesTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    anal_reset();
    identity_reset();
  }
};

TEST_F(QueriesTest, IdentityAndSettingsQueries) {
  std::snprintf(g_identity.camera_model, sizeof g_identity.camera_model, "0x13");
  // The same address is given in binary here and as text in the manufacturing data below. "cv" and
  // "sn" both have to report it as 04 41 69 01 02 03.
  const uint8_t mac[6] = {0x04, 0x41, 0x69, 0x01, 0x02, 0x03};
  std::memcpy(g_identity.wifi_mac_bin, mac, sizeof mac);
  json_new_root(&mfg_file);
  cJSON* data = cJSON_AddObjectToObject(mfg_file.root, "manufacture_data");
  cJSON_AddStringToObject(data, "wifimac", "044169010203");
  cJSON_AddStringToObject(data, "bluemac", "044169010204");
  cJSON_AddStringToObject(data, "camerasn", "C3141325123456");  // 14 characters
  // The board type is read as hexadecimal: the text "13" ends the "sn" answer as byte 0x13, not as
  // decimal 13 (0x0d).
  cJSON_AddStringToObject(data, "boardtype", "13");
  conf_set(CONF_USER, "wifimode", "7");
  conf_set(CONF_WIRELESS, "shutter", "1");
  conf_set(CONF_WIRELESS, "1", "0x1a2");  // the item named "1", low byte 0xa2

  // The fixed part of the "cv" answer: status 0 first, the model 0x13 at index 2, the address in
  // the last six bytes. A length byte and the SSID follow it, "none" with length 4 as long as no
  // SSID is configured.
  const Bytes cvHead = {0, 0, 0x13, 0, 0, 0, 1, 0, 1, 5, 0, 1, 0x04, 0x41, 0x69, 0x01, 0x02, 0x03};
  Bytes cv = cvHead;
  cv.push_back(4);
  for (char ch : std::string("none")) {
    cv.push_back(static_cast<uint8_t>(ch));
  }
  route(KQgetCV, 0, 0, cgi("cv", {}));
  EXPECT_EQ(onlySent(), answered("cv", {}, cv));

  conf_set(CONF_USER, "ssidprimary", "QV25123456");
  cv = cvHead;
  cv.push_back(10);
  for (char ch : std::string("QV25123456")) {
    cv.push_back(static_cast<uint8_t>(ch));
  }
  clearSent();
  // The same query as category 6 from the UDP mailbox gets the same value, so the content does not
  // depend on the requester.
  route(KQgetCV, 0, 0, request(6, "cv", {}, QVMBOXtoUDP, QVMBOXtoQVNET));
  EXPECT_EQ(onlySent(), Hex(reply(6, "cv", {}, "/to_udp", QVMBOXtoQVNET, cv)));

  // "sn": MACs (no "usbmac": zeros), a 14-character serial filling its
  // field, the board type.
  Bytes sn = {0, 0x04, 0x41, 0x69, 0x01, 0x02, 0x03, 0x04, 0x41, 0x69, 0x01, 0x02, 0x04, 0, 0, 0, 0, 0, 0};
  for (char ch : std::string("C3141325123456")) {
    sn.push_back(static_cast<uint8_t>(ch));
  }
  sn.push_back(0x13);
  // One status byte, three addresses of six bytes, the serial field of 14 and the board type: 1 +
  // 18 + 14 + 1 = 34.
  ASSERT_EQ(sn.size(), 34u);
  clearSent();
  route(KQgetSN, 0, 0, cgi("sn", {}));
  EXPECT_EQ(onlySent(), answered("sn", {}, sn));
  // A 10-character serial is followed by four NULs.
  cJSON_ReplaceItemInObject(data, "camerasn", cJSON_CreateString("C314132512"));
  // Back to the status and the three addresses (19 bytes). Ten characters, four NULs and the board
  // type bring it to 34 again, so the board type keeps its place.
  sn.resize(19);
  for (char ch : std::string("C314132512")) {
    sn.push_back(static_cast<uint8_t>(ch));
  }
  sn.insert(sn.end(), {0, 0, 0, 0, 0x13});
  clearSent();
  route(KQgetSN, 0, 0, cgi("sn", {}));
  EXPECT_EQ(onlySent(), answered("sn", {}, sn));

  clearSent();
  route(KQgetSE, 0, 0, cgi("se", {}));
  // The settings show at fixed places: 0x07 from "wifimode" at index 2, the model at index 12, and
  // 0xa2, the low byte of 0x1a2, at indexes 11, 14 and 15.
  EXPECT_EQ(onlySent(), answered("se", {},
                                 {0x00, 0x40, 0x07, 0x00, 0x00, 0x01, 0xff, 0x00, 0x50, 0x01, 0x00, 0xa2,
                                  0x13, 0x00, 0xa2, 0xa2}));
  // Frees the global tree, and with it the object "data" points into, so neither may be used after
  // this.
  json_free_root(&mfg_file);
}

// No manufacturing data is filled in and no item "1" is set: the three bytes that were 0xa2 above
// are 0 here.
TEST_F(QueriesTest, SettingsOfADefaultConfiguration) {
  std::snprintf(g_identity.camera_model, sizeof g_identity.camera_model, "0x13");
  conf_set(CONF_USER, "wifimode", "0");
  conf_set(CONF_WIRELESS, "shutter", "0");
  route(KQgetSE, 0, 0, cgi("se", {}));
  EXPECT_EQ(onlySent(), answered("se", {},
                                 {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x50, 0x01, 0x00, 0x00,
                                  0x13, 0x00, 0x00, 0x00}));
}

}  // namespace
