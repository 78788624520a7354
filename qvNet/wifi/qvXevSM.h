// The network-configuration machine "XEVState Ma": follows the phone app's
// configuration of a home network from the request ("CL", "CT" or the
// protobuf connect) through the station's association and address to the
// platform daemon's internet check ("et", answered by "ET"), and to
// success or failure. It counts the outcome for analytics, keeps status bit
// 15 (network associated), tells the ownership machine whether the
// configuration succeeded and answers the Wi-Fi manager's "CY" with the
// check's outcome. Main thread only.
#pragma once

#include <cstdint>

#include "smEngine.h"

enum XevState : uint32_t {
  XEV_DISABLED = 0,
  XEV_ENABLED = 1,
  XEV_IN_USE = 2,
  XEV_IN_USE_IP = 3,
  XEV_CFG_REQ = 4,
  XEV_CFG_START = 5,
  XEV_CFG_CNCTD = 6,
  XEV_CFG_WA = 7,
  XEV_CFG_EULA = 8,
  XEV_CFG_EULAOK = 9,
  XEV_CFG_OK = 10,
  XEV_CFG_EUL_NG = 11,
  XEV_NOP = 12,
};

enum XevEvent : uint32_t {
  XEV_EVT_WI_NET = 0,
  XEV_EVT_WI_RC = 1,
  XEV_EVT_WI_OFF = 2,
  XEV_EVT_CL = 3,
  XEV_EVT_CT = 4,
  XEV_EVT_CY_OK = 5,
  XEV_EVT_CZ_OK = 6,
  XEV_EVT_CZ_NG = 7,
  XEV_EVT_WA_ASSOC = 8,
  XEV_EVT_WA_DISASSOC = 9,
  XEV_EVT_IP_ASSIGNED = 10,
  XEV_EVT_IP_REMOVED = 11,
  XEV_EVT_ET_OK = 12,
  XEV_EVT_ET_NG = 13,
  XEV_EVT_NRA_NA = 14,
  XEV_EVT_NRA_NR = 15,
  XEV_EVT_NOP = 16,
};

// Internet checks in all before a configuration counts as blocked.
constexpr int XEV_EULA_TESTS = 5;

int xev_post_event(uint32_t event);
// The run step of the main loop.
void xev_sm_run();
uint32_t xev_state();
// 1 after the first internet check was sent, then up to 5; 0 after the outcome.
int xev_eula_count();
// The outcome of the platform daemon's internet check ("ET").
void xev_et_result(bool ok);

// The pauses before an internet check (100 ms after the address, 1 s
// between checks) block the loop; tests put a recorder in their place.
using XevWaitFn = void (*)(int ms);
XevWaitFn xev_set_wait(XevWaitFn fn);

// Back to XEV_DISABLED with an empty ring.
void xev_reset();
