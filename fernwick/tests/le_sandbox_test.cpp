// The LE side of the daemon against the host-stack stand-in: a phone that
// pairs with the camera as peripheral and comes back, and an accessory
// that the camera pairs with as central, discovers and keeps connected,
// while the test stands in for the Bluetooth manager ("/to_ble") and the
// BLE command daemon ("/Mq_to_BleSdk", "/Mq_to_Fernwick").
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fwkSandbox.h"
#include "qvMailboxes.h"

namespace {

using namespace fwktest;

std::string Hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02x", v);
    s += x;
  }
  return s;
}

class FernwickLe : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFactoryData();
    // Each test starts with a camera fresh from the factory: the bond store
    // keeps bonds and the auto-connect setting across a restart, so what an
    // earlier test left there (a setting turned off) would change how the
    // next one's Bluetooth comes on.
    unlink("/tmp/fuse_b/fernwick.json");
    unlink("/tmp/fuse_b/fernwick.json.bak");
    ASSERT_TRUE(to_ble.ok());
    setenv("BTSIM_SOCKET", "/tmp/btsim.sock", 1);
    std::vector<std::string> argv = {FERNWICK_PATH, "-N"};
    argv.insert(argv.end(), options_.begin(), options_.end());
    fwk = qvtest::Process::Start(argv);
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMQtoBLESDK));
    ASSERT_TRUE(phone.ConnectServed());
    ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
    blesdk = mq_open(QVMQtoBLESDK, O_RDONLY | O_NONBLOCK);
    ASSERT_NE(static_cast<mqd_t>(-1), blesdk);
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMQtoFERNWICK));
    fromsdk = mq_open(QVMQtoFERNWICK, O_WRONLY);
    ASSERT_NE(static_cast<mqd_t>(-1), fromsdk);
  }
  void TearDown() override {
    mq_close(blesdk);
    mq_close(fromsdk);
    EXPECT_TRUE(fwk.Running());
    fwk.Stop(15);
  }
  // A record of the BLE command daemon to the daemon.
  void FromSdk(const Bytes& rec) {
    uint8_t m[88] = {};
    std::copy(rec.begin(), rec.end(), m);
    ASSERT_EQ(0, mq_send(fromsdk, reinterpret_cast<char*>(m), sizeof m, 0));
  }
  // The next record to the BLE command daemon with this code.
  Bytes Record(uint8_t code, std::chrono::milliseconds t = 5000ms) {
    for (int i = 0; i < 20; ++i) {
      Bytes r = ReadRecord(blesdk, t);
      if (r.empty() || r[0] == code)
        return r;
    }
    return {};
  }
  // The accessory's advertising: flags, the name "Acc", the maker's service
  // data: UUID, flag bit 1 (looking for a camera), one byte, the identity
  // hash of this camera.
  void AccessoryAdv(std::string* adv) {
    ASSERT_TRUE(Command("BL", {0x1B}));
    Bytes cap = Answer(to_ble, "BL");
    ASSERT_EQ(7u, cap.size());
    Bytes hash(cap.begin() + 1, cap.end());
    *adv =
        "020106"
        "0409416363"
        "0b1612fb0200" +
        Hex(hash);
  }
  // The host asks to pair the accessory a1a2a3a4a5a6 (known to the
  // stand-in, advertising adv) as central, until the camera connects to it.
  void ConnectAccessory(const std::string& adv) {
    phone.Say("accessory a1a2a3a4a5a6 0 322 a1a2a3a4a5a6a7a8999a");
    ASSERT_TRUE(Command("BD", {}));
    EXPECT_EQ(Bytes{0}, Answer(to_ble, "BD"));
    ASSERT_TRUE(Command("BL", {0x01, 1}));
    ASSERT_TRUE(phone.Expect("scan_start")) << phone.seen;
    // The scan start's own answer (no state collision), read so that each
    // pairing request below reads its own.
    EXPECT_EQ((Bytes{0, 0}), Answer(to_ble, "BL"));
    // Start pairing: address, type 0, flags 3 (keep the link, discover).
    // The camera looks the accessory up in its scan list; while the report is
    // not there (not yet handed over by the stack, or being stored at that
    // moment) it refuses with {1, 0}, and the pairing is asked for again, as
    // the app does.
    const Bytes refused{1, 0};
    bool connecting = false;
    for (int attempt = 0; attempt < 3 && !connecting; ++attempt) {
      phone.Say("adv a1a2a3a4a5a6 0 -50 " + adv);
      ASSERT_TRUE(phone.Handled()) << phone.seen;
      ASSERT_TRUE(Command("BL", {0x02, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0, 3, 0}));
      Bytes answer = Answer(to_ble, "BL");
      if (answer == refused)
        continue;
      EXPECT_EQ((Bytes{0, 0}), answer);
      // The accessory goes on advertising, as a real one does.
      connecting = qvtest::WaitFor(
          [&] {
            phone.Say("adv a1a2a3a4a5a6 0 -50 " + adv);
            return phone.Expect("create_conn a1a2a3a4a5a6");
          },
          10000ms);
    }
    ASSERT_TRUE(connecting) << phone.seen;
  }
  // Leaving central pairing drops the accessory's link; turned on, the
  // camera scans for its peripherals and reconnects the bonded accessory
  // with its keys.
  void ReconnectAccessory(const std::string& adv, size_t* idle_mark = nullptr) {
    size_t mark = qvtest::SyslogMark();
    ASSERT_TRUE(Command("BX", {1}));
    ASSERT_TRUE(phone.Expect("le_disconnect_addr a1a2a3a4a5a6")) << phone.seen;
    // The accessory advertises again only once the old link is down: a
    // report that finds its link still in the connection list is stored
    // with no reconnection pending, and nothing acts on it before the next
    // scan start.
    ASSERT_TRUE(qvtest::WaitForSyslog("All BLE peripheral connections are Idle", mark, 10000ms));
    if (idle_mark != nullptr)
      *idle_mark = qvtest::SyslogMark();
    ASSERT_TRUE(Command("BI", {0, 0, 1}));
    ASSERT_TRUE(phone.Expect("scan_start")) << phone.seen;
    ASSERT_TRUE(qvtest::WaitFor(
        [&] {
          phone.Say("adv a1a2a3a4a5a6 0 -50 " + adv);
          return phone.Expect("reestablish a1a2a3a4a5a6 0");
        },
        20000ms))
        << phone.seen;
  }

  // Pairing left with Bluetooth on, the interface up, and the bonded phone
  // 112233445566 back on link 9, encrypted with its keys.
  void OnWithThePhoneBack() {
    ASSERT_TRUE(Command("BX", {1}));
    EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));
    ASSERT_TRUE(Command("BI", {0, 0, 1}));
    EXPECT_EQ(Bytes{0}, Answer(to_ble, "BI"));
    phone.Say("reconnect 9 112233445566");
    ASSERT_TRUE(phone.Expect("reencrypt 112233445566 0")) << phone.seen;
  }

  // The daemon's options besides -N.
  std::vector<std::string> options_;
  qvtest::Mailbox to_ble{QVMBOXtoBLE, 40};
  qvtest::Process fwk;
  Phone phone;
  mqd_t blesdk = static_cast<mqd_t>(-1);
  mqd_t fromsdk = static_cast<mqd_t>(-1);
};

// Pairing as peripheral: the phone types the passkey the camera gave the
// manager; the bond lands in the bond store (0600) and the phone's next
// connection is recognised and encrypted without pairing again. A phone
// that types a wrong passkey is not bonded.
TEST_F(FernwickLe, PhonePairsWithThePasskeyAndIsRecognisedOnReconnect) {
  ASSERT_TRUE(Command("BP", {}));
  Bytes keys = Answer(to_ble, "BP");
  ASSERT_EQ(9u, keys.size());
  uint32_t passkey;
  std::memcpy(&passkey, &keys[1], 4);
  ASSERT_TRUE(phone.Expect("adv_enable")) << phone.seen;

  phone.Say("connect 7 112233445566 23");
  phone.Say("pair 7 112233445566 " + std::to_string(passkey));
  ASSERT_TRUE(phone.Expect("pairing 112233445566 0")) << phone.seen;
  // The manager hears "BE"; the analytics of the link and of the pairing
  // reach CSI key 87 as {type, kind, value, item}: connected (0x62, 1),
  // paired (0x62, 3), and the counts of paired devices (0x60, 1).
  bool be = false, connected = false, paired = false, counted = false;
  int paired_item = -1, paired_value = -1;
  for (int i = 0; i < 30 && !(be && connected && paired && counted); ++i) {
    Bytes m = to_ble.Receive(3000ms);
    if (m.empty())
      break;
    Bytes code = qvtest::ElementOf(m, 'A');
    Bytes arg = Cmdarg(m);
    if (code == qvtest::Text("BE"))
      be = true;
    if (code == qvtest::Text("CI") && arg.size() == 9 && arg[0] == 87) {
      connected = connected || (arg[5] == 0x62 && arg[6] == 1);
      if (arg[5] == 0x62 && arg[6] == 3) {
        paired = true;
        paired_item = arg[8];
        paired_value = arg[7];
      }
      counted = counted || (arg[5] == 0x60 && arg[6] == 1);
    }
  }
  EXPECT_TRUE(be);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(paired);
  EXPECT_EQ(11, paired_item);  // a central
  EXPECT_EQ(7, paired_value);  // the low byte of the phone's GATT connection id
  EXPECT_TRUE(counted);
  // The camera answered with its capabilities, its LTK and its CSRK.
  EXPECT_NE(std::string::npos, phone.seen.find("auth_rsp 112233445566 1 20"));
  EXPECT_NE(std::string::npos, phone.seen.find("auth_rsp 112233445566 3 28"));
  ASSERT_TRUE(qvtest::WaitFor([&] { return BondStore().find("112233445566") != std::string::npos; }));
  struct stat st;
  ASSERT_EQ(0, stat("/tmp/fuse_b/fernwick.json", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A second phone with a wrong passkey: refused, not bonded.
  phone.Say("disconnect 7 112233445566");
  phone.Say("connect 8 aabbccddeeff 23");
  phone.Say("pair 8 aabbccddeeff " + std::to_string(passkey == 9999 ? 1000 : passkey + 1));
  ASSERT_TRUE(phone.Expect("pairing aabbccddeeff 4")) << phone.seen;
  phone.Say("disconnect 8 aabbccddeeff");
  ASSERT_TRUE(Command("BX", {0}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));
  EXPECT_EQ(std::string::npos, BondStore().find("aabbccddeeff"));

  // The bonded phone comes back: its LTK request is answered with the key
  // it was given, the link encrypts and the manager hears "BE".
  phone.Say("reconnect 9 112233445566");
  ASSERT_TRUE(phone.Expect("reencrypt 112233445566 0")) << phone.seen;
  EXPECT_FALSE(ReceiveCmd(to_ble, "BE").empty());
  // No key or passkey reaches the log.
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("Passkey: "));
}

// The passkeys come from the controller's random numbers: four bytes each,
// most significant first, modulo 9000 plus 1000; each new pairing as
// peripheral after Bluetooth was turned off has new ones.
TEST_F(FernwickLe, PasskeysComeFromTheControllersRandomNumbers) {
  ASSERT_TRUE(Command("BP", {}));
  EXPECT_EQ(9u, Answer(to_ble, "BP").size());
  // 0x01020304 % 9000 + 1000 and 0xfffffffe % 9000 + 1000.
  phone.Say("le_rand 01020304fffffffe");
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  ASSERT_TRUE(Command("BX", {0}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));
  ASSERT_TRUE(Command("BP", {}));
  Bytes keys = Answer(to_ble, "BP");
  ASSERT_EQ(9u, keys.size());
  uint32_t fixed, wifi;
  std::memcpy(&fixed, &keys[1], 4);
  std::memcpy(&wifi, &keys[5], 4);
  EXPECT_EQ(8060u, fixed);
  EXPECT_EQ(6294u, wifi);
}

// Pairing as central: the accessory advertises, the host asks to pair it
// with "keep the link" and "discover services"; the camera connects, pairs
// by Just Works, discovers the two services, switches every notification
// on and tells the manager the link is on. A phone whose connection id
// shares the low byte of the accessory's is connected at the same time:
// each gets only its own data. Dropped and found again while the camera is
// on, the bonded accessory reconnects with its stored keys.
TEST_F(FernwickLe, AccessoryPairsDiscoversNotifiesAndReconnects) {
  const size_t mark = qvtest::SyslogMark();
  std::string adv;
  ASSERT_NO_FATAL_FAILURE(AccessoryAdv(&adv));
  ASSERT_NO_FATAL_FAILURE(ConnectAccessory(adv));
  ASSERT_TRUE(phone.Expect("pair_remote a1a2a3a4a5a6 0")) << phone.seen;
  ASSERT_TRUE(phone.Expect("pairing a1a2a3a4a5a6 0")) << phone.seen;
  ASSERT_TRUE(phone.Expect("discover 322 2")) << phone.seen;
  // Five notifying characteristics: five CCC writes of 01 00.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(phone.Expect("gatt_write_cmd 322 ")) << phone.seen;
  EXPECT_EQ(5u, qvtest::Count(phone.seen, " 0100\n"));
  // The pairing result, then the link on: FK and the Conn_On record.
  Bytes fk = ReceiveCmd(to_ble, "FK");
  EXPECT_EQ((Bytes{5, 0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0}), Cmdarg(fk));
  Bytes on;
  for (int i = 0; i < 10 && (on.size() < 1 || on[0] != 5); ++i)
    on = Cmdarg(ReceiveCmd(to_ble, "BQ"));
  ASSERT_EQ(45u, on.size());
  EXPECT_EQ((Bytes{5, 0x42, 0x01, 0, 0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6}),
            Bytes(on.begin(), on.begin() + 11));
  EXPECT_NE(std::string::npos, BondStore().find("a1a2a3a4a5a6"));

  // The accessory notifies on 0xA2: a Data record on stream 4 of its link.
  phone.Say("acc_notify a1a2a3a4a5a6 a2 0102");
  EXPECT_EQ((Bytes{2, 0x42, 0x01, 0, 0, 4, 2, 1, 2}), Record(2));

  // A phone on link 0x42, sharing the accessory's low byte.
  phone.Say("connect 66 010203040506 23");
  phone.Say("encrypt 66");
  phone.Say("write 66 1 2 0101aa");
  ASSERT_TRUE(phone.Expect("write_rsp 1")) << phone.seen;
  EXPECT_EQ((Bytes{2, 0x42, 0, 0, 0, 2, 3, 1, 1, 0xaa}), Record(2));
  phone.Say("write 66 1 5 0100");
  ASSERT_TRUE(phone.Expect("write_rsp 2")) << phone.seen;
  FromSdk({2, 0x42, 0, 0, 0, 4, 2, 0x0a, 0x0b});
  std::string line;
  ASSERT_TRUE(phone.Expect("notify ", &line)) << phone.seen;
  EXPECT_EQ("notify 1 66 4 0a0b", line);
  FromSdk({2, 0x42, 0x01, 0, 0, 2, 2, 0x0c, 0x0d});
  ASSERT_TRUE(phone.Expect("gatt_write", &line)) << phone.seen;
  EXPECT_EQ("gatt_write_cmd 322 16 0c0d", line);
  phone.Say("disconnect 66 010203040506");

  size_t idle = 0;
  ASSERT_NO_FATAL_FAILURE(ReconnectAccessory(adv, &idle));
  // Its services are known: no discovery, the notifications on at once.
  ASSERT_TRUE(phone.Expect("gatt_write_cmd 322 20 0100")) << phone.seen;
  // Reaching it again only clears its "connected" bit: the connected-sensor
  // count went down once, when the old link ended, not a second time.
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("ble_whitelist_clear_connected", idle));
  on.clear();
  for (int i = 0; i < 10 && (on.size() < 1 || on[0] != 5); ++i)
    on = Cmdarg(ReceiveCmd(to_ble, "BQ"));
  ASSERT_EQ(45u, on.size());
  EXPECT_EQ(std::string::npos, phone.seen.substr(phone.seen.rfind("reestablish")).find("discover"));
  // The link machine asked whether the maps were known: first not, then so.
  const std::string log = qvtest::Syslog().substr(mark);
  const size_t unknown = log.find("ble_conn_mgr_have_service_info: has_cached_service=0");
  EXPECT_NE(std::string::npos, unknown);
  EXPECT_NE(std::string::npos, log.find("ble_conn_mgr_have_service_info: has_cached_service=1", unknown));
}

// With a phone bonded, Bluetooth is wanted on: a change of the auto-connect
// setting while the camera is on takes it through idle and back on, and it
// advertises again for the phone. Each direct reply of the loop names its
// result code in the log.
TEST_F(FernwickLe, AutoConnectChangeKeepsBluetoothOnForABondedPhone) {
  ASSERT_NO_FATAL_FAILURE(PairPhone(phone, to_ble));
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  // Pairing ends with Bluetooth left on; the interface comes up.
  ASSERT_TRUE(Command("BX", {1}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));
  ASSERT_TRUE(Command("BI", {0, 0, 1}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BI"));
  ASSERT_TRUE(Command("BL", {0x0A}));
  Bytes current = Answer(to_ble, "BL");
  ASSERT_EQ(2u, current.size());
  // Every line the stand-in wrote so far is read: what follows is the change.
  ASSERT_TRUE(phone.Handled()) << phone.seen;

  size_t mark = qvtest::SyslogMark();
  const uint8_t flipped = current[1] == 0 ? 1 : 0;
  ASSERT_TRUE(Command("BL", {0x08, 0, flipped}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(phone.Expect("adv_disable")) << phone.seen;
  ASSERT_TRUE(phone.Expect("adv_enable")) << phone.seen;
  EXPECT_TRUE(qvtest::WaitForSyslog("Current Sate is BT_ST_ON. Set to ON state again", mark));

  // The same value again changes nothing: a direct success reply.
  ASSERT_TRUE(Command("BL", {0x08, 0, flipped}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  EXPECT_TRUE(qvtest::WaitForSyslog("got fernwick_cmd_config_ble_success response_required 0", mark));
  // Unpairing a hands-free unit that is not bonded: a direct failure reply.
  ASSERT_TRUE(Command("BL", {0x0C, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Bytes{1}, Answer(to_ble, "BL"));
  EXPECT_TRUE(qvtest::WaitForSyslog("got fernwick_cmd_bt_unpair_fail", mark));
}

// A sensor paired as central stays in the white list as an auto-connect
// peripheral (0x55) and is reported as a paired sensor. Its request for
// other connection parameters is refused; a phone's is accepted as asked.
// Asked to sleep while both links are open, the camera waits for each: the
// phone leaving does not make it ready to suspend while the sensor's link
// is open; the sensor's link dropping does.
TEST_F(FernwickLe, SleepWaitsForTheSensorLink) {
  std::string adv;
  ASSERT_NO_FATAL_FAILURE(AccessoryAdv(&adv));
  size_t mark = qvtest::SyslogMark();
  ASSERT_NO_FATAL_FAILURE(ConnectAccessory(adv));
  ASSERT_TRUE(phone.Expect("pairing a1a2a3a4a5a6 0")) << phone.seen;
  // The link on, and the pairing reported to analytics (CSI key 87,
  // {type, kind, value, item}): paired (0x62, 3), the conn id's low byte,
  // item 12, a sensor.
  Bytes on, paired;
  for (int i = 0; i < 40 && (on.size() != 45 || paired.empty()); ++i) {
    Bytes m = to_ble.Receive(3000ms);
    if (m.empty())
      break;
    Bytes code = qvtest::ElementOf(m, 'A');
    Bytes arg = Cmdarg(m);
    if (code == qvtest::Text("BQ") && !arg.empty() && arg[0] == 5)
      on = arg;
    if (code == qvtest::Text("CI") && arg.size() == 9 && arg[0] == 87 && arg[5] == 0x62 && arg[6] == 3)
      paired = Bytes(arg.begin() + 5, arg.end());
  }
  ASSERT_EQ(45u, on.size());
  EXPECT_EQ((Bytes{0x62, 3, 0x42, 12}), paired);
  EXPECT_TRUE(qvtest::WaitForSyslog("Add to whitelist for devicename=Acc, addr=0xA6A5A4A3A2A1", mark));
  EXPECT_NE(std::string::npos, BondStore().find("\"attrib\":\t85")) << BondStore();

  // Connection parameters: the sensor's request refused, a phone's taken.
  phone.Say("conn_update a1a2a3a4a5a6 6 24 0 500");
  ASSERT_TRUE(phone.Expect("conn_param_rsp a1a2a3a4a5a6 reject")) << phone.seen;
  phone.Say("connect 67 0a0b0c0d0e0f 23");
  phone.Say("conn_update 0a0b0c0d0e0f 6 24 2 600");
  ASSERT_TRUE(phone.Expect("conn_param_rsp 0a0b0c0d0e0f accept 6 24 2 600 0 10000")) << phone.seen;

  // The camera on with both links, then asked to sleep.
  ASSERT_NO_FATAL_FAILURE(ReconnectAccessory(adv));
  on.clear();
  for (int i = 0; i < 10 && (on.size() < 1 || on[0] != 5); ++i)
    on = Cmdarg(ReceiveCmd(to_ble, "BQ"));
  ASSERT_EQ(45u, on.size());
  // The sensor out of reach: the link the camera drops on its way to sleep
  // ends only later. The sleep request is in the inbox before the phone
  // leaves, so the loop, which serves its inbox first, has taken it when it
  // reads the phone's disconnection.
  phone.Say("acc_hold a1a2a3a4a5a6");
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  mark = qvtest::SyslogMark();
  ASSERT_TRUE(Command("BS", {0}));
  phone.Say("disconnect 67 0a0b0c0d0e0f");
  ASSERT_FALSE(ReceiveCmd(to_ble, "BS").empty());
  ASSERT_TRUE(phone.Expect("le_disconnect_addr a1a2a3a4a5a6")) << phone.seen;
  const std::string waiting = "bt_ind_read_one: Waiting for disconnection: master(0), salves:(1)";
  const std::string ready = "bt_ind_read_one: ready to suspend";
  ASSERT_TRUE(qvtest::WaitForSyslog(waiting, mark, 10000ms));
  // The sensor's link ends: now ready, and the manager hears "BU".
  phone.Say("acc_drop a1a2a3a4a5a6");
  ASSERT_TRUE(qvtest::WaitForSyslog(ready, mark, 10000ms));
  std::string log = qvtest::Syslog();
  EXPECT_LT(log.find(waiting, mark), log.find(ready, mark));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BU").empty());
}

// The access point's state reaches a bonded phone over the legacy
// access-point service, as notification and as indication where the phone
// enabled them: at each of its GATT connections, and when the state changes
// while it is connected.
TEST_F(FernwickLe, ApStateReachesAConnectedPhone) {
  ASSERT_NO_FATAL_FAILURE(PairPhone(phone, to_ble));
  ASSERT_NO_FATAL_FAILURE(OnWithThePhoneBack());
  // Both forms enabled: the state at once, twice.
  phone.Say("write 9 3 9 0300");
  ASSERT_TRUE(phone.Expect("write_rsp")) << phone.seen;
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  EXPECT_EQ(2u, qvtest::Count(phone.seen, "notify 3 9 8 00\n")) << phone.seen;
  // The access point comes up: the phone hears it.
  ASSERT_TRUE(Csi(50, {1}));
  ASSERT_TRUE(phone.Expect("notify 3 9 8 03")) << phone.seen;
  ASSERT_TRUE(phone.Expect("notify 3 9 8 03")) << phone.seen;
  // Its next connection hears the state as soon as it is connected.
  phone.Say("disconnect 9 112233445566");
  phone.Say("reconnect 10 112233445566");
  ASSERT_TRUE(phone.Expect("reencrypt 112233445566 0")) << phone.seen;
  EXPECT_EQ(2u, qvtest::Count(phone.seen, "notify 3 10 8 03\n")) << phone.seen;
}

// While the camera pairs as central, the accessory just paired is on its
// link; a change of its white-list entry acts at once (the top-level
// machine, not on, changes nothing of the links itself).
class FernwickLeWhiteList : public FernwickLe {
 protected:
  void AccessoryOn() {
    std::string adv;
    ASSERT_NO_FATAL_FAILURE(AccessoryAdv(&adv));
    ASSERT_NO_FATAL_FAILURE(ConnectAccessory(adv));
    ASSERT_TRUE(phone.Expect("pairing a1a2a3a4a5a6 0")) << phone.seen;
    Bytes on;
    for (int i = 0; i < 10 && (on.size() < 1 || on[0] != 5); ++i)
      on = Cmdarg(ReceiveCmd(to_ble, "BQ"));
    ASSERT_EQ(45u, on.size());
  }
  bool Config(uint8_t bit, uint8_t value) {
    return Command("BL", {0x07, bit, value, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6});
  }
};

// Auto-connect turned off lets the accessory's link go; turned on again,
// the scan list starts afresh.
TEST_F(FernwickLeWhiteList, AutoConnectOffLetsTheLinkGoAndOnFlushesTheScanList) {
  ASSERT_NO_FATAL_FAILURE(AccessoryOn());
  ASSERT_TRUE(Command("BL", {0x04, 0, 5}));
  Bytes list = Answer(to_ble, "BL");
  ASSERT_GE(list.size(), 5u);  // the status, then the answer's head
  ASSERT_EQ(1, list[2]) << "the accessory in the scan list";
  // Answered (with failure: the change's event has no row outside on).
  ASSERT_TRUE(Config(4, 0));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BL").empty());
  ASSERT_TRUE(phone.Expect("le_disconnect_addr a1a2a3a4a5a6")) << phone.seen;
  ASSERT_TRUE(Config(4, 1));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BL").empty());
  ASSERT_TRUE(Command("BL", {0x04, 0, 5}));
  list = Answer(to_ble, "BL");
  ASSERT_GE(list.size(), 5u);
  EXPECT_EQ(0, list[2]) << "entries left in the scan list";
}

// Removed from the white list, the accessory's link goes too.
TEST_F(FernwickLeWhiteList, RemovedAccessoryIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(AccessoryOn());
  ASSERT_TRUE(Config(0, 0));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BL").empty());
  ASSERT_TRUE(phone.Expect("le_disconnect_addr a1a2a3a4a5a6")) << phone.seen;
  EXPECT_EQ(std::string::npos, BondStore().find("a1a2a3a4a5a6"));
}

// While the camera is central (an accessory with auto-connect bonded) and a
// phone is connected to it, turning on advertises to bonded phones without
// taking connections; -a leaves advertising alone then.
class FernwickLeNonConn : public FernwickLe, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!GetParam())
      options_ = {"-a"};
    FernwickLe::SetUp();
  }
};

TEST_P(FernwickLeNonConn, CentralAdvertisesNonConnectableWhilePhoneConnected) {
  ASSERT_NO_FATAL_FAILURE(PairPhone(phone, to_ble));
  ASSERT_TRUE(Command("BX", {1}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));
  std::string adv;
  ASSERT_NO_FATAL_FAILURE(AccessoryAdv(&adv));
  ASSERT_NO_FATAL_FAILURE(ConnectAccessory(adv));
  ASSERT_TRUE(phone.Expect("pairing a1a2a3a4a5a6 0")) << phone.seen;
  // Bonded (and so in the white list) before the pairing is left.
  ASSERT_TRUE(qvtest::WaitFor([] { return BondStore().find("a1a2a3a4a5a6") != std::string::npos; }));
  ASSERT_NO_FATAL_FAILURE(OnWithThePhoneBack());
  // Auto-connect off (on as peripheral only), then on again: on as both.
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(Command("BL", {0x08, 0, 0}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(qvtest::WaitForSyslog("Set to ON state again", mark));
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  phone.seen.clear();
  mark = qvtest::SyslogMark();
  ASSERT_TRUE(Command("BL", {0x08, 0, 1}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(qvtest::WaitForSyslog("Set to ON state again", mark));
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  EXPECT_TRUE(qvtest::WaitForSyslog("e_btle_state_on_both(6)", mark));
  const bool non_conn = phone.seen.find("white_list non_connectable") != std::string::npos;
  EXPECT_EQ(GetParam(), non_conn) << phone.seen;
}

INSTANTIATE_TEST_SUITE_P(Option, FernwickLeNonConn, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Default" : "DashA";
                         });

}  // namespace
