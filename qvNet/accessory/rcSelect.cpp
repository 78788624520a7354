/*
 * Keeps the remote control picked during pairing and sets the LED pattern of the Wi-Fi chip.
 * ATsetPC puts the SSID and MAC text into the dynamic section and posts the menu events;
 * commit_rc_selection later copies that pair into the user configuration, so the choice waits in
 * the dynamic document between the two calls. KQsetLD answers a one-byte code and hands pattern
 * codes to gpio_led_pattern, which writes through the replaceable g_write.
 */
#include "rcSelect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "accessoryMsg.h"
#include "identity.h"
#include "jsonFile.h"
#include "netConf.h"
#include "netIo.h"
#include "netNotices.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifman.h"

namespace {

// An SSID has at most 32 characters and a MAC text 17; longer elements are
// cut to what the configuration can sensibly hold.
constexpr int kItemMax = 64;

// The elements the handlers read.
enum Row { kSsid, kMac, kSrc, kArg, kRows };
// The rows must stand in the order of Row, because the handlers index the elements read by it.
// Both handlers share the table and each requires only its own rows.
constexpr qvTlvPolicy kPolicy[kRows] = {{TLV_RCSSID, 0, TLV_VALUE_MAX, "tlvrcssid != NULL"},
                                        {TLV_RC_MAC, 0, TLV_VALUE_MAX, "tlvrc_mac != NULL"},
                                        {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
                                        {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"}};

const char* const kLedPatterns[] = {
    "00010100 00000000 00010100 00000000", "0f060600 00000000 0f060600 00000000",
    "0f060606 06000000 0f060606 06000000", "0f060606 06060600 0f060606 06060600",
    "0f060606 06060606 0f060606 06060606", "00020301 36000000 00023A00 00000000",
    "00000300 36000000 00003A00 00000000", "00000300 36000000 00003A00 00000000",
};

// A missing file, a failed write and a short write all give -1.
int writeFile(const char* path, const char* line) {
  // The driver's debug file exists or not; it is never created here.
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return -1;
  }
  size_t n = std::strlen(line);
  ssize_t w;
  do {
    w = write(fd, line, n);
  } while (w < 0 && errno == EINTR);
  close(fd);
  return w == static_cast<ssize_t>(n) ? 0 : -1;
}

// Never null: led_set_writer puts writeFile in the place of a null argument.
LedWriteFn g_write = writeFile;

}  // namespace

LedWriteFn led_set_writer(LedWriteFn fn) {
  LedWriteFn old = g_write;
  g_write = fn != nullptr ? fn : writeFile;
  return old;
}

int ATsetPC(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSsid) | sntlv_row(kMac) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // Item values, cut to kItemMax characters.
  char ssid[kItemMax + 1];
  char mac[kItemMax + 1];
  sntlv_slot_text(in[kSsid], ssid, sizeof ssid);
  sntlv_slot_text(in[kMac], mac, sizeof mac);
  AccSource src;
  acc_source(in[kSrc], &src);
  const char* previous = conf_get(CONF_USER, "rcssid");
  // Compared before the selection is stored: the item may move in memory.
  const bool same = previous != nullptr && std::strcmp(previous, ssid) == 0;
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:PC Selected RC:%s (previous RC:%s)\n", src.peer(), qvLogEscape(ssid).c_str(),
                 qvLogEscape(previous != nullptr ? previous : "").c_str());
  }
  cJSON* selection = json_section(SEC_DYNAMIC_WIRELESS);
  json_set_string(selection, "rcssid", ssid);
  json_set_string(selection, "rcmacadd", mac);
  // Posted only after both items are stored, because commit_rc_selection takes the pair from that
  // section.
  wfr_wifman_sm_post_event(WIFI_PAIR_FOUND);
  if (same) {
    wfr_wifman_sm_post_event(WIFI_STA_ASSOC);
  }
  return MSG_DROP;
}

void commit_rc_selection() {
  const cJSON* selection = json_section(SEC_DYNAMIC_WIRELESS);
  const char* ssid = json_get_string(selection, "rcssid");
  if (ssid == nullptr) {
    QV_DMSG(16, "no remote control selected since start: the paired one stays\n");
    return;
  }
  // An empty SSID is handed on as null, while a missing one has already returned above and changes
  // nothing.
  conf_set(CONF_USER, "rcssid", ssid[0] != '\0' ? ssid : nullptr);
  const char* mac = json_get_string(selection, "rcmacadd");
  if (mac != nullptr) {
    conf_set(CONF_USER, "rcmacadd", mac);
  }
}

void gpio_led_pattern(int n) {
  if (n < 0 || n >= static_cast<int>(sizeof kLedPatterns / sizeof kLedPatterns[0])) {
    return;
  }
  if (feat & (1u << FEAT_LED_NOT_ON_WIFI)) {
    err_blink();
    return;
  }
  // A pattern has 35 characters, so the line needs 37 bytes with newline and terminator.
  char line[64];
  std::snprintf(line, sizeof line, "%s\n", kLedPatterns[n]);
  if (g_write(GPIO_CONTROL_FILE, line) != 0) {
    QV_DMSG(24, "LED pattern %d not written to %s\n", n, GPIO_CONTROL_FILE);
  }
}

// Code 18, for example, writes pattern 2. The answer to a pattern code is 0 even when the write
// fails, since gpio_led_pattern reports nothing back; 1 is the answer to unknown codes.
int KQsetLD(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg)) || in[kArg].len < 1) {
    return MSG_DROP;
  }
  AccSource src;
  acc_source(in[kSrc], &src);
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:LD\n", src.peer());
  }
  const uint8_t code = in[kArg].value[0];
  if (code == 0 || code == 2 || code == 4) {
    return acc_reply_byte(msg, cap, 0);
  }
  if (code >= 16 && code <= 23) {
    gpio_led_pattern(code - 16);
    return acc_reply_byte(msg, cap, 0);
  }
  return acc_reply_byte(msg, cap, 1);
}
