/*
 * Runs the configuration of a home network as a table-driven state machine: events are posted from
 * outside, and in the run step the row for the current state and event supplies an action that
 * does the side effects and returns the next state. Without a configuration the table only follows
 * association and address. In a configuration the assigned address triggers an internet check,
 * whose result comes back as an event and either repeats the check or settles it. The number of
 * checks sent is kept beside the table in g_eulaCount.
 */
#include "qvXevSM.h"

#include <time.h>

#include <cerrno>

#include "analytics.h"
#include "netHooks.h"
#include "netNotices.h"
#include "netStatus.h"
#include "pairing.h"
#include "qvNraSM.h"

namespace {

constexpr int kFirstTestWaitMs = 100;
constexpr int kRetryWaitMs = 1000;

int g_eulaCount = 0;

// nanosleep stores the time left in t when a signal interrupts it, so the loop sleeps only the
// remainder and the pause keeps its length. For 1000 ms t starts as 1 s and 0 ns, for 100 ms as 0
// s and 100000000 ns.
void sleepMs(int ms) {
  struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Never null: xev_set_wait puts sleepMs back for a null argument, so the actions call it without a
// test.
XevWaitFn g_wait = sleepMs;

uint32_t sm_pair(const SmRow& row) {
  anal_set_count(ANL_NET_PAIR_ATTEMPT, 1);
  return row.next;
}

// Used only outside a configuration. While one runs, the association passes through sm_nop and the
// status bit waits for sm_cz_ok.
uint32_t sm_assoc(const SmRow& row) {
  set_status(STS_NET_ASSOCIATED);
  return row.next;
}

uint32_t sm_disassoc(const SmRow& row) {
  clr_status(STS_NET_ASSOCIATED);
  return row.next;
}

// A network the camera already knew: the configuration ends without a test.
uint32_t sm_promoted(const SmRow& row) {
  // The ownership machine hears CONFIG_NG here too, although the outcome is counted as a promotion
  // and not as ANL_NET_PAIR_NG.
  nra_post_event(NRA_EVT_CONFIG_NG);
  anal_set_count(ANL_NET_PAIR_PROMOTE, 1);
  return row.next;
}

// Losing the link in a configuration state before XEV_CFG_OK, or in XEV_CFG_EUL_NG, is a failed
// configuration. In XEV_CFG_OK the same event runs sm_disassoc, so a finished one is not reported
// as failed.
uint32_t sm_fail(const SmRow& row) {
  clr_status(STS_NET_ASSOCIATED);
  nra_post_event(NRA_EVT_CONFIG_NG);
  anal_set_count(ANL_NET_PAIR_NG, 1);
  return row.next;
}

// The answer to the Wi-Fi manager's "CY" goes out through its link, which
// lies above the machine.
void answerCy(bool passed) {
  if (net_hooks().answer_cy != nullptr) {
    net_hooks().answer_cy(passed);
  }
}

uint32_t sm_eula_test(const SmRow& row) {
  g_wait(kFirstTestWaitMs);
  // Set rather than incremented, so each configuration starts with its full number of checks.
  g_eulaCount = 1;
  PLsendET();
  return row.next;
}

uint32_t sm_eula_ok(const SmRow& row) {
  g_eulaCount = 0;
  answerCy(true);
  return row.next;
}

// The count holds the checks already sent. The first failure finds 1, raises it to 2 and sends the
// second check; the fourth finds 4 and sends the fifth. The fifth failure finds 5, which is not
// below XEV_EULA_TESTS, so the negative answer goes out and the alternative state is taken.
uint32_t sm_eula_ng(const SmRow& row) {
  int before = g_eulaCount++;
  if (before < XEV_EULA_TESTS) {
    g_wait(kRetryWaitMs);
    PLsendET();
    return row.next;
  }
  answerCy(false);
  g_eulaCount = 0;
  anal_set_count(ANL_NET_PAIR_EULA_NG, 1);
  return row.alternative;
}

// Reached only after a passed check; the same "CZ" event in XEV_CFG_REQ runs sm_promoted instead.
uint32_t sm_cz_ok(const SmRow& row) {
  set_status(STS_NET_ASSOCIATED);
  nra_post_event(NRA_EVT_CONFIG_OK);
  anal_set_count(ANL_NET_PAIR_OK, 1);
  net_pair();
  return row.next;
}

// One list feeds both kRows and kActionNames, so a row and its action name share an index. Only
// sm_eula_ng returns the alternative state; the other rows hold XEV_NOP there.
#define XEV_ROWS(X)                                                         \
  X(XEV_DISABLED, XEV_EVT_WI_NET, XEV_ENABLED, XEV_NOP, sm_nop)             \
  X(XEV_DISABLED, XEV_EVT_CL, XEV_CFG_REQ, XEV_NOP, sm_pair)                \
  X(XEV_DISABLED, XEV_EVT_CT, XEV_CFG_REQ, XEV_NOP, sm_pair)                \
  X(XEV_ENABLED, XEV_EVT_WA_ASSOC, XEV_IN_USE, XEV_NOP, sm_assoc)           \
  X(XEV_ENABLED, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_disassoc)   \
  X(XEV_IN_USE, XEV_EVT_IP_ASSIGNED, XEV_IN_USE_IP, XEV_NOP, sm_nop)        \
  X(XEV_IN_USE, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_disassoc)    \
  X(XEV_IN_USE_IP, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_disassoc) \
  X(XEV_CFG_REQ, XEV_EVT_WI_NET, XEV_CFG_START, XEV_NOP, sm_nop)            \
  X(XEV_CFG_REQ, XEV_EVT_CZ_OK, XEV_DISABLED, XEV_NOP, sm_promoted)         \
  X(XEV_CFG_REQ, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)       \
  X(XEV_CFG_START, XEV_EVT_CY_OK, XEV_CFG_CNCTD, XEV_NOP, sm_nop)           \
  X(XEV_CFG_START, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)     \
  X(XEV_CFG_CNCTD, XEV_EVT_WA_ASSOC, XEV_CFG_WA, XEV_NOP, sm_nop)           \
  X(XEV_CFG_CNCTD, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)     \
  X(XEV_CFG_WA, XEV_EVT_IP_ASSIGNED, XEV_CFG_EULA, XEV_NOP, sm_eula_test)   \
  X(XEV_CFG_WA, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)        \
  X(XEV_CFG_EULA, XEV_EVT_ET_OK, XEV_CFG_EULAOK, XEV_NOP, sm_eula_ok)       \
  X(XEV_CFG_EULA, XEV_EVT_ET_NG, XEV_CFG_EULA, XEV_CFG_EUL_NG, sm_eula_ng)  \
  X(XEV_CFG_EULA, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)      \
  X(XEV_CFG_EULAOK, XEV_EVT_CZ_OK, XEV_CFG_OK, XEV_NOP, sm_cz_ok)           \
  X(XEV_CFG_EULAOK, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)    \
  X(XEV_CFG_OK, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_disassoc)    \
  X(XEV_CFG_EUL_NG, XEV_EVT_WA_DISASSOC, XEV_DISABLED, XEV_NOP, sm_fail)    \
  X(XEV_NOP, XEV_EVT_NOP, XEV_NOP, XEV_NOP, sm_nop)

#define XEV_ROW(state, event, next, alt, action) {state, event, next, alt, action},
#define XEV_NAME(state, event, next, alt, action) #action,

constexpr SmRow kRows[] = {XEV_ROWS(XEV_ROW){SM_END_STATE, 0, 0, 0, nullptr}};
constexpr const char* kActionNames[] = {XEV_ROWS(XEV_NAME)};
static_assert(sizeof kActionNames / sizeof kActionNames[0] == sizeof kRows / sizeof kRows[0] - 1,
              "one action name per row");

constexpr const char* kStateNames[] = {"XEV_DISABLED", "XEV_ENABLED",    "XEV_IN_USE",    "XEV_IN_USE_IP",
                                       "XEV_CFG_REQ",  "XEV_CFG_START",  "XEV_CFG_CNCTD", "XEV_CFG_WA",
                                       "XEV_CFG_EULA", "XEV_CFG_EULAOK", "XEV_CFG_OK",    "XEV_CFG_EUL_NG",
                                       "XEV_NOP"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == XEV_NOP + 1, "one name per state");

// Indexed by event number, so the order must follow XevEvent; the assertion catches a wrong count
// but not two swapped names.
constexpr const char* kEventNames[] = {
    "XEV_EVT_WI_NET",      "XEV_EVT_WI_RC",      "XEV_EVT_WI_OFF", "XEV_EVT_CL",       "XEV_EVT_CT",
    "XEV_EVT_CY_OK",       "XEV_EVT_CZ_OK",      "XEV_EVT_CZ_NG",  "XEV_EVT_WA_ASSOC", "XEV_EVT_WA_DISASSOC",
    "XEV_EVT_IP_ASSIGNED", "XEV_EVT_IP_REMOVED", "XEV_EVT_ET_OK",  "XEV_EVT_ET_NG",    "XEV_EVT_NRA_NA",
    "XEV_EVT_NRA_NR",      "XEV_EVT_NOP"};
static_assert(sizeof kEventNames / sizeof kEventNames[0] == XEV_EVT_NOP + 1, "one name per event");

SmMachine g_machine = {"XEVState Ma", kRows,       kStateNames,  XEV_NOP + 1, kEventNames, XEV_EVT_NOP + 1,
                       kActionNames,  XEV_EVT_NOP, XEV_DISABLED, {{0}, 0, 0}, nullptr};

}  // namespace

int xev_post_event(uint32_t event) {
  return sm_post_event(g_machine, event);
}

void xev_sm_run() {
  sm_run(g_machine);
}

uint32_t xev_state() {
  return g_machine.state;
}

int xev_eula_count() {
  return g_eulaCount;
}

// Only posts the event. A retry and its blocking pause happen in the run step, not in the caller.
void xev_et_result(bool ok) {
  xev_post_event(ok ? XEV_EVT_ET_OK : XEV_EVT_ET_NG);
}

XevWaitFn xev_set_wait(XevWaitFn fn) {
  XevWaitFn old = g_wait;
  g_wait = fn != nullptr ? fn : sleepMs;
  return old;
}

void xev_reset() {
  sm_reset(g_machine);
  g_eulaCount = 0;
}
