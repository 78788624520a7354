// The Wi-Fi side through the real daemon in the sandbox. World: qvNet
// started as at boot; mqtool peers in the places of the Wi-Fi manager
// ("/to_ath") and, where the test needs it, of the Bluetooth daemon side;
// mailboxes of the test itself stand in for the camera side and the
// Bluetooth manager. Everything goes through "/to_qvnet"; the checks read
// the bytes that arrive, the configuration file and the system log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::Bytes;
using nettest::fromHex;
using nettest::Hex;
using nettest::Message;
using nettest::Peer;
using nettest::request;
using nettest::Text;
using namespace std::chrono_literals;

constexpr const char* kDaemonOut = "/tmp/qvnet-wifi.out";
constexpr const char* kConf = "/tmp/fuse_b/conf.json";

// Element types of the Wi-Fi link.
constexpr int kCmd = 0x41, kArg = 0x42, kDst = 0x43, kSrc = 0x44, kRsp = 0x45, kCtx = 0x46, kApSsid = 0x4a,
              kApPass = 0x4b;

bool sendTo(const std::string& mbox, const Bytes& m) {
  return qvtest::SendTo(mbox, m, true);
}

// The value of the first element of `type` in a message, or nothing.
bool element(const Bytes& m, int type, Bytes* out) {
  size_t at = 4;
  size_t total = m.size() >= 2 ? (m[0] << 8 | m[1]) : 0;
  while (at + 4 <= total && at + 4 <= m.size()) {
    size_t n = m[at + 1] << 8 | m[at + 2];
    if (at + 4 + n > m.size()) {
      return false;
    }
    if (m[at + 3] == type) {
      out->assign(m.begin() + static_cast<long>(at) + 4, m.begin() + static_cast<long>(at + 4 + n));
      return true;
    }
    at += 4 + n;
  }
  return false;
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class WifiSandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::remove(kDaemonOut);
    daemon_ = new qvtest::Process(qvtest::Process::StartDaemon({QVNET_PATH}, kDaemonOut));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    ASSERT_TRUE(daemon_->Running());
  }
  void TearDown() override { EXPECT_TRUE(daemon_->Running()); }

  // Messages a peer received whose command is `cmd`, in order.
  static std::vector<Bytes> receivedCmd(const Peer& p, const std::string& cmd) {
    std::vector<Bytes> out;
    for (const std::string& raw : p.received()) {
      Bytes m = fromHex(raw);
      Bytes c;
      if (element(m, kCmd, &c) && text(c) == cmd) {
        out.push_back(m);
      }
    }
    return out;
  }
  static bool waitCmd(const Peer& p, const std::string& cmd, size_t count) {
    return qvtest::WaitFor([&] { return receivedCmd(p, cmd).size() >= count; });
  }
  // A CSI value through "ci" (answer {0, record}).
  // The answer of "ci" to a mailbox of the test.
  Bytes csiAnswer(uint8_t key) {
    qvtest::Mailbox box("/to_t_ci", 2);
    EXPECT_TRUE(sendTo(QVMBOXtoQVNET, request(18, "ci", {key}, "/to_t_ci", QVMBOXtoQVNET)));
    Bytes r = box.Receive(3000ms);
    Bytes rsp;
    element(r, kRsp, &rsp);
    return rsp;
  }
  std::string csiValue(uint8_t key) {
    Bytes rsp = csiAnswer(key);
    if (rsp.size() < 6) {
      return "<none>";
    }
    std::string v(rsp.begin() + 6, rsp.end());
    return v.substr(0, v.find('\0'));
  }

  static qvtest::Process* daemon_;
};

qvtest::Process* WifiSandbox::daemon_ = nullptr;

TEST_F(WifiSandbox, SavedNetworkListInChunksAndBack) {
  Peer ath(QVMBOXtoATH, {});
  ASSERT_TRUE(ath.ready());
  // The list as the Wi-Fi manager formats it: 20 networks, four chunks.
  cJSON* doc = cJSON_CreateObject();
  cJSON_AddStringToObject(doc, "random", std::string(32, '1').c_str());
  cJSON* list = cJSON_AddArrayToObject(doc, "List");
  for (int i = 1; i <= 20; ++i) {
    cJSON* e = cJSON_CreateObject();
    cJSON_AddStringToObject(e, "cnt", std::to_string(i).c_str());
    cJSON_AddStringToObject(e, "ssid", std::string(64, 'a' + i % 6).c_str());
    cJSON_AddStringToObject(e, "pass", std::string(128, 'f').c_str());
    cJSON_AddStringToObject(e, "type", "1");
    cJSON_AddItemToArray(list, e);
  }
  char* printed = cJSON_Print(doc);
  const std::string listText = printed;
  cJSON_free(printed);
  cJSON_Delete(doc);
  const uint32_t total = static_cast<uint32_t>(listText.size());
  ASSERT_GT(total, 3 * 1400u);

  size_t mark = qvtest::SyslogMark();
  size_t chunks = 0;
  for (size_t at = 0; at < listText.size(); at += 1400, ++chunks) {
    size_t n = std::min<size_t>(1400, listText.size() - at);
    uint8_t flags = static_cast<uint8_t>((at == 0 ? 1 : 0) | (at + n == listText.size() ? 4 : 0));
    Bytes header = qvtest::Concat({{flags}, le32(total), le32(static_cast<uint32_t>(n))});
    ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(12, {{kCmd, Text("ND")},
                                                   {kArg, header},
                                                   {kApSsid, Text(listText.substr(at, n))},
                                                   {kSrc, Text(QVMBOXtoATH)},
                                                   {kDst, Text(QVMBOXtoQVNET)}})));
  }
  // Each chunk is acknowledged with {0} to the Wi-Fi manager.
  ASSERT_TRUE(waitCmd(ath, "ND", chunks));
  for (const Bytes& r : receivedCmd(ath, "ND")) {
    EXPECT_EQ(r[3], 13);
    Bytes rsp;
    ASSERT_TRUE(element(r, kRsp, &rsp));
    EXPECT_EQ(rsp, Bytes{0});
  }
  // The list reaches the configuration file, which only its owner reads.
  ASSERT_TRUE(qvtest::WaitFor(
      [&] { return qvtest::ReadFile(kConf).find(std::string(128, 'f')) != std::string::npos; }, 5000ms));
  struct stat st;
  ASSERT_EQ(stat(kConf, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The Wi-Fi manager's answer to "MD" brings the list back as "nd".
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(13, {{kCmd, Text("MD")},
                                                 {kArg, {0xd8, 0x96, 0x85, 0, 0, 1}},
                                                 {kDst, Text(QVMBOXtoQVNET)},
                                                 {kSrc, Text(QVMBOXtoATH)},
                                                 {kRsp, {0}}})));
  ASSERT_TRUE(waitCmd(ath, "nd", chunks));
  std::string back;
  std::vector<Bytes> nd = receivedCmd(ath, "nd");
  ASSERT_EQ(nd.size(), chunks);
  for (size_t i = 0; i < nd.size(); ++i) {
    Bytes arg, chunk;
    ASSERT_TRUE(element(nd[i], kArg, &arg));
    ASSERT_TRUE(element(nd[i], kApSsid, &chunk));
    uint8_t flags = static_cast<uint8_t>((i == 0 ? 1 : 0) | (i + 1 == nd.size() ? 4 : 0));
    EXPECT_EQ(Hex(arg),
              Hex(qvtest::Concat({{flags}, le32(total), le32(static_cast<uint32_t>(chunk.size()))})));
    back += text(chunk);
  }
  EXPECT_EQ(back, listText);
  // The enciphered passphrases never reach the log.
  EXPECT_EQ(qvtest::Syslog().find(std::string(128, 'f'), mark), std::string::npos);
}

TEST_F(WifiSandbox, BluetoothCredentialsReachTheStoreAndTheRadio) {
  Peer ath(QVMBOXtoATH, {});
  ASSERT_TRUE(ath.ready());
  qvtest::Mailbox ble(QVMBOXtoBLE, 10);
  size_t mark = qvtest::SyslogMark();
  Bytes wc = Message(14, {{kCmd, Text("WC")},
                          {kArg, {}},
                          {kApSsid, Text("QV-Phone-Set")},
                          {kApPass, Text("n3wpassphrase")},
                          {kSrc, Text(QVMBOXtoBLE)},
                          {kDst, Text(QVMBOXtoQVNET)}});
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, wc));
  // The answer {0} comes back to the Bluetooth side in category 15; other
  // traffic of the daemon to "/to_ble" (switching Bluetooth) is passed over.
  Bytes answer;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    Bytes m;
    while (ble.Receive(&m, 100ms)) {
      Bytes c;
      if (element(m, kCmd, &c) && text(c) == "WC") {
        answer = m;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(Hex(answer), Hex(Message(15, {{kCmd, Text("WC")},
                                          {kArg, {}},
                                          {kApSsid, Text("QV-Phone-Set")},
                                          {kApPass, Text("n3wpassphrase")},
                                          {kDst, Text(QVMBOXtoBLE)},
                                          {kSrc, Text(QVMBOXtoQVNET)},
                                          {kRsp, {0}}})));
  EXPECT_EQ(csiValue(14), "QV-Phone-Set");
  // The passphrase keys are secrets: a stranger's "ci" is refused, the
  // Bluetooth daemon reads the credentials with "wc".
  EXPECT_EQ(csiAnswer(15), Bytes{1});
  EXPECT_EQ(csiAnswer(65), Bytes{1});
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(14, "wc", {}, QVMBOXtoBLE, QVMBOXtoQVNET)));
  Bytes wcAnswer;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    Bytes m;
    while (ble.Receive(&m, 100ms)) {
      Bytes c;
      if (element(m, kCmd, &c) && text(c) == "wc") {
        wcAnswer = m;
        return true;
      }
    }
    return false;
  }));
  Bytes pass;
  ASSERT_TRUE(element(wcAnswer, kApPass, &pass));
  EXPECT_EQ(text(pass), "n3wpassphrase");
  // The access point bounce takes the new credentials to the Wi-Fi manager.
  ASSERT_TRUE(qvtest::WaitFor([&] {
    for (const Bytes& wi : receivedCmd(ath, "WI")) {
      Bytes ssid, pass;
      if (element(wi, kApSsid, &ssid) && element(wi, kApPass, &pass) && text(ssid) == "QV-Phone-Set" &&
          text(pass) == "n3wpassphrase") {
        return true;
      }
    }
    return false;
  }));
  // The passphrase never reaches the log.
  EXPECT_TRUE(qvtest::WaitForSyslog("WC BLE Set SSID (QV-Phone-Set/<password>)", mark));
  EXPECT_EQ(qvtest::Syslog().find("n3wpassphrase", mark), std::string::npos);
}

TEST_F(WifiSandbox, FactoryResetIsAcknowledgedAfterBothRadios) {
  Peer ath(QVMBOXtoATH, {});
  Peer ble(QVMBOXtoBLE, {});
  ASSERT_TRUE(ath.ready());
  ASSERT_TRUE(ble.ready());
  qvtest::Mailbox rtos("/to_t_reset", 2);
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(10, "AP", {0, 2}, "/to_t_reset", QVMBOXtoQVNET)));
  // The Wi-Fi manager deletes its networks, the Bluetooth side resets; both
  // answer by the reply rule.
  ASSERT_TRUE(waitCmd(ath, "WF", 1));
  EXPECT_EQ(Hex(receivedCmd(ath, "WF")[0]), Hex(request(12, "WF", {1}, QVMBOXtoQVNET, QVMBOXtoATH)));
  ASSERT_TRUE(waitCmd(ble, "FR", 1));
  // Then the requester gets its acknowledgement.
  Bytes ack = rtos.Receive(10000ms);
  EXPECT_EQ(Hex(ack), Hex(Message(11, {{kCmd, Text("AP")},
                                       {kArg, {}},
                                       {kSrc, Text(QVMBOXtoQVNET)},
                                       {kDst, Text("/to_t_reset")},
                                       {kRsp, {0}}})));
}

TEST_F(WifiSandbox, PhoneNetworkCommandRelayedWithItsResponse) {
  // The Wi-Fi manager answers GET_AP_ENTRIES with a ResponseGetApEntries
  // {RESULT_SUCCESS, scan_id 7, one entry {"HomeNet", 3, 2412, 1}}.
  const Bytes packed = fromHex(
      "0801"                // result RESULT_SUCCESS
      "1007"                // scan_id 7
      "1a10"                // entries, 16 bytes:
      "0a07486f6d654e6574"  //   ssid "HomeNet"
      "1003"                //   signal_strength_bars 3
      "20ec12"              //   signal_frequency_mhz 2412
      "2801");              //   scan_entry_flags 1
  Peer ath(QVMBOXtoATH, {"--on", "PN=rsp:hex:" + Hex(packed)});
  ASSERT_TRUE(ath.ready());
  qvtest::Mailbox phone(QVMBOXtoBLE, 10);
  Bytes request = {0x08, 0x00, 0x10, 0x0a, 0x18, 0x07};  // RequestGetApEntries {0, 10, 7}
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(14, {{kCmd, Text("PN")},
                                                 {kArg, request},
                                                 {kCtx, {2, 3}},
                                                 {kSrc, Text(QVMBOXtoBLE)},
                                                 {kDst, Text(QVMBOXtoQVNET)}})));
  // Handed to the Wi-Fi manager in category 14, addressed to it.
  ASSERT_TRUE(waitCmd(ath, "PN", 1));
  EXPECT_EQ(Hex(receivedCmd(ath, "PN")[0]), Hex(Message(14, {{kCmd, Text("PN")},
                                                             {kArg, request},
                                                             {kCtx, {2, 3}},
                                                             {kSrc, Text(QVMBOXtoBLE)},
                                                             {kDst, Text(QVMBOXtoATH)}})));
  // Its answer (category 15) comes back to the Bluetooth manager.
  Bytes answer;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    Bytes m;
    while (phone.Receive(&m, 100ms)) {
      Bytes c;
      if (element(m, kCmd, &c) && text(c) == "PN") {
        answer = m;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(Hex(answer), Hex(Message(15, {{kCmd, Text("PN")},
                                          {kArg, request},
                                          {kCtx, {2, 3}},
                                          {kDst, Text(QVMBOXtoBLE)},
                                          {kSrc, Text(QVMBOXtoATH)},
                                          {kRsp, packed}})));
}

// The phone's Wi-Fi password, packed as a CONNECT_NEW request, sent with
// another command (CONNECT, START_SCAN, an unknown one) or as a
// wireless-management request: the network manager relays or answers it
// as ever, and neither its log nor the system log shows the password.
TEST_F(WifiSandbox, PasswordSentWithAnotherCommandReachesNoLog) {
  const std::string password = "Kq7Vx2Zw";
  Bytes connectNew = {0x0a, 0x07, 'H', 'o', 'm', 'e', 'N', 'e', 't', 0x12, 0x08};  // ssid, then password
  connectNew.insert(connectNew.end(), password.begin(), password.end());
  Peer ath(QVMBOXtoATH, {"--on", "PN=rsp:hex:0801"});
  ASSERT_TRUE(ath.ready());
  qvtest::Mailbox phone(QVMBOXtoBLE, 10);
  const size_t mark = qvtest::SyslogMark();
  const size_t outMark = qvtest::ReadFile(kDaemonOut).size();
  const struct {
    const char* code;
    uint8_t feature;
    uint8_t command;
  } cases[] = {{"PN", 2, 4}, {"PN", 2, 2}, {"PN", 2, 13}, {"PB", 3, 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(14, {{kCmd, Text(c.code)},
                                                   {kArg, connectNew},
                                                   {kCtx, {c.feature, c.command}},
                                                   {kSrc, Text(QVMBOXtoBLE)},
                                                   {kDst, Text(QVMBOXtoQVNET)}})));
  }
  // The three network commands reach the Wi-Fi manager; the wireless one
  // is answered (ill formed) to the Bluetooth manager.
  ASSERT_TRUE(waitCmd(ath, "PN", 3));
  size_t answers = 0;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    Bytes m;
    while (phone.Receive(&m, 100ms)) {
      Bytes code;
      answers += element(m, kCmd, &code) && text(code) == "PB" ? 1 : 0;
    }
    return answers >= 1;
  }));
  ASSERT_TRUE(qvtest::WaitForSyslog("/fr_ble    :PN cmd: 15,02,0d, (UNKNOWN_CMD)", mark));
  ASSERT_TRUE(qvtest::WaitForSyslog("PB featId=0x03 cmdId=0x82", mark));
  const std::string logs[] = {qvtest::Syslog().substr(mark), qvtest::ReadFile(kDaemonOut).substr(outMark)};
  for (const std::string& log : logs) {
    EXPECT_NE(log.find("2a2a2a2a"), std::string::npos) << log;  // the dumps were written, masked
    for (size_t i = 0; i + 4 <= password.size(); ++i) {
      EXPECT_EQ(log.find(password.substr(i, 4)), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("4b713756"), std::string::npos) << log;  // "Kq7V" in a dump's hex
  }
}

// A legacy request that runs no command is refused with its argument read
// by no layout; when its requester's mailbox is gone by the time of the
// answer, the error dump of that answer masks the argument whole too, at
// the default level.
TEST_F(WifiSandbox, AnswerToAGoneRequesterIsDumpedMasked) {
  const size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(2, "cq", Text(std::string("home\0NetPw9x\0", 14)), "/to_kqcgi99",
                                            QVMBOXtoQVNET)));
  ASSERT_TRUE(qvtest::WaitForSyslog("MSG_RESPOND (qvMbox_txopen()) failed", mark));
  ASSERT_TRUE(qvtest::WaitForSyslog("ERROR      00000000", mark));
  const std::string log = qvtest::Syslog().substr(mark);
  EXPECT_EQ(log.find("NetPw9x"), std::string::npos) << log;
  EXPECT_EQ(log.find("4e657450"), std::string::npos) << log;  // "NetP" in a dump's hex
}

// Text from outside in the network manager's lines, with its level and
// dumps raised by "DB" (and its lines written to the card too): the SSID of
// the access point an HTTP client sets, and read back; the names of items a
// legacy client asks for and sets; the SSID the Wi-Fi manager reports with
// an association and a lease and a remote control it selected; a status
// key's text notified to a subscriber. Each
// holds a line feed, a carriage return and an escape around its marker:
// none starts a line, none brings a raw carriage return or escape, and the
// access point's passphrase is in no log.
TEST_F(WifiSandbox, TextsFromOutsideStartNoLineOfTheirOwn) {
  Peer ath(QVMBOXtoATH, {});
  ASSERT_TRUE(ath.ready());
  qvtest::Mailbox client("/to_kqcgi77", 10);
  qvtest::Mailbox writer("/to_t_ci3", 10);
  qvtest::Mailbox subscriber(QVMBOXtoPLA, 10);
  const auto db = [](uint32_t level, uint32_t filter) {
    qvtest::Mailbox box("/to_t_db2", 2);
    const Bytes arg = {static_cast<uint8_t>(level >> 24),  static_cast<uint8_t>(level >> 16),
                       static_cast<uint8_t>(level >> 8),   static_cast<uint8_t>(level),
                       static_cast<uint8_t>(filter >> 24), static_cast<uint8_t>(filter >> 16),
                       static_cast<uint8_t>(filter >> 8),  static_cast<uint8_t>(filter)};
    EXPECT_TRUE(sendTo(QVMBOXtoQVNET, request(18, "DB", arg, "/to_t_db2", QVMBOXtoQVNET)));
    EXPECT_FALSE(box.Receive(3000ms).empty());
  };
  db(0x3dffff7f, 0xffffffff);
  const auto forged = [](const std::string& marker) { return "a\n" + marker + "\r\x1bz"; };
  const std::string passphrase = "NetApPw1x";
  const std::string apSsid = forged("MkNap");
  Bytes ap = {0, 1, static_cast<uint8_t>(passphrase.size())};
  ap = qvtest::Concat({ap, Text(passphrase), {static_cast<uint8_t>(apSsid.size())}, Text(apSsid)});
  const std::vector<Bytes> tries = {
      request(2, "AP", ap, "/to_kqcgi77", QVMBOXtoQVNET),
      request(2, "ap", {}, "/to_kqcgi77", QVMBOXtoQVNET),
      request(2, "ev", Text(forged("MkEvItem")), "/to_kqcgi77", QVMBOXtoQVNET),
      request(2, "EV", Text(forged("MkEVItem") + ",1"), "/to_kqcgi77", QVMBOXtoQVNET),
      Message(12, {{kCmd, Text("WA")},
                   {kArg, {3, 1}},
                   {0x48, Text(forged("MkWa"))},
                   {kSrc, Text(QVMBOXtoATH)},
                   {kDst, Text(QVMBOXtoQVNET)}}),
      Message(12, {{kCmd, Text("IP")},
                   {kArg, {1, 192, 168, 1, 5}},
                   {0x48, Text(forged("MkIp"))},
                   {kSrc, Text(QVMBOXtoATH)},
                   {kDst, Text(QVMBOXtoQVNET)}}),
      Message(12, {{kCmd, Text("PC")},
                   {kArg, {0}},
                   {0x48, Text(forged("MkPc"))},
                   {0x49, Text("c8:d7:19:0d:02:01")},
                   {kSrc, Text(QVMBOXtoATH)},
                   {kDst, Text(QVMBOXtoQVNET)}}),
      request(18, "CR", {1, 86}, QVMBOXtoPLA, QVMBOXtoQVNET),
      request(18, "CI", qvtest::Concat({{86}, le32(11), Text(forged("MkCn"))}), "/to_t_ci3", QVMBOXtoQVNET),
  };
  const size_t mark = qvtest::SyslogMark();
  for (const Bytes& m : tries) {
    ASSERT_TRUE(sendTo(QVMBOXtoQVNET, m));
  }
  const std::vector<std::string> expected = {
      "AP RTOS requests: a\\x0aMkNap\\x0d\\x1bz <password>",
      "pw=configured ssid=\"a\\x0aMkNap\\x0d\\x1bz\"",
      "WA /nw/ Wifi Associated (NET) a\\x0aMkWa\\x0d\\x1bz",
      "DHCP Lease of 192.168.01.05 obtained for a\\x0aMkIp\\x0d\\x1bz",
      "PC Selected RC:a\\x0aMkPc\\x0d\\x1bz",
      "CSI_PHONE_NAME(0x56) <- \"a\\x0aMkCn\\x0d\\x1bz\"",
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(qvtest::WaitForSyslog(line, mark)) << line;
  }
  db(0x00285420, 0x30000000);

  for (const std::string& path : {std::string(kDaemonOut), std::string("/run/qvsandbox/syslog.log"),
                                  std::string("/tmp/fuse_d/wifi_log.txt")}) {
    SCOPED_TRACE(path);
    const std::string text = qvtest::ReadFile(path);
    EXPECT_EQ(text.find(passphrase), std::string::npos);
    for (const char* marker : {"MkNap", "MkEvItem", "MkEVItem", "MkWa", "MkIp", "MkPc", "MkCn"}) {
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = at + std::strlen(marker);
        EXPECT_TRUE(at > 0 && text[at - 1] != '\n') << text.substr(at, 80);
        EXPECT_TRUE(end >= text.size() || (text[end] != '\r' && text[end] != '\x1b')) << text.substr(at, 80);
      }
    }
  }
  EXPECT_NE(qvtest::ReadFile("/tmp/fuse_d/wifi_log.txt").find("MkWa"), std::string::npos);
}

}  // namespace
