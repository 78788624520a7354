// The Wi-Fi manager's lines that quote the supplicant's texts: the scan and
// show lists, the scan-list answer, the monitor's events and the scan line
// that does not parse. The supplicant writes a non-ASCII SSID with its own
// "\xHH" and a scan line with tabs; these show as it wrote them, and only
// the bytes that would end a line or drive a terminal are escaped.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "athIo.h"
#include "athLoop.h"
#include "athState.h"
#include "athTestIo.h"
#include "netLists.h"
#include "provisionNeeds.h"
#include "provisionTlv.h"
#include "qvCrypto.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wpaReplies.h"

namespace {

// Holds what the sink received during one case. The checks search it as one string, so a name that
// managed to start a line of its own would show up as "\nMkSsid".
std::string g_log;
// A newline is added after each text whether or not the text has its own, so two log calls can't
// run together into one line.
void keepLine(int, const char* text) {
  g_log += text;
  g_log += '\n';
}

class AthLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ath_state_reset();
    athtest::captureIo();
    list_ssid_init();
    const uint8_t mac[6] = {0x04, 0x41, 0x69, 0x12, 0x34, 0x56};
    qv_crypto_salt_init("C3441324567890", mac);
    saved_ = g_debug_level;
    // Level 40 with the topics of the lines below.
    g_debug_level = 40 | ATH_GEN | ATH_WPA | ATH_DBG | ATH_DBG_SCAN | ATH_DBG_LIST | (1u << 24);
  }
  void TearDown() override {
    // The test loop removes the sink after each case. This removal covers a test that ends early,
    // so that later tests don't write into g_log.
    qvLogSetSyslogSink(nullptr);
    scan_list_clear();
    show_list_clear();
    athtest::restoreIo();
    g_debug_level = saved_;
  }
  uint32_t saved_ = 0;
};

// One scan answer's line for the lists.
void scanned(const std::string& line) {
  int hidden = 0;
  save_scan_result(line.c_str(), &hidden);
}

// The scan-list answer of "al" for the first 16 entries.
void askScanList() {
  const athtest::Bytes arg = {0, 16, 0x05, 0xdc};
  const athtest::Bytes msg = athtest::command("al", &arg);
  // TLCgetAL is told both the message length and a capacity of QVMSG_MAX, so the array must really
  // have that size and not just that of the message.
  uint8_t buf[QVMSG_MAX] = {};
  std::memcpy(buf, msg.data(), msg.size());
  TLCgetAL(buf, static_cast<int>(msg.size()), QVMSG_MAX, 0);
}

TEST_F(AthLines, SupplicantTextsShowAsItWroteThem) {
  // The doubled backslashes make this twelve plain ASCII characters, not the three bytes of the
  // sign. The logger must leave such text alone; escaping its backslashes again would break the
  // expected lines.
  const std::string euro = "\\xe2\\x82\\xac";  // the supplicant's text of the euro sign
  const std::string forged = "a\rMkSsid\x1b[2J";
  const std::string forgedShown = "a\\x0dMkSsid\\x1b[2J";
  // Each case pairs an action with texts that must appear somewhere in the log; their order isn't
  // checked and other lines may come between. The scan line pads the name to 22 columns after
  // escaping: the euro text has 12 characters and gets 10 spaces, the forged name grows from 12 to
  // 18 and gets 4. An empty name after the last tab counts as a missing field, hence 4/5.
  const struct {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> lines;
  } cases[] = {
      {"a scan result",
       [&] { scanned("c8:d7:19:0d:02:01\t2437\t-40\t[WPA2-PSK-CCMP][ESS]\t" + euro + "\n"); },
       {"SCANLIST: Adding #0 (free99) ( insert at tail): \"          " + euro +
        "\" c8:d7:19:0d:02:01 1 2437 -40 [WPA2-PSK-CCMP][ESS]\n"}},
      {"a scan result with a carriage return and an escape",
       [&] { scanned("c8:d7:19:0d:02:01\t2437\t-40\t[ESS]\t" + forged + "\n"); },
       {"SCANLIST: Adding #0 (free99) ( insert at tail): \"    " + forgedShown +
        "\" c8:d7:19:0d:02:01 0 2437 -40 [ESS]\n"}},
      {"the scan list looked up and aged",
       [&] {
         scan_list_add(euro.c_str(), "c8:d7:19:0d:02:01", 1, 2437, -40, "[ESS]");
         // Drops the line logged by the add, leaving only what the lookup and the ageing write.
         g_log.clear();
         // The list holds a single entry, so its own hash is looked up and must lead back to it.
         scan_list_find_hash(nullptr, net_entry_hash(scan_list_next(nullptr)));
         // Ageing has to come before the clear: one round without a new sighting is enough for the
         // entry to be dropped and its name logged.
         scan_list_age();
         scan_list_clear_by_age();
       },
       {"SCANLIST: Found- " + euro + " ", "SCANLIST: Clear by age- ssid " + euro + "\n"}},
      {"the show list and the scan-list answer",
       [&] {
         // The two entries differ in signal and security, so the answer shows both forms: -40
         // gives bar=2 and Encr=Y, -70 gives bar=1 and Encr=n. The rebuild must follow the adds,
         // since it fills the show list from the scan list.
         scan_list_add(euro.c_str(), "c8:d7:19:0d:02:01", 1, 2437, -40, "[WPA2-PSK-CCMP][ESS]");
         scan_list_add(forged.c_str(), "c8:d7:19:0d:02:02", 0, 2412, -70, "[ESS]");
         show_list_rebuild();
         askScanList();
       },
       {"SHOWLIST: Adding- # 1 (show97) ( insert at tail): " + euro + " c8:d7:19:0d:02:01 1 2437 -40\n",
        "SHOWLIST: Adding- # 2 (show96) ( insert at tail): " + forgedShown +
            " c8:d7:19:0d:02:02 0 2412 -70\n",
        "SSID=\"" + euro +
            "\"                     , bar=2 decib=-40 mhz=   2437 (Flag=0x01) Assoc=n "
            "First=n Config=n Encr=Y\n",
        "SSID=\"" + forgedShown +
            "\"               , bar=1 decib=-70 mhz=   2412 (Flag=0x00) Assoc=n "
            "First=n Config=n Encr=n\n"}},
      {"the monitor's association and connection",
       [&] {
         // The connected event carries no SSID, so its line can name the network only if this
         // earlier event stored it.
         qv_wpa_event_text(
             ("<3>Trying to associate with 00:11:22:33:44:55 (SSID='" + euro + "' freq=2437 MHz)").c_str());
         qv_wpa_event_text(
             "<3>CTRL-EVENT-CONNECTED - Connection to 00:11:22:33:44:55 completed [id=0 id_str=]");
       },
       {"WPA Event: <3>Trying to associate with 00:11:22:33:44:55 (SSID='" + euro + "' freq=2437 MHz)\n",
        "WPA Event: Current SSID <" + euro + ">\n", "WPA Event: CTRL-EVENT-CONNECTED  to " + euro + "\n"}},
      {"the monitor's association with a line feed, a carriage return and an escape",
       [&] {
         // The line feed sits inside the quoted name, so the name must be read on to the closing
         // quote and not cut at the line's end.
         qv_wpa_event_text(
             "<3>Trying to associate with 00:11:22:33:44:55 (SSID='a\nMkSsid\r\x1b[2J' freq=2437 MHz)");
       },
       {"WPA Event: <3>Trying to associate with 00:11:22:33:44:55 (SSID='a\\x0aMkSsid\\x0d\\x1b[2J' "
        "freq=2437 MHz)\n",
        "WPA Event: Current SSID <a\\x0aMkSsid\\x0d\\x1b[2J>\n"}},
      {"a hidden network's scan line",
       [&] { scanned("c8:d7:19:0d:02:03\t2412\t-70\t[ESS]\t\n"); },
       {" scan result incomplete (4/5): c8:d7:19:0d:02:03\t2412\t-70\t[ESS]\t\n<end>\n"}},
      {"a scan line with a carriage return and an escape",
       [&] { scanned("c8:d7:19:0d:02:03\t2412\t-70\t[ESS]\r\x1b[2J\n"); },
       {" scan result incomplete (4/5): c8:d7:19:0d:02:03\t2412\t-70\t[ESS]\\x0d\\x1b[2J\n<end>\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Expected texts such as "#0 (free99)" depend on how full the lists are, so each case starts
    // with both empty. This is done before the sink is set, which keeps the clearing out of the
    // log.
    scan_list_clear();
    show_list_clear();
    g_log.clear();
    qvLogSetSyslogSink(keepLine);
    c.run();
    qvLogSetSyslogSink(nullptr);
    for (const std::string& line : c.lines) {
      EXPECT_NE(g_log.find(line), std::string::npos) << line << "\n" << g_log;
    }
    // A line feed can't be banned outright because log lines end in one. Instead no line may begin
    // with the forged text, while a raw carriage return or escape is refused anywhere.
    EXPECT_EQ(g_log.find("\nMkSsid"), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\r'), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\x1b'), std::string::npos) << g_log;
  }
}

}  // namespace
