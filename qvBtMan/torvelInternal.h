// What the modules of the Torvel manager share, and what its unit tests
// reach: the manager record, the machine's context block, its states,
// events, timers, and the procedures the actions call.
#pragma once

#include <cstdint>

#include "qvTlv.h"
#include "sm_helper.h"
#include "torvel.h"
#include "torvel_adv.h"

// These declarations tie the Torvel modules together: the manager's torvel_ctx holds the current
// message, and the machine's tv_pr_ext_info holds what must outlive it. Each record points to the
// other's side, so an action reaches the held message through its context block. Actions take a
// table row and return the next state, while entry and exit procedures start and undo a state's
// work. One timer serves the scan, both pairings and the language change, told apart by its id.
enum TvState : int32_t {
  TP_ST_INIT = 0,
  TP_PR_ST_IDLE,
  TP_PR_ST_ENTER_PR,
  TP_PR_ST_EXIT_PR,
  TP_PR_ST_SETUP_TRV,
  TP_PR_ST_SUCCESS,
  TP_PR_ST_SCAN,
  TP_PR_ST_CHK_SCAN,
  TP_PR_ST_PR_BLE,
  TP_PR_ST_PR_BTC,
  TP_PR_ST_STOP_PR,
  TP_PR_ST_FORGET,
  TP_PR_ST_NOP,
  TP_NR_ST_BLE_CONN,
  TP_NR_ST_BTC_CONN,
  TP_NR_ST_AUDIO_EN,
  TP_NR_ST_START_VR,
  TP_NR_ST_NARRATION,
  TP_NR_ST_BTC_DISC,
  TP_NR_ST_BTC_RECONN,
  TP_NR_ST_STOP_NARR,
  TP_NR_ST_NARR_ERR,
  TP_NR_ST_NARR_UNSUPP,
  TP_NUM_STATES
};

// Numbered without gaps from 0, so TP_NUM_EVENTS is the count as long as it stays last. Inserting
// an event shifts the later values, so whatever is kept in the same order must change with it.
enum TvEvent : int32_t {
  TP_PR_EVT_STARTUP_SM = 0,
  TP_PR_EVT_STARTPAIR_REQ,
  TP_PR_EVT_STARTPAIR_CON,
  TP_PR_EVT_STARTED,
  TP_PR_EVT_SCAN_DONE,
  TP_PR_EVT_TRVL_FOUND,
  TP_PR_EVT_BLE_PAIRED,
  TP_PR_EVT_BTC_PAIRED,
  TP_PR_EVT_PAIR_EXITED,
  TP_PR_EVT_STOPPAIR_REQ,
  TP_PR_EVT_STOP_DONE,
  TP_PR_EVT_BM_CMD,
  TP_PR_EVT_BM_RESP,
  TP_PR_EVT_SCAN_TIMEOUT,
  TP_PR_EVT_SCAN_REQ_ERR,
  TP_PR_EVT_SCAN_RESULT,
  TP_PR_EVT_SCAN_RETRY,
  TP_PR_EVT_BLE_PAIR_TO,
  TP_PR_EVT_BTC_PAIR_TO,
  TP_PR_EVT_FORGET_REQ,
  TP_PR_EVT_BLE_WHITELIST,
  TP_NR_EVT_BLE_CONN_IND,
  TP_NR_EVT_BLE_CONN_ON_IND,
  TP_NR_EVT_BLE_DISC_IND,
  TP_NR_EVT_START_NARR,
  TP_NR_EVT_STOP_NARR,
  TP_NR_EVT_BTC_CONN_IND,
  TP_NR_EVT_BTC_DISC_IND,
  TP_NR_EVT_AUDIO_EN_RSP,
  TP_NR_EVT_START_VR_RSP,
  TP_NR_EVT_STOP_VR_RSP,
  TP_PR_EVT_BLE_WL_DEL,
  TP_PR_EVT_GET_LANG_LIST,
  TP_PR_EVT_SET_LANG,
  TP_NR_EVT_BTC_DISC_RSP,
  TP_NR_EVT_NARR_RSP_SENT,
  TP_PR_EVT_ID_HASH_RSP,
  TP_PR_EVT_ID_LANG_L_RSP,
  TP_EVT_LANG_CHG_IND,
  TP_PR_EVT_SET_LANG_OK,
  TP_NUM_EVENTS
};

// Passed along when the shared timer is started, so the callback can tell which wait has ended.
enum TvTimerId : int32_t {
  TIME_ID_SCAN_TO = 1,
  TIME_ID_BLE_PAIR_TO = 2,
  TIME_ID_BTC_PAIR_TO = 3,
  TIME_ID_SET_LANG_TO = 4,
};
constexpr int32_t TV_SCAN_SECONDS = 4;
constexpr int32_t TV_BLE_PAIR_SECONDS = 8;
constexpr int32_t TV_BTC_PAIR_SECONDS = 16;
// Limits the wait for the remote's answer to a set-language command; evt_set_lang_ok stops the
// timer when the answer is a success.
constexpr int32_t TV_SET_LANG_SECONDS = 2;

// Accessory commands (CMD_ID of feature 1).
enum TvCmdId : uint8_t {
  // These numbers are sent to and received from the remote as the command byte, so existing values
  // must not be renumbered.
  TV_CMD_ID_START_VOICE_NARR_CMD = 1,
  TV_CMD_ID_STOP_VOICE_NARR_CMD = 2,
  TV_CMD_ID_START_VOICE_NARR_REQ = 3,
  TV_CMD_ID_START_VOICE_NARR_RSP = 4,
  TV_CMD_ID_STOP_VOICE_NARR_REQ = 5,
  // 6 and 7 are computed in tv_sm_ble_proc_vr_cmd_and_status as payload length plus 5, so they
  // depend on that code too.
  TV_CMD_ID_VR_CMD_STARTED = 6,
  TV_CMD_ID_VR_CMD_COMPLETED = 7,
  TV_CMD_ID_SET_IDENT_HASH_CMD = 8,
  TV_CMD_ID_GET_LANG_LIST_CMD = 9,
  TV_CMD_ID_SET_CURR_LANG_CMD = 10,
  TV_CMD_ID_RET_LANG_LIST_RSP = 11,
  TV_CMD_ID_SET_CURR_LANG_RSP = 12,
  TV_CMD_ID_SET_IDENT_HASH_RSP = 13,
  TV_CMD_ID_EXCHANGE_CAP_CMD = 14,
  TV_CMD_ID_EXCHANGE_CAP_RSP = 15,
};

// BM progress values towards the camera.
constexpr uint8_t BM_IND_TORVEL_PAIRING_STARTED = 4;
// sm_tv_bm_cmd writes 5 over an incoming 1 when the last pairing succeeded, and 6 when it did not.
constexpr uint8_t BM_IND_TORVEL_PAIRING_STOP_NORMAL = 5;
constexpr uint8_t BM_IND_TORVEL_PAIRING_STOP_ABORT = 6;
// 16 and 17 are produced on this side after a language command; sm_tv_bm_cmd treats them as an
// error when they arrive.
constexpr uint8_t BM_IND_TORVEL_LANG_SET_OK = 16;
constexpr uint8_t BM_IND_TORVEL_LANG_SET_UNSUPP = 17;

constexpr uint32_t ST_ENTER_SUCCESS_PEND_SET_ID_HASH_RSP = 0x1;
constexpr uint32_t ST_ENTER_SUCCESS_PEND_GET_LANG_LIST_RSP = 0x2;
// Lies outside the language ids 0 to 12. In set_lang_id it means that no change is in progress.
constexpr uint32_t TV_LANG_NONE = 255;
// The attributes are stored low byte first from byte 6 of an entry, so this is the lowest bit of
// byte 7. config_ble_whitelist_entry(8, 1, ...) sets it.
constexpr uint16_t PEER_ATTRIB_TORVEL = 0x100;  // bit 8 of a white-list entry's attributes

// Routes of a held message's answer (btmRouter.h) and "none".
constexpr int TV_ROUTE_NONE = -1;

struct torvel_ctx {
  sm_context* sm;
  // Tested by actions before they read msg, because an event may run with no message held.
  uint8_t msg_stored;
  int32_t def_where_to;
  uint8_t need_resp;
  int32_t event;
  uint8_t* msg;
  int32_t ilen;
  int32_t size;
};

// An answer element kept for the machine: the TLV_RSPARG value and length.
struct TvRsp {
  // Points at the answer's bytes and does not own them. The handlers copy the record and clear it
  // at once, so a later event cannot read an old pointer.
  const uint8_t* value;
  int len;
  // Tells a missing element from one that is present with length 0.
  bool present;
};

// The context block that tv_ext returns; it lives across states, whereas the nested Pairing part
// describes one pairing attempt.
struct tv_pr_ext_info {
  sm_timer* timer;
  torvel_ctx* torvel;
  // torvel_addr counts as a known remote only while this is set: forgetting clears the flag and
  // leaves the address bytes.
  uint8_t have_existing_torvel;
  uint8_t torvel_addr[6];
  uint8_t ble_connected;
  uint8_t conn_id;
  uint32_t cam_voice_lang;
  // Kept in the camera's numbering, although the remote reports its own ids, so that it can be
  // compared directly with cam_voice_lang.
  uint32_t torvel_voice_lang;
  // Counts failed white-list reads; the fourth failure counted from 0 ends the retries.
  int32_t wl_retry;
  TvRsp wl_rsp;
  int32_t btc_reconn_retry;
  // In the remote's numbering, unlike the two languages above; TV_LANG_NONE when idle.
  uint32_t set_lang_id;
  uint8_t pending_pair;
  uint32_t pending_evts;
  uint8_t get_lang_list;
  uint32_t torvel_cap;
  struct Pairing {
    uint8_t last_pair_ok;
    // Raised on entry to the scan state and again by a scan result without a suitable remote.
    int32_t scan_count;
    TvRsp scan_rsp;
    uint8_t old_torvel_addr[6];
    // Set when the chosen remote differs from the known one; old_torvel_addr then holds the entry
    // that st_enter_success removes.
    uint8_t remove_old;
    uint8_t ble_paired;
    // Set from the pairing request until its result. If still set when the state is left,
    // st_exit_pair_ble cancels the request.
    uint8_t pending_ble_pair;
    // Set by a BLE pairing result, good or bad, and consumed by st_enter_exit_pr, which then asks
    // for the disconnect.
    uint8_t pending_ble_disc;
    uint8_t cand_addr[6];
    uint8_t cand_addr_type;
    uint8_t btc_pair_entry;
    uint8_t pending_btc_pair;
    // Copied from cand_addr once BLE pairing succeeds; the same address is used for the classic
    // pairing.
    uint8_t btc_addr[6];
  } pr;
};

// The machine (torvelSm.cpp).
sm_context* init_tv_pr_sm(torvel_ctx* torvel);
void deinit_bt_sm(sm_context* sm);
tv_pr_ext_info* tv_ext(sm_context* sm);
void tv_post(sm_context* sm, int32_t event);
extern const sm_table_entry tv_pr_table[];
extern const char* const tv_state_names[];
extern const char* const tv_event_names[];
void tv_pr_sm_timer_callback(sm_timer* timer, int32_t id, void* arg);

// The manager (torvel.cpp).
void torvel_send_cmd_resp(torvel_ctx* torvel, uint8_t status);
void torvel_check_cmd_resp(torvel_ctx* torvel);
void tv_sm_ble_conn_ind(sm_context* sm, int connID, const uint8_t* addr);
void tv_sm_ble_disc_ind(sm_context* sm, int connID, const uint8_t* addr);
const char* mac_to_string(const uint8_t* addr);
const char* hex_string(const uint8_t* data, int len);

// The pairing procedure (torvelPair.cpp): the BL sub-commands and the
// actions and entries of the pairing states.
void tv_send_bl(const uint8_t* arg, int len);
void request_ble_whitelist();
void config_ble_whitelist_entry(uint8_t bitPos, uint8_t val, const uint8_t* addr);
void remove_btc_whitelist_entry(const uint8_t* addr);
void tv_send_btc_addr_cmd(uint8_t id, const uint8_t* addr);
int32_t sm_tv_pr_ble_whitelist(sm_context* sm, const sm_table_entry* row, void* data);
int32_t sm_tv_bm_cmd(sm_context* sm, const sm_table_entry* row, void* data);
int32_t sm_tv_pr_scan_result(sm_context* sm, const sm_table_entry* row, void* data);
int32_t sm_tv_pr_torvel_found(sm_context* sm, const sm_table_entry* row, void* data);
int32_t sm_tv_pr_ble_paired(sm_context* sm, const sm_table_entry* row, void* data);
int32_t sm_tv_pr_btc_paired(sm_context* sm, const sm_table_entry* row, void* data);
void st_enter_enter_pr(sm_context* sm, int32_t state);
void st_enter_exit_pr(sm_context* sm, int32_t state);
void st_enter_success(sm_context* sm, int32_t state);
void st_enter_stop_pair(sm_context* sm, int32_t state);
void st_enter_forget(sm_context* sm, int32_t state);
void st_enter_scan(sm_context* sm, int32_t state);
void st_exit_scan(sm_context* sm, int32_t state);
void st_enter_chk_scan(sm_context* sm, int32_t state);
void st_enter_pair_ble(sm_context* sm, int32_t state);
void st_exit_pair_ble(sm_context* sm, int32_t state);
void st_enter_pair_btc(sm_context* sm, int32_t state);
void st_exit_pair_btc(sm_context* sm, int32_t state);

// The command set and languages (torvelCmds.cpp).
int tv_send_cmd(sm_context* sm, uint8_t cmd, const uint8_t* payload, int n, const char* name);
void setup_camera_cap_buf(uint8_t out[4]);
int map_to_torvel_lang_id(uint32_t lang);
int map_to_appc_voice_lang_id(uint32_t lang);
const char* voice_lang_name(uint32_t lang);
const char* torvel_lang_name(uint32_t lang);
int tv_sm_ble_proc_vr_cmd_and_status(sm_context* sm, const uint8_t* val, int vlen);
void tv_sm_ble_proc_csi_voice_lang(sm_context* sm, uint32_t lang);
void tv_sm_ble_proc_csi_torvel_voice_lang(sm_context* sm, uint32_t lang);
void tv_sm_ble_proc_ret_torvel_lang_id(sm_context* sm, uint32_t lang);
void tv_sm_ble_proc_exchange_cap_rsp(sm_context* sm, uint32_t lang, uint32_t cap);
void set_torvel_voice_lang(uint32_t* field, uint32_t lang);
void stop_set_lang_timer(sm_context* sm);
int32_t evt_lang_chg_ind(sm_context* sm, const sm_table_entry* row, void* data);
int32_t evt_set_lang(sm_context* sm, const sm_table_entry* row, void* data);
int32_t evt_set_lang_ok(sm_context* sm, const sm_table_entry* row, void* data);
int32_t evt_get_lang_list(sm_context* sm, const sm_table_entry* row, void* data);
