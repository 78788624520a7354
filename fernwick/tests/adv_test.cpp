#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advertising.h"
#include "attrDb.h"
#include "btsim.h"
#include "btstack.h"

namespace {

using Bytes = std::vector<uint8_t>;

AdvInputs inputs() {
  AdvInputs in;
  in.status = 0x03;
  in.model = 0x1a;
  in.bt_capability = 0x06;
  for (int i = 0; i < 6; ++i)
    in.identity_hash[i] = static_cast<uint8_t>(0xA0 + i);
  in.bv_state = 0x42;
  in.device_name = "Zelko 1234";
  in.wifi_mac = "0041D9AABBCC";
  in.serial = "C3441325551234";
  return in;
}

TEST(Advertising, PayloadExactBytes) {
  uint8_t adv[ADV_MAX];
  ASSERT_EQ(23, build_advertising_data(adv, inputs()));
  const Bytes expect = {0x02, 0x01, 0x02,                    // flags: general discoverable
                        0x03, 0x02, 0x10, 0xFB,              // control service UUID
                        0x0F, 0xFF, 0xFF, 0xFF, 0x01,        // manufacturer block, version 1
                        0x03, 0x1a, 0x3F, 0x00,              // status, model, capabilities
                        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,  // identity hash
                        0x42};                               // beacon state
  EXPECT_EQ(expect, Bytes(adv, adv + 23));
  AdvInputs in = inputs();
  in.bt_capability = 0;
  in.discoverable_mode = 1;
  build_advertising_data(adv, in);
  EXPECT_EQ(0x01, adv[2]);
  EXPECT_EQ(0x27, adv[14]);
}

TEST(Advertising, ScanResponseExactBytes) {
  uint8_t rsp[ADV_MAX];
  ASSERT_EQ(22, build_scan_response(rsp, inputs()));
  Bytes expect = {0x0B, 0x09};
  for (char c : std::string("Zelko 1234"))
    expect.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : Bytes{0x09, 0x16, 0x10, 0xFB, 0xD9, 0xAA, 0xBB, 0xCC, 0x12, 0x34})
    expect.push_back(b);
  EXPECT_EQ(expect, Bytes(rsp, rsp + 22));
  // A longer name is shortened.
  AdvInputs in = inputs();
  in.device_name = "Camera-with-long-name";
  ASSERT_EQ(22, build_scan_response(rsp, in));
  EXPECT_EQ(0x08, rsp[1]);
  EXPECT_EQ('-', rsp[8]);
}

TEST(Advertising, BlocksRefuseWhatDoesNotFit) {
  uint8_t b[31];
  EXPECT_EQ(-1, adv_flags_block(b, 2, 2));
  EXPECT_EQ(-1, adv_uuid_block(b, 3));
  EXPECT_EQ(-1, adv_manufacturer_block(b, 15, inputs()));
  EXPECT_EQ(-1, adv_name_block(b, 11, "Zelko 1234"));
  EXPECT_EQ(-1, adv_service_data_block(b, 9, "", ""));
}

TEST(Advertising, StartAndStop) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  btsim::clear();
  ASSERT_EQ(0, AdvertiseLE(stack, 1, 0, 1, inputs()));
  EXPECT_EQ(1u, adbi_get(e_adbi_advertising));
  std::vector<std::string> calls = btsim::calls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("pairability 1", calls[0]);
  // Status: host awake and AP on as given, plus pairing (no white list).
  EXPECT_EQ(
      "adv_data 0201020302"
      "10fb"
      "0fffffff01"
      "071a3f00a0a1a2a3a4a542",
      calls[1]);
  EXPECT_EQ("adv_enable 100-200 map 7 open connectable", calls[3]);
  // Again while on: stopped first, slow and filtered when not connectable.
  btsim::clear();
  adbi_set(e_adbi_processor_on, 0);
  ASSERT_EQ(0, AdvertiseLE(stack, 1, 1, 0, inputs()));
  calls = btsim::calls();
  EXPECT_EQ("adv_disable", calls[0]);
  EXPECT_EQ("adv_enable 900-1000 map 7 white_list non_connectable", calls.back());
  ASSERT_EQ(0, AdvertiseLE(stack, 0, 0, 0, inputs()));
  EXPECT_EQ(0u, adbi_get(e_adbi_advertising));
  bts_close(stack);
  adb_deinit();
}

// The advertisement of each mode: pairing or white list, connectable or
// not, processor on or off; the payload's status byte, the pairability and
// the parameters.
TEST(Advertising, EachModeAsTheControllerSeesIt) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  struct Case {
    const char* name;
    int whitelist, connectable, processor;
    const char* pairability;
    const char* status;  // the byte at offset 12, in hex
    const char* enable;
  } const cases[] = {
      {"pairing", 0, 1, 1, "pairability 1", "07", "adv_enable 100-200 map 7 open connectable"},
      {"bonded peers", 1, 1, 1, "pairability 0", "03", "adv_enable 100-200 map 7 white_list connectable"},
      {"non-connectable", 1, 0, 1, "pairability 0", "03",
       "adv_enable 900-1000 map 7 white_list non_connectable"},
      {"processor off", 1, 1, 0, "pairability 0", "03", "adv_enable 900-1000 map 7 white_list connectable"},
      {"processor off, pairing, non-connectable", 0, 0, 0, "pairability 1", "07",
       "adv_enable 900-1000 map 7 open non_connectable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adbi_set(e_adbi_processor_on, static_cast<uint32_t>(c.processor));
    btsim::clear();
    ASSERT_EQ(0, AdvertiseLE(stack, 1, c.whitelist, c.connectable, inputs()));
    std::vector<std::string> calls = btsim::calls();
    auto find = [&](const std::string& prefix) {
      for (const std::string& l : calls)
        if (l.rfind(prefix, 0) == 0)
          return l;
      return std::string();
    };
    EXPECT_EQ(c.pairability, find("pairability"));
    // adv_data: "adv_data " then the payload; byte 12 is the status.
    EXPECT_EQ(c.status, find("adv_data").substr(9 + 24, 2));
    EXPECT_EQ("scan_rsp 0b095a656c6b6f2031323334091610fbd9aabbcc1234", find("scan_rsp"));
    EXPECT_EQ(c.enable, find("adv_enable"));
  }
  AdvertiseLE(stack, 0, 0, 0, inputs());
  bts_close(stack);
  adb_deinit();
}

// The status byte from the live values and the role: host awake, AP on,
// pairing (no white list), central role.
TEST(Advertising, CameraStatusBits) {
  adb_init();
  adb_set_defaults();
  struct Case {
    uint32_t host_awake, ap_state;
    bool whitelist, central;
    uint8_t status;
  } const cases[] = {
      {0, 0, true, false, 0x00}, {1, 0, true, false, 0x01},  {0, 3, true, false, 0x02},
      {0, 2, true, false, 0x00}, {0, 0, false, false, 0x04}, {0, 0, true, true, 0x08},
      {1, 3, false, true, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    adbi_set(e_adbi_host_awake, c.host_awake);
    adbi_set(e_adbi_ap_state, c.ap_state);
    EXPECT_EQ(c.status, adv_camera_status(c.whitelist, c.central));
  }
  adb_deinit();
}

// A controller that still advertises (-66) is stopped and started once
// more; a lost controller (-14) asks for the chip reset and fails.
TEST(Advertising, RetriesOnceAndGivesUpOnALostController) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  btsim::clear();
  btsim::fail_next("le_advertising_enable", -66);
  EXPECT_EQ(-66, AdvertiseLE(stack, 1, 0, 1, inputs()));
  std::vector<std::string> calls = btsim::calls();
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ("adv_disable", calls[4]);
  EXPECT_EQ(0, calls[5].rfind("adv_enable", 0));
  EXPECT_EQ(1u, adbi_get(e_adbi_advertising));

  int restarts = 0;
  AdvInputs in = inputs();
  in.fatal_restart = [&] { ++restarts; };
  btsim::fail_next("le_set_advertising_data", -14);
  EXPECT_EQ(-4, AdvertiseLE(stack, 1, 0, 1, in));
  EXPECT_EQ(1, restarts);
  btsim::fail_next("le_advertising_disable", -14);
  EXPECT_EQ(-4, AdvertiseLE(stack, 0, 0, 0, in));
  EXPECT_EQ(2, restarts);
  // Any other failure to stop is only logged.
  btsim::fail_next("le_advertising_disable", -5);
  EXPECT_EQ(0, AdvertiseLE(stack, 0, 0, 0, in));
  EXPECT_EQ(2, restarts);
  btsim::clear_hci_answers();
  bts_close(stack);
  adb_deinit();
}

// The beacon on instance 1: the iBeacon frame from the UUID text (dashes
// dropped), major and minor; off with an all-zero UUID; stopped with the
// advertisement.
TEST(Advertising, BeaconInstance) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  adbs_set(e_adbs_beacon_uuid, "00112233-4455-6677-8899-aabbccddeeff",
           sizeof "00112233-4455-6677-8899-aabbccddeeff" - 1);
  adbi_set(e_adbi_beacon_enable, 1);
  adbi_set(e_adbi_beacon_major, 0x0102);
  adbi_set(e_adbi_bv_state, 0x42);
  AdvInputs in = inputs();
  in.beacon_addr[5] = 0xC1;
  btsim::clear();
  ASSERT_EQ(0, AdvertiseLE(stack, 1, 1, 1, in));
  std::vector<std::string> calls = btsim::calls();
  EXPECT_EQ("adv_instance_disable 1", calls[calls.size() - 3]);
  EXPECT_EQ(
      "adv_instance_data 1 1aff4c000215"
      "00112233445566778899aabbccddeeff"
      "0201"  // major, low byte first
      "0342"  // minor: the camera status, the bv state
      "c5",
      calls[calls.size() - 2]);
  EXPECT_EQ("adv_instance_enable 1 0000000000c1 80-110", calls.back());
  btsim::clear();
  ASSERT_EQ(0, AdvertiseLE(stack, 0, 0, 0, in));
  EXPECT_EQ("adv_instance_disable 1", btsim::calls().back());

  adbs_set(e_adbs_beacon_uuid, "00000000-0000-0000-0000-000000000000",
           sizeof "00000000-0000-0000-0000-000000000000" - 1);
  btsim::clear();
  ASSERT_EQ(0, AdvertiseLE(stack, 1, 1, 1, in));
  for (const std::string& l : btsim::calls())
    EXPECT_NE(0, l.rfind("adv_instance_enable", 0));
  adbs_set(e_adbs_beacon_uuid, "0011-22", sizeof "0011-22" - 1);
  btsim::clear();
  ASSERT_EQ(0, AdvertiseLE(stack, 1, 1, 1, in));
  for (const std::string& l : btsim::calls())
    EXPECT_NE(0, l.rfind("adv_instance", 0));
  AdvertiseLE(stack, 0, 0, 0, in);
  bts_close(stack);
  adb_deinit();
}

}  // namespace
