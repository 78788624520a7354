/*
 * Runs the station connection as a table-driven state machine. Events go into a ring through
 * sm_post_event, and sta_sm_run takes them out in order, finds the row for the current state and
 * event, calls its action and then enters the row's next state. The states come in two parallel
 * families, one for the remote control's network (RC) and one for a saved or provisioned network
 * (NET). Actions work on the shared g_sta_net record and the two mode flags and reach the system
 * through ath_needs(). After draining the ring, verify_mode checks that flags and state agree.
 */
#include "staMachine.h"

#include <ctime>

#include "netLists.h"
#include "opState.h"
#include "provisionEvents.h"
#include "provisionNeeds.h"
#include "qvLog.h"
#include "savedNetworks.h"

namespace {

constexpr const char* kMachine = "STAState Ma";

// The values index kActions, so both lists must keep the same order and A_COUNT must stay last.
enum ActionId : int {
  A_sta_off,
  A_sta_on_rc,
  A_sta_on_net,
  A_sta_cmdDisRc,
  A_sta_cmdDisNet,
  A_sta_cmdConRc,
  A_sta_cmdConNet,
  A_sta_wpaConRc,
  A_sta_wpaConNet,
  A_sta_wpaRejRc,
  A_sta_wpaRejNet,
  A_sta_eap_fail,
  A_sta_bad_pass,
  A_sta_4way_fail,
  A_sta_nxt_net,
  A_sta_WSbyRC1,
  A_sta_WSbyRC2,
  A_sta_WSbyRC3,
  A_nop,
  A_err,
  A_not_yet,
  A_COUNT,
};

// One transition: in this state, this event runs the action and then enters next, whatever the
// action did.
struct Row {
  StaState state;
  int event;
  StaState next;
  ActionId action;
};

// Reports a provisioning result when one requested by a client is pending.
void reportResult(uint8_t op_state) {
  ATsendCZ_event_pending(op_state, &g_sta_net, true);
}

// The failure tail: the saved network on trial failed, so the search goes
// on after it.
void abandonTrial() {
  // Acts only while a chosen network is on trial. Clearing the mark first makes a second failure
  // event for the same trial do nothing, so station mode is not disabled and the scan not started
  // twice.
  if (g_net_chosen != 0) {
    g_net_chosen = 0;
    g_search_from_middle = 1;
    ath_needs().disable_sta_mode();
    ath_needs().start_timed_scan();
  }
}

// The last step of both "on" actions: the mode flags, and for the remote control g_sta_net as
// well, are set before station mode starts.
void startConnecting() {
  QV_CHECK(0 == ath_needs().start_sta_mode(STA_MODE_CONNECTING));
}

// A client still waiting on a provisioning request is told of the failure first, while
// g_sta_mode_net still shows that a network was being served. Both flags must end at 0, since
// verify_mode checks that in STA_OFF.
void sta_off() {
  if (g_sta_mode_net == 1) {
    reportResult(OP_FAILED_ASSOC);
  }
  g_sta_mode_rc = 0;
  g_sta_mode_net = 0;
  QV_CHECK(0 == ath_needs().stop_sta_mode());
}

// Switches to the remote control's network. The failure report reads g_sta_net, so it must go out
// before the record is overwritten with g_rc_net, or it would name the wrong network.
void sta_on_rc() {
  if (g_sta_mode_net == 1) {
    reportResult(OP_FAILED_ASSOC);
  }
  g_sta_mode_net = 0;
  g_sta_mode_rc = 1;
  g_sta_net = g_rc_net;
  // This network has no save-list entry. With null here, save_list_validated does nothing and
  // save_list_attempt_passphrase falls back to the pass field.
  g_sta_net.saved = nullptr;
  startConnecting();
}

// Unlike sta_on_rc, this leaves g_sta_net alone: the network to try must already be in it when the
// event is run.
void sta_on_net() {
  g_sta_mode_rc = 0;
  g_sta_mode_net = 1;
  startConnecting();
}

// Also ends STA_OFF_CONNECTED_RC, where station mode was stopped earlier and only the disconnect
// was outstanding. The message takes its SSID from g_sta_net, which sta_off leaves in place.
void sta_cmdDisRc() {
  ath_needs().send_wa(WA_RC_DISASSOC, g_sta_net.ssid);
  g_sta_ticks = 0;
}

// Clearing g_net_chosen ends the trial, so a failure event arriving later does not make
// abandonTrial restart the search.
void sta_cmdDisNet() {
  ath_needs().send_wa(WA_NET_DISASSOC, g_sta_net.ssid);
  g_net_chosen = 0;
  g_sta_ticks = 0;
}

// The remote control's network stops the timed scan and moves the access point's frequency too;
// sta_cmdConNet only starts the DHCP client.
void sta_cmdConRc() {
  ath_needs().stop_timed_scan();
  ath_needs().start_dhcpc();
  ath_needs().change_ap_freq();
}

void sta_cmdConNet() {
  ath_needs().start_dhcpc();
}

// Runs in STA_MODE_CONNECTED_RC, which the connect command has already entered; this is the
// supplicant's confirmation.
void sta_wpaConRc() {
  ath_needs().send_wa(WA_RC_ASSOC, g_sta_net.ssid);
  show_list_mark_connected(false, g_sta_net.ssid);
}

// The client hears of success only if the saved entry still has its report flag. The entry stays
// on probation here, because OP_COMPLETE_OK clears nothing.
void sta_wpaConNet() {
  if (save_list_validated(OP_COMPLETE_OK, &g_sta_net) == 1) {
    ATsendCY_event(OP_COMPLETE_OK);
  }
  ath_needs().send_wa(WA_NET_ASSOC, g_sta_net.ssid);
  show_list_mark_connected(true, g_sta_net.ssid);
}

// Only restarts the tick count. No result is reported, as the remote control's network has no
// saved entry.
void sta_wpaRejRc() {
  g_sta_ticks = 0;
}

// Either reports the failure or resumes the search, never both: a network whose outcome a client
// awaits does not start a scan from here. The SSID remains valid for the message even if
// save_list_validated has removed the saved entry, as g_sta_net holds its own copy.
void sta_wpaRejNet() {
  if (save_list_validated(OP_FAILED_ASSOC, &g_sta_net) == 1) {
    reportResult(OP_FAILED_ASSOC);
    ath_needs().send_wa(WA_NET_DISASSOC, g_sta_net.ssid);
  } else {
    abandonTrial();
  }
}

// Differs from sta_wpaRejNet in that the trial is abandoned even after a report.
void sta_eap_fail() {
  if (save_list_validated(OP_FAILED_ASSOC, &g_sta_net) == 1) {
    reportResult(OP_FAILED_ASSOC);
    ath_needs().send_wa(WA_NET_DISASSOC, g_sta_net.ssid);
  }
  abandonTrial();
}

// Serves both the bad-password and the four-way-handshake failure, which clients see alike as
// OP_BAD_PASSWORD. No disassociation message is sent here.
void sta_bad_pass() {
  if (save_list_validated(OP_BAD_PASSWORD, &g_sta_net) == 1) {
    reportResult(OP_BAD_PASSWORD);
  }
  abandonTrial();
}

// Only sets the flags and the search position; it does not start station mode itself. The search
// then goes on after the current network instead of from the top.
void sta_nxt_net() {
  g_sta_mode_rc = 0;
  g_sta_mode_net = 1;
  g_search_from_middle = 1;
}

// The three variants differ in what they stop: this one station mode, the second the timed scan
// and station mode, the third the scan alone. The table picks one by state;
// STA_MODE_CONNECTING_NET, for example, uses the third and so keeps its attempt.
void sta_WSbyRC1() {
  ath_needs().disable_sta_mode();
}

void sta_WSbyRC2() {
  ath_needs().stop_timed_scan();
  ath_needs().disable_sta_mode();
}

void sta_WSbyRC3() {
  ath_needs().stop_timed_scan();
}

// Shared by sm_nop, sm_err and sm_not_yet, which differ only in the name traced. The state still
// changes: a bad password in STA_MODE_CONNECTED_RC runs sm_err and enters
// STA_MODE_DISCONNECTING_RC.
void nothing() {}

// The name is used for the trace line only, which is how two ids can share one function and still
// be told apart.
struct Action {
  void (*fn)();
  const char* name;
};

// Indexed by ActionId. Every action enters its row's next state.
constexpr Action kActions[] = {
    {sta_off, "sm_sta_off"},
    {sta_on_rc, "sm_sta_on_rc"},
    {sta_on_net, "sm_sta_on_net"},
    {sta_cmdDisRc, "sm_sta_cmdDisRc"},
    {sta_cmdDisNet, "sm_sta_cmdDisNet"},
    {sta_cmdConRc, "sm_sta_cmdConRc"},
    {sta_cmdConNet, "sm_sta_cmdConNet"},
    {sta_wpaConRc, "sm_sta_wpaConRc"},
    {sta_wpaConNet, "sm_sta_wpaConNet"},
    {sta_wpaRejRc, "sm_sta_wpaRejRc"},
    {sta_wpaRejNet, "sm_sta_wpaRejNet"},
    {sta_eap_fail, "sm_sta_eap_fail"},
    {sta_bad_pass, "sm_sta_bad_pass"},
    {sta_bad_pass, "sm_sta_4way_fail"},
    {sta_nxt_net, "sm_sta_nxt_net"},
    {sta_WSbyRC1, "sm_sta_WSbyRC1"},
    {sta_WSbyRC2, "sm_sta_WSbyRC2"},
    {sta_WSbyRC3, "sm_sta_WSbyRC3"},
    {nothing, "sm_nop"},
    {nothing, "sm_err"},
    {nothing, "sm_not_yet"},
};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof kActions / sizeof kActions[0] == A_COUNT, "one action per id");

// A pair of state and event that has no row is dropped by sta_sm_run. A usual NET connection goes
// from STA_OFF by WI_NET to CONNECTING_NET, by CMD_CONNECT to CONNECTED_NET, and only there does
// WPA_CONNECTED run sta_wpaConNet. So CONNECTED means the connect command was seen, not yet that
// the supplicant confirmed it. WI_OFF in a CONNECTED state leads to STA_OFF_CONNECTED_RC or _NET,
// which wait for the disconnect before STA_OFF. NEXT_NET has rows only in the three NET mode
// states.
constexpr Row kTable[] = {
    {STA_OFF, STA_EVT_WI_OFF, STA_OFF, A_sta_off},
    {STA_OFF, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_OFF, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_OFF_CONNECTED_RC, STA_EVT_CMD_DISCONNECT, STA_OFF, A_sta_cmdDisRc},
    {STA_OFF_CONNECTED_RC, STA_EVT_WPA_DISCONNECT, STA_OFF, A_sta_cmdDisRc},
    {STA_OFF_CONNECTED_RC, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_OFF_CONNECTED_RC, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_CONNECTING_RC, STA_EVT_WI_OFF, STA_OFF, A_sta_off},
    {STA_MODE_CONNECTING_RC, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTING_RC, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_CONNECTING_RC, STA_EVT_CMD_CONNECT, STA_MODE_CONNECTED_RC, A_sta_cmdConRc},
    {STA_MODE_CONNECTING_RC, STA_EVT_WPA_CONNECTED, STA_MODE_CONNECTING_RC, A_err},
    {STA_MODE_CONNECTING_RC, STA_EVT_WPA_DISCONNECT, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTING_RC, STA_EVT_CMD_DISCONNECT, STA_MODE_CONNECTING_RC, A_err},
    {STA_MODE_CONNECTING_RC, STA_EVT_WPA_ASSOC_REJECT, STA_MODE_DISCONNECTING_RC, A_sta_wpaRejRc},
    {STA_MODE_CONNECTING_RC, STA_EVT_WPA_BAD_PASS, STA_MODE_CONNECTING_RC, A_err},
    {STA_MODE_CONNECTING_RC, STA_EVT_WPA_EAP_FAIL, STA_MODE_CONNECTING_RC, A_err},
    {STA_MODE_CONNECTING_RC, STA_EVT_WPA_4WAY_FAIL, STA_MODE_CONNECTING_RC, A_err},
    {STA_MODE_CONNECTING_RC, STA_EVT_TICK, STA_MODE_CONNECTING_RC, A_err},
    {STA_MODE_CONNECTING_RC, STA_EVT_WS_BY_RC, STA_MODE_CONNECTING_RC, A_sta_WSbyRC2},
    {STA_MODE_CONNECTING_RC, STA_EVT_WS_BY_CAM, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTING_RC, STA_EVT_WR_RC_BOUNCE, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTING_RC, STA_EVT_WR_RC_STILUP, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTING_RC, STA_EVT_WR_NO_BOUNCE, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTED_RC, STA_EVT_WI_OFF, STA_OFF_CONNECTED_RC, A_sta_off},
    {STA_MODE_CONNECTED_RC, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_MODE_CONNECTED_RC, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_CONNECTED_RC, STA_EVT_CMD_CONNECT, STA_MODE_CONNECTED_RC, A_err},
    {STA_MODE_CONNECTED_RC, STA_EVT_WPA_CONNECTED, STA_MODE_CONNECTED_RC, A_sta_wpaConRc},
    {STA_MODE_CONNECTED_RC, STA_EVT_WPA_DISCONNECT, STA_MODE_CONNECTED_RC, A_nop},
    {STA_MODE_CONNECTED_RC, STA_EVT_CMD_DISCONNECT, STA_MODE_DISCONNECTING_RC, A_sta_cmdDisRc},
    {STA_MODE_CONNECTED_RC, STA_EVT_WPA_ASSOC_REJECT, STA_MODE_DISCONNECTING_RC, A_sta_wpaRejRc},
    {STA_MODE_CONNECTED_RC, STA_EVT_WPA_BAD_PASS, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_CONNECTED_RC, STA_EVT_WPA_EAP_FAIL, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_CONNECTED_RC, STA_EVT_WPA_4WAY_FAIL, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_CONNECTED_RC, STA_EVT_TICK, STA_MODE_CONNECTING_RC, A_not_yet},
    {STA_MODE_CONNECTED_RC, STA_EVT_WS_BY_RC, STA_MODE_CONNECTING_RC, A_sta_WSbyRC1},
    {STA_MODE_CONNECTED_RC, STA_EVT_WS_BY_CAM, STA_MODE_CONNECTED_RC, A_nop},
    {STA_MODE_CONNECTED_RC, STA_EVT_WR_RC_BOUNCE, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_CONNECTED_RC, STA_EVT_WR_RC_STILUP, STA_MODE_CONNECTED_RC, A_nop},
    {STA_MODE_CONNECTED_RC, STA_EVT_WR_NO_BOUNCE, STA_MODE_CONNECTED_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WI_OFF, STA_OFF, A_sta_off},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_CMD_CONNECT, STA_MODE_CONNECTED_RC, A_sta_cmdConRc},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WPA_CONNECTED, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WPA_DISCONNECT, STA_MODE_DISCONNECTING_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_CMD_DISCONNECT, STA_MODE_DISCONNECTING_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WPA_ASSOC_REJECT, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WPA_BAD_PASS, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WPA_EAP_FAIL, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WPA_4WAY_FAIL, STA_MODE_DISCONNECTING_RC, A_err},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_TICK, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WS_BY_RC, STA_MODE_CONNECTING_RC, A_sta_WSbyRC1},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WS_BY_CAM, STA_MODE_DISCONNECTING_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WR_RC_BOUNCE, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WR_RC_STILUP, STA_MODE_CONNECTING_RC, A_nop},
    {STA_MODE_DISCONNECTING_RC, STA_EVT_WR_NO_BOUNCE, STA_MODE_CONNECTING_RC, A_nop},
    {STA_OFF_CONNECTED_NET, STA_EVT_CMD_DISCONNECT, STA_OFF, A_sta_cmdDisNet},
    {STA_OFF_CONNECTED_NET, STA_EVT_WPA_DISCONNECT, STA_OFF, A_sta_cmdDisNet},
    {STA_OFF_CONNECTED_NET, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_OFF_CONNECTED_NET, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_CONNECTING_NET, STA_EVT_WI_OFF, STA_OFF, A_sta_off},
    {STA_MODE_CONNECTING_NET, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_MODE_CONNECTING_NET, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_nop},
    {STA_MODE_CONNECTING_NET, STA_EVT_CMD_CONNECT, STA_MODE_CONNECTED_NET, A_sta_cmdConNet},
    {STA_MODE_CONNECTING_NET, STA_EVT_WPA_CONNECTED, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_WPA_DISCONNECT, STA_MODE_CONNECTING_NET, A_nop},
    {STA_MODE_CONNECTING_NET, STA_EVT_CMD_DISCONNECT, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_WPA_ASSOC_REJECT, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_WPA_BAD_PASS, STA_MODE_CONNECTING_NET, A_sta_bad_pass},
    {STA_MODE_CONNECTING_NET, STA_EVT_WPA_EAP_FAIL, STA_MODE_CONNECTING_NET, A_sta_eap_fail},
    {STA_MODE_CONNECTING_NET, STA_EVT_WPA_4WAY_FAIL, STA_MODE_CONNECTING_NET, A_sta_4way_fail},
    {STA_MODE_CONNECTING_NET, STA_EVT_TICK, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_WS_BY_RC, STA_MODE_CONNECTING_NET, A_sta_WSbyRC3},
    {STA_MODE_CONNECTING_NET, STA_EVT_WS_BY_CAM, STA_MODE_CONNECTING_NET, A_nop},
    {STA_MODE_CONNECTING_NET, STA_EVT_WR_RC_BOUNCE, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_WR_RC_STILUP, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_WR_NO_BOUNCE, STA_MODE_CONNECTING_NET, A_err},
    {STA_MODE_CONNECTING_NET, STA_EVT_NEXT_NET, STA_MODE_CONNECTING_NET, A_sta_nxt_net},
    {STA_MODE_CONNECTED_NET, STA_EVT_WI_OFF, STA_OFF_CONNECTED_NET, A_sta_off},
    {STA_MODE_CONNECTED_NET, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_MODE_CONNECTED_NET, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_CONNECTED_NET, STA_EVT_CMD_CONNECT, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_WPA_CONNECTED, STA_MODE_CONNECTED_NET, A_sta_wpaConNet},
    {STA_MODE_CONNECTED_NET, STA_EVT_WPA_DISCONNECT, STA_MODE_CONNECTED_NET, A_nop},
    {STA_MODE_CONNECTED_NET, STA_EVT_CMD_DISCONNECT, STA_MODE_DISCONNECTING_NET, A_sta_cmdDisNet},
    {STA_MODE_CONNECTED_NET, STA_EVT_WPA_ASSOC_REJECT, STA_MODE_CONNECTED_NET, A_sta_wpaRejNet},
    {STA_MODE_CONNECTED_NET, STA_EVT_WPA_BAD_PASS, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_WPA_EAP_FAIL, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_WPA_4WAY_FAIL, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_TICK, STA_MODE_CONNECTING_NET, A_not_yet},
    {STA_MODE_CONNECTED_NET, STA_EVT_WS_BY_RC, STA_MODE_CONNECTED_NET, A_sta_WSbyRC1},
    {STA_MODE_CONNECTED_NET, STA_EVT_WS_BY_CAM, STA_MODE_CONNECTED_NET, A_nop},
    {STA_MODE_CONNECTED_NET, STA_EVT_WR_RC_BOUNCE, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_WR_RC_STILUP, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_WR_NO_BOUNCE, STA_MODE_CONNECTED_NET, A_err},
    {STA_MODE_CONNECTED_NET, STA_EVT_NEXT_NET, STA_MODE_CONNECTING_NET, A_sta_nxt_net},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WI_OFF, STA_OFF, A_sta_off},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WI_RC, STA_MODE_CONNECTING_RC, A_sta_on_rc},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WI_NET, STA_MODE_CONNECTING_NET, A_sta_on_net},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_CMD_CONNECT, STA_MODE_CONNECTED_NET, A_sta_cmdConNet},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WPA_CONNECTED, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WPA_DISCONNECT, STA_MODE_DISCONNECTING_NET, A_nop},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_CMD_DISCONNECT, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WPA_ASSOC_REJECT, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WPA_BAD_PASS, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WPA_EAP_FAIL, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WPA_4WAY_FAIL, STA_MODE_DISCONNECTING_NET, A_sta_4way_fail},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_TICK, STA_MODE_CONNECTING_NET, A_nop},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WS_BY_RC, STA_MODE_CONNECTING_NET, A_sta_WSbyRC1},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WS_BY_CAM, STA_MODE_CONNECTING_NET, A_nop},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WR_RC_BOUNCE, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WR_RC_STILUP, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_WR_NO_BOUNCE, STA_MODE_DISCONNECTING_NET, A_err},
    {STA_MODE_DISCONNECTING_NET, STA_EVT_NEXT_NET, STA_MODE_CONNECTING_NET, A_sta_nxt_net},
    {STA_NOP, STA_EVT_WI_OFF, STA_NOP, A_nop},
};
constexpr int kRows = sizeof kTable / sizeof kTable[0];
// 3 rows for STA_OFF, 4 for each STA_OFF_CONNECTED state, 17 for each of the three RC mode states,
// 18 for each of the three NET ones and 1 for STA_NOP: 3 + 8 + 51 + 54 + 1 = 117. Adding or
// dropping a row means changing this number.
static_assert(kRows == 117, "the station machine has 117 rows");

// Indexed by StaState, so the order must follow the enum. The fixed size does not catch a missing
// name: the last slots would be null.
const char* const kStateNames[STA_STATE_COUNT] = {"STA_OFF",
                                                  "STA_OFF_CONNECTED_RC",
                                                  "STA_MODE_CONNECTING_RC",
                                                  "STA_MODE_CONNECTED_RC",
                                                  "STA_MODE_DISCONNECTING_RC",
                                                  "STA_OFF_CONNECTED_NET",
                                                  "STA_MODE_CONNECTING_NET",
                                                  "STA_MODE_CONNECTED_NET",
                                                  "STA_MODE_DISCONNECTING_NET",
                                                  "STA_NOP"};
// Indexed by event number, under the same rule as kStateNames.
const char* const kEventNames[STA_EVT_COUNT] = {
    "STA_EVT_NOP",           "STA_EVT_WI_RC",          "STA_EVT_WI_NET",
    "STA_EVT_WI_OFF",        "STA_EVT_WS_BY_RC",       "STA_EVT_WS_BY_CAM",
    "STA_EVT_WR_RC_BOUNCE",  "STA_EVT_WR_NO_BOUNCE",   "STA_EVT_WR_RC_STILUP",
    "STA_EVT_NEXT_NET",      "STA_EVT_CMD_CONNECT",    "STA_EVT_CMD_DISCONNECT",
    "STA_EVT_WPA_CONNECTED", "STA_EVT_WPA_DISCONNECT", "STA_EVT_WPA_ASSOC_REJECT",
    "STA_EVT_WPA_BAD_PASS",  "STA_EVT_WPA_EAP_FAIL",   "STA_EVT_WPA_4WAY_FAIL",
    "STA_EVT_TICK"};

// Equal head and tail mean an empty ring, so it can hold at most STA_RING_SLOTS - 1 waiting
// events.
struct Machine {
  StaState state = STA_OFF;
  int ring[STA_RING_SLOTS] = {};
  int head = 0;  // next slot to write
  int tail = 0;  // next slot to read
};
Machine g_sm;

int nextSlot(int i) {
  return i == STA_RING_SLOTS - 1 ? 0 : i + 1;
}

// The first matching row wins, so a second row for the same state and event would never be
// reached. Null means the event has no meaning in this state.
const Row* findRow(int state, int event) {
  for (const Row& r : kTable) {
    if (r.state == state && r.event == event) {
      return &r;
    }
  }
  return nullptr;
}

// Called after the action, so lines logged by the action come before its transition. The old state
// has to be passed in, because the machine has already moved on.
void trace(int from, int event, const Row& r) {
  if (!qvDebugOnTopic(32, ATH_DBG_NET)) {
    return;
  }
  char when[16];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(when, sizeof when, "%H:%M:%S", &tmv);
  qvDebugPrint("%s %s:   %-27s+ %-25s-> %-16s %s\n", when, kMachine, sta_state_name(from),
               sta_event_name(event), kActions[r.action].name, sta_state_name(r.next));
}

}  // namespace

// The range check lets callers pass any number, such as a state read from elsewhere, without
// reading past the table.
const char* sta_state_name(int state) {
  return state >= 0 && state < STA_STATE_COUNT ? kStateNames[state] : "STA_UNKNOWN";
}

const char* sta_event_name(int event) {
  return event >= 0 && event < STA_EVT_COUNT ? kEventNames[event] : "STA_EVT_UNKNOWN";
}

int sta_sm_rows() {
  return kRows;
}

int sta_sm_state() {
  return g_sm.state;
}

// Adding the ring size keeps the difference from going negative once head has wrapped: head 1 and
// tail STA_RING_SLOTS - 1 give 2 waiting events.
int sta_sm_pending() {
  return (g_sm.head - g_sm.tail + STA_RING_SLOTS) % STA_RING_SLOTS;
}

// Drops waiting events and returns to STA_OFF without running an action. The mode flags and
// g_sta_net are not touched, so a caller must bring the flags to 0 itself for verify_mode to
// agree.
void sta_sm_reset() {
  g_sm = Machine{};
}

void sm_post_event(int event) {
  // Every handler posts at most one event and the machine runs right after
  // it: a full ring is a fault of the daemon's own, which ends it.
  g_sm.ring[g_sm.head] = event;
  g_sm.head = nextSlot(g_sm.head);
  // After the advance, equal indexes mean the ring has just filled up, which would read as empty
  // and lose every waiting event.
  if (g_sm.head == g_sm.tail) {
    qvAssertFail("atheros_mgr", __func__, __LINE__, "pend_evt_tail != pend_evt_head");
  }
}

// Loops until the ring is empty, so an event posted by an action is handled in the same call,
// after those already waiting.
void sta_sm_run() {
  while (g_sm.tail != g_sm.head) {
    int event = g_sm.ring[g_sm.tail];
    int next = nextSlot(g_sm.tail);
    // A NOP is consumed and ends the run at once: events behind it wait for the next call, and
    // verify_mode is skipped.
    if (event == STA_EVT_NOP) {
      g_sm.tail = next;
      return;
    }
    // The slot is released before the action runs, so an action that posts an event finds the ring
    // already one shorter.
    g_sm.tail = next;
    const Row* r = findRow(g_sm.state, event);
    // The event is dropped without a trace line and the state stays as it is.
    if (r == nullptr) {
      continue;
    }
    int from = g_sm.state;
    // The action runs while the old state is still set: sta_sm_state() called from inside it
    // returns the state being left.
    kActions[r->action].fn();
    g_sm.state = r->next;
    trace(from, event, *r);
  }
  g_sm.tail = g_sm.head;
  verify_mode();
}

// Checks the machine against the older globals without changing either. A differing g_sta_mode is
// only logged, while the mode flags are held to the state by QV_CHECK.
void verify_mode() {
  int s = g_sm.state;
  // Stays -1 for a state with no counterpart, such as STA_NOP, and the comparison is then skipped.
  int classic = -1;
  switch (s) {
    case STA_MODE_CONNECTING_RC:
    case STA_MODE_CONNECTING_NET:
      classic = STA_MODE_CONNECTING;
      break;
    case STA_MODE_CONNECTED_RC:
    case STA_MODE_CONNECTED_NET:
      classic = STA_MODE_CONNECTED;
      break;
    case STA_MODE_DISCONNECTING_RC:
    case STA_MODE_DISCONNECTING_NET:
      classic = STA_MODE_DISCONNECTING;
      break;
    case STA_OFF:
    case STA_OFF_CONNECTED_RC:
    case STA_OFF_CONNECTED_NET:
      // The two STA_OFF_CONNECTED states count as off here: station mode has been stopped and only
      // the disconnect is awaited.
      classic = STA_MODE_OFF;
      break;
    default:
      break;
  }
  if (classic >= 0 && classic != g_sta_mode && qvDebugOnTopic(1, ATH_DBG_NET)) {
    qvDebugPrint("%s %s:No longer an (ASSERT) ERROR- classic_sta_mode=%s != new_improved_sta_mode=%s\n", "",
                 kMachine, sta_mode_name(g_sta_mode), sta_mode_name(classic));
  }
  // The two range tests below rely on the three mode states of each family being consecutive in
  // StaState. The STA_OFF_CONNECTED states fall in neither range, so their flags are not checked.
  if (s == STA_OFF) {
    QV_CHECK(g_sta_mode_rc == 0);
    QV_CHECK(g_sta_mode_net == 0);
  } else if (s >= STA_MODE_CONNECTING_RC && s <= STA_MODE_DISCONNECTING_RC) {
    QV_CHECK(g_sta_mode_rc == 1);
    QV_CHECK(g_sta_mode_net == 0);
  } else if (s >= STA_MODE_CONNECTING_NET && s <= STA_MODE_DISCONNECTING_NET) {
    // The flags exclude each other: sta_on_net and sta_nxt_net set this pair, sta_on_rc the
    // opposite one. A new action leading into a NET mode state from outside must set them too.
    QV_CHECK(g_sta_mode_rc == 0);
    QV_CHECK(g_sta_mode_net == 1);
  }
}
