// The GATT client of central links and the standard services: records in,
// the stand-in's recorded writes and notifications out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attrDb.h"
#include "bleConnMgr.h"
#include "btsim.h"
#include "btstack.h"
#include "fwkDmsg.h"
#include "gattClient.h"
#include "gattMgr.h"
#include "qvLog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

Calls Lines(const std::string& prefix) {
  Calls out;
  for (const std::string& l : btsim::calls())
    if (l.rfind(prefix, 0) == 0)
      out.push_back(l);
  return out;
}

class GattClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    adb_set_defaults();
    stack = static_cast<unsigned>(bts_open(1, 115200));
    init_conn_mgr(&mgr, stack);
    init_gatt_client(&client, stack, &mgr);
    client.hooks.from_ble = [this](uint8_t* rec, int len) {
      up.emplace_back(rec, rec + len);
      return 1;
    };
    ASSERT_EQ(0, start_gatt_client(&client));
    // One link (conn 0x142): streams 21 (write, handle 0x40), 23 (notify,
    // handle 0x43, its CCC 0x44) and 4 (notify, handle 0x13, CCC 0x14).
    ConnEntry& e = mgr.conn_list[1];
    e.alloc = 1;
    e.slave = 1;
    e.conn_id = 0x142;
    ServiceMap& s = e.profile[0];
    s.service_id = 0xFF00;
    s.attr_num = 5;
    s.attr[0] = AttrEntry{ATTR_TYPE_WRITE, 0, 0x40, 21};
    s.attr[1] = AttrEntry{ATTR_TYPE_NOTIFY, 0, 0x43, 23};
    s.attr[2] = AttrEntry{ATTR_TYPE_CCC, 0, 0x44, 24};
    s.attr[3] = AttrEntry{ATTR_TYPE_NOTIFY, 0, 0x13, 4};
    s.attr[4] = AttrEntry{ATTR_TYPE_CCC, 0, 0x14, 5};
    btsim::clear();
  }
  void TearDown() override {
    bts_close(stack);
    adb_deinit();
  }
  int Send(const Bytes& rec) {
    int pending = 0;
    return gatt_client_send_packet(&client, rec.data(), static_cast<int>(rec.size()), &pending);
  }

  unsigned stack = 0;
  ConnMgr mgr;
  GattClient client;
  std::vector<Bytes> up;
};

// Writes go to the peer's handle of the stream, without response unless
// the link asks for one (a Torvel accessory); a stream the peer lacks and a
// link that is not the client's are dropped.
TEST_F(GattClientTest, WritesByStreamAndWriteMode) {
  Send({2, 0x42, 0x01, 0, 0, 21, 2, 0xAB, 0xCD});
  Send({2, 0x42, 0x01, 0, 0, 2, 1, 0x01});  // no stream 2 on this peer
  Send({2, 0x42, 0, 0, 0, 21, 1, 0x01});    // the phone's link 0x42
  EXPECT_EQ((Calls{"gatt_write_cmd 322 64 abcd"}), Lines("gatt_write"));
  ASSERT_EQ(0, ble_conn_mgr_change_WwRsp(&mgr, 0x142, 1));
  btsim::clear();
  Send({2, 0x42, 0x01, 0, 0, 21, 1, 0xEE});
  EXPECT_EQ((Calls{"gatt_write 322 64 ee"}), Lines("gatt_write"));
}

// After discovery every CCC of the link gets 01 00; a failed discovery
// writes nothing. A full stack buffer holds writes in the ring until the
// Buffer Empty.
TEST_F(GattClientTest, DiscoverySwitchesNotificationsOn) {
  mgr.hooks.serv_disc(1, 5);
  EXPECT_TRUE(Lines("gatt_write").empty());
  mgr.hooks.serv_disc(1, 0);
  EXPECT_EQ((Calls{"gatt_write_cmd 322 68 0100", "gatt_write_cmd 322 20 0100"}), Lines("gatt_write"));

  btsim::clear();
  btsim::set_queue_room(0);
  Send({2, 0x42, 0x01, 0, 0, 21, 1, 0x01});
  Send({2, 0x42, 0x01, 0, 0, 21, 1, 0x02});
  EXPECT_EQ(2, client.pending);
  EXPECT_TRUE(Lines("gatt_write").empty());
  btsim::set_queue_room(-1);
  Send({128});
  EXPECT_EQ(0, client.pending);
  EXPECT_EQ((Calls{"gatt_write_cmd 322 64 01", "gatt_write_cmd 322 64 02"}), Lines("gatt_write"));
}

// Stopping the client unhooks it from the connection manager's discovery;
// starting it again hooks it back.
TEST_F(GattClientTest, StopUnhooksDiscovery) {
  stop_gatt_client(&client);
  EXPECT_FALSE(static_cast<bool>(mgr.hooks.serv_disc));
  ASSERT_EQ(0, start_gatt_client(&client));
  ASSERT_TRUE(static_cast<bool>(mgr.hooks.serv_disc));
  mgr.hooks.serv_disc(1, 0);
  EXPECT_EQ(2u, Lines("gatt_write").size());
}

// A peer's notification becomes a Data record on the mapped stream; one on
// a handle the link does not know is dropped.
TEST_F(GattClientTest, NotificationsBecomeRecords) {
  uint8_t v[3] = {7, 8, 9};
  BtsGattConnEvent ev{};
  ev.type = BTS_GC_SERVER_NOTIFICATION;
  ev.conn_id = 0x142;
  ev.handle = 0x43;
  ev.value_length = 3;
  ev.value = v;
  gatt_client_send_notification(&client, &ev);
  ev.handle = 0x99;
  gatt_client_send_notification(&client, &ev);
  ev.handle = 0x43;
  ev.conn_id = 0x42;
  gatt_client_send_notification(&client, &ev);
  ASSERT_EQ(1u, up.size());
  EXPECT_EQ((Bytes{2, 0x42, 0x01, 0, 0, 23, 3, 7, 8, 9}), up[0]);
}

// Battery notifications: enabling twice in a row notifies once; reads are
// answered from the attribute database.
TEST(GattMgrTest, StandardServicesAndBattery) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  btsim::clear();
  GattMgr g;
  LeConfig cfg;
  cfg.serial = "C3441325551234";
  adbs_set(e_adbs_model_number, "QV19", 4);
  ASSERT_EQ(0, gatt_init_gatt(&g, stack, cfg, "Zelko 1234"));
  EXPECT_EQ((Calls{"gatt_init"}), Lines("gatt_init"));
  EXPECT_EQ((Calls{"gaps Zelko 1234 128"}), Lines("gaps"));
  EXPECT_EQ((Calls{"tps 9"}), Lines("tps"));
  EXPECT_EQ(1u, Lines("dis QV19").size());
  adbi_set(e_adbi_battery_level, 77);
  EXPECT_EQ(-24, gatt_notify_battery(&g, 3));
  BtsBasEvent ev{};
  ev.type = BTS_BAS_CCC_UPDATE;
  ev.conn_id = 3;
  ev.ccc = 1;
  bas_callback(stack, &ev, &g);
  bas_callback(stack, &ev, &g);
  EXPECT_EQ((Calls{"bas_notify 3 77"}), Lines("bas_notify"));
  ev.type = BTS_BAS_READ_LEVEL;
  ev.transaction_id = 5;
  bas_callback(stack, &ev, &g);
  EXPECT_EQ((Calls{"bas_level_rsp 5 77"}), Lines("bas_level_rsp"));
  ev.type = BTS_BAS_CCC_UPDATE;
  ev.ccc = 0;
  bas_callback(stack, &ev, &g);
  EXPECT_EQ(-24, gatt_notify_battery(&g, 3));
  gatt_deinit_gatt(&g);
  bts_close(stack);
  adb_deinit();
}

// A new battery level reaches the central that enabled notifications, once
// per change; nothing without a connection or without notifications.
TEST(GattMgrTest, BatteryChangeIsNotifiedToASubscriber) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  GattMgr g;
  LeConfig cfg;
  ASSERT_EQ(0, gatt_init_gatt(&g, stack, cfg, "Zelko 1234"));
  adbi_set(e_adbi_battery_level, 50);
  btsim::clear();
  EXPECT_EQ(-24, gatt_battery_level_changed(&g, 3));
  BtsBasEvent ev{};
  ev.type = BTS_BAS_CCC_UPDATE;
  ev.conn_id = 3;
  ev.ccc = 1;
  bas_callback(stack, &ev, &g);  // notifies 50 at once
  EXPECT_EQ(1, gatt_battery_level_changed(&g, 3));
  adbi_set(e_adbi_battery_level, 49);
  EXPECT_EQ(-23, gatt_battery_level_changed(&g, 0));
  EXPECT_EQ(0, gatt_battery_level_changed(&g, 3));
  EXPECT_EQ(1, gatt_battery_level_changed(&g, 3));
  EXPECT_EQ((Calls{"bas_notify 3 50", "bas_notify 3 49"}), Lines("bas_notify"));
  ev.ccc = 0;
  bas_callback(stack, &ev, &g);
  adbi_set(e_adbi_battery_level, 48);
  EXPECT_EQ(-24, gatt_battery_level_changed(&g, 3));
  EXPECT_EQ(2u, Lines("bas_notify").size());
  gatt_deinit_gatt(&g);
  bts_close(stack);
  adb_deinit();
}

// The legacy access-point service is registered with the standard
// services, after them, and removed with them; a stack that refuses it
// gives -5 and its line, the other services staying up.
TEST(GattMgrTest, AccessPointServiceIsRegisteredWithTheStandardServices) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  btsim::clear();
  GattMgr g;
  LeConfig cfg;
  ASSERT_EQ(0, gatt_init_gatt(&g, stack, cfg, "Zelko 1234"));
  const Calls calls = btsim::calls();
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rfind(prefix, 0) == 0)
        return static_cast<int>(i);
    return -1;
  };
  ASSERT_EQ((Calls{"register 1 12"}), Lines("register "));
  EXPECT_LT(at("dis "), at("register "));
  EXPECT_LT(at("gaps "), at("dis "));
  EXPECT_EQ(1u, g.apc.service_id);

  const uint32_t saved = g_debug_level;
  g_debug_level = FWK_DEBUG_LEVEL_START | QV_DBG_STDOUT;
  btsim::clear();
  btsim::fail_next("tps_cleanup", -2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, gatt_deinit_gatt(&g));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("gatt_deinit_gatt: unregister QVAPC Service")) << out;
  EXPECT_NE(
      std::string::npos,
      out.find("gatt_deinit_gatt: Error: TPS_Cleanup_Service returns=-2, TPSInstanceID=1, TPSServiceID="))
      << out;
  EXPECT_EQ((Calls{"gaps_cleanup 1", "unregister 1", "tps_cleanup 1", "bas_cleanup 1", "dis_cleanup 1",
                   "gatt_cleanup"}),
            btsim::calls());
  EXPECT_EQ(0u, g.apc.service_id);
  EXPECT_EQ(0u, g.tps.instance);

  btsim::clear();
  btsim::fail_next("gatt_register_service", -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(-5, gatt_init_gatt(&g, stack, cfg, "Zelko 1234"));
  out = testing::internal::GetCapturedStdout();
  g_debug_level = saved;
  EXPECT_NE(std::string::npos, out.find("gatt_init_gatt: Error return from RegisterQVAPC=-1")) << out;
  EXPECT_EQ(0u, g.apc.service_id);
  EXPECT_EQ(1u, Lines("dis ").size());
  EXPECT_NE(0u, g.dis.instance);
  gatt_deinit_gatt(&g);
  bts_close(stack);
  adb_deinit();
}

}  // namespace
