/*
 * Turns a changed CSI key into effects on the rest of the daemon: status bits, state machine
 * events, power sequences, analytics counters and three kept values. KQsetCN unpacks the record
 * from the message and hands key and value to csi_react, which finds the key in kReactions and
 * runs its function. The functions see the bytes only through Value, which copes with short
 * values, so none of them checks a length itself. The kept values are plain globals without a
 * lock.
 */
#include "csiReactions.h"

#include <cstring>
#include <string>

#include "accessoryMsg.h"
#include "analytics.h"
#include "btLink.h"
#include "camRelay.h"
#include "csiKeys.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "powerResume.h"
#include "powerRun.h"
#include "powerSeq.h"
#include "qvBrookvaleSM.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifman.h"

namespace {

uint32_t g_battery = 0;
uint8_t g_owner = 0;
uint8_t g_cloudFeature = 0;

// A notice's value: the first byte and the first four bytes (little-endian)
// read as 0 where the value is shorter, and its text up to its first NUL.
struct Value {
  // csi_react sets len to 0 when the pointer is null, so bytes must only be read below len.
  uint32_t len;
  const uint8_t* bytes;

  uint8_t byte() const { return len >= 1 ? bytes[0] : 0; }
  uint32_t word() const {
    uint32_t w = 0;
    // Bytes after the fourth are ignored: the two bytes 64 01 (hex) give 0x0164, which is 356.
    for (uint32_t i = 0; i < 4 && i < len; ++i) {
      w |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return w;
  }
  std::string text() const {
    // The search ends at len, so a value without a NUL is taken whole.
    const void* nul = len > 0 ? std::memchr(bytes, 0, len) : nullptr;
    size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : len;
    return std::string(reinterpret_cast<const char*>(bytes), n);
  }
};

void statusBit(int bit, bool set) {
  if (set) {
    set_status(bit);
  } else {
    clr_status(bit);
  }
}

// The end of a recording clears only the flag: STS_ACTIVITY stays as it is and neither state
// machine gets an event.
void onRecording(const Value& v) {
  if (v.byte() != 0) {
    set_recording_flag(1);
    set_status(STS_ACTIVITY);
    wfr_wifman_sm_post_event(RECORDING);
    bv_post_event(BV_EVT_RECORDING);
  } else {
    set_recording_flag(0);
  }
}

void onOffloadActivity(const Value& v) {
  bv_post_activity(v.byte());
}

void onOffloadPaused(const Value& v) {
  statusBit(STS_OFFLOAD_PAUSED, v.byte() != 0);
}

void onBattery(const Value& v) {
  g_battery = v.word();
  psm_set_battery(g_battery);
}

void onExternalPower(const Value& v) {
  if (v.byte() != 0) {
    // Set before the event is posted, so whatever handles the event finds the bit set. Loss of
    // power posts nothing.
    set_status(STS_EXTERNAL_POWER);
    wfr_wifman_sm_post_event(EXTERNAL_POWER);
  } else {
    clr_status(STS_EXTERNAL_POWER);
  }
}

void onBlueLed(const Value& v) {
  statusBit(STS_BLUE_LED_DISABLED, v.byte() != 0);
  wfr_wifman_sm_post_event(LED_CONFIG);
}

void onSensors(const Value& v) {
  set_bt_sensor_count(v.byte());
  statusBit(STS_BT_SENSOR_PAIRED, v.byte() != 0);
}

void onBtRole(const Value& v) {
  set_bt_role(v.byte());
  if (v.byte() == 1) {
    wfr_wifman_sm_post_event(BT_ROLE_ONLY_CENT);
  }
}

bool ownerIdle(uint8_t s) {
  return s == 0 || s == 4;
}

bool ownerBusy(uint8_t s) {
  return s >= 1 && s <= 3;
}

// Posts an event only when the state crosses between idle (0, 4) and busy (1 to 3): 0 to 2 posts
// XEV_EVT_NRA_NA, 2 to 3 nothing, 3 to 4 XEV_EVT_NRA_NR. A state above 4 is neither, so going 0,
// 5, 2 posts nothing at all, although each state is stored.
void onOwnerState(const Value& v) {
  const uint8_t before = g_owner;
  const uint8_t after = v.byte();
  g_owner = after;
  if (ownerIdle(before) && ownerBusy(after)) {
    xev_post_event(XEV_EVT_NRA_NA);
  } else if (ownerBusy(before) && ownerIdle(after)) {
    xev_post_event(XEV_EVT_NRA_NR);
  }
}

void onSequence(PsCodelet codelet, const Value& v) {
  // A local copy gives ps_parse a terminated string; the pointer is valid only until this function
  // returns.
  const std::string text = v.text();
  ps_parse(codelet, text.c_str(), text.size());
}

void onRemoteResume(const Value& v) {
  onSequence(PS_RESUME, v);
}

void onRemoteSuspend(const Value& v) {
  onSequence(PS_SUSPEND, v);
}

void onRemoteColdboot(const Value& v) {
  onSequence(PS_COLDBOOT, v);
}

void onAnalyticsSource(const Value& v) {
  cam_set_analytics_source(v.byte());
}

void onCloudFeature(const Value& v) {
  g_cloudFeature = v.byte();
}

void onNetworkCount(const Value& v) {
  anal_set_count(ANL_NET_CNT, static_cast<int>(v.word()));
}

// Counters the text does not hold start again from 0.
void onAnalyticsCounters(const Value& v) {
  anal_reset();
  anal_restore(v.text().c_str());
}

void onWakeReason(const Value& v) {
  late_wake_reason(v.byte());
}

void onNewMedia(const Value& v) {
  statusBit(STS_NEW_MEDIA, v.byte() != 0);
}

void onAppStreaming(const Value& v) {
  statusBit(STS_APP_STREAMING, v.byte() != 0);
}

struct Reaction {
  uint8_t key;
  void (*react)(const Value& v);
};

// csi_react stops at the first match, so a second row for the same key would never run.
constexpr Reaction kReactions[] = {
    {CSI_RECORDING, onRecording},
    {CSI_BV_ACTIVITY, onOffloadActivity},
    {CSI_BV_PAUSED, onOffloadPaused},
    {CSI_BATTERY_LIFE, onBattery},
    {CSI_BATTERY_EXTERNAL_POWER, onExternalPower},
    {CSI_BLUE_LED_DISABLE, onBlueLed},
    {CSI_BT_NUM_WHITELISTED_SENSORS, onSensors},
    {CSI_BT_ROLE, onBtRole},
    {CSI_STA_NETWORK_OWNER_STATE, onOwnerState},
    {CSI_REMOTE_RESUME, onRemoteResume},
    {CSI_REMOTE_SUSPEND, onRemoteSuspend},
    {CSI_REMOTE_COLDBOOT, onRemoteColdboot},
    {CSI_ANALYTICS_SOURCE, onAnalyticsSource},
    {CSI_XEV_FEATURE_ENABLE, onCloudFeature},
    {CSI_STA_NETWORK_CONFIG_CNT, onNetworkCount},
    {CSI_WIRELESS_ANALYTICS_COUNTERS, onAnalyticsCounters},
    {CSI_NEW_WAKEUP_REASON, onWakeReason},
    {CSI_NEW_MEDIA_AVAIL, onNewMedia},
    {CSI_APP_STREAMING, onAppStreaming},
};

}  // namespace

void csi_react(uint8_t key, uint32_t len, const uint8_t* value) {
  const Value v{value != nullptr ? len : 0, value};
  for (const Reaction& r : kReactions) {
    if (r.key == key) {
      r.react(v);
      return;
    }
  }
}

int KQsetCN(uint8_t* msg, int, int cap, int) {
  enum { kArg };
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg))) {
    return MSG_DROP;
  }
  const int argLen = in[kArg].len;
  // Without a whole header there is no key or length to read, and the subtraction below would go
  // negative and wrap to a huge length.
  if (argLen < CSI_REC_HDR) {
    return acc_reply_byte(msg, cap, 1);
  }
  const uint8_t* rec = in[kArg].value;
  // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  const uint32_t declared = static_cast<uint32_t>(rec[1]) | static_cast<uint32_t>(rec[2]) << 8 |
                            static_cast<uint32_t>(rec[3]) << 16 | static_cast<uint32_t>(rec[4]) << 24;
  // The value is what the element holds, whatever its length field says.
  const uint32_t held = static_cast<uint32_t>(argLen - CSI_REC_HDR);
  // The smaller length wins: a record that declares 100 bytes but holds 2 is read as 2. The
  // reaction runs before the reply is made, as rec still points into msg.
  csi_react(rec[0], declared < held ? declared : held, rec + CSI_REC_HDR);
  return acc_reply_byte(msg, cap, 0);
}

uint32_t csi_battery_level() {
  return g_battery;
}

uint8_t csi_owner_state() {
  return g_owner;
}

uint8_t csi_cloud_feature() {
  return g_cloudFeature;
}

// Status bits, posted events and analytics counters are left alone.
void csi_reactions_reset() {
  g_battery = 0;
  g_owner = 0;
  g_cloudFeature = 0;
}
