// The texts the daemon reads from the driver and writes for wpa_supplicant
// and the chip: channel and station files, signal answers, the two
// configuration files, the LED words and the offload requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "athAp.h"
#include "athDriver.h"
#include "athDrvEvents.h"
#include "athShellOps.h"
#include "athSta.h"
#include "athState.h"
#include "athWpaCtrl.h"

// The order of the listing decides, not the size of the number: phy3 before phy0 gives 0, phy0
// before phy3 gives 3. Entries without a phy number are passed over, and a listing with none gives
// -1.
TEST(AthParse, LastPhyEntryWins) {
  const char* listing[] = {"phy3", ".", "phy0", ".."};
  EXPECT_EQ(phy_num_of_entries(listing, 4), 0);
  const char* other[] = {"phy0", "phy3"};
  EXPECT_EQ(phy_num_of_entries(other, 2), 3);
  const char* none[] = {".", "wlan"};
  EXPECT_EQ(phy_num_of_entries(none, 2), -1);
}

TEST(AthParse, ChannelFile) {
  struct Case {
    const char* text;
    int rc;
    int sta;
    int ap;
  };
  // A line with another state word still parses, with 0 as its frequency: STA IDLE 2412 gives 0
  // while AP UP 2462 beside it keeps its value. A text without the access point's line fails as a
  // whole.
  const Case cases[] = {
      {"STA CONN 2437\nAP UP 2462\n", 0, 2437, 2462},
      {"STA IDLE 2412\nAP UP 2462\n", 0, 0, 2462},
      {"STA CONN 2412\nAP IDLEX 2462\n", 0, 2412, 0},
      {"STATION_LONG CONNECTED 2412\nAP UP 2462\n", -1, -1, -1},  // words cut at 7 characters
      {"STA CONN 2412\n", -1, -1, -1},
      {"", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int sta = -1;
    int ap = -1;
    EXPECT_EQ(parse_zelko_channel(c.text, &sta, &ap), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(sta, c.sta);
      EXPECT_EQ(ap, c.ap);
    }
  }
}

TEST(AthParse, SignalAnswerOfTheQca9377) {
  std::string pad(20, 'x');
  // The number starts 21 characters on from its opening bracket, past the bracket itself and 20
  // filler characters. The mean of 45 and 55 is 50.
  std::string two = "[" + pad + "45 " + "[" + pad + "55 ";
  int count = 0;
  EXPECT_EQ(rssi_text_mean(two.c_str(), two.size(), &count), 50);
  EXPECT_EQ(count, 2);
  // Readings of 0 and -3 are not counted, yet the result is -3, so a count of 0 does not mean a
  // result of 0.
  std::string low = "[" + pad + "0 [" + pad + "-3 ";
  EXPECT_EQ(rssi_text_mean(low.c_str(), low.size(), &count), -3);
  EXPECT_EQ(count, 0);
  std::string cut = "[" + pad;  // the number would lie past the answer
  EXPECT_EQ(rssi_text_mean(cut.c_str(), cut.size(), &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rssi_text_mean("", 0, &count), 0);
}

TEST(AthParse, StationTableAndSignalLine) {
  // Four line ends less one for the header give 3. An empty text gives 0, not -1.
  const char four[] = "header\na\nb\nc\n";
  EXPECT_EQ(count_station_lines(four, std::strlen(four)), 3);
  EXPECT_EQ(count_station_lines("", 0), 0);
  std::string many(300, '\n');  // counted in 8 bits, as the driver table is small
  // 300 line ends wrap to 44, and taking off the header leaves 43.
  EXPECT_EQ(count_station_lines(many.data(), many.size()), (300 % 256) - 1);
  // The two characters skipped here are the equals sign and the space, so the conversion begins at
  // the minus sign. Without an equals sign the answer is 0.
  EXPECT_EQ(parse_ap_rssi_line("rssi = -52"), -52);
  EXPECT_EQ(parse_ap_rssi_line("rssi -52"), 0);
  EXPECT_EQ(parse_ap_rssi_line("x=-52"), 52);  // two characters on from the '='
  EXPECT_EQ(parse_ap_rssi_line("="), 0);
  EXPECT_EQ(parse_ap_rssi_line(""), 0);
}

TEST(AthParse, LedWordsAndChannels) {
  EXPECT_STREQ(led_mode_words(0), "00000300 36000000 00003A00 00000000");
  EXPECT_STREQ(led_mode_words(9), led_mode_words(0));
  EXPECT_STREQ(led_mode_words(6), led_mode_words(7));
  EXPECT_STREQ(led_mode_words(5), "000a0a00 00000000 00050500 00000000");
  // Channels are 5 MHz apart from 2412 on, so channel 6 is 2412 + 5 * 5 = 2437. Channels 0 and 12,
  // just outside the range, give 0.
  EXPECT_EQ(ap_channel_freq(1), 2412);
  EXPECT_EQ(ap_channel_freq(6), 2437);
  EXPECT_EQ(ap_channel_freq(11), 2462);
  EXPECT_EQ(ap_channel_freq(0), 0);
  EXPECT_EQ(ap_channel_freq(12), 0);
}

// The hex form has two digits for each byte: the letter a is 61, the quote 22 and the line break
// 0a, so the text after the break cannot become a line of its own in the file.
TEST(AthParse, AccessPointConfiguration) {
  ath_state_reset();
  g_ap_freq = 2437;
  EXPECT_EQ(wpa_ap_conf_text("", 0),
            "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=0\nap_scan=2\nmax_num_sta=5\n");
  EXPECT_EQ(wpa_ap_conf_text("Cam", 1),
            "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=0\nap_scan=2\nmax_num_sta=5\n"
            "network={\nssid=\"Cam\"\nfrequency=2437\nkey_mgmt=NONE\nauth_alg=OPEN\nmode=2\n}\n");
  // A name that would end the quotes or the line goes in hex.
  EXPECT_NE(wpa_ap_conf_text("a\"\nmode=1", 1).find("ssid=61220a6d6f64653d31\n"), std::string::npos);
}

TEST(AthParse, StationConfiguration) {
  const std::string header =
      "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=0\nupdate_config=1\n";
  const std::string rcBlock =
      "network={\n bssid=aa:bb:cc:dd:ee:ff\n ssid=\"VEXA-RC-1\"\n auth_alg=OPEN\n scan_ssid=1\n "
      "key_mgmt=NONE\n}\n";
  struct Case {
    const char* name;
    int rc;
    int net;
    int chosen;
    const char* ssid;
    int enc;
    const char* pass;
    std::string expect;
  };
  // The first case gets the remote's block alone, since rc is 1 and the chosen network has an
  // empty ssid. In the last one the line break in the passphrase drops the whole network block,
  // not just the psk line.
  const Case cases[] = {
      {"header only", 1, 1, 1, "", 0, "", header + rcBlock},
      {"open network", 0, 1, 1, "Home", 0, "",
       header + "network={\n ssid=\"Home\"\n auth_alg=OPEN\n scan_ssid=1\n key_mgmt=NONE\n}\n"},
      {"wpa network", 0, 1, 1, "Home", 1, "secret12",
       header +
           "network={\n ssid=\"Home\"\n auth_alg=OPEN\n scan_ssid=1\n key_mgmt=WPA-PSK\n proto=WPA2 WPA\n"
           " pairwise=CCMP TKIP\n psk=\"secret12\"\n disabled=1\n}\n"},
      {"not chosen", 0, 1, 0, "Home", 0, "", header},
      {"passphrase with a line break", 0, 1, 1, "Home", 1, "secret12\nx", header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ath_state_reset();
    g_sta_mode_rc = c.rc;
    g_sta_mode_net = c.net;
    g_net_chosen = c.chosen;
    // The remote's network is filled in for each case, so g_sta_mode_rc alone decides whether its
    // block appears.
    std::strcpy(g_rc_net.ssid, "VEXA-RC-1");
    std::strcpy(g_rc_net.bssid, "aa:bb:cc:dd:ee:ff");
    std::strcpy(g_sta_net.ssid, c.ssid);
    g_sta_net.enc = static_cast<uint8_t>(c.enc);
    std::strcpy(g_sta_net.pass, c.pass);
    EXPECT_EQ(wpa_sta_conf_text(1), c.expect);
    EXPECT_EQ(wpa_sta_conf_text(0), header);
  }
  // A remote address that is not a MAC text is left out.
  ath_state_reset();
  g_sta_mode_rc = 1;
  std::strcpy(g_rc_net.bssid, "aa:bb\nnetwork={");
  EXPECT_EQ(wpa_sta_conf_text(1), header);
}

TEST(AthParse, PassphraseLineOfTheDriverConfiguration) {
  EXPECT_EQ(ini_with_passphrase("a=1\ngSAPAuthOffloadKey=old\n\nEND\n", "new pass"),
            "a=1\ngSAPAuthOffloadKey=new pass\n\nEND\n");
  // Without a line for the key the text comes back unchanged; neither the line nor a final line
  // break is added.
  EXPECT_EQ(ini_with_passphrase("a=1\nEND", "x"), "a=1\nEND");
}

TEST(AthParse, RemoteReconnectOffloadRequests) {
  ath_state_reset();
  std::strcpy(g_rc_net.ssid, "VEXA-RC-AB");
  char ssidReq[160];
  char paramReq[160];
  char enableReq[160];
  g_sta_mode = STA_MODE_CONNECTED;
  sta_offload_requests(ssidReq, paramReq, enableReq, sizeof ssidReq);
  // The SSID has 10 characters, so the length is 10 + 28 = 38, written as hex 26, and the SSID's
  // own length shows as 0a.
  EXPECT_STREQ(ssidReq,
               "VENDOR 1374 52 210026"   // length + 28
               "00000000000000040000"    // type 4, 0
               "0000000200040001"        // type 2, 1
               "00000003000a00"          // type 3, the SSID's length
               "564558412d52432d4142");  // the SSID in hex
  EXPECT_STREQ(
      paramReq,
      "VENDOR 1374 52 410028000000000005000400a00f0000060004001e00000007000c006c090000850900009e090000");
  EXPECT_STREQ(enableReq, "VENDOR 1374 52 11001000000000000100040005000000");
  // Only the station mode changes between the two calls, and with it the end of the enable
  // request: 05000000 when connected, 01000000 while connecting.
  g_sta_mode = STA_MODE_CONNECTING;
  sta_offload_requests(ssidReq, paramReq, enableReq, sizeof ssidReq);
  EXPECT_STREQ(enableReq, "VENDOR 1374 52 11001000000000000100040001000000");
}
