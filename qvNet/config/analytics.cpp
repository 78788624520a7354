/*
 * Counts wireless events and publishes them. anal_set_count changes one entry of g_counts, then
 * writes the text of all counters to one CSI key and, for flagged counters, an event word to a
 * callback or a second key. anal_restore reads such a text back with the formats that anal_summary
 * prints with, so both depend on the order of kCounters. PLsetET stands apart: it turns an "ET"
 * result into the provisioning state and tells another callback.
 */
#include "analytics.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "csiKeys.h"
#include "csiStore.h"
#include "jsonFile.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

// Indexed by the same numbers as kCounters, so the two tables must stay in step. The names appear
// only in the log.
const char* const anl_names[ANL_MAX] = {
    "ANL_APP_PAIR_ATTEMPT", "ANL_APP_PAIR_OK_BLE", "ANL_APP_PAIR_OK_WIFI", "ANL_APP_PAIR_CANCEL",
    "ANL_RC_PAIR_ATTEMPT",  "ANL_RC_PAIR_OK",      "ANL_RC_PAIR_CANCEL",   "ANL_RC_PAIR_REVERT",
    "ANL_RC_PAIR_ABORT",    "ANL_NET_CNT",         "ANL_ATH_RESET_CNT",    "ANL_ATH_REBOOT_CNT",
    "ANL_WIFI_RESET_CNT",   "ANL_BLE_RESET_CNT",   "ANL_CAM_REQ_SUSPEND",  "ANL_APP_REQ_SUSPEND",
    "ANL_BLE_REQ_SUSPEND",  "ANL_RC_REQ_SUSPEND",  "ANL_WOW_RESUME",       "ANL_NET_PAIR_ATTEMPT",
    "ANL_NET_PAIR_OK",      "ANL_NET_PAIR_NG",     "ANL_NET_PAIR_EULA_NG", "ANL_NET_PAIR_PROMOTE",
    "ANL_NET_PAIR_DELETE",
};

namespace {

// kIncrement adds one and ignores the value given; an entry without it takes the value as it is.
// kEvent also reports the new count.
enum : uint8_t { kIncrement = 1, kSet = 2, kEvent = 4 };

struct CounterDef {
  uint8_t flags;
  const char* format;
};

// Each format both prints and scans its counter, so a changed format makes stored texts unreadable
// for that entry. ",can=%d" stands here twice, and only its position tells the two apart.
constexpr CounterDef kCounters[ANL_MAX] = {
    {kIncrement, "ap-att=%d"}, {kIncrement | kEvent, ",ble=%d"}, {kIncrement | kEvent, ",wifi=%d"},
    {kIncrement, ",can=%d"},   {kIncrement, ",rc-att=%d"},       {kIncrement | kEvent, ",ok=%d"},
    {kIncrement, ",can=%d"},   {kIncrement | kEvent, ",rev=%d"}, {kIncrement, ",abt=%d"},
    {kSet, ",net=%d"},         {kIncrement, ",arst=%d"},         {kIncrement, ",arbt=%d"},
    {kIncrement, ",wrst=%d"},  {kIncrement, ",brst=%d"},         {kIncrement, ",coff=%d"},
    {kIncrement, ",aoff=%d"},  {kIncrement, ",boff=%d"},         {kIncrement, ",roff=%d"},
    {kIncrement, ",wow=%d"},   {kIncrement, ",net-att=%d"},      {kIncrement, ",netok=%d"},
    {kIncrement, ",netng=%d"}, {kIncrement, ",eulng=%d"},        {kIncrement, ",promo=%d"},
    {kIncrement, ",delet=%d"},
};

constexpr uint32_t kCounterEvent = 0x63;
constexpr uint32_t kTopic = 0x1000;
constexpr uint8_t kProvisionBlocked = 12;
constexpr uint8_t kOnline = 4;

int32_t g_counts[ANL_MAX] = {};
AnlEventFn g_eventFn = nullptr;
EtResultFn g_etFn = nullptr;

// The event is stored with its highest byte first, whatever the byte order of the processor.
void storeEvent(uint32_t event) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(event >> 24), static_cast<uint8_t>(event >> 16),
                            static_cast<uint8_t>(event >> 8), static_cast<uint8_t>(event)};
  set_csi_key(CSI_WIRELESS_ANALYTICS_EVENT, sizeof bytes, bytes);
}

int reply(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, 1, &status);
}

}  // namespace

void anal_set_count(int index, int value) {
  if (index < 0 || index >= ANL_MAX) {
    return;
  }
  const CounterDef& def = kCounters[index];
  int32_t& count = g_counts[index];
  if (def.flags & kIncrement) {
    // Wraps like the camera's 32-bit counter instead of overflowing.
    count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    QV_DMSG_TAG(32, "analcnt", "%s  increment %s(%d) to %d\n", "anal_set_count", anl_names[index], index,
                count);
  } else {
    count = value;
    QV_DMSG_TAG(32, "analcnt", "%s  set %s(%d) to %d\n", "anal_set_count", anl_names[index], index, count);
  }
  char summary[512];
  // The summary is stored before the event goes out, so a receiver of the event finds the new
  // count in the key. The length leaves out the terminator.
  int n = anal_summary(summary, sizeof summary);
  set_csi_key(CSI_WIRELESS_ANALYTICS_COUNTERS, static_cast<uint32_t>(n), summary);
  // A count that has wrapped to 0 sends no event.
  if ((def.flags & kEvent) && count != 0) {
    // Index 1 with count 3 gives 0x63010003. Only the low 16 bits of the count fit, so 65537 is
    // reported as 1.
    uint32_t event =
        kCounterEvent << 24 | static_cast<uint32_t>(index) << 16 | (static_cast<uint32_t>(count) & 0xffff);
    if (g_eventFn != nullptr) {
      g_eventFn(event);
    } else {
      storeEvent(event);
    }
  }
}

int anal_get_count(int index) {
  return index >= 0 && index < ANL_MAX ? g_counts[index] : 0;
}

// Returns the length without the terminator. A small buffer cuts the text at any character: with
// cap 8 and a first count of 0, "ap-att=" is left and 7 returned.
int anal_summary(char* out, int cap) {
  if (out == nullptr || cap <= 0) {
    return 0;
  }
  std::string text;
  for (int i = 0; i < ANL_MAX; ++i) {
    // The longest item, ",net-att=-2147483648", needs 21 bytes with its terminator.
    char item[32];
    std::snprintf(item, sizeof item, kCounters[i].format, g_counts[i]);
    text += item;
  }
  int n = static_cast<int>(text.size()) < cap - 1 ? static_cast<int>(text.size()) : cap - 1;
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

// A null text leaves the counters untouched, while an empty one sets them all to 0. The CSI key is
// not written here.
int anal_restore(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  // Each counter is looked for where the previous one ended; one that is not
  // there becomes 0 and the scan goes on with the next counter from the same
  // place, so a text missing one counter still restores the later ones.
  const char* p = text;
  int read = 0;
  for (int i = 0; i < ANL_MAX; ++i) {
    // %n reports how many characters were used and does not add to the result of sscanf, so a
    // match still returns 1. In "ap-att=3,ble=1" the first counter uses 8, and the next scan
    // starts at ",ble=1".
    std::string format = std::string(kCounters[i].format) + "%n";
    int value = 0;
    int used = 0;
    if (std::sscanf(p, format.c_str(), &value, &used) != 1 || used == 0) {
      g_counts[i] = 0;
      continue;
    }
    g_counts[i] = value;
    p += used;
    ++read;
  }
  return read;
}

// Clears the counts only; the CSI keys and both callbacks stay.
void anal_reset() {
  std::memset(g_counts, 0, sizeof g_counts);
}

// Null sends events to the CSI key again.
void anal_set_event_fn(AnlEventFn fn) {
  g_eventFn = fn;
}

void anal_set_et_fn(EtResultFn fn) {
  g_etFn = fn;
}

int PLsetET(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  enum { kSrc, kArg };
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
                                            {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc) | sntlv_row(kArg))) {
    return MSG_DROP;
  }
  if (in[kArg].len < 1) {
    qvAssertLog(__FILE__, __func__, __LINE__, "tlv_elem_len(arg) >= 1");
    return MSG_DROP;
  }
  char source[64];
  sntlv_slot_text(in[kSrc], source, sizeof source);
  // The log line leaves out the first three characters of a longer source name.
  const char* from = std::strlen(source) > 3 ? source + 3 : source;

  const cJSON* user = json_section(SEC_USER);
  // The mere presence of the entry counts, whatever its value.
  bool bad = cJSON_GetObjectItem(user, "bad_eula") != nullptr;
  bool no = cJSON_GetObjectItem(user, "no_eula") != nullptr;
  uint8_t result = in[kArg].value[0];
  // A bad_eula entry overrides the reported result, so even a result of 4 is stored as 12.
  uint8_t state = bad ? kProvisionBlocked : result;
  set_csi_key(CSI_NETWORK_PROVISION_STATE, 1, &state);
  bool passed = !bad && result == kOnline;
  if (qvDebugOnTopic(32, kTopic)) {
    if (passed) {
      qvDebugPrint("/fr%-8s:ET /nw/ Platform EULA test ok - %d\n", from, 0);
    } else {
      qvDebugPrint("/fr%-8s:ET /nw/ Platform EULA BLOCKed %d %d\n", from, bad ? 1 : 0, no ? 1 : 0);
    }
  }
  if (g_etFn != nullptr) {
    // A no_eula entry makes this true whatever the result was. The state key is already written
    // when the callback runs.
    g_etFn(passed || no);
  }
  // The answer 0 confirms receipt; it does not tell whether the test passed.
  return reply(msg, cap, 0);
}
