#include "csiStore.h"
#include "netHooks.h"
#include "netStatus.h"
#include "netTraffic.h"
#include "qvLog.h"
#include "smEngine.h"
#include "wifman.h"

namespace {

SmRing g_run = {{0}, 0, 0};
SmRing g_deferred = {{0}, 0, 0};
int g_rcTrend = 0;
uint32_t g_sinceResume = 0;
int g_recording = 0;

int post(SmRing& ring, uint32_t event, const char* full) {
  if (!sm_ring_put(ring, event)) {
    // The pending events stay; the new one is lost.
    qvAssertLog(__FILE__, __func__, __LINE__, full);
    return -1;
  }
  return 0;
}

// The suspend state belongs to the resume, above the machines' rings.
uint32_t suspendState() {
  return net_hooks().suspend_state != nullptr ? net_hooks().suspend_state() : SS_OFF;
}

}  // namespace

int wfr_wifman_sm_post_event(uint32_t event) {
  if (suspendState() == SS_RESUMING) {
    return post(g_deferred, event, "wfr_pend_evt_tail != wfr_pend_evt_head");
  }
  return post(g_run, event, "pend_evt_tail != pend_evt_head");
}

int dwfr_wifman_sm_post_event(uint32_t event) {
  return post(g_run, event, "pend_evt_tail != pend_evt_head");
}

void wifman_release_deferred() {
  uint32_t event;
  while (sm_ring_take(g_deferred, &event)) {
    if (event == EVENT_NOP) {
      break;
    }
    post(g_run, event, "pend_evt_tail != pend_evt_head");
  }
}

bool wifman_take_event(uint32_t* event) {
  return sm_ring_take(g_run, event);
}

void wifman_clear_rings() {
  g_run.head = g_run.tail = 0;
  g_deferred.head = g_deferred.tail = 0;
}

int wifman_pending() {
  return sm_ring_pending(g_run);
}

int wifman_deferred() {
  return sm_ring_pending(g_deferred);
}

int update_rc_trend() {
  if (g_sinceResume % 2 == 1) {
    if (g_rcTrend > 0) {
      ++g_rcTrend;
    } else if (g_rcTrend < 0) {
      --g_rcTrend;
    }
  } else {
    TrafficCounts& counts = traffic_counts();
    if (counts.rc_msgs > 0) {
      g_rcTrend = g_rcTrend >= 0 ? g_rcTrend + 1 : 0;
    } else {
      g_rcTrend = g_rcTrend >= 1 ? -1 : g_rcTrend - 1;
    }
    counts.rc_msgs = 0;
  }
  if (g_sinceResume == 4 && if_status(STS_RC_ASSOCIATED_AT_RESUME) && net_hooks().send_wr != nullptr) {
    net_hooks().send_wr(g_rcTrend < 0 ? 2 : 1);
  }
  return g_rcTrend;
}

void wifman_reset_rc_counters() {
  traffic_counts().rc_msgs = 0;
  g_rcTrend = 0;
}

void wifman_reset_ap_counters() {
  traffic_counts().app_msgs = 0;
}

uint32_t get_since_resume() {
  return g_sinceResume;
}

void set_since_resume(uint32_t seconds) {
  g_sinceResume = seconds;
}

void set_recording_flag(int value) {
  g_recording = value;
}

int get_recording_flag() {
  return g_recording;
}

void set_csi_u8(int key, const uint8_t* value) {
  set_csi_key(key, 1, value);
}

void wifman_reset_counters() {
  g_rcTrend = 0;
  g_sinceResume = 0;
  g_recording = 0;
  traffic_counts() = {0, 0};
}
