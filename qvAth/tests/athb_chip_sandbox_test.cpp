// Chip set-up ("MD"), interface modes ("WI"), scan start, crash recovery
// and the address events, on the daemon's own operations with its output
// recorded (sandboxed: "MD" writes the driver ini and the mDNS files under
// /tmp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "athAp.h"
#include "athChipSetup.h"
#include "athDriver.h"
#include "athEvents.h"
#include "athIo.h"
#include "athNetlink.h"
#include "athRecovery.h"
#include "athState.h"
#include "athTestIo.h"
#include "mdnsAdvert.h"
#include "netLists.h"
#include "opState.h"
#include "qvCrypto.h"
#include "qvCryptoInternal.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "staMachine.h"

namespace {

using athtest::Bytes;
using qvtest::Text;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts each test with reset daemon state and recorded output. captureIo runs without
// write_files, so what goes through the write_file operation is only recorded, while the driver
// ini really lands on disk; tests that depend on it unlink it first.
class ChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ath_state_reset();
    sta_sm_reset();
    chip_setup_reset();
    qv_crypto_salt_forget();
    list_ssid_init();
    athtest::captureIo();
    athtest::captured().clear();
  }
  void TearDown() override { athtest::restoreIo(); }
  // Hands a command to a handler as the dispatcher does (end marker off).
  int handle(int (*h)(uint8_t*, int, int, int), const Bytes& command, Bytes* answer = nullptr) {
    // Handlers edit the message in place and put their answer into the same buffer, so the command
    // is copied and given the full message size.
    Bytes m = command;
    m.resize(QVMSG_MAX, 0);
    int len = sntlv_msg_len(m.data(), QVMSG_MAX) + sntlv_remove(m.data(), QVMSG_MAX, TLV_EE);
    int r = h(m.data(), len, QVMSG_MAX, 0);
    // The answer is read from the edited buffer whatever the handler returned; it is empty when
    // there is no TLV_RSPARG.
    if (answer != nullptr) {
      *answer = athtest::elem(Bytes(m.begin(), m.begin() + sntlv_msg_len(m.data(), QVMSG_MAX)), TLV_RSPARG);
    }
    return r;
  }
  // The identity stays the same in each call; the parameters change just what the tests vary: the
  // model number, whether there is a serial, and the passphrase.
  Bytes md(const std::string& modelNumber, bool withSerial = true, const std::string& pass = "appass12") {
    Bytes mac = {0x04, 0x41, 0x69, 0x12, 0x34, 0x56};
    std::vector<qvtest::Elem> extra = {{TLV_MDNS_NAME, Text("Cam")},
                                       {TLV_MDNS_FIRMWARE, Text("H1.01")},
                                       {TLV_MDNS_MODEL, Text("HERO")},
                                       {TLV_MDNS_MODEL_NUMBER, Text(modelNumber)},
                                       {TLV_APPASS, Text(pass)}};
    if (withSerial) {
      extra.push_back({TLV_MDNS_SERIAL, Text("C3441324567890")});
    }
    return athtest::command("MD", &mac, extra);
  }
  // Matches a part of a recorded command line, so a test can name a program without its arguments.
  bool ran(const std::string& part) {
    const auto& runs = athtest::captured().runs;
    return std::any_of(runs.begin(), runs.end(),
                       [&](const std::string& r) { return r.find(part) != std::string::npos; });
  }
  int sentCount(const std::string& cmd) {
    const auto& sent = athtest::captured().sent;
    return static_cast<int>(
        std::count_if(sent.begin(), sent.end(), [&](const Bytes& m) { return athtest::command(m) == cmd; }));
  }
};

// The model number reads as hexadecimal up to the first character that is no digit: "13" is 0x13,
// which is 19, and "11,abc" stops at the comma with 0x11, which is 17. Text without a leading
// digit gives 0, and platform 0 goes to the QCA9377.
TEST_F(ChipTest, PlatformIdentifierChoosesTheChip) {
  struct Case {
    const char* model;
    int id;
    int chip;
  } cases[] = {{"e", 14, WIFI_HW_QCA9377},
               {"11,abc", 17, WIFI_HW_AR6134},
               {"c", 12, WIFI_HW_AR6134},
               {"13", 19, WIFI_HW_QCA9377},
               {"zz", 0, WIFI_HW_QCA9377}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(platform_id_of(c.model), c.id);
    EXPECT_EQ(chip_of_platform(c.id), c.chip);
  }
}

TEST_F(ChipTest, Qca9377IdentityWritesTheIniOnceAndTheSalt) {
  // The handler opens the ini for appending, so a file left by an earlier test would spoil the
  // comparison of the whole text below.
  unlink(QCA_INI);
  Bytes answer;
  EXPECT_GT(handle(ATsetMD, md("e,extra"), &answer), 0);
  EXPECT_EQ(answer, (Bytes{0}));
  EXPECT_EQ(g_wifi_hw, WIFI_HW_QCA9377);
  EXPECT_EQ(g_platform_id, 14);
  EXPECT_EQ(g_crypto_salt_flag, 1);
  EXPECT_EQ(g_mdns_ready, 1);
  std::string ini = slurp(QCA_INI);
  EXPECT_EQ(ini, qca_ini_keys("C3441324567890", "e", "H1.01", "appass12",
                              (const uint8_t[]){4, 0x41, 0x69, 0x12, 0x34, 0x56}));
  EXPECT_NE(ini.find("gSAPAuthOffloadKey=appass12\n\n"), std::string::npos);
  EXPECT_NE(ini.find("gMDNSResponseTypeAIpv4Addr=0xa050509\n\n"), std::string::npos);
  // The first byte changes from 04 to 06: the 0x02 bit, which marks a locally administered
  // address, is set on top of the camera's own MAC.
  EXPECT_NE(ini.find("mac_address=06:41:69:12:34:56\n\n"), std::string::npos);
  EXPECT_EQ(ini.substr(ini.size() - 4), "END\n");
  struct stat st;
  ASSERT_EQ(stat(QCA_INI, &st), 0);
  // The ini holds the passphrase as plain text, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second identity appends nothing but rewrites the mDNS answer.
  EXPECT_GT(handle(ATsetMD, md("e")), 0);
  EXPECT_EQ(slurp(QCA_INI), ini);
  EXPECT_TRUE(ran("avahi-daemon"));
}

TEST_F(ChipTest, IniThatCannotBeAppendedIsCopiedFromTheTemplate) {
  unlink(QCA_INI);
  ASSERT_EQ(mkdir(QCA_INI, 0755), 0);  // fopen for appending fails on a folder
  EXPECT_GT(handle(ATsetMD, md("e")), 0);
  // The copy is only recorded, not run, so the folder is still there and empty for rmdir.
  EXPECT_TRUE(ran("cp -f /lib/firmware/wlan/zelko.ini /tmp/qcom_cfg.ini"));
  // A folder left here would stop later tests, since unlink does not remove folders and the ini
  // could not be opened.
  rmdir(QCA_INI);
}

TEST_F(ChipTest, MissingIdentityElementsDropTheCommand) {
  // A missing serial gives -1, not an answer, unlike a refused passphrase, which is answered with
  // 1.
  EXPECT_EQ(handle(ATsetMD, md("e", false)), -1);
  EXPECT_EQ(g_crypto_salt_flag, 0);
}

// A passphrase with a control character would add lines of its own to the
// files it is written into: refused, nothing written; the station's request
// of the same "WI" is taken all the same.
TEST_F(ChipTest, PassphraseWithAControlCharacterIsRefusedAndWritesNothing) {
  // The cases are a line feed, a carriage return, a NUL and a DEL. The explicit length carries the
  // third string past its NUL, and the last literal is split because the digits 12 would otherwise
  // be read as part of the \x7f escape.
  const std::string refused[] = {"appass12\ngEnableWow=0", "appass12\r", std::string("appass\0\x31\x32", 8),
                                 "appass\x7f"
                                 "12"};
  for (const std::string& pass : refused) {
    SCOPED_TRACE(pass);
    unlink(QCA_INI);
    Bytes answer;
    EXPECT_GT(handle(ATsetMD, md("e", true, pass), &answer), 0);
    EXPECT_EQ(answer, (Bytes{1}));
    EXPECT_NE(access(QCA_INI, F_OK), 0);
    EXPECT_EQ(g_crypto_salt_flag, 0);

    // Chip and radio are set by hand so that the "WI" gets through without a radio start.
    g_wifi_hw = WIFI_HW_QCA9377;
    g_wireless_ready = 1;
    sta_sm_reset();
    Bytes modes = {IFMODES_ON_NET, IFMODES_ON};
    EXPECT_GT(
        handle(ATsetWI,
               athtest::command("WI", nullptr,
                                {{TLV_MODES, modes}, {TLV_APSSID, Text("CamAP")}, {TLV_APPASS, Text(pass)}}),
               &answer),
        0);
    EXPECT_EQ(answer, (Bytes{1}));
    EXPECT_EQ(sta_sm_pending(), 1);
    EXPECT_STREQ(g_ap_ssid, "");
    // The record is not cleared between the rounds, so this covers the "MD" and "WI" of each
    // passphrase so far.
    EXPECT_TRUE(athtest::captured().runs.empty());
  }
}

// Any other text goes to the files as it is: a passphrase shorter or longer
// than WPA takes is the radio's to refuse.
TEST_F(ChipTest, PassphraseOfAnyLengthWithoutControlCharactersIsTaken) {
  for (const std::string& pass : {std::string("short"), std::string(32, 'z'), std::string("")}) {
    SCOPED_TRACE(pass);
    unlink(QCA_INI);
    // Makes each round a first identity again, since a repeated one adds nothing to the ini.
    chip_setup_reset();
    Bytes answer;
    EXPECT_GT(handle(ATsetMD, md("e", true, pass), &answer), 0);
    EXPECT_EQ(answer, (Bytes{0}));
    // The empty passphrase gets its line too, with the newline right after the equals sign.
    EXPECT_NE(slurp(QCA_INI).find("gSAPAuthOffloadKey=" + pass + "\n"), std::string::npos);
  }
}

TEST_F(ChipTest, InterfaceModes) {
  g_wifi_hw = WIFI_HW_QCA9377;
  g_wireless_ready = 1;  // the radio start itself is the daemon tests' matter
  Bytes answer;
  // The first byte of TLV_MODES is for the station, the second for the access point. Here only the
  // station asks for something, so one event waits and no access point start is pending.
  Bytes modes = {IFMODES_ON_NET, IFMODES_NC};
  EXPECT_GT(handle(ATsetWI, athtest::command("WI", nullptr, {{TLV_MODES, modes}}), &answer), 0);
  EXPECT_EQ(answer, (Bytes{0}));
  EXPECT_EQ(sta_sm_pending(), 1);
  EXPECT_EQ(g_ap_start_pending, 0);
  // The handler only posts its event and nothing here runs the machine, so the ring has to be
  // emptied before the next count.
  sta_sm_reset();
  // The station byte IFMODES_ON is no request for the station.
  modes = {IFMODES_ON, IFMODES_NC};
  EXPECT_GT(handle(ATsetWI, athtest::command("WI", nullptr, {{TLV_MODES, modes}})), 0);
  EXPECT_EQ(sta_sm_pending(), 0);
  modes = {IFMODES_ON_RC, IFMODES_ON};
  EXPECT_GT(handle(ATsetWI, athtest::command("WI", nullptr,
                                             {{TLV_MODES, modes},
                                              {TLV_APSSID, Text("CamAP")},
                                              {TLV_APPASS, Text("appass12")},
                                              {TLV_RCSSID, Text("VEXA-RC-1")},
                                              {TLV_RC_MAC, Text("11:22:33:44:55:66")},
                                              {TLV_APRSSI, Bytes{5, 6, 120, 40}}})),
            0);
  EXPECT_EQ(sta_sm_pending(), 1);
  EXPECT_STREQ(g_rc_net.ssid, "VEXA-RC-1");
  EXPECT_STREQ(g_rc_net.bssid, "11:22:33:44:55:66");
  EXPECT_STREQ(g_ap_ssid, "CamAP");
  EXPECT_EQ(signal_level(5, 0), 1);  // T1 is 5 now
  modes = {IFMODES_ON_RC, IFMODES_NC};
  // The remote control's names kept from the command before do not stand in for missing ones: each
  // request for it has to bring its own.
  EXPECT_EQ(handle(ATsetWI, athtest::command("WI", nullptr, {{TLV_MODES, modes}})), -1);  // no RC names
  // The command above changed the signal thresholds; they go back to their defaults for the tests
  // that follow.
  signal_reset();
}

// An access point whose configuration file cannot be written is not
// reported as started: the daemon ends.
TEST_F(ChipTest, AccessPointThatCannotBeConfiguredEndsTheDaemon) {
  g_wifi_hw = WIFI_HW_QCA9377;
  g_wireless_ready = 1;
  unlink(WPA_AP_CONF);
  ASSERT_EQ(mkdir(WPA_AP_CONF, 0755), 0);  // no file can take its place
  const Bytes modes = {IFMODES_NC, IFMODES_ON};
  const Bytes wi = athtest::command(
      "WI", nullptr, {{TLV_MODES, modes}, {TLV_APSSID, Text("CamAP")}, {TLV_APPASS, Text("appass12")}});
  // The handler runs in a child process, so its exit leaves this process and its state as they
  // were, and the same command can be given again below. An exit status keeps only the low eight
  // bits, so exit(-1) also shows as 255.
  EXPECT_EXIT(handle(ATsetWI, wi), ::testing::ExitedWithCode(255), "");
  rmdir(WPA_AP_CONF);
  // With the folder gone the same command succeeds, which shows that the configuration file alone
  // decided the outcome.
  Bytes answer;
  EXPECT_GT(handle(ATsetWI, wi, &answer), 0);
  EXPECT_EQ(answer, (Bytes{0}));
  EXPECT_STREQ(g_ap_ssid, "CamAP");
}

std::string g_traced;
bool traceLine(const char* line) {
  // Lines are appended because one request may log several; the test empties the text before each
  // case.
  g_traced += line;
  return true;
}

// The trace line names the sender; a name longer than any mailbox is no name
// to show, and the request is still answered.
TEST_F(ChipTest, TracedModesFromAnOverlongSenderAreAnswered) {
  // The debug level and the line hook are global and TearDown does not restore them, so the test
  // puts both back at its end.
  const uint32_t saved = g_debug_level;
  g_debug_level = ATH_GEN | 0x20;
  qvLogSetLineHook(traceLine);
  g_wifi_hw = WIFI_HW_QCA9377;
  g_wireless_ready = 1;
  const Bytes modes = {IFMODES_NC, IFMODES_NC};
  // The sender's "/to" is shown as "/fr", and the name is filled with blanks to eleven characters
  // so that the colon stays in its column. The second name exceeds TLV_NAME_MAX by its
  // four-character prefix, so only "/fr" is left of it.
  struct Case {
    std::string from;
    const char* shown;
  } cases[] = {{"/to_qvnet", "/fr_qvnet  :WI Set Wifi Interface"},
               {"/to_" + std::string(TLV_NAME_MAX, 'x'), "/fr        :WI Set Wifi Interface"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.size());
    g_traced.clear();
    Bytes answer;
    EXPECT_GT(handle(ATsetWI, athtest::command("WI", nullptr, {{TLV_MODES, modes}}, c.from), &answer), 0);
    EXPECT_EQ(answer, (Bytes{0}));
    EXPECT_NE(g_traced.find(c.shown), std::string::npos) << g_traced;
  }
  qvLogSetLineHook(nullptr);
  g_debug_level = saved;
}

TEST_F(ChipTest, ScanStartsOnce) {
  g_wireless_ready = 1;
  g_sta_mode = STA_MODE_OFF;
  start_scan();
  EXPECT_TRUE(ran("ifconfig wlan0 up"));
  // The second call returns 0 as well but sends no further "SCAN": the first scan is still marked
  // as running, and nothing in this test reports its end.
  EXPECT_EQ(start_scan(), 0);
  auto cmds = athtest::captured().wpaOn(WPA_STA_CTRL);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "SCAN"), 1);
  EXPECT_EQ(g_scan_inprogress, 1);
}

TEST_F(ChipTest, CrashNoticesAskForOneReset) {
  g_wifi_hw = WIFI_HW_QCA9377;
  g_wireless_ready = 1;
  // The number is the length of the text, 21 characters here. The first notice sends "RR" and sets
  // g_rr_pending, which stands until the answer arrives, so the repeated notice sends nothing.
  fw_recovery_handle("offline@/devices/wlan", 21);
  fw_recovery_handle("offline@/devices/wlan", 21);
  fw_recovery_handle("add@/devices/usb", 16);
  EXPECT_EQ(sentCount("RR"), 1);
  EXPECT_EQ(g_rr_pending, 1);
  // The answer, even a refusal, resets the chip, and a kept "WS" answer goes.
  uint8_t ws[] = {0x00, 0x1c, 0x00, 0x0c, 0x00, 0x00, 0x02, 'A',  'W',  'S',  0x00, 0x00, 0x00, 'B',
                  0x00, 0x00, 0x03, 'D',  '/',  't',  'o',  0x00, 0x00, 0x03, 'C',  '/',  't',  'o'};
  ath_save_ws(ws, sizeof ws);
  Bytes rr = athtest::command("RR", nullptr, {{TLV_RSPARG, Bytes{1}}}, QVMBOXtoWIF, 11);
  EXPECT_EQ(handle(ATrspRR, rr), -1);
  EXPECT_EQ(g_rr_pending, 0);
  EXPECT_TRUE(ran("rmmod -f wlan"));
  EXPECT_EQ(sentCount("WS"), 1);
}

TEST_F(ChipTest, MissingInterfaceIsReportedUnlessResetsAreOff) {
  g_wifi_hw = WIFI_HW_AR6134;
  g_noreset = 1;
  check_wlan0_present();
  EXPECT_EQ(sentCount("RR"), 0);
  g_noreset = 0;
  check_wlan0_present();
  // The result depends on the machine the test runs on: with a wlan0 interface nothing is
  // reported, without one a single "RR" goes out.
  EXPECT_EQ(sentCount("RR"), check_interface_exists(STA_INTERFACE) == 1 ? 0 : 1);
  g_suspended = 1;
  athtest::captured().clear();
  // A request still pending would hold back another "RR" by itself, and the check below would then
  // pass without g_suspended having any effect.
  g_rr_pending = 0;
  check_wlan0_present();
  EXPECT_EQ(sentCount("RR"), 0);
}

TEST_F(ChipTest, Ar6134CrashResetsAtOnce) {
  g_wifi_hw = WIFI_HW_AR6134;
  fw_recovery_handle("SOMETHING_ELSE", 14);
  EXPECT_TRUE(athtest::captured().runs.empty());
  fw_recovery_handle("FW_CRASH=1", 10);
  const auto& files = athtest::captured().files;
  // The entries are read by index below, so the test has to stop here if there are too few.
  ASSERT_GE(files.size(), 2u);
  // Files are recorded in the order of writing, so the two indexes also check that card detect
  // goes to 0 before it goes back to 1.
  EXPECT_EQ(files[0], std::make_pair(std::string(SD_CARD_DETECT), std::string("0\n")));
  EXPECT_EQ(files[1], std::make_pair(std::string(SD_CARD_DETECT), std::string("1\n")));
  EXPECT_TRUE(ran("ifconfig ap0 10.5.5.9 netmask 255.255.255.0"));
  // This has to be the very last program of the reset, not just one of those run.
  EXPECT_EQ(athtest::captured().runs.back(), "iw wlan0 wowlan enable disconnect");
}

// Route-netlink messages: a header {length, type, flags, seq, pid}, the
// address header {family, prefix, flags, scope, index} and one IFA_LOCAL.
void addrMsg(Bytes& b, uint16_t type, uint32_t index, std::initializer_list<uint8_t> ip) {
  // Netlink numbers are in the byte order of the host, so the bytes are copied as they lie in
  // memory.
  auto u32 = [&](uint32_t v) {
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
  };
  auto u16 = [&](uint16_t v) {
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 2);
  };
  // The total length is 16 bytes of message header, 8 of address header and 8 of attribute.
  u32(32);
  u16(type);
  u16(0);
  u32(0);
  u32(0);
  // Family 2 is AF_INET, and the prefix length is 24 bits.
  b.insert(b.end(), {2, 24, 0, 0});
  u32(index);
  // The attribute's length counts its own 4-byte header as well as the 4 address bytes.
  u16(8);
  u16(2);
  b.insert(b.end(), ip);
}

// Takes the place of the system's index lookup, so the test does not depend on the interfaces of
// the machine: index 5 is wlan0 and any other is ap0.
const char* fakeNames(unsigned index, char* name) {
  std::strcpy(name, index == 5 ? "wlan0" : "ap0");
  return name;
}

TEST_F(ChipTest, AddressEventsOfWlan0GoToTheNetworkManager) {
  Bytes b;
  // Type 20 is RTM_NEWADDR and 21 is RTM_DELADDR. The three messages lie end to end in one buffer
  // of 96 bytes, so the handler has to walk from one to the next by their lengths.
  addrMsg(b, 20, 6, {10, 5, 5, 9});      // ap0: logged only
  addrMsg(b, 20, 5, {192, 168, 1, 20});  // wlan0 up
  addrMsg(b, 21, 5, {192, 168, 1, 20});  // wlan0 down
  Bytes truncated = b;
  nl_ip_handle(b.data(), static_cast<int>(b.size()), fakeNames);
  const auto& sent = athtest::captured().sent;
  ASSERT_EQ(sent.size(), 2u);
  // The first byte is 1 for an address that was added and 0 for one that was removed; the four
  // address bytes follow.
  EXPECT_EQ(athtest::elem(sent[0], TLV_CMDARG), (Bytes{1, 192, 168, 1, 20}));
  EXPECT_EQ(athtest::elem(sent[1], TLV_CMDARG), (Bytes{0, 192, 168, 1, 20}));
  // A message that claims more than was received ends the walk.
  athtest::captured().clear();
  // Offset 32 is the start of the second message, the first one for wlan0. Its length goes from 32
  // to 255 on a little-endian host, while only 28 of the 60 bytes handed over are left. The ap0
  // message before it is intact but sends nothing, so the record has to stay empty.
  truncated[32] = 0xff;
  nl_ip_handle(truncated.data(), 60, fakeNames);
  EXPECT_TRUE(athtest::captured().sent.empty());
}

}  // namespace
