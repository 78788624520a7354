// The wireless analytics counters and the result of the platform daemon's
// internet (EULA) test.
//
// 25 counters of pairing, reset, suspend and network events. Every change
// rewrites their summary text in CSI key 125 (a critical key, so the counts
// survive restarts); the counters marked E also raise an analytics event
// 0x63 << 24 | index << 16 | low 16 bits of the value. Main thread only.
#pragma once

#include <cstdint>

enum AnlCounter : int {
  ANL_APP_PAIR_ATTEMPT = 0,
  ANL_APP_PAIR_OK_BLE,
  ANL_APP_PAIR_OK_WIFI,
  ANL_APP_PAIR_CANCEL,
  ANL_RC_PAIR_ATTEMPT,
  ANL_RC_PAIR_OK,
  ANL_RC_PAIR_CANCEL,
  ANL_RC_PAIR_REVERT,
  ANL_RC_PAIR_ABORT,
  ANL_NET_CNT,
  ANL_ATH_RESET_CNT,
  ANL_ATH_REBOOT_CNT,
  ANL_WIFI_RESET_CNT,
  ANL_BLE_RESET_CNT,
  ANL_CAM_REQ_SUSPEND,
  ANL_APP_REQ_SUSPEND,
  ANL_BLE_REQ_SUSPEND,
  ANL_RC_REQ_SUSPEND,
  ANL_WOW_RESUME,
  ANL_NET_PAIR_ATTEMPT,
  ANL_NET_PAIR_OK,
  ANL_NET_PAIR_NG,
  ANL_NET_PAIR_EULA_NG,
  ANL_NET_PAIR_PROMOTE,
  ANL_NET_PAIR_DELETE,
  ANL_MAX,
};
static_assert(ANL_MAX == 25, "25 analytics counters");

// "ANL_APP_PAIR_ATTEMPT" ... by index.
extern const char* const anl_names[ANL_MAX];

// Counts one event: increments the counter, or for ANL_NET_CNT sets it to
// value; then publishes the summary and, for the E counters with a value
// other than 0, the event. An index outside the table is ignored.
void anal_set_count(int index, int value);
int anal_get_count(int index);
// The summary text of all counters ("ap-att=%d,ble=%d..."); returns its length.
int anal_summary(char* out, int cap);
// Reads a summary text back into the counters, in order: a counter whose item
// is not at the current place becomes 0 and the later ones are still looked
// for; returns the number of counters read.
int anal_restore(const char* text);
// All counters 0 (start of a test).
void anal_reset();

// Where an analytics event goes; the default stores it in
// CSI_WIRELESS_ANALYTICS_EVENT, most significant byte first.
using AnlEventFn = void (*)(uint32_t event);
void anal_set_event_fn(AnlEventFn fn);

// "ET" from the platform daemon: the internet test's result byte (4 online,
// 12 offline). Stores the provisioning state in CSI key 59 (12 while the
// configuration has "bad_eula"), reports the outcome ("no_eula" accepts a
// failed test) and answers {0}.
int PLsetET(uint8_t* msg, int len, int cap, int row);
// Receives the outcome of "ET": true posts XEV_EVT_ET_OK to the
// network-configuration machine, false XEV_EVT_ET_NG.
using EtResultFn = void (*)(bool ok);
void anal_set_et_fn(EtResultFn fn);
