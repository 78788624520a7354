// The daemon against the host-stack stand-in: a simulated phone on the
// stand-in's socket, the test in the places of the Bluetooth manager (it
// owns "/to_ble") and of the BLE command daemon (it reads "/Mq_to_BleSdk"
// and writes "/Mq_to_Fernwick").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fwkSandbox.h"
#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using qvtest::Bytes;
using namespace std::chrono_literals;

using namespace fwktest;

TEST(FernwickSandbox, PhoneBleDaemonAndManagerTraffic) {
  WriteFactoryData();
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  setenv("BTSIM_SOCKET", kSock, 1);
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMQtoBLESDK));
  Phone phone;
  ASSERT_TRUE(phone.ConnectServed());
  // The daemon registers its CSI keys at start.
  Bytes cr = ReceiveCmd(to_ble, "CR");
  EXPECT_EQ(qvtest::Text("/to_qvnet"), qvtest::ElementOf(cr, 'C'));
  mqd_t blesdk = mq_open(QVMQtoBLESDK, O_RDONLY | O_NONBLOCK);
  ASSERT_NE(static_cast<mqd_t>(-1), blesdk);

  // The bond store was created, readable by its owner only.
  struct stat st;
  ASSERT_EQ(0, stat("/tmp/fuse_b/fernwick.json", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A second instance ends on the lock.
  int status = 0;
  qvtest::Run({FERNWICK_PATH, "-N"}, &status);
  EXPECT_NE(0, status);

  // Connect and encrypt: the second connection record reaches both sides,
  // with the device type (13, unknown) in byte 12; the manager hears "BE".
  phone.Say("connect 9 010203040506 23");
  Bytes conn = ReadRecord(blesdk);
  EXPECT_EQ((Bytes{0, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 23, 13}), conn);
  Bytes bq = ReceiveCmd(to_ble, "BQ");
  EXPECT_EQ(conn, Cmdarg(bq));
  phone.Say("encrypt 9");
  EXPECT_FALSE(ReceiveCmd(to_ble, "BE").empty());

  // The phone enables notifications of stream 4 and writes on stream 2.
  phone.Say("write 9 1 5 0100");
  ASSERT_TRUE(phone.Expect("write_rsp 1"));
  EXPECT_EQ((Bytes{3, 9, 0, 0, 0, 5, 1}), ReadRecord(blesdk));
  phone.Say("write 9 1 2 0101aa");
  ASSERT_TRUE(phone.Expect("write_rsp 2"));
  EXPECT_EQ((Bytes{2, 9, 0, 0, 0, 2, 3, 1, 1, 0xaa}), ReadRecord(blesdk));

  // The BLE command daemon answers on stream 4: a notification.
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMQtoFERNWICK));
  mqd_t fromsdk = mq_open(QVMQtoFERNWICK, O_WRONLY);
  ASSERT_NE(static_cast<mqd_t>(-1), fromsdk);
  uint8_t answer[88] = {2, 9, 0, 0, 0, 4, 3, 0x02, 0x01, 0x00};
  ASSERT_EQ(0, mq_send(fromsdk, reinterpret_cast<char*>(answer), sizeof answer, 0));
  std::string line;
  ASSERT_TRUE(phone.Expect("notify", &line));
  EXPECT_EQ("notify 1 9 4 020100", line);
  // Too short a record is dropped; the next one still flows.
  ASSERT_EQ(0, mq_send(fromsdk, reinterpret_cast<char*>(answer), 4, 0));
  answer[7] = 0x05;
  ASSERT_EQ(0, mq_send(fromsdk, reinterpret_cast<char*>(answer), 10, 0));
  ASSERT_TRUE(phone.Expect("notify", &line));
  EXPECT_EQ("notify 1 9 4 050100", line);

  // A camera-management message on stream 21 goes to the manager only.
  phone.Say("write 9 2 2 2003010203");
  ASSERT_TRUE(phone.Expect("write_rsp 3"));
  bq = ReceiveCmd(to_ble, "BQ", 2);
  EXPECT_EQ((Bytes{2, 9, 0, 0, 0, 21, 5, 0x20, 3, 1, 2, 3}), Cmdarg(bq));

  // A disconnection from an address the camera has no link with changes
  // nothing: the phone still counts as connected (pairing below drops it).
  phone.Say("disconnect 77 0a0b0c0d0e0f");
  // Its GATT disconnection still reaches the manager, as every link's does.
  EXPECT_FALSE(ReceiveCmd(to_ble, "BQ", 1).empty());
  // A command owing a reply that nothing answers gets exactly one failure.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BD")},
                                                               {'B', {}},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  // Pairing as central begins: the role machine takes it, the command is
  // answered once, then the real-time side hears of it on "/to_wif".
  Bytes rsp = ReceiveCmd(to_ble, "BD");
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(15, rsp[3]);
  EXPECT_EQ(Bytes{0}, qvtest::ElementOf(rsp, 'E'));
  EXPECT_EQ(qvtest::Text("/to_qvnet"), qvtest::ElementOf(rsp, 'C'));
  Bytes bm = ReceiveCmd(to_ble, "BM");
  EXPECT_EQ(qvtest::Text("/to_wif"), qvtest::ElementOf(bm, 'C'));
  EXPECT_EQ(Bytes{0}, Cmdarg(bm));
  EXPECT_TRUE(to_ble.Empty());

  // Ending it with the camera left off, then a suspend while idle: success
  // and "ready to suspend".
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BX")},
                                                               {'B', {0}},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  rsp = ReceiveCmd(to_ble, "BX");
  EXPECT_EQ(Bytes{0}, qvtest::ElementOf(rsp, 'E'));
  EXPECT_EQ(Bytes{1}, Cmdarg(ReceiveCmd(to_ble, "BM")));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BS")},
                                                               {'B', {0}},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  rsp = ReceiveCmd(to_ble, "BS");
  EXPECT_EQ(Bytes{0}, qvtest::ElementOf(rsp, 'E'));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BU").empty());

  // The capability answer carries the identity hash: the camera's static
  // random address, whose two top bits are set.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BL")},
                                                               {'B', {0x1B}},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  Bytes cap = qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E');
  ASSERT_EQ(7u, cap.size());
  EXPECT_EQ(0, cap[0]);
  EXPECT_EQ(0xC0, cap[6] & 0xC0);

  // The white list is empty; turning auto-connect off is stored in the
  // bond store and read back.
  auto bl = [](const Bytes& arg) {
    return qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BL")},
                                                            {'B', arg},
                                                            {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                            {'C', qvtest::Text(QVMBOXtoFWK)}}));
  };
  ASSERT_TRUE(bl({0x06, 0}));
  Bytes wl = qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E');
  ASSERT_EQ(5u, wl.size());
  EXPECT_EQ(0, wl[0]);
  EXPECT_EQ(0, wl[2]);
  ASSERT_TRUE(bl({0x08, 0, 0}));
  EXPECT_EQ(Bytes{0}, qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E'));
  ASSERT_TRUE(bl({0x0A}));
  EXPECT_EQ((Bytes{0, 0}), qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E'));
  EXPECT_NE(std::string::npos, qvtest::ReadFile("/tmp/fuse_b/fernwick.json").find("\"auto_conn\":\t0"));

  // Pairing as peripheral advertises to everyone; the phone sees the
  // camera's identity hash in the manufacturer block.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BP")},
                                                               {'B', {}},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  // The phone still linked is dropped and the controller's white list
  // emptied first.
  ASSERT_TRUE(phone.Expect("le_disconnect 9")) << phone.seen;
  ASSERT_TRUE(phone.Expect("white_list_clear")) << phone.seen;
  ASSERT_TRUE(phone.Expect("adv_data 0201020302", &line)) << phone.seen;
  char hash[13];
  std::snprintf(hash, sizeof hash, "%02x%02x%02x%02x%02x%02x", cap[1], cap[2], cap[3], cap[4], cap[5],
                cap[6]);
  EXPECT_NE(std::string::npos, line.find(hash)) << line;
  ASSERT_TRUE(phone.Expect("adv_enable 100-200 map 7 open connectable"));
  Bytes keys = qvtest::ElementOf(ReceiveCmd(to_ble, "BP"), 'E');
  EXPECT_EQ(9u, keys.size());  // status and the two passkeys
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BX")},
                                                               {'B', {0}},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  ASSERT_TRUE(phone.Expect("adv_disable"));
  // Leaving pairing reloads the controller's white list from the bonds.
  ASSERT_TRUE(phone.Expect("white_list_clear")) << phone.seen;
  EXPECT_EQ(Bytes{0}, qvtest::ElementOf(ReceiveCmd(to_ble, "BX"), 'E'));

  // A scan the stack refuses is a state collision: success with 1.
  phone.Say("fail le_scan_start -5");
  ASSERT_TRUE(phone.Handled()) << phone.seen;
  ASSERT_TRUE(bl({0x01, 1}));
  EXPECT_EQ((Bytes{0, 1}), qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E'));
  // Scanning: an accessory's advertisement lands in the scan list.
  ASSERT_TRUE(bl({0x01, 1}));
  EXPECT_EQ((Bytes{0, 0}), qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E'));
  ASSERT_TRUE(phone.Expect("scan_start 20 20"));
  // An accessory advertises again and again; the stack's thread skips a
  // report that finds the list taken by a reader (this test's own reads of
  // it among them), so the advertisement is repeated until one lands.
  ASSERT_TRUE(qvtest::WaitFor([&] {
    phone.Say("adv a1a2a3a4a5a6 1 -60 0409416363");
    if (!bl({0x04, 0, 5}))
      return false;
    Bytes list = qvtest::ElementOf(ReceiveCmd(to_ble, "BL"), 'E');
    return list.size() == 1 + 4 + 82;
  }));

  // The bench tool asks for the version: two answers, ids 9 and 20.
  mqd_t cli_in = mq_open("/cli_to_fernwick", O_WRONLY);
  mqd_t cli_out = mq_open("/fernwick_to_cli", O_RDONLY | O_NONBLOCK);
  ASSERT_NE(static_cast<mqd_t>(-1), cli_in);
  ASSERT_NE(static_cast<mqd_t>(-1), cli_out);
  uint8_t ver[56] = {9};
  ASSERT_EQ(0, mq_send(cli_in, reinterpret_cast<char*>(ver), sizeof ver, 0));
  std::vector<int> ids;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    uint8_t a[56];
    if (mq_receive(cli_out, reinterpret_cast<char*>(a), sizeof a, nullptr) == 56)
      ids.push_back(a[0]);
    return ids.size() == 2;
  }));
  EXPECT_EQ((std::vector<int>{9, 20}), ids);
  // An LE scan with interval and window from the bench tool.
  uint8_t scan[56] = {16};
  scan[4] = 40;
  scan[8] = 30;
  ASSERT_EQ(0, mq_send(cli_in, reinterpret_cast<char*>(scan), sizeof scan, 0));
  ASSERT_TRUE(phone.Expect("scan_start 40 30")) << phone.seen;
  mq_close(cli_in);
  mq_close(cli_out);

  // A malformed message does not end the daemon.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, Bytes{0, 9, 0, 14, 0, 0, 0, 0, 1}));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BS")}, {'B', {1}}})));
  // A camera-management answer from the manager is split into notifications.
  phone.Say("write 9 2 5 0100");
  ASSERT_TRUE(phone.Expect("write_rsp 4"));
  Bytes msg = {0x20, 30};
  for (int i = 0; i < 30; ++i)
    msg.push_back(static_cast<uint8_t>(i));
  Bytes rec = {2, 9, 0, 0, 0, 23, static_cast<uint8_t>(msg.size())};
  rec.insert(rec.end(), msg.begin(), msg.end());
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text("BQ")},
                                                               {'B', rec},
                                                               {'D', qvtest::Text(QVMBOXtoBLE)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  ASSERT_TRUE(phone.Expect("notify 2 9 4 201e", &line)) << phone.seen;
  ASSERT_TRUE(phone.Expect("notify 2 9 4 80", &line));
  EXPECT_EQ("notify 2 9 4 8012131415161718191a1b1c1d", line);

  // The legacy access-point service (third): the state's configuration sends
  // the state at once; the switch turns the access point on and notifies it.
  phone.Say("write 9 3 9 0100");
  ASSERT_TRUE(phone.Expect("notify 3 9 8 ", &line)) << phone.seen;
  phone.Say("write 9 3 6 01");
  ASSERT_TRUE(phone.Expect("notify 3 9 8 01", &line)) << phone.seen;
  phone.Say("read 9 3 8 0");
  ASSERT_TRUE(phone.Expect("read_rsp", &line));
  EXPECT_EQ(" 01", line.substr(line.size() - 3));

  // The network manager's answer with the access point's name and
  // passphrase forgets a half that waited for its other half: a passphrase
  // that comes later waits in turn, and pairs with nothing older.
  ASSERT_TRUE(Csi(14, qvtest::Text("halfname")));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(11, {{'A', qvtest::Text("wc")},
                                                               {'B', {}},
                                                               {'E', {0}},
                                                               {'J', qvtest::Text("wcname01")},
                                                               {'K', qvtest::Text("wcpass01")},
                                                               {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  ASSERT_TRUE(Csi(15, qvtest::Text("passpass")));
  // The loop has read all three once it answers a later command.
  ASSERT_TRUE(bl({0x0A}));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BL").empty());
  phone.Say("read 9 3 2 0");
  ASSERT_TRUE(phone.Expect("read_rsp", &line));
  EXPECT_EQ(" 77636e616d653031", line.substr(line.size() - 17)) << line;  // "wcname01"
  EXPECT_TRUE(fwk.Running());
  mq_close(blesdk);
  mq_close(fromsdk);
  fwk.Stop(15);
}

}  // namespace
