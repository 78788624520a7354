/*
 * Runs the daemon's loop: bt_cntrl_sm joins the modules, opens the stack, then takes turns between
 * dispatching one command, running the top-level machine and waiting in select for the next input.
 * The modules reach each other through hook tables filled with captureless lambdas that work on
 * the globals below, so a global has to be set up before a hook that uses it can fire. Indications
 * for the state machines are packed into fixed-size records and written to a pipe; the loop reads
 * them one at a time and routes them by the range of their type. The start order matters: pipe,
 * manager inbox, stack with router and GATT server, timer, LE and classic wiring, and the
 * top-level machine last.
 */
#include "fwkLoop.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "advertising.h"
#include "apControl.h"
#include "attrDb.h"
#include "bleConnMgr.h"
#include "blePair.h"
#include "bleSm.h"
#include "bondStore.h"
#include "btSm.h"
#include "btStack.h"
#include "btTest.h"
#include "btc.h"
#include "btleIdentity.h"
#include "btstack.h"
#include "connMgrSm.h"
#include "dataRouter.h"
#include "factoryReset.h"
#include "fwkAnalytics.h"
#include "fwkCli.h"
#include "fwkCsi.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "fwkIf.h"
#include "fwkLog.h"
#include "fwkSmHelper.h"
#include "gattClient.h"
#include "gattMgr.h"
#include "gattServer.h"
#include "leLink.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "scanList.h"
#include "whiteList.h"

namespace {

// Read end in 0, write end in 1. The value -1 marks the pipe as not open: bt_ind_pipe_open, the
// poster and wait_for_msg all test for it.
int g_pipe[2] = {-1, -1};
// While false, wait_for_msg leaves g_from_blesdk out of its select, so records wait in the message
// queue instead of being read. The router turns it through its set_rx_enabled hook.
bool g_en_ble_rx_queue = true;
// Zero stands for "no stack open". start_bt stores a positive id here, fwk_shutdown_stack puts the
// zero back, and the mode functions refuse to work while it is zero.
unsigned g_stack = 0;
FwkIf* g_if = nullptr;
DataRouter* g_router = nullptr;
GattServer* g_server = nullptr;
BtTest g_bt_test;
// In this and the next two, a descriptor of -1 means not open: wait_for_msg then skips the two it
// reads from, and the sender to g_to_blesdk drops its record.
qvMboxAttr g_inbox{-1, {}, QVMBOXtoFWK};
qvMboxAttr g_to_blesdk{-1, {}, QVMQtoBLESDK};
qvMboxAttr g_from_blesdk{-1, {}, QVMQtoFERNWICK};
BtleIdentity g_identity;
char** g_argv = nullptr;
// The daemon's parameters, for the factory reset's bond store.
daemon_params* g_params = nullptr;
// Null until bt_cntrl_sm has wired everything else, and again after ble_gatt_mgr_deinit. Events
// and commands for the machine that arrive while it is null are dropped.
sm_context* g_bt_sm = nullptr;
FwkCsi g_csi;
WhiteList g_wl;
// Keeps a white-list answer between two steps: the get_whitelist hook fills it when the request is
// read, and dispatch sends it when the success command comes. g_scan_answer does the same for the
// scan list, so a second request before the reply replaces the bytes to be sent.
std::vector<uint8_t> g_wl_answer;
ScanList g_scan;
BleSm g_ble_sm;
std::vector<uint8_t> g_scan_answer;
LeLink g_le;
ConnMgr g_cm;
CnSmSet g_cn;
GattClient g_client;
GattMgr g_gmgr;
BlePair g_pair;
uint8_t g_public_addr[6] = {};
Btc g_btc;
AnalyticsIf g_analytics;
// The state machines' timer service.
int g_timer = -1;
// Set once the camera's LE side is open and its services are up.
bool g_le_open = false;

// One message to "/to_ble", opened for each send as the manager may restart.
int send_to_ble(const uint8_t* msg, int len) {
  qvMboxAttr tx{-1, {}, QVMBOXtoBLE};
  if (qvMbox_txopen(QVMBOXtoBLE, &tx) != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: cannot open %s, message dropped\n", __func__, QVMBOXtoBLE);
    return -1;
  }
  // The result is kept over the close, so the descriptor is given back after a failed send too and
  // the caller still learns how the send went.
  int ret = qvMbox_send(msg, len, &tx);
  qvMbox_close(&tx);
  return ret;
}

// Waits until the Bluetooth manager's inbox "/to_ble" exists. Every message
// of the daemon leaves through it, and the start already sends some (the
// white-list counts and analytics as CSI writes, the CSI registration). The
// manager starts after this daemon, as its own start asks for the daemon's
// capabilities on "/to_fwk", where the request waits meanwhile.
void wait_for_manager() {
  bool told = false;
  for (;;) {
    // Opened without O_CREAT, so the call cannot make the queue itself: success proves that the
    // manager has created it. The descriptor is a probe and is closed at once, as send_to_ble
    // opens its own.
    mqd_t q = mq_open(QVMBOXtoBLE, O_WRONLY | O_NONBLOCK);
    if (q != static_cast<mqd_t>(-1)) {
      mq_close(q);
      return;
    }
    // The loop tries about fifty times a second, so the notice is limited to the first failed try.
    if (!told) {
      QV_DMSG(FWK_INFO, "%s: waiting for %s\n", __func__, QVMBOXtoBLE);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One record to "/Mq_to_BleSdk"; a full queue drops it, never blocks.
int data_router_sendGatt_Stream_Struc_to_qvMbox(const uint8_t* rec, int len) {
  // The result is 1 on each path, for a dropped record as well as a sent one, so the router cannot
  // read a drop from it.
  if (g_to_blesdk.mqd == static_cast<mqd_t>(-1))
    return 1;
  mq_attr attr{};
  if (mq_getattr(g_to_blesdk.mqd, &attr) == 0) {
    if (attr.mq_curmsgs >= attr.mq_maxmsg) {
      QV_DMSG(FWK_ERR, "%s: ****ERROR****: Mailbox Full: mbox=%s >= %ld messages  SKIP...\n", __func__,
              QVMQtoBLESDK, attr.mq_curmsgs);
      return 1;
    }
    // An early sign of a slow reader; the record is still sent. With 19 messages waiting the line
    // is logged, with 18 it is not, and at the queue's limit the branch above has already dropped
    // the record.
    if (attr.mq_curmsgs > 18)
      QV_DMSG(FWK_INFO, "%s: WARN: %s BUSY:  %ld >18 messages in Q\n", __func__, QVMQtoBLESDK,
              attr.mq_curmsgs);
  }
  // The queue is created with messages of at most QV_BLE_MSGQ_MAX_BUF_SIZE bytes and a longer one
  // would be refused as a whole, so the record is cut to that length and its tail is not sent.
  int n = len > QV_BLE_MSGQ_MAX_BUF_SIZE ? QV_BLE_MSGQ_MAX_BUF_SIZE : len;
  qvMbox_send(rec, n, &g_to_blesdk);
  return 1;
}

// The LE callback given to btle_open inside g_identity. It handles the change of encryption
// itself, by setting attributes and waking the loop through the pipe, and hands other events to
// the link module together with g_le.
void le_event(unsigned stack, const BtsLeEvent* ev, void*) {
  switch (ev->type) {
    case BTS_LE_ENCRYPTION_CHANGE:
      QV_DMSG(FWK_INFO, "etLE_Encryption_Change, mode:%d, status%d\n", ev->encrypted, ev->status);
      if (!ev->encrypted) {
        // Encryption going off changes this attribute alone. No record is posted, so the loop does
        // not wake for it, and a later encryption counts again as a step from 0 to 1.
        adbi_set(e_adbi_le_encrypted, 0);
        break;
      }
      // A stored bond that encrypts again counts as bonded as peripheral.
      if (adbi_get(e_adbi_le_bonded) == 1 && adbi_get(e_adbi_le_encrypted) == 0) {
        bt_sm_post_ind_async(BT_EVENT_BONDED_SL, nullptr, 0);
        QV_DMSG(FWK_INFO, "signal paired due to encryption\n");
      }
      // Set after the test above, which looks for the step from 0 to 1: set earlier, a stored bond
      // would not be signalled. A repeated event on an encrypted link finds 1 there and posts no
      // second bonded event.
      adbi_set(e_adbi_le_encrypted, 1);
      // The flag has to be set before the record is posted. The record carries no detail, and
      // bt_ind_read_one learns what happened from the flags, so a record read too early would find
      // nothing to do.
      adbi_set(e_adbi_encrypt_indicated, 1);
      QV_DMSG(FWK_INFO, "%s: Indicate to main thread that encrpytion has enabled.\n", __func__);
      bt_sm_post_ind_async(BT_SM_IND_SIGNAL_CONN_STATE, nullptr, 0);
      break;
    default:
      // Connections and disconnections, advertising reports, the Security
      // Manager dialogue, parameter requests, and the events only logged.
      GAP_LE_Event_Callback(stack, ev, &g_le);
      break;
  }
}

// The access point's state to a phone's link, as notification and as
// indication, each where the phone enabled it.
void push_ap_state(uint32_t conn_id) {
  qvapc_notify_state(&g_gmgr.apc, conn_id, 0);
  qvapc_notify_state(&g_gmgr.apc, conn_id, 1);
}

// Copies the camera's keys out for both LE roles, so links as peripheral and as central use the
// same set. The address is the public one that start_bt gave the controller. The caller provides
// 16 bytes for each key and 6 for the address.
void camera_keys(uint8_t dhk[16], uint8_t er[16], uint8_t irk[16], uint8_t addr[6]) {
  std::memcpy(dhk, g_identity.dhk, 16);
  std::memcpy(er, g_identity.er, 16);
  std::memcpy(irk, g_identity.irk, 16);
  std::memcpy(addr, g_public_addr, 6);
}

// The LE links of both roles, the central side and the LE pairing module.
void wire_le() {
  le_link_init(&g_le, g_stack);
  LeLinkHooks& lh = g_le.hooks;
  lh.wl_find = [](const uint8_t* addr, bool resolve, BtleClient* out) {
    return ble_whitelist_find(&g_wl, addr, resolve, out);
  };
  lh.wl_add = [](const BtleClient& c) { return ble_whitelist_add_update_new(&g_wl, c); };
  lh.keys = camera_keys;
  lh.post = [](uint32_t type, const void* p, uint32_t len) { bt_sm_post_ind_async(type, p, len); };
  lh.adv_report = [](const uint8_t* addr, uint8_t type, int8_t rssi, uint8_t report_type, const uint8_t* data,
                     int len) {
    AdvReport r{};
    r.report_type = report_type;
    r.addr_type = type;
    std::memcpy(r.addr, addr, 6);
    r.rssi = rssi;
    // The report borrows the advertising bytes instead of copying them, so whatever has to outlast
    // the call must be copied by proc_le_advertising_report.
    r.data = data;
    r.length = len;
    proc_le_advertising_report(&g_scan, r);
  };
  lh.push_ap_state = push_ap_state;
  lh.analytics_paired = [](int type, int value) {
    analytics_event_paired(&g_analytics, static_cast<uint8_t>(type), static_cast<uint8_t>(value));
  };

  init_conn_mgr(&g_cm, g_stack);
  ConnMgrHooks& ch = g_cm.hooks;
  ch.wl_find = [](const uint8_t* addr, bool resolve, BtleClient* out) {
    return ble_whitelist_find(&g_wl, addr, resolve, out);
  };
  ch.wl_set_connected = [](const uint8_t* addr, bool connected) {
    if (connected)
      ble_whitelist_set_connected(&g_wl, addr);
    else
      ble_whitelist_clear_connected(&g_wl, addr);
  };
  ch.wl_clear_connected_bit = [](const uint8_t* addr) { ble_whitelist_clear_connected_bit(&g_wl, addr); };
  ch.wl_add = [](const BtleClient& c) { return ble_whitelist_add_update_new(&g_wl, c); };
  ch.wl_num_slaves = [] { return g_wl.num_slaves; };
  ch.analytics_paired = [](int item, int value) {
    analytics_event_paired(&g_analytics, static_cast<uint8_t>(item), static_cast<uint8_t>(value));
  };
  ch.set_reconnect = [](const uint8_t* addr) { btle_set_reconnect_flag(&g_scan, addr, false); };
  ch.post_ind = [](uint32_t type) { bt_sm_post_ind_async(type, nullptr, 0); };
  ch.post = [](uint32_t type, const void* p, uint32_t len) { bt_sm_post_ind_async(type, p, len); };
  ch.conn_on = [](const uint8_t* rec, int len) {
    // The router gets a full GSS_CONN_ON_LEN bytes whatever came in: a shorter record is filled up
    // with zeros, a longer one is cut.
    uint8_t copy[GSS_CONN_ON_LEN] = {};
    std::memcpy(copy, rec, static_cast<size_t>(std::min(len, GSS_CONN_ON_LEN)));
    router_from_gatt(g_router, copy, GSS_CONN_ON_LEN);
  };
  ch.central_link = [](const uint8_t* addr, uint8_t type, uint32_t, bool up) {
    // free_conn_data takes no address, so a lost link is first checked to be a known central-role
    // one. Without the check, the loss of some other peer would free the record of a link that is
    // still up.
    if (up)
      create_conn_data(&g_le, addr, true, type);
    else if (btle_is_central_conn(&g_le, addr))
      free_conn_data(&g_le, true);
  };
  ch.keys = camera_keys;
  init_conn_mgr_sms(&g_cn, &g_cm);
  g_cn.disable_security = g_fwk.sensor_security_disabled != 0;
  QV_DMSG(FWK_INFO, "%s: g_Ble_Sensor_disable_security=%d\n", "ble_gatt_mgr_init",
          g_cn.disable_security ? 1 : 0);
  CnSmActions& a = g_cn.act;
  a.conn_slave = [](int idx) { return ble_conn_mgr_conn_slave(&g_cm, idx); };
  a.cancel_create_conn = [](int) { return ble_conn_mgr_cancel_create_conn(&g_cm); };
  a.disconn_slave = [](int idx) { return ble_conn_mgr_disconn_slave(&g_cm, idx); };
  a.pair = [](int idx) { ble_conn_mgr_pair_slave(&g_cm, idx); };
  a.reestablish = [](int idx) { ble_conn_mgr_enter_authen(&g_cm, idx); };
  a.start_serv_disc = [](int idx) { return ble_conn_mgr_start_serv_disc(&g_cm, idx); };
  // Status 0 sends a peer with cached services through the same completion step as a discovery
  // that just succeeded, so there is one path that puts the service map to use.
  a.cached_services = [](int idx) { ble_conn_mgr_service_discovery_complete(&g_cm, idx, 0); };
  a.add_whitelist = [](int idx) { ble_conn_mgr_add_whitelist(&g_cm, idx, g_pair.found_name); };
  a.pair_status = [](int idx, int status) {
    const ConnEntry& e = g_cm.conn_list[idx];
    ble_pair_status(g_if, e.conn_addr, static_cast<uint8_t>(e.addr_type), static_cast<uint8_t>(status));
  };
  a.set_reconnect = [](const uint8_t* addr) { btle_set_reconnect_flag(&g_scan, addr, false); };
  a.flush_scan = [] { btle_flush_scan_results(&g_scan); };
  // bt_cntrl_sm creates the timer service before it calls wire_le, so the link machines can join
  // it here. A refusal is logged and the wiring goes on.
  if (cn_mgr_sm_use_timer_service(&g_cn) != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: no timers for the LE links\n", __func__);

  init_gatt_client(&g_client, g_stack, &g_cm);
  g_client.hooks.from_ble = [](uint8_t* rec, int len) { return router_from_gatt(g_router, rec, len); };
  start_gatt_client(&g_client);

  g_pair.hooks.dev_name = [](const uint8_t* addr, char* name, int size) {
    return btle_get_dev_name(&g_scan, addr, name, size);
  };
  g_pair.hooks.start = [](const uint8_t* addr, uint8_t type, uint16_t flags) {
    return ble_sm_event_start_pair_sens(&g_ble_sm, addr, type, flags);
  };
  g_pair.hooks.stop = [](const uint8_t* addr, uint8_t type) {
    return ble_sm_event_stop_pair_sens(&g_ble_sm, addr, type);
  };
  ble_pair_reset(&g_pair);

  // Every link's GATT connection: its record gets the GATT connection id,
  // a phone hears the access point's state, and the loop the link.
  g_gmgr.hooks.device_connection = [](const BtsGattConnEvent* ev) {
    btle_gatt_connection_device_connection(&g_le, ev);
  };
  g_gmgr.hooks.notification = [](const BtsGattConnEvent* ev) {
    gatt_client_send_notification(&g_client, ev);
  };
  // The standard services and the legacy access-point service after the
  // camera's own; the daemon runs on without them.
  g_gmgr.apc.hooks.post_ind = bt_sm_post_ind_async;
  LeConfig cfg;
  cfg.serial = g_fwk.camera_serial;
  if (gatt_init_gatt(&g_gmgr, g_stack, cfg, g_identity.device_name) != 0)
    QV_DMSG(FWK_ERR, "%s: Warn: standard GATT services not initialised\n", __func__);
  btle_ANDL_Init(&g_gmgr);
  g_le_open = true;
}

// Joins the router to the manager, the mailbox, both GATT roles and the analytics. It runs before
// the mailboxes are open and before g_server exists; the lambdas read these globals when called,
// so later values are seen, and a record for the mailbox sent in between is dropped by the -1
// test.
void wire_router() {
  // The pipe from the Bluetooth manager exists from here on: a "BQ" before
  // (while the chip is reset after a failed start) finds none.
  g_if->hooks.btman_to_ble = [](const uint8_t* rec, int len) {
    return router_from_btman(g_router, rec, len);
  };
  RouterHooks& h = g_router->hooks;
  h.to_mailbox = data_router_sendGatt_Stream_Struc_to_qvMbox;
  h.to_btman = [](const uint8_t* rec, int len) {
    const int last = gss_log_last_byte(rec, len);
    QV_DMSG(FWK_VERBOSE, "btman_pipe_fromBLE:Get data from BLE,length:%d last byte :%d(0x%x)\n", len, last,
            last);
    BTsendBQ(g_if, rec, len);
    return 1;
  };
  h.device_type = [](const uint8_t* addr) {
    // Looks the address up with resolving off, so it has to be in the white list as given; an
    // address not found that way counts as DEV_TYPE_UNKNOWN.
    BtleClient c;
    return ble_whitelist_find(&g_wl, addr, false, &c) ? ble_device_type(c.attrib) : DEV_TYPE_UNKNOWN;
  };
  h.gatt_role = [](uint32_t conn_id) { return ble_conn_mgr_get_gatt_role(&g_cm, conn_id); };
  h.send_gatt = [](int role, const uint8_t* rec, int len, int* pending) {
    // A record for a connection where the camera is the client goes out through the client; each
    // other role value falls through to the server. The pending word is passed on untouched for
    // the chosen side to fill.
    if (role == GATT_ROLE_CLIENT)
      return gatt_client_send_packet(&g_client, rec, len, pending);
    return gatt_server_send_packet(g_server, rec, len, pending);
  };
  h.set_rx_enabled = [](bool on) {
    QV_DMSG(FWK_VERBOSE, "%s: param fd=%d, old g_en_ble_rx_queue=%d\n",
            on ? "ble_enable_msg_q_callback" : "ble_disable_msg_q_callback",
            static_cast<int>(g_from_blesdk.mqd), g_en_ble_rx_queue ? 1 : 0);
    // Takes effect at the next wait, since wait_for_msg builds its set of descriptors anew each
    // round. A select already waiting keeps the set it started with.
    g_en_ble_rx_queue = on;
  };
  h.analytics = [](bool connected, int type, int value) {
    if (connected)
      analytics_event_connected(&g_analytics, static_cast<uint8_t>(type), static_cast<uint8_t>(value));
    else
      analytics_event_disconnected(&g_analytics, static_cast<uint8_t>(type), static_cast<uint8_t>(value));
  };
  h.count_phone_connection = [] { csi_conn_count_add(&g_csi); };
  g_router->board_rev_a = g_fwk.board_rev_a != 0;
}

// Opens the stack and the camera's GATT side; 0 or negative.
bool g_open_started = false;

// The controller's HCI events, on the kit's thread: classic ACL links
// coming and going reach the classic machine through the loop.
void HCI_Event_Callback(unsigned stack_id, const BtsHciEvent* ev, void*) {
  if (stack_id == 0 || ev == nullptr)
    return;
  uint8_t p[8] = {};
  switch (ev->type) {
    case 0x1F:
      // Logged when the first byte is printable ASCII, 0x20 to 0x7E, so an empty text gives no
      // line. The copy is one byte longer than the field and starts zeroed, which ends the string
      // even when the text fills the whole field.
      if (ev->text[0] >= 0x20 && ev->text[0] <= 0x7E) {
        char text[sizeof ev->text + 1] = {};
        std::memcpy(text, ev->text, sizeof ev->text);
        QV_DMSG(FWK_INFO, "%s: %s\n", __func__, text);
      }
      break;
    case 2:
      // A failed connection, or one of another link type than 1, ends here; the classic machine
      // hears about links that really came up.
      if (ev->link_type != 1 || ev->status != 0)
        break;
      // The payload is eight bytes: the address in 0 to 5, then the handle with its low byte
      // first. Handle 0x0123 becomes 0x23 in byte 6 and 0x01 in byte 7, whatever the byte order of
      // the processor.
      std::memcpy(p, ev->addr, 6);
      p[6] = static_cast<uint8_t>(ev->handle);
      p[7] = static_cast<uint8_t>(ev->handle >> 8);
      bt_sm_post_ind_async(BTC_IND_CONN_COMPLETE, p, sizeof p);
      break;
    case 4:
      // The same layout as for a connection, with the address bytes left zero, so the receiver has
      // to find the link by its handle.
      p[6] = static_cast<uint8_t>(ev->handle);
      p[7] = static_cast<uint8_t>(ev->handle >> 8);
      bt_sm_post_ind_async(BTC_IND_DISC_COMPLETE, p, sizeof p);
      break;
    default:
      break;
  }
}

// The index is the controller's HCI version number: 0 gives "1.0b", 6 gives "4.0", and 8 or more
// gives the last text. The type is unsigned, so the one comparison covers the whole range.
const char* chipset(uint8_t version) {
  static const char* const names[] = {"1.0b", "1.1", "1.2", "2.0", "2.1", "3.0", "4.0", "4.1"};
  return version < 8 ? names[version] : "Unknown (greater 4.1)";
}

// A router mailbox that cannot be opened ends the daemon.
[[noreturn]] void router_assert_fatal(int line) {
  bt_log_fatal("Assertion at function=%s, file=%s, line=%d, condition=%s\n", "init_prof_data_router",
               __FILE__, line, "ret == 0");
}

// Opens the stack and the camera's GATT side; 0 or negative.
int start_bt(daemon_params* params) {
  QV_DMSG(FWK_INFO, "%s: called\n", __func__);
  // The attributes go back to their defaults before anything is checked, so a call that is then
  // refused as already open has reset them too.
  adb_init();
  adb_set_defaults();
  // One open per process: a failed one is retried by a restart only.
  if (g_open_started)
    return FERNWICK_ERROR_ALREADY_OPEN;
  // Set before the parameters are looked at, so a call refused for bad parameters also uses up the
  // one open this process has.
  g_open_started = true;
  if (params == nullptr || params->config.bond_store_path == nullptr || params->baud_rate != 115200) {
    QV_DMSG(FWK_ERR, "%s: invalid parameters\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  // The controller's public address, given before the stack starts the
  // controller; an all-zero one is refused.
  bt_mac_str_to_addr(params->config.mac_address, g_public_addr);
  if (bts_set_public_address(0, g_public_addr) != 0) {
    QV_DMSG(FWK_ERR, "%s unable to open the bluetooth stack: %d\n", __func__, -11);
    return FERNWICK_ERROR_SET_ADDRESS;
  }
  int stack = bts_open(params->com_port, params->baud_rate);
  // Zero is treated like a negative result because g_stack keeps 0 for "not open"; a stack with
  // that id could not be told from none.
  if (stack <= 0) {
    QV_DMSG(FWK_ERR, "%s: BSC_Initialize failed with %d\n", __func__, stack);
    QV_DMSG(FWK_ERR, "%s unable to open the bluetooth stack: %d\n", __func__, -7);
    return FERNWICK_ERROR_STACK_OPEN;
  }
  g_stack = static_cast<unsigned>(stack);
  QV_DMSG(FWK_INFO, "bt stack initialized, id:%u\n", g_stack);
  uint8_t version = 0;
  if (bts_hci_version(g_stack, &version) == 0)
    QV_DMSG(FWK_INFO, "Device Chipset: %s.\n", chipset(version));
  uint8_t local[6];
  if (bts_local_address(g_stack, local) == 0) {
    char hex[15];
    bt_addr_to_hex(local, hex);
    QV_DMSG(FWK_INFO, "bt mac address: %s\n", hex);
  }
  int setting = bts_set_setting_pair(g_stack, 1, 0);
  if (setting != 0)
    QV_DMSG(FWK_ERR, "%s: setting pair refused: %d\n", __func__, setting);
  // Role switch and sniff mode, when the controller lists the command
  // (Read Local Supported Commands, octet 5 bit 4).
  uint8_t status = 0, cmds[64] = {};
  if (bts_hci_command(g_stack, 0x04, 0x0002, 0, nullptr, &status, cmds, sizeof cmds) == 0 && status == 0 &&
      (cmds[5] & 0x10)) {
    // The link policy as two bytes, low byte first: 5 is 1 for role switch plus 4 for sniff mode.
    // The result is not looked at, so the start goes on when the controller refuses it.
    const uint8_t policy[2] = {5, 0};
    bts_hci_command(g_stack, 0x02, 0x000F, 2, policy, &status, nullptr, 0);
  }
  int hci = bts_hci_register_event_callback(g_stack, HCI_Event_Callback, nullptr);
  if (hci < 0) {
    QV_DMSG(FWK_ERR, "%s: HCI_Register_Event_Callback failed with %d\n", __func__, hci);
    QV_DMSG(FWK_ERR, "%s unable to open the bluetooth stack: %d\n", __func__, -20);
    return FERNWICK_ERROR_HCI_CALLBACK;
  }
  bt_test_init(&g_bt_test, g_stack);
  // btle_open receives the callback as a field of g_identity, so it has to be in place before that
  // call; events of the LE side have nowhere else to go.
  g_identity.le_callback = le_event;
  int ret = btle_open(g_stack, params->config.bond_store_path, params->config.serial_number, &g_identity);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s unable to open bluetooth low energy: %d\n", __func__, ret);
    // The stack is already open here, so it is closed again. That also returns g_stack to 0, after
    // which the mode functions answer that there is no stack.
    fwk_shutdown_stack();
    QV_DMSG(FWK_ERR, "%s unable to open the bluetooth stack: %d\n", __func__, -7);
    return FERNWICK_ERROR_STACK_OPEN;
  }
  // The hooks are filled before the list is loaded, as the load can already report its counts
  // through them. The manager's inbox exists by then, because bt_cntrl_sm waits for it before
  // calling start_bt.
  g_wl.hooks.csi_write = [](uint8_t key, uint32_t len, const void* v) {
    BTsendCI_event(&g_csi, key, len, v);
  };
  g_wl.hooks.conn_event = [](const uint8_t* addr) { ble_send_csi_conn_event(&g_csi, addr); };
  // A peer removed or without auto-connect any more is let go; one given
  // auto-connect is looked for in a fresh scan list.
  g_wl.hooks.disconnect = [](const uint8_t* addr) { ble_conn_mgr_disconnect_sensor(&g_cm, addr); };
  g_wl.hooks.flush_scan = [] { btle_flush_scan_results(&g_scan); };
  g_wl.hooks.analytics = [](int counter, int value) {
    analytics_event_count(&g_analytics, static_cast<uint8_t>(counter), static_cast<uint8_t>(value));
  };
  ble_whilelist_init(&g_wl, g_stack, params->config.bond_store_path, g_identity.irk);
  // The white list belongs to the LE open: its failure shuts the stack down
  // as a failed LE open does.
  ret = ble_whilelist_load(&g_wl);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s unable to open bluetooth low energy: %d\n", __func__, ret);
    fwk_shutdown_stack();
    QV_DMSG(FWK_ERR, "%s unable to open the bluetooth stack: %d\n", __func__, -7);
    return FERNWICK_ERROR_STACK_OPEN;
  }

  g_router = new DataRouter();
  wire_router();
  // Opened as a receiver just to create the queue with the right depth and message size, then
  // closed: a message queue outlives its descriptor. A failure here is logged and passed over,
  // because the queue may be there already; the open for sending below decides.
  qvMboxAttr create{-1, {}, QVMQtoBLESDK};
  // The router's mailboxes: without them the daemon cannot work, and a
  // chip reset would not bring them: the daemon ends.
  int mq = qvMbox_rxopen_ext(QVMQtoBLESDK, QV_BLE_MSGQ_DEPTH, QV_BLE_MSGQ_MAX_BUF_SIZE, &create);
  if (mq != 0)
    QV_DMSG(FWK_ERR, "%s: Warn. qvMbox_rxopen_ext for Tx Queue fails. ret=%d. Ignored.\n",
            "init_prof_data_router", mq);
  else
    qvMbox_close(&create);
  mq = qvMbox_txopen(QVMQtoBLESDK, &g_to_blesdk);
  if (mq != 0) {
    QV_DMSG(FWK_ERR, "%s: Err. qvMbox_txopen fails. ret=%d\n", "init_prof_data_router", mq);
    router_assert_fatal(__LINE__);
  }
  // This descriptor stays open for the life of the process, as wait_for_msg selects on it. The
  // size given here has to match the buffer used there.
  mq = qvMbox_rxopen_ext(QVMQtoFERNWICK, QV_BLE_MSGQ_DEPTH, QV_BLE_MSGQ_MAX_BUF_SIZE, &g_from_blesdk);
  if (mq != 0) {
    QV_DMSG(FWK_ERR, "%s: Err. qvMbox_rxopen_ext fails. ret=%d\n", "init_prof_data_router", mq);
    router_assert_fatal(__LINE__);
  }

  g_server = new GattServer();
  g_server->hooks.from_ble = [](uint8_t* rec, int len) { return router_from_gatt(g_router, rec, len); };
  g_server->hooks.peripheral_link = [](uint32_t) { return true; };
  // Answers from a single attribute that le_event keeps, whatever connection is asked about:
  // encryption is not tracked per connection here.
  g_server->hooks.security_ok = [](uint32_t) { return adbi_get(e_adbi_le_encrypted) != 0; };
  // Posted through the pipe instead of calling the router, so that router_txq_empty runs on the
  // loop when bt_ind_read_one reads the record.
  g_server->hooks.txq_empty = [] { bt_sm_post_ind_async(BT_SM_IND_SIGNAL_BT_STK_TXQ_EMPTY, nullptr, 0); };
  g_server->hooks.central_link = [](const uint8_t* addr) { return btle_is_central_conn(&g_le, addr); };
  g_server->hooks.client_event = [](const BtsGattEvent* ev) {
    QV_GATT_Client_EventCallback(g_stack, ev, &g_client);
  };
  init_gatt_server(g_server, g_stack);
  ret = start_gatt_server(g_server);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: called. start_gatt_server returns err=%d\n", "ble_gatt_mgr_init", ret);
    return ret;
  }
  QV_DMSG(FWK_INFO, "%s success\n", __func__);
  return 0;
}

// The battery level to the central connected to the camera, when changed;
// -23 without a peripheral-role connection.
int btle_notify_battery() {
  uint32_t conn_id = 0;
  {
    // The id is copied under the lock, because the record can change while it is read, and the
    // lock is released before the GATT call. Without an allocated record the id stays 0, which
    // stands for no connection.
    std::lock_guard<std::recursive_mutex> guard(g_le.lock);
    if (g_le.slave.allocated)
      conn_id = g_le.slave.conn_id;
  }
  return gatt_battery_level_changed(&g_gmgr, conn_id);
}

// Collected anew for each advertise call, so a changed role, capability word or attribute shows in
// the next advertisement without anyone having to announce it.
AdvInputs adv_inputs() {
  AdvInputs in;
  in.status = adv_camera_status(true, ble_sm_is_central(&g_ble_sm) != 0);
  in.model = static_cast<uint8_t>(g_fwk.camera_model);
  in.bt_capability = g_csi.bt_capability;
  std::memcpy(in.identity_hash, g_identity.identity_hash, 6);
  in.bv_state = static_cast<uint8_t>(adbi_get(e_adbi_bv_state));
  in.device_name = g_identity.device_name;
  in.wifi_mac = g_fwk.wifi_mac;
  in.serial = g_fwk.camera_serial;
  std::memcpy(in.beacon_addr, g_identity.beacon_addr, 6);
  in.fatal_restart = [] { fernwick_FATAL_ERROR_RESTART(g_if); };
  return in;
}

// Gives the role machine its way to the white list, links, scanner and connection manager, so it
// has to run after start_bt and wire_le have set these up. init_ble_sm comes last, when the hooks
// and the advertising option it may use are in place.
void wire_ble_sm() {
  BleSmHooks& h = g_ble_sm.hooks;
  h.advertise = [](int on, int wl, int conn) { return AdvertiseLE(g_stack, on, wl, conn, adv_inputs()); };
  h.csi_write = [](uint8_t key, uint32_t len, const void* v) { BTsendCI_event(&g_csi, key, len, v); };
  h.disconnect_central = [] { return btle_disconnect_central(&g_le); };
  h.wl_wipeout = [] { return ble_whitelistEX_wipeout(&g_wl, nullptr); };
  h.wl_reload = [] { return ble_whitelistEX_reload(&g_wl); };
  h.wl_find = [](const uint8_t* addr, bool resolvable, uint8_t* entry) {
    BtleClient c;
    if (!ble_whitelist_find(&g_wl, addr, resolvable, &c))
      return false;
    // The caller gets the address stored in the list, which may differ from the one asked for when
    // that was a resolvable one. Nothing is written when the peer is not found. The entry needs
    // room for 6 bytes.
    std::memcpy(entry, c.addr, 6);
    return true;
  };
  h.wl_set_connected = [](const uint8_t* a) { ble_whitelist_set_connected(&g_wl, a); };
  h.wl_clear_connected = [](const uint8_t* a) { ble_whitelist_clear_connected(&g_wl, a); };
  h.soft_wl_pending = [] { return g_wl.changed != 0; };
  h.clear_soft_wl_pending = [] { g_wl.changed = 0; };
  h.fatal_restart = [] { fernwick_FATAL_ERROR_RESTART(g_if); };
  h.post_conn_sl = [] { bt_sm_post_ind_async(BT_EVENT_CONN_SL, nullptr, 0); };
  h.scan = [](uint32_t interval, uint32_t window) { return btle_scan(&g_scan, g_stack, interval, window); };
  h.active_slaves = [] { return ble_conn_mgr_num_active_slaves(&g_cm); };
  h.disc_all_slaves = [] { ble_conn_mgr_disc_all_slaves(&g_cm); };
  h.sl_pairing = [](const uint8_t* addr, uint32_t type, uint32_t flags) {
    return ble_conn_mgr_sl_pairing(&g_cm, addr, type, flags);
  };
  h.cancel_sl_pairing = [](const uint8_t* addr, uint32_t) {
    return ble_conn_mgr_cancel_sl_pairing(&g_cm, addr);
  };
  h.conn_mgr_event = [](uint32_t type, const uint8_t* p, uint32_t len) {
    switch (type) {
      case BLE_SM_EVT_CONN_STATUS:
        return ble_conn_mgr_conn_status(&g_cm, p, len);
      case BLE_SM_EVT_FOUND_SCAN:
        // A found-scan payload needs 7 bytes: the address in 0 to 5 and its type in 6, the layout
        // that g_scan.found writes.
        return ble_conn_mgr_found_scan(&g_cm, p, p[6]);
      case BLE_SM_EVT_GATT_CONN:
        return ble_conn_mgr_ind_gatt_conn(&g_cm, p, len);
      case BLE_SM_EVT_LE_DISCONN:
        return ble_conn_mgr_ind_le_disconn(&g_cm, p, len);
      case BLE_SM_EVT_PAIRING_INFO:
        return ble_conn_mgr_pairing_info(&g_cm, p, len);
      default:
        return -1;
    }
  };
  h.update_dis = [] {
    LeConfig cfg;
    cfg.serial = g_fwk.camera_serial;
    gatt_update_dis(&g_gmgr, cfg);
    // The same notice carries a new battery level: a central that asked
    // for it hears of a change at once.
    int ret = btle_notify_battery();
    // No central connected gives -23, which is normal when the device information changes, so it
    // is kept out of the log, as is -24.
    if (ret < 0 && ret != -23 && ret != -24)
      QV_DMSG(FWK_ERR, "%s: Error: btle_notify_battery returns %d\n", __func__, ret);
  };
  h.set_switch = [](uint8_t value) { BTsendAP(g_if, value); };
  h.set_ssid = [] {
    char name[ADBS_MAX_LEN + 1] = {}, pass[ADBS_MAX_LEN + 1] = {};
    adbs_get(e_adbs_ssid, name, sizeof name);
    adbs_get(e_adbs_password, pass, sizeof pass);
    BTsendWCset(g_if, name, pass);
  };
  // Non-connectable advertising while central, unless -a turned it off.
  g_ble_sm.enable_non_conn_adv = g_fwk.enable_non_conn_adv != 0;
  h.notify_ap_state = [] {
    // The braces end the lock before push_ap_state runs, so the notifications go out without it.
    // Without a phone's link the hook leaves early and sends nothing.
    uint32_t conn_id;
    {
      std::lock_guard<std::recursive_mutex> guard(g_le.lock);
      if (!g_le.slave.allocated)
        return;
      conn_id = g_le.slave.conn_id;
    }
    push_ap_state(conn_id);
  };
  init_ble_sm(&g_ble_sm, g_stack);
}

// A mode operation on the role machine; -8 before the stack is open.
int ble_mode(uint32_t state) {
  if (g_stack == 0) {
    QV_DMSG(FWK_INFO, "%s, invalid stack ID %d\n", __func__, 0);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  // The 0 returned afterwards says that the request was handed to the machine. It does not say
  // that the new state has been reached, as the machine's own result is not looked at.
  ble_sm_switch_state(&g_ble_sm, state);
  return 0;
}

// A paired peripheral to reach: one in the white list, with auto-connect on.
bool paired_peripheral_available() {
  return ble_conn_mgr_num_paired_slaves(&g_cm) > 0 && ble_conn_mgr_get_auto_connect(&g_cm) == 1;
}

// 1 when the ON mode the rule gives now differs from the role machine's.
int btle_is_ON_state_changed() {
  int cur = ble_sm_get_on_mode(&g_ble_sm);
  // Outside the ON state there is no mode to compare, so the answer is "not changed" and the
  // caller is not told to switch a machine that is off.
  if (cur == 0) {
    QV_DMSG(FWK_INFO, "%s: Error: ble_sm_get_on_mode returns err. Mostly not in ON state.\n", __func__);
    return 0;
  }
  // Uses the same two inputs as ble_mode_on, capability bit 0x04 and a paired peripheral to reach,
  // so the answer matches what a switch would choose now. The two have to be changed together.
  int next = btle_calc_on_mode((g_csi.bt_capability & 0x04) != 0, paired_peripheral_available());
  int changed = next != cur ? 1 : 0;
  QV_DMSG(FWK_INFO, "%s: changed=%d, new_on_mode=%d, curr_on_mode=%d\n", __func__, changed, next, cur);
  return changed;
}

// The ON modes of the role machine.
int ble_mode_on(int mode) {
  if (g_stack == 0) {
    QV_DMSG(FWK_INFO, "%s, invalid stack ID %d\n", __func__, 0);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  return switch_on_state(&g_ble_sm, mode, (g_csi.bt_capability & 0x04) != 0, paired_peripheral_available());
}

// Set by the callback given to the UART while bt_sleep polls it. The loop is busy polling at that
// time, so the callback has to come from another thread, and the flag is atomic for that reason.
std::atomic<bool> g_sleep_entered{false};

// Sleep: classic first, then the LE role; for a full sleep the UART goes
// into its sleep protocol and the host-wake line is released, and the
// loop waits (at most 6 s) for the controller to report it asleep.
int bt_sleep(int presleep) {
  btc_switch_state(&g_btc, e_bt_cn_mgr_st_sleep);
  // The presleep step ends after the role machine: the UART and the host-wake line stay as they
  // are, so the controller can still be talked to before the full sleep follows.
  if (presleep) {
    int ret = ble_mode(e_btle_state_presleep);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s btle_mode_presleep failed %d\n", __func__, ret);
    return ret;
  }
  int ret = ble_mode(e_btle_state_sleep);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s btle_mode_sleep failed %d\n", __func__, ret);
  // Cleared before the callback is registered. A true left from the last sleep would end the wait
  // at once, and clearing it after the registration could wipe out a report that had just come in.
  g_sleep_entered = false;
  bts_uart_sleep_config(
      g_stack, [](void*) { g_sleep_entered = true; }, nullptr);
  // From here on the result is that of the host-wake call. A failed mode switch above has been
  // logged and does not stop the sleep.
  ret = bts_set_host_wake_mode(g_stack, 0);
  QV_DMSG(FWK_INFO, "%s: wake_mode returned %d\n", __func__, ret);
  auto start = std::chrono::steady_clock::now();
  // Looks once a millisecond, against a steady clock that a change of the system time cannot move.
  // The loop serves nothing else while it waits here, which is why the wait has a limit; running
  // into it leaves the returned value unchanged.
  while (!g_sleep_entered) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(6)) {
      QV_DMSG(FWK_ERR, "%s: ERROR: SIBS reconfig issue, SIBS heaven't enter after 5s, skip check\n",
              __func__);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ret;
}

// The first step of both wakes: the UART awake and the host-wake line
// asserted, tried twice; a driver error the second time resets the chip.
int bt_wake_HW_prep() {
  bts_uart_sleep_config(g_stack, nullptr, nullptr);
  int ret = bts_set_host_wake_mode(g_stack, 1);
  if (ret == 0)
    return 0;
  QV_DMSG(FWK_ERR, "%s: ERROR: HCI_VS_SetHostWakeMode(ID,1) fail ret = %d\n", __func__, ret);
  ret = bts_set_host_wake_mode(g_stack, 1);
  if (ret == -14) {
    QV_DMSG(FWK_ERR, "%s: ERROR: Fails on HCI_DRIVER_ERROR err= %d\n", __func__, ret);
    QV_DMSG(FWK_ERR, "%s: Trigger fernwick_FATAL_ERROR_RESTART\n", __func__);
    // The process is not replaced at this point. The function goes on to return -14, so bt_wake
    // stops before it touches the role machine.
    fernwick_FATAL_ERROR_RESTART(g_if);
  } else {
    QV_DMSG(FWK_ERR, "%s: ERROR: HCI_VS_SetHostWakeMode(ID,1) fails again ret = %d\n", __func__, ret);
    QV_DMSG(FWK_ERR, "%s: might not be a critical error, let it slide....\n", __func__);
  }
  return ret;
}

// Undoes bt_sleep in the opposite order: the hardware first, as the later steps talk to the
// controller, then the LE role, then classic. A step that gives a nonzero result ends the wake
// there, and the caller gets that result.
int bt_wake(bool silent) {
  int ret = bt_wake_HW_prep();
  if (ret != 0)
    return ret;
  // Mode 4 is the silent wake; mode 5 is the full one, the same that ops.mode_on asks for. The
  // silent wake also leaves the classic machine in its sleep state below.
  ret = ble_mode_on(silent ? 4 : 5);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, silent ? "%s btle_mode_silent_wake failed %d\n" : "%s btle_mode_wake failed %d\n",
            __func__, ret);
    return ret;
  }
  if (!silent)
    btc_switch_state(&g_btc, e_bt_cn_mgr_st_on);
  return 0;
}

// The LE front's entry for an indication record: the role machine's.
int btle_post_event(uint32_t type, const uint8_t* payload, uint32_t length) {
  return ble_sm_post_event(&g_ble_sm, type, payload, length);
}

// For callers in the loop that have nobody to return an error to: a refused event ends as a log
// line.
void bt_post_ble_event(uint32_t type, const uint8_t* payload, uint32_t length) {
  int ret = btle_post_event(type, payload, length);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: btle_post_event returns err=%d\n", __func__, ret);
}

void reply(int ack, const uint8_t* data, int len, cntrl_ctx* ctx) {
  fernwick_if_send_response(g_if, ack, data, len);
  // Marks the answer as given. The loop sends a refusal for a word still at 1 after the dispatch,
  // so without this line the asker would get two answers.
  ctx->response_required = 0;
}

// The line each direct row of the loop logs: the code's name, and for the
// rows that read or change a setting the owed-reply word too.
void got(const char* name, const cntrl_ctx* ctx = nullptr) {
  if (ctx != nullptr)
    QV_DMSG(FWK_INFO, "%s got %s response_required %u\n", "dispatch", name, ctx->response_required);
  else
    QV_DMSG(FWK_INFO, "%s got %s\n", "dispatch", name);
}

// Commands that can be answered from data already held are answered here; the rest go to the
// top-level machine. That machine gets the address of the owed-reply word, so it can clear it when
// it answers by itself.
void dispatch(cntrl_ctx* ctx) {
  int code = static_cast<int>(ctx->command);
  switch (code) {
    case fernwick_cmd_scan_success:
    case fernwick_cmd_scan_state_collision: {
      // Both codes are acknowledged as successes and differ in the one data byte: 0 for a scan
      // that started, 1 for a state collision.
      uint8_t b = code == fernwick_cmd_scan_state_collision ? 1 : 0;
      got(fernwick_code_name(code));
      reply(1, &b, 1, ctx);
      break;
    }
    case fernwick_cmd_get_scan_fail:
    case fernwick_cmd_get_whitelist_fail:
    case fernwick_cmd_config_whitelist_fail:
    case fernwick_cmd_config_ble_fail:
      got(fernwick_code_name(code), ctx);
      reply(0, nullptr, 0, ctx);
      break;
    case fernwick_cmd_config_whitelist_success:
    case fernwick_cmd_config_ble_success:
      got(fernwick_code_name(code), ctx);
      reply(1, nullptr, 0, ctx);
      break;
    case fernwick_cmd_scan_fail:
    case fernwick_cmd_bt_pair_fail:
    case fernwick_cmd_bt_unpair_fail:
    case fernwick_cmd_bt_start_inquiry_fail:
    case fernwick_cmd_bt_enter_connect_fail:
    case fernwick_cmd_bt_exit_connect_fail:
    case fernwick_cmd_bt_audio_enable_fail:
    case fernwick_cmd_bt_audio_disable_fail:
      got(fernwick_code_name(code));
      reply(0, nullptr, 0, ctx);
      break;
    case fernwick_cmd_bt_pair_success:
    case fernwick_cmd_bt_unpair_success:
    case fernwick_cmd_bt_start_inquiry_success:
    case fernwick_cmd_bt_enter_connect_success:
    case fernwick_cmd_bt_exit_connect_success:
    case fernwick_cmd_bt_audio_enable_success:
    case fernwick_cmd_bt_audio_disable_success:
      got(fernwick_code_name(code));
      reply(1, nullptr, 0, ctx);
      break;
    case fernwick_cmd_get_config_ble_success: {
      uint8_t auto_conn = g_identity.auto_conn;
      QV_DMSG(FWK_INFO, "%s got fernwick_cmd_get_config_ble_success response_required, auto_conn=%d\n",
              __func__, auto_conn);
      reply(1, &auto_conn, 1, ctx);
      break;
    }
    case fernwick_event_debug:
      g_log_dbg_msgs = 1;
      QV_DMSG(FWK_INFO, "%s got fernwick_event_debug, setting g_log_dbg_msgs\n", __func__);
      break;
    case fernwick_cmd_wake_vote_on:
    case fernwick_cmd_wake_vote_off:
      got(fernwick_code_name(code));
      // The vote is stored first and then handed on from the same field as 1 or 0, so what the
      // interface keeps and what is sent agree.
      g_if->wake_vote = code == fernwick_cmd_wake_vote_on;
      bt_set_btman_wake_vote(g_if, static_cast<int>(g_if->wake_vote));
      break;
    case fernwick_cmd_get_scan_success:
      QV_DMSG(FWK_INFO, "%s got fernwick_cmd_get_scan_success. ble_scan_list_size=%zu\n", __func__,
              g_scan_answer.size());
      reply(1, g_scan_answer.data(), static_cast<int>(g_scan_answer.size()), ctx);
      break;
    case fernwick_cmd_get_whitelist_success:
      QV_DMSG(FWK_INFO, "%s got fernwick_cmd_get_whitelist_success response_required %u\n", __func__,
              ctx->response_required);
      reply(1, g_wl_answer.data(), static_cast<int>(g_wl_answer.size()), ctx);
      break;
    case fernwick_cmd_get_bt_cap: {
      const uint8_t* h = g_identity.identity_hash;
      QV_DMSG(FWK_INFO, "%s got fernwick_cmd_get_bt_cap. identity_hash=%x %x %x %x %x %x\n", __func__, h[0],
              h[1], h[2], h[3], h[4], h[5]);
      reply(1, h, 6, ctx);
      break;
    }
    case fernwick_event_factory_reset:
      QV_DMSG(FWK_INFO, "%s got fernwick_event_factory_reset\n", __func__);
      if (bt_factory_reset(g_params) == 0) {
        QV_DMSG(FWK_INFO, "bt_factory_reset returns OK\n");
        if (ctx->response_required)
          reply(1, nullptr, 0, ctx);
      } else {
        // No reply is sent here. The owed-reply word keeps its value, and if it is 1 the loop
        // answers with a refusal after this dispatch.
        QV_DMSG(FWK_ERR, "ERROR, unable to Start Factory Reset\n");
      }
      break;
    default:
      // Without a machine the command is dropped, and a reply it owes goes out as a refusal from
      // the loop.
      if (g_bt_sm != nullptr)
        send_bt_sm_event(g_bt_sm, ctx->command, ctx->sm_arg, &ctx->response_required);
      break;
  }
}

CliHooks g_cli_hooks;
int g_cli_fd = -1;

// Waits without a time limit and serves one input per call, the first one ready in this order:
// mailbox, test tool, timer, pipe, router queue. The others stay ready, so the next select returns
// at once; a steady flow on an early one holds back those after it.
void wait_for_msg(int timer, cntrl_ctx* ctx) {
  fd_set rd;
  FD_ZERO(&rd);
  int maxfd = -1;
  // Leaves out descriptors that are not open, as FD_SET must not get a negative one, and keeps the
  // highest for select, which wants that number plus one.
  auto add = [&](int fd) {
    if (fd >= 0) {
      FD_SET(fd, &rd);
      maxfd = fd > maxfd ? fd : maxfd;
    }
  };
  // On Linux a message queue descriptor is a file descriptor, which is what lets select watch the
  // queues beside the pipe and the timer.
  int inbox = static_cast<int>(g_inbox.mqd);
  int gattq = static_cast<int>(g_from_blesdk.mqd);
  add(inbox);
  add(g_cli_fd);
  add(timer);
  if (g_en_ble_rx_queue)
    add(gattq);
  add(g_pipe[0]);
  int ready = select(maxfd + 1, &rd, nullptr, nullptr, nullptr);
  // After a failure the set says nothing useful, so it is not looked at. The context stays zeroed
  // as the caller left it. A signal that interrupts the wait is normal and not logged.
  if (ready < 0) {
    if (errno != EINTR)
      QV_DMSG(FWK_ERR, "%s - select failed and not handled\n", __func__);
    return;
  }
  if (inbox >= 0 && FD_ISSET(inbox, &rd)) {
    uint8_t buf[QVMSG_MAX];
    int len = snqvMbox_receive(buf, sizeof buf, &g_inbox);
    int code = fernwick_if_dispatch(g_if, buf, len);
    // Codes above the known range are pulled down to FERNWICK_EVENT_MAX before the table of
    // deferred codes is asked, so both that call and the dispatch see the same code.
    if (code > FERNWICK_EVENT_MAX)
      code = FERNWICK_EVENT_MAX;
    ctx->command = static_cast<uint32_t>(code);
    ctx->response_required = fernwick_event_deferred(code) ? 1 : 0;
  } else if (g_cli_fd >= 0 && FD_ISSET(g_cli_fd, &rd)) {
    ctx->command = static_cast<uint32_t>(fernwick_cli_read(g_cli_hooks, &ctx->response_required));
  } else if (timer >= 0 && FD_ISSET(timer, &rd)) {
    uint64_t n;
    // Reading the eight-byte count takes the expiry off the descriptor; left unread, select would
    // report it again at once and the loop would spin. The timeout is handled when the whole count
    // was read.
    if (read(timer, &n, sizeof n) == static_cast<ssize_t>(sizeof n))
      sm_timer_timeout(timer);
  } else if (g_pipe[0] >= 0 && FD_ISSET(g_pipe[0], &rd)) {
    bt_ind_read_one(ctx);
  } else if (gattq >= 0 && FD_ISSET(gattq, &rd)) {
    // The queue can be turned off after the set was built and while select was waiting. The record
    // is still taken and handed to the router, so it is not lost.
    if (!g_en_ble_rx_queue)
      QV_DMSG(FWK_ERR, "%s: ERROR: g_en_ble_rx_queue is FALSE!!!\n", __func__);
    uint8_t rec[QV_BLE_MSGQ_MAX_BUF_SIZE];
    // mq_receive refuses a buffer smaller than the queue's message size, so the array has the same
    // size the queue was created with in start_bt.
    ssize_t n = mq_receive(g_from_blesdk.mqd, reinterpret_cast<char*>(rec), sizeof rec, nullptr);
    if (n > 0)
      router_from_blesdk(g_router, rec, static_cast<int>(n));
  }
}

}  // namespace

// A second call keeps the pipe that is open. It has to run before start_bt, because the stack's
// callbacks post into the pipe as soon as they are registered.
int bt_ind_pipe_open() {
  if (g_pipe[0] >= 0)
    return 0;
  // Close-on-exec keeps both ends from leaking into the new process image when the restart hook
  // runs execv.
  int ret = pipe2(g_pipe, O_CLOEXEC);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - Error: pipe ret=%d, errno=%d\n", __func__, ret, errno);
    g_pipe[0] = g_pipe[1] = -1;
    return -1;
  }
  return 0;
}

// Hands an indication to the loop from whatever thread the caller is on. The payload is copied
// into the record, so the caller's buffer is free afterwards. Records from several threads do not
// mix as long as BT_IND_RECORD stays within PIPE_BUF, the size up to which a pipe write is atomic.
int bt_sm_post_ind_async(uint32_t type, const void* payload, uint32_t length) {
  if (length > BT_IND_PAYLOAD_MAX) {
    QV_DMSG(FWK_ERR, "%s: Error: param length (%u) too big. Max=%d\n", __func__, length, BT_IND_PAYLOAD_MAX);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  if (length > 0 && payload == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: param is NULL\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  // The type is in bytes 0 to 3, the length in 4 to 7 and the payload from 8 on, with zeros behind
  // it. A 7-byte payload fills 15 bytes, yet the whole record is written, so the reader can take a
  // fixed size and stay in step.
  uint8_t rec[BT_IND_RECORD] = {};
  std::memcpy(rec, &type, 4);
  std::memcpy(rec + 4, &length, 4);
  if (length > 0)
    std::memcpy(rec + 8, payload, length);
  if (g_pipe[1] < 0) {
    QV_DMSG(FWK_ERR, "%s: Error: sync pipe is uninitialised.\n", __func__);
    return FERNWICK_ERROR_NO_PIPE;
  }
  ssize_t n = write(g_pipe[1], rec, sizeof rec);
  if (n != BT_IND_RECORD)
    QV_DMSG(FWK_ERR, "%s: Error: write returns=%zd but expect %d\n", __func__, n, BT_IND_RECORD);
  return 0;
}

// Takes one record and routes it by type: two single signals first, then 0x1000 to 0x1FFF to the
// top-level machine, 0x3000 to 0x3FFF to classic, and the rest of 0x2000 upwards to the LE side.
// The context is changed for the connection signal alone.
void bt_ind_read_one(cntrl_ctx* ctx) {
  uint8_t rec[BT_IND_RECORD];
  ssize_t n = read(g_pipe[0], rec, sizeof rec);
  if (n != BT_IND_RECORD) {
    QV_DMSG(FWK_ERR, "%s: Error: Read size=%zd. Expecting=%d\n", __func__, n, BT_IND_RECORD);
    return;
  }
  uint32_t type;
  std::memcpy(&type, rec, 4);
  if (type == BT_SM_IND_SIGNAL_CONN_STATE) {
    // The record says just that something changed. Each flag is tested and cleared on its own, as
    // several can be set by the time one record is read; a further record may then find nothing
    // left to do.
    if (adbi_get(e_adbi_disconn_indicated) == 1) {
      QV_DMSG(FWK_INFO, "%s: Got a disconnection indicate.\n", __func__);
      adbi_set(e_adbi_disconn_indicated, 0);
      // Tells the top-level machine of a disconnection. When the same record also completes a wait
      // for sleep, the 2 set below replaces this 3.
      ctx->sm_arg = 3;
    }
    if (adbi_get(e_adbi_conn_indicated) == 1) {
      QV_DMSG(FWK_INFO, "%s: Got a connection indicate. Wake up the BT stack\n", __func__);
      adbi_set(e_adbi_conn_indicated, 0);
    }
    if (adbi_get(e_adbi_encrypt_indicated) == 1) {
      QV_DMSG(FWK_INFO, "%s: Got an enable encryption indicate.\n", __func__);
      adbi_set(e_adbi_encrypt_indicated, 0);
      if (g_if != nullptr)
        BTsendBE(g_if);
    }
    // Ready to suspend only once no link is left: neither a central of the
    // camera nor a peripheral the camera holds as central.
    int slaves = ble_conn_mgr_num_active_slaves(&g_cm);
    int master = static_cast<int>(adbi_get(e_adbi_connected));
    if (master == 0 && slaves == 0 && adbi_get(e_adbi_sleep) == 1) {
      QV_DMSG(FWK_INFO, "%s: ready to suspend\n", __func__);
      // Cleared so that the suspend is reported once. With the sleep flag set and one peripheral
      // still linked, the branch below just logs the wait; the record of its disconnection then
      // finds both counts at 0 and ends up here.
      adbi_set(e_adbi_sleep, 0);
      ctx->sm_arg = 2;
    } else if (adbi_get(e_adbi_sleep) == 1) {
      QV_DMSG(FWK_INFO, "%s: Waiting for disconnection: master(%d), salves:(%d) \n", __func__, master,
              slaves);
    }
  } else if (type == BT_SM_IND_SIGNAL_BT_STK_TXQ_EMPTY) {
    if (g_router != nullptr)
      router_txq_empty(g_router);
  } else if (type >= 0x1000 && type <= 0x1FFF) {
    QV_DMSG(FWK_VERBOSE, "%s: Event=0x%x for the BT State Machine\n", __func__, type);
    // Events in this range go on as a bare type; a payload in the record is not passed to the
    // top-level machine.
    if (g_bt_sm != nullptr)
      sm_post_event(g_bt_sm, static_cast<int32_t>(type), nullptr);
  } else if (type >= 0x3000 && type <= 0x3FFF) {
    uint32_t length;
    std::memcpy(&length, rec + 4, 4);
    // The length comes back out of the record and is limited again, so the receiver cannot be told
    // to read past the payload area of the local buffer.
    if (length > BT_IND_PAYLOAD_MAX)
      length = BT_IND_PAYLOAD_MAX;
    QV_DMSG(FWK_INFO, "%s: Event=0x%x for the BTC State Machine\n", __func__, type);
    bt_post_btc_event(&g_btc, type, rec + 8, length);
  } else if (type == CONN_MGR_DISC_DONE_IND) {
    // A discovery that ran on the peer finished: maps to the cache, the
    // client's CCC writes, then the link machine.
    int32_t idx, status;
    std::memcpy(&idx, rec + 8, 4);
    std::memcpy(&status, rec + 12, 4);
    // The link can be gone by the time the record is read, so the index is checked for range and
    // for a live entry first. The link machine hears of the result if the connection manager took
    // it without error.
    if (idx >= 0 && idx < MAX_NUM_CONNECTED_PEER && g_cm.conn_list[idx].alloc &&
        ble_conn_mgr_service_discovery_complete(&g_cm, idx, status) == 0)
      ble_conn_mgr_sm_serv_disc_complete(&g_cn, idx, status);
  } else if (type >= 0x2000 && type <= 0x3FFF) {
    // The classic range was taken further up, so in practice 0x2000 to 0x2FFF gets here, for
    // example the 0x2005 that g_scan.found posts. Moving this test before the classic one would
    // send classic events to the LE machine.
    QV_DMSG(FWK_VERBOSE, "%s: Event=0x%x for a state machine\n", __func__, type);
    uint32_t length;
    std::memcpy(&length, rec + 4, 4);
    if (length > BT_IND_PAYLOAD_MAX)
      length = BT_IND_PAYLOAD_MAX;
    bt_post_ble_event(type, rec + 8, length);
  } else {
    QV_DMSG(FWK_ERR, "%s: Error: Unrecognized Type=%u (0x%x)\n", __func__, type, type);
  }
}

// Does not return: it ends in the endless loop at the bottom, or in the one that waits for a chip
// reset when the stack could not be opened. The interface hooks are filled first, since sending to
// the manager and the start itself depend on them.
void bt_cntrl_sm(daemon_params* params) {
  g_params = params;
  static FwkIf fi;
  g_if = &fi;
  fi.hooks.send = send_to_ble;
  g_csi.fi = &fi;
  analytics_if_init(&g_analytics, [](const uint8_t* rec, int len) {
    return BTsendCI_event(&g_csi, CSI_WIRELESS_ANALYTICS_EVENT, static_cast<uint32_t>(len), rec);
  });
  g_csi.post_ind = [](uint32_t type) { bt_sm_post_ind_async(type, nullptr, 0); };
  fi.hooks.csi_value = [](const uint8_t* rec, int len) { csi_apply_notice(&g_csi, rec, len); };
  fi.hooks.clear_credential_halves = [] { csi_clear_credential_halves(&g_csi); };
  fi.hooks.whitelist_has_peers = [] { return ble_whitelist_has_peers(&g_wl); };
  // The scan call's own result: -26 (the stack refused) is the state
  // collision, any other failure a failure.
  fi.hooks.bl.le_scan = [](bool start) {
    // A window as long as the interval makes the controller listen without a pause; zero for both
    // ends the scan.
    const uint32_t ms = start ? 20 : 0;
    return btle_scan(&g_scan, g_stack, ms, ms);
  };
  fi.hooks.bl.start_pairing = [](const uint8_t* addr, uint8_t type, uint16_t flags) {
    bt_setup_cmd_start_pairing(&g_pair, addr, type, flags);
  };
  fi.hooks.bl.cancel_pairing = [](const uint8_t* addr, uint8_t type) {
    bt_setup_cmd_cancel_pairing(&g_pair, addr, type);
  };
  fi.hooks.bl.change_wwrsp = [](uint32_t conn_id, bool required) {
    return ble_conn_mgr_change_WwRsp(&g_cm, static_cast<int32_t>(conn_id), required ? 1 : 0);
  };
  fi.hooks.bl.btc_pair = [](const uint8_t* addr) { return btc_pair(&g_btc, addr, BTC_PROFILE_HANDSFREE); };
  fi.hooks.bl.btc_unpair = [](const uint8_t* addr) { return btc_unpair(&g_btc, addr); };
  fi.hooks.bl.btc_inquiry = [](int length) {
    return btc_scanner_start(&g_btc, static_cast<uint8_t>(length));
  };
  fi.hooks.bl.btc_connect = [](const uint8_t* addr) {
    return btc_connect(&g_btc, addr, BTC_PROFILE_HANDSFREE);
  };
  fi.hooks.bl.btc_disconnect = [](const uint8_t* addr) {
    return btc_disconnect(&g_btc, addr, BTC_PROFILE_HANDSFREE);
  };
  fi.hooks.bl.audio_enable = [] { return btc_audio_enable(&g_btc); };
  fi.hooks.bl.audio_disable = [] { return btc_audio_disable(&g_btc); };
  fi.hooks.bl.get_scan_list = [](int first, int count) {
    return btle_get_scan_list(&g_scan, first, count, &g_scan_answer);
  };
  g_scan.find_slaves = [] { return adbi_get(e_adbi_find_slaves) == 1; };
  g_scan.my_identity = [](const uint8_t* hash) { return check_identity_hash(&g_identity, hash) == 0; };
  g_scan.found = [](const uint8_t* addr, uint8_t type) {
    uint8_t rec[7];
    std::memcpy(rec, addr, 6);
    rec[6] = type;
    // Sent through the pipe, so the role machine handles the find on the loop and not inside the
    // advertising report. The seven bytes are the address followed by its type.
    bt_sm_post_ind_async(0x2005, rec, sizeof rec);
  };
  g_scan.now = [] { return static_cast<uint32_t>(time(nullptr)); };
  fi.hooks.bl.get_whitelist = [](int first) { return ble_get_whitelist(&g_wl, first, &g_wl_answer); };
  fi.hooks.bl.config_whitelist = [](int bit, int value, const uint8_t* addr) {
    int changed = 0;
    int ret = btle_config_whitelist(&g_wl, bit, value, addr, &changed);
    // One number carries both results: an error code when the change failed, otherwise 0 or the
    // changed flag.
    return ret != 0 ? ret : changed;
  };
  // The auto-connect setting (kind 0) lives in the connection manager; the
  // state machine then stores it in the bond store.
  fi.hooks.bl.set_config = [](int kind, int value) {
    if (kind != 0)
      return -1;
    int changed = 0;
    ble_conn_mgr_set_auto_connect(&g_cm, value ? 1 : 0, &changed);
    // Read back from the connection manager instead of taken from the request, so the identity
    // holds what is really in force. dispatch reports this value, and the
    // whitelist_change_auto_conn operation stores it.
    g_identity.auto_conn = static_cast<uint8_t>(ble_conn_mgr_get_auto_connect(&g_cm));
    return changed;
  };
  fi.hooks.set_interface = [](bool up) { bt_set_interface(up ? 1 : 0); };
  fi.hooks.camera_features = [] { return g_csi.camera_features; };
  fi.hooks.post_ble_event = [](uint32_t type) { bt_sm_post_ind_async(type, nullptr, 0); };
  fi.hooks.process_restart = [] {
    QV_DMSG(FWK_INFO, "%s Xg_SYSTEM_ARGV[0]:%s\n", "fernwick_PROCESS_RESTART",
            g_argv != nullptr && g_argv[0] != nullptr ? g_argv[0] : "");
    // Starts the same program again in this process with its first arguments. The /proc path works
    // even when argv[0] is relative or the directory has changed. execv returns only when it
    // failed, so the lines below are the failure path.
    if (g_argv != nullptr)
      execv("/proc/self/exe", g_argv);
    QV_DMSG(
        FWK_ERR,
        "fernwick_PROCESS_RESTART XXXXXXXXXXXXXXXXXXX Fernwick restart::FAILED.... XXXXXXXXXXXXXXXXXXX\n");
    // The chip was reset for a process that could not start again: ask
    // for the reset once more, whose answer tries the restart again.
    sleep(5);
    BTsendRB(g_if);
  };
  QV_DMSG(FWK_INFO, "using %s\n", QVMBOXtoFWK);
  if (qvMbox_rxopen(QVMBOXtoFWK, QVMSG_MAX_COUNT_LG, &g_inbox) != 0)
    QV_DMSG(FWK_ERR, "%s - could not open message Q\n", __func__);
  g_cli_fd = fernwick_cli_open();
  g_cli_hooks.cont_tx = [](uint8_t* p) { return bt_cont_tx_test(&g_bt_test, p); };
  g_cli_hooks.tx = [](uint8_t* p) { return bt_tx_test(&g_bt_test, p); };
  g_cli_hooks.rx = [](uint8_t* p) { return bt_rx_test(&g_bt_test, p); };
  g_cli_hooks.lert = [](uint8_t* p) { return bt_lert(&g_bt_test, p); };
  g_cli_hooks.lett = [](uint8_t* p) { return bt_lett(&g_bt_test, p); };
  g_cli_hooks.lete = [](uint8_t* p) { return bt_lete(&g_bt_test, p); };
  g_cli_hooks.reset = [](uint8_t* addr) { return bt_reset_test(&g_bt_test, addr); };
  g_cli_hooks.stop = [](uint32_t* bits, uint32_t* errors) {
    int ber = 0;
    int r = bt_stop_test(&g_bt_test, &ber, bits, errors);
    // A negative result is the failure of the stop itself; otherwise the caller gets the error
    // figure, with the bit and error counts in its two words.
    return r < 0 ? r : ber;
  };
  g_cli_hooks.audio_loopback = [] { return bt_audio_loopback(&g_bt_test); };
  g_cli_hooks.scanle = [](uint32_t interval, uint32_t window) {
    return btle_scan(&g_scan, g_stack, interval, window);
  };
  // The test tool's commands need the controller awake: its UART out of the
  // sleep protocol and the host-wake line asserted. The role machine and
  // the classic manager stay where the top-level machine put them.
  g_cli_hooks.wake = [] {
    if (g_stack != 0)
      bt_wake_HW_prep();
  };
  // The pipe comes first, as the stack's callbacks post into it during the start, and the
  // manager's inbox next, as the start already sends messages there.
  bt_ind_pipe_open();
  wait_for_manager();
  QV_DMSG(FWK_INFO, "entering the state machine with initial cntrl event: %d\n", 0);
  cntrl_ctx ctx{};
  int ret = start_bt(params);
  // Created after a failed start too, since the waiting loop below takes the same descriptor. A
  // negative one is left out of the select.
  int timer = sm_timer_create();
  if (timer < 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: sm_timer_get_fd ret %d\n", __func__, timer);
  g_timer = timer;
  if (ret != 0) {
    fernwick_FATAL_ERROR_RESTART(&fi);
    // The answer to the reset request arrives through the mailbox that wait_for_msg reads.
    // Commands read here are not dispatched, because nothing behind them was set up, and the pause
    // limits the loop to about one input a second.
    for (;;) {
      QV_DMSG(FWK_INFO, "%s:Just wait for RB (rtos reset BT chip rsp then restart)\n", __func__);
      sleep(1);
      ctx = cntrl_ctx{};
      wait_for_msg(timer, &ctx);
    }
  }
  csi_register(&g_csi);
  wire_le();
  // Classic Bluetooth and the hands-free gateway.
  g_btc.hooks.post = [](uint32_t type, const void* p, uint32_t len) { bt_sm_post_ind_async(type, p, len); };
  g_btc.hooks.pair_status = [](const uint8_t* addr, uint8_t status) { btc_pair_status(g_if, addr, status); };
  g_btc.hooks.connect_status = [](const uint8_t* addr, bool up) { btc_connect_status(g_if, addr, up); };
  btc_init(&g_btc, g_stack, params->config.bond_store_path, g_identity.device_name);
  btc_switch_state(&g_btc, e_bt_cn_mgr_st_on);
  // The stored choice goes in after wire_le has initialised the connection manager and before the
  // machines start, because paired_peripheral_available asks the manager for it when an ON mode is
  // chosen.
  g_cm.en_auto_connect = g_identity.auto_conn;
  wire_ble_sm();
  BtModeOps ops;
  ops.whitelist_change_auto_conn = [] {
    return btle_server_change_auto_conn(g_wl.path.c_str(), g_identity.auto_conn);
  };
  ops.mode_on = [] {
    int ret = ble_mode_on(5);
    // Classic follows the LE side only when that accepted the change, so a refused switch leaves
    // the classic machine in its old state. mode_idle keeps the same rule.
    if (ret == 0)
      btc_switch_state(&g_btc, e_bt_cn_mgr_st_on);
    return ret;
  };
  ops.wake = [] { return bt_wake(false); };
  ops.silent_wake = [] { return bt_wake(true); };
  ops.mode_idle = [] {
    int ret = ble_mode(e_btle_state_idle);
    if (ret == 0)
      btc_switch_state(&g_btc, e_bt_cn_mgr_st_idle);
    return ret;
  };
  ops.pair_slave = [] { return ble_mode(e_btle_state_pair_slave); };
  ops.pair_master = [](bool) { return ble_mode(e_btle_state_pair_master); };
  ops.slave_bonded = [] {
    ble_sm_switch_state(&g_ble_sm, e_btle_state_pair_slave_on);
    return 0;
  };
  ops.sleep = [](int pre) { return bt_sleep(pre); };
  ops.conn_sl = [] { return ble_sm_event_slave_conn(&g_ble_sm); };
  ops.start_pair_sens = [] { return btle_start_pair_sens(&g_pair, g_stack); };
  ops.stop_pair_sens = [] { return btle_stop_pair_sens(&g_pair, g_stack); };
  ops.active_slaves = [] { return ble_conn_mgr_num_active_slaves(&g_cm); };
  ops.pair_status = [](uint32_t* status) {
    *status = static_cast<uint32_t>(g_cm.pairing_status);
    return 0;
  };
  ops.disc_sl = [] { return ble_sm_event_slave_disc(&g_ble_sm); };
  ops.on_state_changed = [] { return btle_is_ON_state_changed() != 0; };
  ops.interface_up = [] { return bt_get_interface() != 0; };
  // On is wanted while a phone is bonded, or a paired peripheral waits to be
  // reached.
  ops.on_wanted = [] { return g_wl.num_masters > 0 || paired_peripheral_available(); };
  ops.update_passkeys = [] { return btle_update_passkeys(g_stack); };
  ops.reset_boot_connections = [] { csi_conn_count_reset(&g_csi); };
  ops.set_woken_up = [] {
    if (g_router != nullptr)
      g_router->woken_up = true;
  };
  // Comes last because the operations in the table act on everything set up above. The table is
  // complete before it is handed over.
  g_bt_sm = init_bt_sm(&fi, ops);
  if (g_bt_sm == nullptr)
    bt_log_fatal("%s: init_bt_sm fails.\n", "ble_gatt_mgr_init");
  // The loop runs the machine before its first wait, so this event is handled at once and needs no
  // outside input to get things going.
  sm_post_event(g_bt_sm, BT_EVENT_START, nullptr);
  for (;;) {
    dispatch(&ctx);
    // Tested in each round, as ble_gatt_mgr_deinit can have taken the machine away since the last
    // one.
    if (g_bt_sm != nullptr)
      bt_sm_run(g_bt_sm);
    // A command that owes a reply and has none after the dispatch and the machine's run is refused
    // with no data, so the asker is not left waiting.
    if (ctx.response_required == 1)
      fernwick_if_send_response(g_if, 0, nullptr, 0);
    // Without this, an input that brings no command, such as a timer or a router record, would
    // repeat the last command and its owed reply in the next round.
    ctx = cntrl_ctx{};
    wait_for_msg(timer, &ctx);
  }
}

// Stops what the GATT manager runs: the scanner and the BLE role machine,
// the top-level machine, and the timer service. The router, the GATT server
// and client and the connection manager are left as they are: the stack's
// thread may still call into them until the stack is shut down, right after.
void ble_gatt_mgr_deinit() {
  // Has to run before fwk_shutdown_stack, which sets g_stack to 0: called after it, this test
  // would leave the machines and the timer running.
  if (g_stack == 0) {
    QV_DMSG(FWK_ERR, "%s: Warning. BluetoothStackID is zero\n", __func__);
    return;
  }
  deinit_ble_sm(&g_ble_sm);
  if (g_bt_sm != nullptr) {
    deinit_bt_sm(g_bt_sm);
    // Cleared so that records still in the pipe and the loop's own test find no machine instead of
    // a freed one.
    g_bt_sm = nullptr;
  }
  QV_DMSG(FWK_INFO, "%s: timer_fd=%d, created=%d.\n", __func__, g_timer, g_timer >= 0 ? 1 : 0);
  if (g_timer >= 0) {
    sm_timer_delete(g_timer);
    g_timer = -1;
  }
}

// Undoes the LE open: the GATT manager stopped, the controller's white list
// cleared, the standard and access-point services removed, the soft white
// list and the bond store's path dropped.
int btle_close(unsigned stack_id) {
  // The role machine is stopped first because a controller refuses to clear its white list while
  // advertising or scanning uses it. The result of the clearing is logged, and the rest is undone
  // whatever it was.
  ble_gatt_mgr_deinit();
  int ret = bts_le_white_list_clear(stack_id);
  QV_DMSG(FWK_INFO, "HCI_LE_Clear_White_List returned %d %d\n", ret, 0);
  gatt_deinit_gatt(&g_gmgr);
  {
    // Other threads may be searching the list, so it is emptied under its own lock. The scope ends
    // before the function goes on.
    std::lock_guard<std::recursive_mutex> guard(g_wl.lock);
    g_wl.devices.clear();
    g_wl.path.clear();
  }
  g_le_open = false;
  return 0;
}

// A second call does nothing, as the id is 0 by then. The id is cleared after the close, so
// callbacks that still run during it see the old one.
void fwk_shutdown_stack() {
  if (g_stack != 0) {
    bts_close(g_stack);
    g_stack = 0;
  }
}

void fwk_set_argv(char** argv) {
  // The array is kept and not copied, so it has to live as long as the process and end with a null
  // pointer, as execv needs; the one passed to main does both.
  g_argv = argv;
}
