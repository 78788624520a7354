// Text and bytes from outside in the daemon's log lines: a phone's SSID, a
// device name from an advertisement or an inquiry, the beacon's UUID text
// go through the one escape, so none starts a line of its own or brings a
// raw control character; a phone's bytes in a record or an error dump go
// through the one mask.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "advertising.h"
#include "apControl.h"
#include "attrDb.h"
#include "bleConnMgr.h"
#include "blePair.h"
#include "bondStore.h"
#include "btc.h"
#include "btsim.h"
#include "btstack.h"
#include "fwkCsi.h"
#include "fwkIf.h"
#include "gattStream.h"
#include "qvLogSinks.h"
#include "qvTlv.h"
#include "whiteList.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An SSID or a name as a peer may send it: a line feed, then what would
// start a line of its own, a carriage return and an escape.
const std::string kForged = "Cam\nXLINE forged\r\x1b[2J";
const std::string kEscaped = "Cam\\x0aXLINE forged\\x0d\\x1b[2J";

std::string g_log;
void keepLine(int, const char* text) {
  g_log += text;
  g_log += '\n';
}

// The daemon's lines while a test runs, in the system log's place.
class OutsideText : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    level_ = g_debug_level;
    g_debug_level = 0x4000 | 0x24;  // the daemon's lines, verbose included
    qvLogSetSyslogSink(keepLine);
  }
  void TearDown() override {
    qvLogSetSyslogSink(nullptr);
    g_debug_level = level_;
  }
  // An empty bond store in the temporary folder, and its removal with the
  // copies the store keeps beside it.
  static std::string NewBondStore() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/fwk-outside-text-" +
                             std::to_string(getpid()) + ".json";
    BtleServerData data{};
    EXPECT_EQ(0, btle_server_init(path.c_str(), &data));
    EXPECT_EQ(0, btle_server_skav(path.c_str(), &data));
    return path;
  }
  static void RemoveBondStore(const std::string& path) {
    for (const std::string& f : {path, path + ".bak", path + ".tmp", path + ".bak.tmp"}) {
      std::remove(f.c_str());
    }
  }
  // Every line that holds `what` shows the peer's text escaped, and no line
  // holds a raw control character (each entry ends at its own line feed).
  void ExpectEscaped(const std::string& what) {
    EXPECT_NE(g_log.find(what + kEscaped), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find("\nXLINE"), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\r'), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\x1b'), std::string::npos) << g_log;
  }

 private:
  uint32_t level_ = 0;
};

TEST_F(OutsideText, ApSsidWrittenByThePhone) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  Qvapc s;
  adbi_set(e_adbi_le_encrypted, 1);
  uint32_t id = 0;
  ASSERT_EQ(0, RegisterQVAPC(&s, stack, &id));
  const uint8_t phone[6] = {1, 2, 3, 4, 5, 6};
  btsim::phone_connect(9, phone, 23);
  btsim::phone_write(9, id, QVAPC_SSID_OFFSET, Bytes(kForged.begin(), kForged.end()));
  const std::string password = "pass1234";
  btsim::phone_write(9, id, QVAPC_PASSWORD_OFFSET, Bytes(password.begin(), password.end()));
  btsim::wait_idle();
  ExpectEscaped("wrote SSID (will not write to system unless password is also written! ");
  ExpectEscaped("wrote password:<hidden>, 8, SSID:");
  bts_close(stack);
  adb_deinit();
}

TEST_F(OutsideText, ApSsidOfTheNetworkManagersNotices) {
  adb_init();
  adb_set_defaults();
  FwkIf fi;
  fi.hooks.send = [](const uint8_t*, int) { return 0; };
  FwkCsi c;
  c.fi = &fi;
  const auto notice = [&c](uint8_t key, const std::string& v) {
    Bytes r(5 + v.size());
    r[0] = key;
    r[1] = static_cast<uint8_t>(v.size());
    std::memcpy(r.data() + 5, v.data(), v.size());
    csi_apply_notice(&c, r.data(), static_cast<int>(r.size()));
  };
  notice(CSI_APP_SSID, kForged);
  ExpectEscaped("CSI EVENT says SSID changed to (len=21) ");
  notice(CSI_APP_PW_SSID, "08-pass1234-" + kForged);
  ExpectEscaped("CSI EVENT says SSID has changed to (len=21) ");
  adb_deinit();
}

TEST_F(OutsideText, NameOfThePeerBeingPaired) {
  BlePair p;
  p.hooks.dev_name = [](const uint8_t*, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s", kForged.c_str());
    return 0;
  };
  const uint8_t sensor[6] = {1, 2, 3, 4, 5, 6};
  bt_setup_cmd_start_pairing(&p, sensor, 0, 1);
  ASSERT_EQ(0, btle_start_pair_sens(&p, 1));
  ExpectEscaped("found name, device name=");
}

// The name a sensor advertised, as it joins the white list and as the host
// reads the white list back.
TEST_F(OutsideText, NameOfAPairedPeripheral) {
  ConnMgr m;
  init_conn_mgr(&m, 1);
  m.hooks.link_start = [](int) { return 0; };
  m.hooks.wl_add = [](const BtleClient&) { return 1; };
  const uint8_t sensor[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, sensor, 0, 0));
  ASSERT_EQ(0, ble_conn_mgr_add_whitelist(&m, 0, kForged.c_str()));
  ExpectEscaped("Add to whitelist for devicename=");

  g_log.clear();
  WhiteList wl;
  BtleClient c;
  std::memcpy(c.addr, sensor, 6);
  std::memcpy(c.dev_name, kForged.data(), kForged.size());
  wl.devices.push_back(c);
  std::vector<uint8_t> answer;
  ASSERT_EQ(0, ble_get_whitelist(&wl, 0, &answer));
  ExpectEscaped("dev_name=");
}

TEST_F(OutsideText, NamesOfClassicUnitsInRange) {
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  btsim::classic_clear();
  const uint8_t unit[6] = {0xa0, 0, 0, 0, 0, 1};
  btsim::classic_add(unit, kForged, 3, 2);
  Btc b;
  b.hooks.post = [](uint32_t, const void*, uint32_t) {};
  const std::string bonds = NewBondStore();
  btc_init(&b, stack, bonds.c_str(), "Zelko 1234");
  btc_switch_state(&b, e_bt_cn_mgr_st_on);
  ASSERT_EQ(0, btc_scanner_start(&b, 5));
  btsim::wait_idle();
  ExpectEscaped("a0:00:00:00:00:01 name ");
  btsim::classic_clear();
  bts_close(stack);
  RemoveBondStore(bonds);
}

// A classic bond's name as the bond store on the card holds it, logged with
// the white list when the classic side starts.
TEST_F(OutsideText, NameOfABondedClassicUnit) {
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  const std::string bonds = NewBondStore();
  BtcBond bond;
  const uint8_t unit[6] = {0xa0, 0, 0, 0, 0, 2};
  std::memcpy(bond.addr, unit, 6);
  std::memcpy(bond.dev_name, kForged.data(), kForged.size());
  ASSERT_EQ(0, btc_server_remove_all_clients(bonds.c_str()));
  ASSERT_EQ(0, btc_server_add_all_clients(bonds.c_str(), {bond}));
  Btc b;
  b.hooks.post = [](uint32_t, const void*, uint32_t) {};
  btc_init(&b, stack, bonds.c_str(), "Zelko 1234");
  ExpectEscaped("BD_ADDR a0:00:00:00:00:02 ");
  bts_close(stack);
  RemoveBondStore(bonds);
}

TEST_F(OutsideText, BeaconUuidTextSetForThePhone) {
  adb_init();
  adb_set_defaults();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  adbi_set(e_adbi_beacon_enable, 1);
  AdvInputs in;
  const std::string uuids[] = {
      "0011\n2233\r4455\x1b"
      "6677",  // too short
      "0011\n2233\r4455\x1b"
      "66778899aabbccdde"};  // 32, not hex
  for (const std::string& uuid : uuids) {
    SCOPED_TRACE(uuid.size());
    g_log.clear();
    adbs_set(e_adbs_beacon_uuid, uuid.data(), uuid.size());
    AdvertiseLE(stack, 1, 1, 1, in);
    EXPECT_NE(g_log.find("0011\\x0a2233\\x0d4455\\x1b6677"), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\r'), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\x1b'), std::string::npos) << g_log;
  }
  AdvertiseLE(stack, 0, 0, 0, in);
  bts_close(stack);
  adb_deinit();
}

// Messages that no row reads are dumped as errors: their argument, which
// may carry a passphrase anywhere, is masked whole.
TEST_F(OutsideText, ErrorDumpsMaskWhatNoRowRead) {
  const std::string secret("home\0MyPass123", 14);
  for (int category : {14, 15}) {
    SCOPED_TRACE(category);
    g_log.clear();
    FwkIf fi;
    fi.hooks.send = [](const uint8_t*, int) { return 0; };
    uint8_t msg[QVMSG_MAX];
    sntlv_msg_init(msg, sizeof msg, category);
    sntlv_add_bin(msg, sizeof msg, TLV_CMD, 2, "ZZ");
    sntlv_add_bin(msg, sizeof msg, TLV_CMDARG, static_cast<int>(secret.size()), secret.data());
    sntlv_add_bin(msg, sizeof msg, TLV_SRC, 9, "/to_qvnet");
    sntlv_add_bin(msg, sizeof msg, TLV_DST, 7, "/to_fwk");
    sntlv_add_bin(msg, sizeof msg, TLV_EE, 0, nullptr);
    fernwick_if_dispatch(&fi, msg, sntlv_msg_len(msg, sizeof msg));
    EXPECT_NE(g_log.find("ERROR "), std::string::npos) << g_log;
    // The dump's hex without its blanks: the passphrase's 9 bytes lie on at
    // most two lines, at least 4 of them on one.
    std::string bare = g_log;
    bare.erase(std::remove(bare.begin(), bare.end(), ' '), bare.end());
    EXPECT_NE(bare.find("2A2A2A2A"), std::string::npos) << g_log;
    const std::string pass = "MyPass123";
    for (size_t i = 0; i + 4 <= pass.size(); ++i) {
      char piece[9];
      std::snprintf(piece, sizeof piece, "%02X%02X%02X%02X", pass[i], pass[i + 1], pass[i + 2], pass[i + 3]);
      EXPECT_EQ(bare.find(piece), std::string::npos) << piece << "\n" << g_log;
      EXPECT_EQ(g_log.find(pass.substr(i, 4)), std::string::npos) << g_log;
    }
  }
}

// The last byte of a record a phone wrote is the last of its request (of a
// CONNECT_NEW, its password's): masked; that of a connection record shown.
TEST(GattRecordLog, LastByteOfAPeersDataMasked) {
  const Bytes data = {2, 9, 0, 0, 0, 21, 4, 0x03, 0x02, 0x05, 'Q'};
  EXPECT_EQ('*', gss_log_last_byte(data.data(), static_cast<int>(data.size())));
  const Bytes conn = {0, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 23, 13};
  EXPECT_EQ(13, gss_log_last_byte(conn.data(), static_cast<int>(conn.size())));
}

}  // namespace
