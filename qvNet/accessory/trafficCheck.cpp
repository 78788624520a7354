/*
 * Turns packet counters, message counts and status bits into run counters once per tick and
 * decides from them which peers are present. Each tick first serves the reboot countdown, then
 * updates g_ind, lets a due power-sequence step run, and only then derives remote-control
 * presence, app focus and the traffic time-out, so these three judge the values of the same tick.
 * The results leave as status bits, CSI keys and posted events. The state is file-wide and
 * unlocked, and traffic_reset returns the counters, time-outs and countdown to their start.
 */
#include "trafficCheck.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "identity.h"
#include "netConf.h"
#include "netCsi.h"
#include "netNotices.h"
#include "netRun.h"
#include "netStatus.h"
#include "netSteps.h"
#include "netTraffic.h"
#include "powerResume.h"
#include "powerRun.h"
#include "qvBrookvaleSM.h"
#include "qvLog.h"
#include "wifiLink.h"
#include "wifman.h"

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr uint32_t kTrafficTopic = 0x2000;
constexpr const char* kStatsDir = "/sys/class/net/ap0/statistics";
constexpr const char* kReboot = "/sbin/reboot";

constexpr int kRing = 4;
constexpr int32_t kRxActive = 50;
constexpr int32_t kTxActive = 90;
// Idle ticks after which exactly two app messages in a tick are not taken
// for app traffic.
constexpr int32_t kTcpLongIdle = -60;
constexpr int32_t kShortLimit = 10;
// Replaces rc_warn while recording with a remote control of version 1.
constexpr int32_t kRecordingRcWarn = 45;

// Keeps sum equal to the total of diff, so an average costs one subtraction and one addition. The
// ring starts with zeros, which count in full until four ticks have passed.
struct PacketStats {
  uint64_t last;
  int32_t diff[kRing];
  int next;  // the oldest difference, replaced next
  int64_t sum;
};

struct Timeouts {
  int32_t noap = 600;
  int32_t rc_scan = 600;
  int32_t rc_loss = 600;
  int32_t rc_warn = 5;
  int32_t rc_ok = 1;
  int32_t app_scan = 590;
  int32_t app_loss = 600;
  int32_t app_warn = 5;
  int32_t app_ok = 1;
};

TrafficIndicators g_ind{};
PacketStats g_rx{};
PacketStats g_tx{};
Timeouts g_timeouts;
bool g_timeoutsRead = false;
int32_t g_tickSinceReset = 0;
std::string g_statsDir = kStatsDir;
TrafficRunFn g_run = run_background;

// From -7 the result is 0, from 0 it is 1: an idle run of any length ends in one tick.
int32_t active(int32_t c) {
  return c + 1 < 0 ? 0 : c + 1;
}

// From 5 or 0 the result is -1, from -1 it is -2.
int32_t idle(int32_t c) {
  return c - 1 >= 0 ? -1 : c - 1;
}

int32_t step(int32_t c, bool on) {
  return on ? active(c) : idle(c);
}

// Replaces the oldest of the last four differences; the average rounds down.
int32_t average(PacketStats& s, const char* name) {
  // A failed read gives 0 here and leaves s.last alone, so the next good read also brings the
  // packets of the missed ticks.
  int32_t d = read_ap0_traffic(name, &s.last);
  s.sum += static_cast<int64_t>(d) - s.diff[s.next];
  s.diff[s.next] = d;
  s.next = (s.next + 1) % kRing;
  // Plain division would round a negative sum towards zero. A sum of -5 gives -((5 + 3) / 4) = -2
  // here.
  int64_t a = s.sum >= 0 ? s.sum / kRing : -((-s.sum + kRing - 1) / kRing);
  return static_cast<int32_t>(a);
}

void setKey(int key, uint8_t value) {
  set_csi_key(key, 1, &value);
}

void pokeLeds() {
  wfr_wifman_sm_post_event(POKE_THE_LEDS);
}

bool on(int bit) {
  return if_status(bit) != 0;
}

// The count goes down before it is compared, so a start value of 11 reaches the step for 10 on the
// next tick, while a start value of 10 goes straight to 9 and skips it. At 0 the early return
// keeps the reboot from being started again.
void rebootCountdown() {
  if (g_tickSinceReset == 0) {
    return;
  }
  --g_tickSinceReset;
  QV_DMSG_TAG_T(16, kTopic, "", "   %s(): tick_since_reset %d\n", "process_traffic_indicators",
                g_tickSinceReset);
  if (g_tickSinceReset == 10) {
    ATsendLD(8);
  } else if (g_tickSinceReset == 5) {
    KQspoofPW(0);
  } else if (g_tickSinceReset == 0) {
    const char* const argv[] = {kReboot, nullptr};
    if (g_run(argv) != 0) {
      QV_DMSG(8, "%s could not be started\n", kReboot);
    }
  }
}

void updateIndicators(uint32_t sinceResume, uint32_t* appMsgs) {
  g_ind.rx_average = average(g_rx, "rx_packets");
  g_ind.rx = step(g_ind.rx, g_ind.rx_average >= kRxActive);
  g_ind.tx_average = average(g_tx, "tx_packets");
  const bool txOn = g_ind.tx_average >= kTxActive;
  g_ind.tx = step(g_ind.tx, txOn);
  // Sent packets count as activity only from the sixth second after a resume on; the tx counter
  // itself runs from the start.
  if (txOn && sinceResume > 5) {
    set_status(STS_ACTIVITY);
  }
  // Must run before process_traffic_indicators advances the seconds since resume, because the
  // default trend samples on even values of them.
  g_ind.udp = update_rc_trend();

  TrafficCounts& counts = traffic_counts();
  *appMsgs = counts.app_msgs;
  // With tcp at -60, two messages leave the link idle (-61) but three make it active (0); at -59
  // two are enough.
  const bool appOn = on(STS_APP_ASSOCIATED) && *appMsgs >= 2 && !(*appMsgs == 2 && g_ind.tcp <= kTcpLongIdle);
  if (!appOn) {
    // Idle ticks always count, but active ones only from second 2 after a resume. Before that an
    // active link leaves the counter as it is; preview below follows the same rule.
    g_ind.tcp = idle(g_ind.tcp);
  } else if (sinceResume > 1) {
    g_ind.tcp = active(g_ind.tcp);
  }
  counts.app_msgs = 0;

  if (!(on(STS_APP_ASSOCIATED) && on(STS_APP_STREAMING))) {
    g_ind.preview = idle(g_ind.preview);
  } else if (sinceResume > 1) {
    g_ind.preview = active(g_ind.preview);
  }
  g_ind.ble = step(g_ind.ble, on(STS_BLE_ACTIVE));
  g_ind.yy = step(g_ind.yy, on(STS_CAMERA_CMD_ACTIVITY));
  g_ind.extpwr = step(g_ind.extpwr, on(STS_EXTERNAL_POWER));
  g_ind.assoc = step(g_ind.assoc, on(STS_APP_ASSOCIATED));
}

// Nothing changes once a suspend is requested. A loss is reported only after STS_RC_TRAFFIC was
// set, so a remote control that never showed up is not declared lost. That bit stays set here, so
// the loss is written again on each further idle tick.
void rcPresence(const Timeouts& t) {
  if (on(STS_SUSPEND_REQUESTED)) {
    return;
  }
  const uint8_t version = get_rcversion();
  if (on(STS_RC_TRAFFIC)) {
    int32_t warn = get_recording_flag() != 0 && version == 1 ? kRecordingRcWarn : t.rc_warn;
    if (g_ind.udp <= -warn) {
      setKey(CSI_RC_ASSOCIATED, 0);
      clr_status(STS_RC_IN_RANGE);
      pokeLeds();
    }
  }
  if (g_ind.udp >= t.rc_ok) {
    // The key carries the version of the remote control, not just a flag; 0 stands for none.
    setKey(CSI_RC_ASSOCIATED, version);
    set_status(STS_RC_IN_RANGE);
    set_status(STS_RC_PRESENT);
    set_status(STS_RC_TRAFFIC);
    set_status(STS_ACTIVITY);
    pokeLeds();
  }
}

void appFocus(const Timeouts& t) {
  if (on(STS_SUSPEND_REQUESTED)) {
    return;
  }
  // An app whose preview has been seen loses the focus after 5 idle ticks, one not yet seen after
  // 15.
  const int32_t warn = on(STS_APP_TRAFFIC) ? 5 : 15;
  // Clearing STS_APP_IN_FOCUS below makes this happen once per loss.
  if (on(STS_APP_IN_FOCUS) && g_ind.preview <= -warn) {
    setKey(CSI_APP_ASSOCIATED_COUNT, 0);
    clr_status(STS_APP_IN_FOCUS);
    pokeLeds();
  }
  if (on(STS_APP_ASSOCIATED) && g_ind.preview >= t.app_ok) {
    setKey(CSI_APP_ASSOCIATED_COUNT, get_app_assoc_count());
    set_status(STS_APP_IN_FOCUS);
    set_status(STS_ACTIVITY);
    set_status(STS_APP_FOCUS_SEEN);
    set_status(STS_APP_TRAFFIC);
    pokeLeds();
  }
}

// Writes 1 after the full time-out, 2 after the short limit and 0 once a counter is above 0. In
// between the key keeps its value, so the first active tick (counter 0) does not clear it yet.
// While a pairing or the network mode is on, the key is held at 0.
void trafficTimeoutState(const Timeouts& t) {
  if (on(STS_APP_PAIRING) || on(STS_RC_PAIRING) || on(STS_SENSOR_PAIRING) || on(STS_NET_MODE)) {
    setKey(CSI_WIFI_TRAFFIC_TIMEOUT, 0);
    return;
  }
  // The least idle of preview, tx and ble decides: -700, -12 and -300 give -12.
  int32_t best = g_ind.preview;
  if (g_ind.tx > best) {
    best = g_ind.tx;
  }
  if (g_ind.ble > best) {
    best = g_ind.ble;
  }
  const bool seen = on(STS_RC_TRAFFIC) || on(STS_APP_TRAFFIC);
  int32_t appTimeout = seen ? t.app_loss : t.app_scan;
  int32_t rcTimeout = seen ? t.rc_loss : t.rc_scan;
  int32_t shortLimit = kShortLimit;
  const uint32_t offload = bv_state();
  if (offload == BV_WOKEUP_CAM || offload == BV_DONE) {
    int first = BV_WOKEUP_LIMIT_DEFAULT;
    int second = BV_DONE_LIMIT_DEFAULT;
    int a = 0;
    int b = 0;
    // Both limits must be read; otherwise both defaults stay.
    if (read_brookvale_limits(&a, &b) == 2) {
      first = a;
      second = b;
    }
    appTimeout = offload == BV_WOKEUP_CAM ? first : second;
    // Together with rcTimeout 1 this makes the full time-out come first for any limit of at least
    // 1, so value 2 is not given in these two states.
    shortLimit = appTimeout;
    rcTimeout = 1;
  }
  // Tested before the short limit, which a long silence also exceeds. With app_loss and rc_loss at
  // 300, both sides at -301 give 1, and both at -11 give 2.
  if (best < -appTimeout && g_ind.udp < -rcTimeout) {
    setKey(CSI_WIFI_TRAFFIC_TIMEOUT, 1);
    bv_post_event(BV_EVT_TIMEOUT);
  } else if (best < -shortLimit && g_ind.udp < -shortLimit) {
    setKey(CSI_WIFI_TRAFFIC_TIMEOUT, 2);
  } else if (best > 0 || g_ind.udp > 0) {
    setKey(CSI_WIFI_TRAFFIC_TIMEOUT, 0);
  }
}

}  // namespace

const TrafficIndicators& traffic_indicators() {
  return g_ind;
}

int32_t read_ap0_traffic(const char* name, uint64_t* last) {
  const std::string path = g_statsDir + "/" + name;
  // The "e" closes the file on exec, so a started program does not inherit it.
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    if (qvDebugOnTopic(16, kTopic)) {
      qvDebugPrint("%s(): Can not read: %s\n", __func__, path.c_str());
    }
    return 0;
  }
  long long value = 0;
  int got = std::fscanf(f, "%lld", &value);
  std::fclose(f);
  if (got != 1) {
    if (qvDebugOnTopic(16, kTopic)) {
      qvDebugPrint("%s(): Can not convert num: %s\n", __func__, path.c_str());
    }
    return 0;
  }
  const uint64_t now = static_cast<uint64_t>(value);
  // The 32-bit subtraction survives a wrap: from 4294967290 to 4 gives 10. A counter that starts
  // again from 0 after 1000 gives -1000.
  const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(now - *last));
  *last = now;
  return diff;
}

void get_traffic_timeouts(int32_t* noap, int32_t* rc_scan, int32_t* rc_loss, int32_t* rc_warn, int32_t* rc_ok,
                          int32_t* app_scan, int32_t* app_loss, int32_t* app_warn, int32_t* app_ok) {
  Timeouts& t = g_timeouts;
  if ((feat & (1u << FEAT_SHORT_TIMEOUTS_OFF)) == 0) {
    t.noap = 300;
    t.rc_scan = 300;
    t.rc_loss = 300;
    t.app_scan = 290;
    t.app_loss = 300;
  }
  // Set before the texts are looked up, so they are read once until traffic_reset, even when they
  // are absent or do not parse.
  if (!g_timeoutsRead) {
    g_timeoutsRead = true;
    int bootTest = 0;
    const char* text = conf_get(CONF_USER, "boot_test");
    if (text != nullptr && std::sscanf(text, "%d", &bootTest) == 1 && bootTest == 1) {
      t.noap = 20;
      t.rc_scan = 60;
      t.app_scan = 300;
      t.rc_loss = 30;
      t.app_loss = 30;
    }
    // Parsed into a separate copy, so a text with fewer than ten matching numbers changes nothing.
    // The wake number counts as one of the ten.
    Timeouts c;
    int wake = 0;
    text = conf_get(CONF_USER, "traffic_timeouts");
    if (text != nullptr &&
        std::sscanf(text,
                    "wake=%d:noap=%d:rc[scan=%d:loss=%d:warn=%d:ok=%d]app[scan=%d:loss=%d:warn=%d:ok=%d]",
                    &wake, &c.noap, &c.rc_scan, &c.rc_loss, &c.rc_warn, &c.rc_ok, &c.app_scan, &c.app_loss,
                    &c.app_warn, &c.app_ok) == 10) {
      t = c;
    }
    QV_DMSG_TAG_T(32, kTopic, "",
                  "TRAFFIC TIMEOUTS- "
                  "wake=%d:noap=%d:rc[scan=%d:loss=%d:warn=%d:ok=%d]app[scan=%d:loss=%d:warn=%d:ok=%d]\n",
                  0, t.noap, t.rc_scan, t.rc_loss, t.rc_warn, t.rc_ok, t.app_scan, t.app_loss, t.app_warn,
                  t.app_ok);
  }
  // Both arrays must keep the same order, since they are paired by index.
  const int32_t values[9] = {t.noap,     t.rc_scan,  t.rc_loss,  t.rc_warn, t.rc_ok,
                             t.app_scan, t.app_loss, t.app_warn, t.app_ok};
  int32_t* const out[9] = {noap, rc_scan, rc_loss, rc_warn, rc_ok, app_scan, app_loss, app_warn, app_ok};
  for (int i = 0; i < 9; ++i) {
    if (out[i] != nullptr) {
      *out[i] = values[i];
    }
  }
}

void process_traffic_indicators() {
  // Comes before the early returns, so a pending reboot also goes on while suspended or with the
  // radios off.
  rebootCountdown();
  if (on(STS_SUSPENDED)) {
    return;
  }
  if (!on(STS_AP_UP) && on(STS_APP_IN_FOCUS)) {
    setKey(CSI_APP_ASSOCIATED_COUNT, 0);
    clr_status(STS_APP_IN_FOCUS);
    pokeLeds();
  }
  // With none of these in use the run counters and the seconds since resume stand still.
  if (!on(STS_AP_UP) && !on(STS_RC_MODE) && !on(STS_BT_ON) && !on(STS_NET_MODE)) {
    return;
  }
  uint32_t appMsgs = 0;
  updateIndicators(get_since_resume(), &appMsgs);
  // The indicators above saw the old value; the comparisons below use the new one.
  set_since_resume(get_since_resume() + 1);
  const int64_t sinceResume = get_since_resume();

  Timeouts t;
  get_traffic_timeouts(nullptr, &t.rc_scan, &t.rc_loss, &t.rc_warn, &t.rc_ok, &t.app_scan, &t.app_loss,
                       &t.app_warn, &t.app_ok);
  int64_t next = psm_next_time();

  if (qvDebugOnTopic(32, kTrafficTopic)) {
    qvDebugPrint(
        "preview=%4d TX=%4d(%3d) ble=%4d udp=%4d(%3d) assoc=%4d <RX:%4d(%3d) tcp=%4d(%3d) yy=%4d extpwr=%4d> "
        "sinceResume=%4d GotTraffic=%s%s%s sts=0x%08x\n",
        g_ind.preview, g_ind.tx, g_ind.tx_average, g_ind.ble, g_ind.udp,
        static_cast<int>(traffic_counts().rc_msgs), g_ind.assoc, g_ind.rx, g_ind.rx_average, g_ind.tcp,
        static_cast<int>(appMsgs), g_ind.yy, g_ind.extpwr, static_cast<int>(sinceResume),
        on(STS_RC_TRAFFIC) ? "Y" : "N", on(STS_APP_TRAFFIC) ? "Y" : "N", on(STS_ACTIVITY) ? "ACT" : "act",
        status_low());
  }

  // The first power-sequence step after a resume comes no earlier than the
  // app's scan time-out allows.
  if (next <= static_cast<int64_t>(t.app_scan) + 9) {
    // With app_scan 290 a step due at 250 is moved to 300, while one due at 600 stays.
    next = static_cast<int64_t>(t.app_scan) + 10;
  }
  // Tested for equality, so a step runs only in the tick that hits its second. The sequence then
  // names its next time, which the no-traffic test below uses as it is.
  if (next == sinceResume) {
    run_resume(1, get_boot_type());
    next = psm_next_time();
  }

  // An app associated for less than next ticks keeps the access point on. With next at 600, an
  // assoc of 30 blocks the event, while -3 or 600 lets it pass.
  if (g_ind.preview <= -next && g_ind.tx <= -next && (g_ind.assoc >= next || g_ind.assoc < 0) &&
      !on(STS_APP_FOCUS_SEEN) && on(STS_NO_TRAFFIC_AP_OFF) && on(STS_AP_UP)) {
    wfr_wifman_sm_post_event(TIMEOUT_NO_TRAFFIC);
  }

  rcPresence(t);
  appFocus(t);
  trafficTimeoutState(t);

  if (g_ind.udp == 20) {
    boot_test_tick();
  }
}

void traffic_tick() {
  process_traffic_indicators();
}

void set_tick_since_reset(int32_t ticks) {
  g_tickSinceReset = ticks;
}

int32_t tick_since_reset() {
  return g_tickSinceReset;
}

void traffic_set_stats_dir(const char* dir) {
  g_statsDir = dir != nullptr ? dir : kStatsDir;
}

void traffic_set_runner(TrafficRunFn fn) {
  g_run = fn != nullptr ? fn : run_background;
}

// The counter folder and the reboot runner stay as the test seams set them.
void traffic_reset() {
  g_ind = TrafficIndicators{};
  g_rx = PacketStats{};
  g_tx = PacketStats{};
  g_timeouts = Timeouts{};
  g_timeoutsRead = false;
  g_tickSinceReset = 0;
  traffic_counts() = TrafficCounts{0, 0};
}
