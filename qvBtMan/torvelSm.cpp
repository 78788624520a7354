// The "TV PR SM": the transition table of the Torvel remote's pairing and
// narration machine, its entry and exit functions and the actions that are
// not part of the pairing procedure or the language work.
#include <cstring>
#include <new>

#include "btmHandlers.h"
#include "btmLog.h"
#include "torvelInternal.h"

namespace {

// Asserts that a torvel_ctx has been attached, which init_tv_pr_sm does as one of its last steps,
// so actions that answer a command must not run before it returns.
torvel_ctx* torvelOf(sm_context* sm) {
  tv_pr_ext_info* ext = tv_ext(sm);
  BTM_ASSERT(ext->torvel);
  return ext->torvel;
}

// Answers the command that triggered the current event. Status 0 accepts it; status 1 is the
// refusal that sm_tv_pr_forget_req sends.
void answer(sm_context* sm, uint8_t status) {
  torvel_send_cmd_resp(torvelOf(sm), status);
}

// Sends a one-byte narration status to the remote. The entry functions use 0 when narration has
// started, 1 for an error and 2 for unsupported. The name argument is just the label handed to
// tv_send_cmd, so two statuses can carry different labels under the same command id.
void narrRsp(sm_context* sm, uint8_t status, const char* name) {
  tv_send_cmd(sm, TV_CMD_ID_START_VOICE_NARR_RSP, &status, 1, name);
}

void setWakeVote(uint8_t on) {
  BTM_LOG(BTM_INFO,
          on ? "Send BL-%02x (BT_SET_WAKE_VOTE) cmd to Fernwick to set BT Wake Vote"
             : "Send BL-%02x (BT_SET_WAKE_VOTE) cmd to Fernwick to release BT Wake Vote",
          0x1C);
  // The command id goes first and the vote second, so setWakeVote(1) sends the bytes 1C 01 and
  // setWakeVote(0) sends 1C 00.
  const uint8_t arg[2] = {0x1C, on};
  tv_send_bl(arg, 2);
}

// Sends a command that is a single id byte with no argument. In this machine 0x12 enables
// Bluetooth audio and 0x13 stops it.
void btAudio(uint8_t id) {
  tv_send_bl(&id, 1);
}

// Replays a pairing request that was parked while narration was being shut down. It runs from the
// entry functions of TP_PR_ST_IDLE and TP_NR_ST_BLE_CONN, the two states with a
// TP_PR_EVT_STARTPAIR_CON row. Entry functions return no next state, so it posts an event and lets
// the table make the move to TP_PR_ST_ENTER_PR.
void pendingPairCheck(sm_context* sm) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (ext->pending_pair) {
    BTM_LOG(BTM_INFO, "pending PAIR. send TP_PR_EVT_STARTPAIR_CON.");
    tv_post(sm, TP_PR_EVT_STARTPAIR_CON);
  }
  // Cleared here so that one parked request starts one pairing; otherwise the next return to idle
  // would start pairing again.
  ext->pending_pair = 0;
}

// Actions.

int32_t tv_next(sm_context*, const sm_table_entry* row, void*) {
  return static_cast<int32_t>(row->nxt_state1);
}

// Its row stays in TP_ST_INIT: the machine leaves for idle only when the whitelist requested here
// comes back as TP_PR_EVT_BLE_WHITELIST and that row's action picks TP_PR_ST_IDLE.
int32_t sm_tv_pr_startup_sm(sm_context*, const sm_table_entry* row, void*) {
  request_ble_whitelist();
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_tv_pr_startpair_req(sm_context* sm, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_INFO, "Prepare to start Pairing");
  // Replaces the whole per-attempt block with a fresh one so that nothing left from an earlier
  // attempt leaks into this one. Fields outside pr, such as pending_pair and the languages,
  // survive.
  tv_ext(sm)->pr = tv_pr_ext_info::Pairing();
  answer(sm, 0);
  return static_cast<int32_t>(row->nxt_state1);
}

// Same reset as sm_tv_pr_startpair_req but without an answer, because this event is posted by
// pendingPairCheck and is not itself a command waiting for a reply.
int32_t sm_tv_pr_startpair_con(sm_context* sm, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_INFO, "Prepare to start Pairing");
  tv_ext(sm)->pr = tv_pr_ext_info::Pairing();
  return static_cast<int32_t>(row->nxt_state1);
}

// Acknowledges at once, before pairing has actually stopped. Its rows lead to TP_PR_ST_STOP_PR,
// and the machine stays there until TP_PR_EVT_STOP_DONE.
int32_t sm_tv_pr_stoppair_req(sm_context* sm, const sm_table_entry* row, void*) {
  answer(sm, 0);
  return static_cast<int32_t>(row->nxt_state1);
}

// Picks between the row's two states. With a paired remote it accepts and goes to TP_PR_ST_FORGET;
// without one it refuses with status 1 and takes nxt_state2, which in each of its rows is the
// state the machine is already in.
int32_t sm_tv_pr_forget_req(sm_context* sm, const sm_table_entry* row, void*) {
  if (tv_ext(sm)->have_existing_torvel) {
    answer(sm, 0);
    return static_cast<int32_t>(row->nxt_state1);
  }
  BTM_LOG(BTM_ERR, "Error: no existing Torvel paired. NACK the request.");
  answer(sm, 1);
  return static_cast<int32_t>(row->nxt_state2);
}

// Takes the wake vote when the BLE link comes up; sm_tv_nr_ble_disc_ind gives it back. It serves
// both the idle state, where the row moves on to TP_NR_ST_BLE_CONN, and TP_PR_ST_PR_BLE, where the
// row stays put so that pairing can continue.
int32_t sm_tv_nr_ble_conn_ind(sm_context*, const sm_table_entry* row, void*) {
  setWakeVote(1);
  return static_cast<int32_t>(row->nxt_state1);
}

// The counterpart of sm_tv_nr_ble_conn_ind. Each of its rows returns to TP_PR_ST_IDLE, whatever
// stage narration had reached, and entering idle then picks up a parked pairing request.
int32_t sm_tv_nr_ble_disc_ind(sm_context*, const sm_table_entry* row, void*) {
  setWakeVote(0);
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_tv_nr_ble_conn_on_ind(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  // Both languages start at 0 in init_tv_pr_sm, so no change is reported until one side differs.
  // With the camera at 3 and the remote at 0, for example, the event is posted and
  // evt_lang_chg_ind handles it from the table.
  if (ext->cam_voice_lang != ext->torvel_voice_lang) {
    BTM_LOG(BTM_INFO, "Voice Language has changed. Camera=%s(%d), Torvel=%s(%d)",
            voice_lang_name(ext->cam_voice_lang), static_cast<int>(ext->cam_voice_lang),
            voice_lang_name(ext->torvel_voice_lang), static_cast<int>(ext->torvel_voice_lang));
    tv_post(sm, TP_EVT_LANG_CHG_IND);
  }
  // The capability exchange is sent whether or not the language differs. The buffer must hold the
  // 4 bytes that are sent, the same size st_enter_setup_trv reserves after the hash.
  uint8_t cap[4];
  setup_camera_cap_buf(cap);
  tv_send_cmd(sm, TV_CMD_ID_EXCHANGE_CAP_CMD, cap, 4, "TV_CMD_ID_EXCHANGE_CAP_CMD");
  return static_cast<int32_t>(row->nxt_state1);
}

// Diagnostic only: it logs a wrong state and returns, so the calling action still runs to its end.
void checkSetupState(sm_context* sm) {
  if (sm_get_curr_state(sm) != TP_PR_ST_SETUP_TRV) {
    BTM_LOG(BTM_ERR, "Error: should be called in state TP_PR_ST_SETUP_TRV. Curr State=%d",
            sm_get_curr_state(sm));
  }
}

// Common exit test for the setup responses. The state may be left only when no bit in pending_evts
// remains; otherwise nxt_state2 keeps the machine in TP_PR_ST_SETUP_TRV to wait for the next
// response. Callers must clear the bit just answered and set bits for new requests before calling
// it.
int32_t setupExit(sm_context* sm, const sm_table_entry* row) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (ext->pending_evts != 0) {
    BTM_LOG(BTM_INFO, "Still have pending events(0x%x) left. Cannot exit state yet.", ext->pending_evts);
    return static_cast<int32_t>(row->nxt_state2);
  }
  BTM_LOG(BTM_INFO, "No pending events left. Can exit state %d", sm_get_curr_state(sm));
  return static_cast<int32_t>(row->nxt_state1);
}

// First of two chained setup steps. st_enter_setup_trv sets the hash bit; this action clears it,
// and if the language list request goes out it sets the list bit, so setupExit stays in setup.
// sm_tv_pr_id_lang_l_rsp then clears that bit, pending_evts reaches 0 and the machine moves to
// TP_PR_ST_SUCCESS.
int32_t sm_tv_pr_id_hash_rsp(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  checkSetupState(sm);
  // An unexpected response is logged but still processed; clearing a bit that is not set changes
  // nothing.
  if (!(ext->pending_evts & ST_ENTER_SUCCESS_PEND_SET_ID_HASH_RSP)) {
    BTM_LOG(BTM_ERR, "Error: We are not expecting this pending event ST_ENTER_SUCCESS_PEND_SET_ID_HASH_RSP");
  }
  ext->pending_evts &= ~ST_ENTER_SUCCESS_PEND_SET_ID_HASH_RSP;
  if (ext->get_lang_list) {
    BTM_LOG(BTM_INFO,
            "Ask Torvel for the Language List. Send TV_CMD_ID_GET_LANG_LIST_CMD over Cam Mgmt Service");
    // The bit is set only when the send returns 0. After a failed send no response will come, so
    // waiting for one would hold the machine in setup; instead setup finishes without the list.
    if (tv_send_cmd(sm, TV_CMD_ID_GET_LANG_LIST_CMD, nullptr, 0, "TV_CMD_ID_GET_LANG_LIST_CMD") == 0) {
      ext->pending_evts |= ST_ENTER_SUCCESS_PEND_GET_LANG_LIST_RSP;
    }
  } else {
    BTM_LOG(BTM_INFO, "No need to get Torvel language list");
  }
  return setupExit(sm, row);
}

// Ends the wait for the language list. Like the hash response, an unexpected one is logged and
// then goes through the same exit test.
int32_t sm_tv_pr_id_lang_l_rsp(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  checkSetupState(sm);
  if (!(ext->pending_evts & ST_ENTER_SUCCESS_PEND_GET_LANG_LIST_RSP)) {
    BTM_LOG(BTM_ERR,
            "Error: We are not expecting this pending event ST_ENTER_SUCCESS_PEND_GET_LANG_LIST_RSP");
  }
  ext->pending_evts &= ~ST_ENTER_SUCCESS_PEND_GET_LANG_LIST_RSP;
  return setupExit(sm, row);
}

// Completes TP_PR_ST_SUCCESS and leads to TP_PR_ST_EXIT_PR. The state check only logs. The same
// event in TP_PR_ST_FORGET has its own row, with tv_next, and goes to idle.
int32_t sm_tv_pr_ble_old_wl_del(sm_context* sm, const sm_table_entry* row, void*) {
  if (sm_get_curr_state(sm) != TP_PR_ST_SUCCESS) {
    BTM_LOG(BTM_ERR, "Error: should routine should be called in state TP_PR_ST_SUCCESS. Curr State=%d",
            sm_get_curr_state(sm));
  }
  BTM_LOG(BTM_INFO, "No pending events left. Can exit state %d", sm_get_curr_state(sm));
  return static_cast<int32_t>(row->nxt_state1);
}

// Refuses the request by returning nxt_state2, so its row leads to TP_NR_ST_NARR_UNSUPP and not to
// TP_NR_ST_BTC_CONN. The refusal itself, status 2, is sent by that state's entry function.
int32_t sm_tv_nr_start_narr(sm_context*, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_ERR, "Error: Narration is not supported.");
  return static_cast<int32_t>(row->nxt_state2);
}

// Undoes a narration start that is still in progress, according to how far it got. The steps run
// in reverse order of setup: from TP_NR_ST_START_VR it stops VR, then audio, then BTC; from
// TP_NR_ST_AUDIO_EN audio, then BTC; from TP_NR_ST_BTC_CONN BTC alone. Its rows go to
// TP_NR_ST_NARR_ERR, which reports status 1 to the remote.
int32_t evt_startpair_in_nr_st(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  const int32_t st = sm_get_curr_state(sm);
  // In another state there is nothing known to undo, so no command is sent and only the row's
  // transition is made.
  if (st != TP_NR_ST_BTC_CONN && st != TP_NR_ST_AUDIO_EN && st != TP_NR_ST_START_VR) {
    BTM_LOG(BTM_ERR, "Error: This function should not be called in this state=%s(%d)",
            sm_get_state_name(sm, st), st);
    return static_cast<int32_t>(row->nxt_state1);
  }
  if (st == TP_NR_ST_START_VR) {
    BTM_LOG(BTM_INFO, "Called from state TP_NR_ST_START_VR, stop the VR");
    appc_narration(0);
  }
  // TP_NR_ST_START_VR is included because audio was already enabled on the way there.
  if (st == TP_NR_ST_START_VR || st == TP_NR_ST_AUDIO_EN) {
    BTM_LOG(BTM_INFO, "Called from state TP_NR_ST_AUDIO_EN, stop the Audio-Enable");
    btAudio(0x13);
  }
  BTM_LOG(BTM_INFO, "Called from state TP_NR_ST_BTC_CONN, do BTC Disconnect");
  // 0x0F drops the BTC link to the remote and 0x0E opens it; both carry the remote's address.
  tv_send_btc_addr_cmd(0x0F, ext->torvel_addr);
  return static_cast<int32_t>(row->nxt_state1);
}

// Parks a pairing request until pendingPairCheck runs. This is a flag, not a counter: a second
// request is logged as a warning and merges with the first, so one pairing follows.
void recordPendingPair(tv_pr_ext_info* ext) {
  if (ext->pending_pair) {
    BTM_LOG(BTM_ERR, "Warning: there is already a pending PAIR.");
  }
  ext->pending_pair = 1;
}

// In TP_NR_ST_NARRATION narration is stopped first; in the other stopping
// state (TP_NR_ST_STOP_NARR) the request only waits, as in its sister states.
int32_t evt_startpair_in_narr(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  recordPendingPair(ext);
  const int32_t st = sm_get_curr_state(sm);
  if (st == TP_NR_ST_NARRATION) {
    BTM_LOG(BTM_INFO, "got Start Pair cmd while in state %s(%d). First, stop narration",
            sm_get_state_name(sm, st), st);
    // The row stays in TP_NR_ST_NARRATION, so the stop is handled there as an event of its own.
    // The path is then TP_NR_ST_BTC_DISC, TP_NR_ST_BLE_CONN once the BTC link is down, and
    // TP_PR_ST_ENTER_PR through the parked request.
    tv_post(sm, TP_NR_EVT_STOP_NARR);
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// Used where the BTC link is already going down or lost, so parking the request is enough. In
// TP_NR_ST_BTC_DISC the row keeps waiting for the disconnect; in TP_NR_ST_BTC_RECONN it abandons
// reconnecting and goes to TP_NR_ST_STOP_NARR.
int32_t evt_startpair_in_btc_disc(sm_context* sm, const sm_table_entry* row, void*) {
  recordPendingPair(tv_ext(sm));
  return static_cast<int32_t>(row->nxt_state1);
}

// Tells the remote to stop and drops the BTC link. From narration the row waits in
// TP_NR_ST_BTC_DISC for the disconnect; from the other states that use it the row goes straight to
// TP_NR_ST_BLE_CONN.
int32_t sm_tv_nr_stop_narr(sm_context* sm, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_INFO, "Send TV_CMD_ID_STOP_VOICE_NARR_REQ over Cam Mgmt Service");
  tv_send_cmd(sm, TV_CMD_ID_STOP_VOICE_NARR_REQ, nullptr, 0, "TV_CMD_ID_STOP_VOICE_NARR_REQ");
  tv_send_btc_addr_cmd(0x0F, tv_ext(sm)->torvel_addr);
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_tv_nr_btc_adn_disc(sm_context* sm, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_ERR, "Error: Adnormal BTC Disconnection while narrating.");
  // Gives each lost link a fresh retry allowance. Without the reset, a count of 1 left from an
  // earlier loss would make evt_btc_reconn_failed give up on the first failure.
  tv_ext(sm)->btc_reconn_retry = 0;
  return static_cast<int32_t>(row->nxt_state1);
}

// Allows one retry per lost link. The entry function send_btc_conn makes the first attempt. On its
// failure the count is 0, so it becomes 1 and a second connect is sent; on the next failure 1 > 0
// holds and nxt_state2 leads to TP_NR_ST_STOP_NARR.
int32_t evt_btc_reconn_failed(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (ext->btc_reconn_retry > 0) {
    BTM_LOG(BTM_ERR, "Error: give up reconnecting BTC (retry=%d)", ext->btc_reconn_retry);
    return static_cast<int32_t>(row->nxt_state2);
  }
  ++ext->btc_reconn_retry;
  BTM_LOG(BTM_INFO, "Attempt reconnecting BTC (retry=%d)", ext->btc_reconn_retry);
  tv_send_btc_addr_cmd(0x0E, ext->torvel_addr);
  return static_cast<int32_t>(row->nxt_state1);
}

// Returns directly to TP_NR_ST_NARRATION, bypassing TP_NR_ST_AUDIO_EN, whose entry function
// normally enables audio, so audio has to be enabled here.
int32_t sm_tv_nr_btc_reconn_ind(sm_context*, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_INFO, "Reconnecting BTC successful. Enabling Audio again");
  btAudio(0x12);
  return static_cast<int32_t>(row->nxt_state1);
}

// Entry and exit functions.

void st_enter_idle(sm_context* sm, int32_t) {
  pendingPairCheck(sm);
}

void st_enter_ble_conn(sm_context* sm, int32_t) {
  pendingPairCheck(sm);
}

// The set-language timeout posts TP_EVT_LANG_CHG_IND, which has rows only in TP_NR_ST_BLE_CONN and
// TP_NR_ST_NARRATION. Those are also the two states that accept TP_PR_EVT_SET_LANG, and both stop
// the timer on exit.
void st_exit_ble_conn(sm_context* sm, int32_t) {
  stop_set_lang_timer(sm);
}

// Starts the setup exchange with the newly paired remote and arms the bookkeeping that setupExit
// reads. Setting get_lang_list makes the hash response go on to request the language list.
void st_enter_setup_trv(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  ext->get_lang_list = 1;
  // Must come before the send, because the bit for the expected response is added afterwards; it
  // also drops bits left from an earlier attempt.
  ext->pending_evts = 0;
  // 6 bytes of identity hash followed by 4 bytes of camera capabilities. Changing either length
  // means changing the array size and the offset together.
  uint8_t payload[10];
  std::memcpy(payload, btm_get_identity_hash(), 6);
  setup_camera_cap_buf(payload + 6);
  if (tv_send_cmd(sm, TV_CMD_ID_SET_IDENT_HASH_CMD, payload, sizeof payload,
                  "TV_CMD_ID_SET_IDENT_HASH_CMD") == 0) {
    ext->pending_evts |= ST_ENTER_SUCCESS_PEND_SET_ID_HASH_RSP;
  }
}

// Asks the remote to start narration and opens the BTC link. The state then waits for the link
// result: connected leads to TP_NR_ST_AUDIO_EN, disconnected to TP_NR_ST_NARR_ERR.
void st_enter_btc_conn(sm_context* sm, int32_t) {
  tv_send_cmd(sm, TV_CMD_ID_START_VOICE_NARR_REQ, nullptr, 0, "TV_CMD_ID_START_VOICE_NARR_REQ");
  tv_send_btc_addr_cmd(0x0E, tv_ext(sm)->torvel_addr);
}

// The reply, TP_NR_EVT_AUDIO_EN_RSP, moves the machine on to TP_NR_ST_START_VR.
void enable_btc_audio(sm_context*, int32_t) {
  btAudio(0x12);
}

// Starts narration in the application; TP_NR_EVT_START_VR_RSP then leads to TP_NR_ST_NARRATION,
// and only there is success reported to the remote.
void st_enter_start_vr(sm_context*, int32_t) {
  appc_narration(1);
}

void st_enter_narration(sm_context* sm, int32_t) {
  narrRsp(sm, 0, "TV_CMD_ID_START_VOICE_NARR_RSP");
}

// Cleanup shared by the ways out of narration: a stop, a lost BTC or BLE link, and a forget
// request. The actions on those rows therefore need not stop the application's narration
// themselves.
void st_exit_narration(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  stop_set_lang_timer(sm);
  tv_send_btc_addr_cmd(0x0F, ext->torvel_addr);
  // The stop request travels over the remote's BLE service, so it is skipped when that link is
  // down, as when a BLE disconnect ended narration.
  if (ext->ble_connected) {
    BTM_LOG(BTM_INFO, "Connected. Send TV_CMD_ID_STOP_VOICE_NARR_REQ over Cam Mgmt Service");
    tv_send_cmd(sm, TV_CMD_ID_STOP_VOICE_NARR_REQ, nullptr, 0, "TV_CMD_ID_STOP_VOICE_NARR_REQ");
  }
  appc_narration(0);
}

// Makes the first reconnect attempt after a lost link; later ones come from evt_btc_reconn_failed.
void send_btc_conn(sm_context* sm, int32_t) {
  tv_send_btc_addr_cmd(0x0E, tv_ext(sm)->torvel_addr);
}

void st_enter_narr_err(sm_context* sm, int32_t) {
  narrRsp(sm, 1, "TV_CMD_ID_START_VOICE_NARR_RSP");
  // The state exists only to send this response. An entry function cannot choose a next state, so
  // it posts the event whose row returns to TP_NR_ST_BLE_CONN; without it the machine would remain
  // here. st_enter_narr_unsupp works the same way.
  tv_post(sm, TP_NR_EVT_NARR_RSP_SENT);
}

void st_enter_narr_unsupp(sm_context* sm, int32_t) {
  narrRsp(sm, 2, "TV_CMD_ID_START_VOICE_NARR_RSP unsupported");
  tv_post(sm, TP_NR_EVT_NARR_RSP_SENT);
}

// Fills the nxt_state2 column in rows that name no second outcome. An action on such a row must
// not return nxt_state2.
constexpr uint32_t NOP = TP_PR_ST_NOP;

// Positions follow the state numbering, as in kExit and tv_state_names, so a new state needs a
// slot at the same place in all three. The size is fixed by TP_NUM_STATES: a forgotten last entry
// becomes nullptr without a compile error, and a forgotten middle one shifts the functions after
// it to the wrong states.
const sm_state_fn kEntry[TP_NUM_STATES] = {
    nullptr,               // TP_ST_INIT
    st_enter_idle,         // TP_PR_ST_IDLE
    st_enter_enter_pr,     // TP_PR_ST_ENTER_PR
    st_enter_exit_pr,      // TP_PR_ST_EXIT_PR
    st_enter_setup_trv,    // TP_PR_ST_SETUP_TRV
    st_enter_success,      // TP_PR_ST_SUCCESS
    st_enter_scan,         // TP_PR_ST_SCAN
    st_enter_chk_scan,     // TP_PR_ST_CHK_SCAN
    st_enter_pair_ble,     // TP_PR_ST_PR_BLE
    st_enter_pair_btc,     // TP_PR_ST_PR_BTC
    st_enter_stop_pair,    // TP_PR_ST_STOP_PR
    st_enter_forget,       // TP_PR_ST_FORGET
    nullptr,               // TP_PR_ST_NOP
    st_enter_ble_conn,     // TP_NR_ST_BLE_CONN
    st_enter_btc_conn,     // TP_NR_ST_BTC_CONN
    enable_btc_audio,      // TP_NR_ST_AUDIO_EN
    st_enter_start_vr,     // TP_NR_ST_START_VR
    st_enter_narration,    // TP_NR_ST_NARRATION
    nullptr,               // TP_NR_ST_BTC_DISC
    send_btc_conn,         // TP_NR_ST_BTC_RECONN
    nullptr,               // TP_NR_ST_STOP_NARR
    st_enter_narr_err,     // TP_NR_ST_NARR_ERR
    st_enter_narr_unsupp,  // TP_NR_ST_NARR_UNSUPP
};

// Only states that leave something running need an exit function: scanning, the two pairing steps,
// and the two states that can have a set-language timer.
const sm_state_fn kExit[TP_NUM_STATES] = {
    nullptr,            // TP_ST_INIT
    nullptr,            // TP_PR_ST_IDLE
    nullptr,            // TP_PR_ST_ENTER_PR
    nullptr,            // TP_PR_ST_EXIT_PR
    nullptr,            // TP_PR_ST_SETUP_TRV
    nullptr,            // TP_PR_ST_SUCCESS
    st_exit_scan,       // TP_PR_ST_SCAN
    nullptr,            // TP_PR_ST_CHK_SCAN
    st_exit_pair_ble,   // TP_PR_ST_PR_BLE
    st_exit_pair_btc,   // TP_PR_ST_PR_BTC
    nullptr,            // TP_PR_ST_STOP_PR
    nullptr,            // TP_PR_ST_FORGET
    nullptr,            // TP_PR_ST_NOP
    st_exit_ble_conn,   // TP_NR_ST_BLE_CONN
    nullptr,            // TP_NR_ST_BTC_CONN
    nullptr,            // TP_NR_ST_AUDIO_EN
    nullptr,            // TP_NR_ST_START_VR
    st_exit_narration,  // TP_NR_ST_NARRATION
    nullptr,            // TP_NR_ST_BTC_DISC
    nullptr,            // TP_NR_ST_BTC_RECONN
    nullptr,            // TP_NR_ST_STOP_NARR
    nullptr,            // TP_NR_ST_NARR_ERR
    nullptr,            // TP_NR_ST_NARR_UNSUPP
};

}  // namespace

// Columns are state, event, nxt_state1, nxt_state2 and action; the action returns which of the two
// states comes next. Successful pairing runs ENTER_PR, SCAN, CHK_SCAN, PR_BLE, PR_BTC, SETUP_TRV,
// SUCCESS, EXIT_PR and back to IDLE, while failures and stop requests pass through STOP_PR to
// EXIT_PR. Row order matters beyond this table, because kRowNames is matched to it by position.
const sm_table_entry tv_pr_table[] = {
    {TP_ST_INIT, TP_PR_EVT_STARTUP_SM, TP_ST_INIT, NOP, sm_tv_pr_startup_sm},
    {TP_ST_INIT, TP_PR_EVT_BLE_WHITELIST, TP_PR_ST_IDLE, TP_ST_INIT, sm_tv_pr_ble_whitelist},
    {TP_PR_ST_IDLE, TP_PR_EVT_STARTPAIR_REQ, TP_PR_ST_ENTER_PR, NOP, sm_tv_pr_startpair_req},
    {TP_PR_ST_IDLE, TP_PR_EVT_FORGET_REQ, TP_PR_ST_FORGET, TP_PR_ST_IDLE, sm_tv_pr_forget_req},
    {TP_PR_ST_IDLE, TP_NR_EVT_BLE_CONN_IND, TP_NR_ST_BLE_CONN, TP_PR_ST_IDLE, sm_tv_nr_ble_conn_ind},
    {TP_PR_ST_IDLE, TP_PR_EVT_STARTPAIR_CON, TP_PR_ST_ENTER_PR, NOP, sm_tv_pr_startpair_con},
    {TP_PR_ST_ENTER_PR, TP_PR_EVT_STARTED, TP_PR_ST_SCAN, NOP, tv_next},
    {TP_PR_ST_ENTER_PR, TP_PR_EVT_BM_CMD, TP_PR_ST_ENTER_PR, NOP, sm_tv_bm_cmd},
    {TP_PR_ST_ENTER_PR, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_SCAN, TP_PR_EVT_SCAN_DONE, TP_PR_ST_CHK_SCAN, NOP, tv_next},
    {TP_PR_ST_SCAN, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_SCAN, TP_PR_EVT_SCAN_TIMEOUT, TP_PR_ST_CHK_SCAN, NOP, tv_next},
    {TP_PR_ST_CHK_SCAN, TP_PR_EVT_SCAN_RESULT, TP_PR_ST_CHK_SCAN, NOP, sm_tv_pr_scan_result},
    {TP_PR_ST_CHK_SCAN, TP_PR_EVT_TRVL_FOUND, TP_PR_ST_PR_BLE, NOP, sm_tv_pr_torvel_found},
    {TP_PR_ST_CHK_SCAN, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_CHK_SCAN, TP_PR_EVT_SCAN_REQ_ERR, TP_PR_ST_STOP_PR, NOP, tv_next},
    {TP_PR_ST_CHK_SCAN, TP_PR_EVT_SCAN_RETRY, TP_PR_ST_SCAN, NOP, tv_next},
    {TP_PR_ST_PR_BLE, TP_PR_EVT_BLE_PAIRED, TP_PR_ST_PR_BTC, TP_PR_ST_STOP_PR, sm_tv_pr_ble_paired},
    {TP_PR_ST_PR_BLE, TP_PR_EVT_BLE_PAIR_TO, TP_PR_ST_STOP_PR, NOP, tv_next},
    {TP_PR_ST_PR_BLE, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_PR_BLE, TP_NR_EVT_BLE_CONN_IND, TP_PR_ST_PR_BLE, NOP, sm_tv_nr_ble_conn_ind},
    {TP_PR_ST_PR_BLE, TP_NR_EVT_BLE_CONN_ON_IND, TP_PR_ST_PR_BLE, NOP, sm_tv_nr_ble_conn_on_ind},
    {TP_PR_ST_PR_BTC, TP_PR_EVT_BTC_PAIRED, TP_PR_ST_SETUP_TRV, TP_PR_ST_STOP_PR, sm_tv_pr_btc_paired},
    {TP_PR_ST_PR_BTC, TP_PR_EVT_BTC_PAIR_TO, TP_PR_ST_STOP_PR, NOP, tv_next},
    {TP_PR_ST_PR_BTC, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_SETUP_TRV, TP_PR_EVT_ID_HASH_RSP, TP_PR_ST_SUCCESS, TP_PR_ST_SETUP_TRV, sm_tv_pr_id_hash_rsp},
    {TP_PR_ST_SETUP_TRV, TP_PR_EVT_ID_LANG_L_RSP, TP_PR_ST_SUCCESS, TP_PR_ST_SETUP_TRV,
     sm_tv_pr_id_lang_l_rsp},
    {TP_PR_ST_SETUP_TRV, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_SUCCESS, TP_PR_EVT_BLE_WL_DEL, TP_PR_ST_EXIT_PR, TP_PR_ST_SUCCESS, sm_tv_pr_ble_old_wl_del},
    {TP_PR_ST_SUCCESS, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_STOP_PR, TP_PR_EVT_STOP_DONE, TP_PR_ST_EXIT_PR, NOP, tv_next},
    {TP_PR_ST_EXIT_PR, TP_PR_EVT_PAIR_EXITED, TP_PR_ST_IDLE, NOP, tv_next},
    {TP_PR_ST_EXIT_PR, TP_PR_EVT_BM_CMD, TP_PR_ST_EXIT_PR, NOP, sm_tv_bm_cmd},
    {TP_PR_ST_EXIT_PR, TP_PR_EVT_STOPPAIR_REQ, TP_PR_ST_STOP_PR, NOP, sm_tv_pr_stoppair_req},
    {TP_PR_ST_FORGET, TP_PR_EVT_BLE_WL_DEL, TP_PR_ST_IDLE, NOP, tv_next},
    {TP_NR_ST_BLE_CONN, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_BLE_CONN, TP_NR_EVT_START_NARR, TP_NR_ST_BTC_CONN, TP_NR_ST_NARR_UNSUPP, sm_tv_nr_start_narr},
    {TP_NR_ST_BLE_CONN, TP_PR_EVT_FORGET_REQ, TP_PR_ST_FORGET, TP_NR_ST_BLE_CONN, sm_tv_pr_forget_req},
    {TP_NR_ST_BLE_CONN, TP_PR_EVT_GET_LANG_LIST, TP_NR_ST_BLE_CONN, NOP, evt_get_lang_list},
    {TP_NR_ST_BLE_CONN, TP_PR_EVT_SET_LANG, TP_NR_ST_BLE_CONN, NOP, evt_set_lang},
    {TP_NR_ST_BLE_CONN, TP_PR_EVT_SET_LANG_OK, TP_NR_ST_BLE_CONN, NOP, evt_set_lang_ok},
    {TP_NR_ST_BLE_CONN, TP_PR_EVT_STARTPAIR_REQ, TP_PR_ST_ENTER_PR, NOP, sm_tv_pr_startpair_req},
    {TP_NR_ST_BLE_CONN, TP_PR_EVT_STARTPAIR_CON, TP_PR_ST_ENTER_PR, NOP, sm_tv_pr_startpair_con},
    {TP_NR_ST_BLE_CONN, TP_EVT_LANG_CHG_IND, TP_NR_ST_BLE_CONN, NOP, evt_lang_chg_ind},
    {TP_NR_ST_BLE_CONN, TP_NR_EVT_BLE_CONN_ON_IND, TP_NR_ST_BLE_CONN, NOP, sm_tv_nr_ble_conn_on_ind},
    {TP_NR_ST_NARR_UNSUPP, TP_NR_EVT_NARR_RSP_SENT, TP_NR_ST_BLE_CONN, NOP, tv_next},
    {TP_NR_ST_BTC_CONN, TP_NR_EVT_BTC_CONN_IND, TP_NR_ST_AUDIO_EN, NOP, tv_next},
    {TP_NR_ST_BTC_CONN, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_NARR_ERR, NOP, tv_next},
    {TP_NR_ST_BTC_CONN, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_BTC_CONN, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_NARR_ERR, NOP, evt_startpair_in_nr_st},
    {TP_NR_ST_BTC_CONN, TP_PR_EVT_SET_LANG_OK, TP_NR_ST_BTC_CONN, NOP, evt_set_lang_ok},
    {TP_NR_ST_BTC_CONN, TP_NR_EVT_STOP_NARR, TP_NR_ST_BLE_CONN, NOP, sm_tv_nr_stop_narr},
    {TP_NR_ST_NARR_ERR, TP_NR_EVT_NARR_RSP_SENT, TP_NR_ST_BLE_CONN, NOP, tv_next},
    {TP_NR_ST_AUDIO_EN, TP_NR_EVT_AUDIO_EN_RSP, TP_NR_ST_START_VR, NOP, tv_next},
    {TP_NR_ST_AUDIO_EN, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_AUDIO_EN, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_NARR_ERR, NOP, evt_startpair_in_nr_st},
    {TP_NR_ST_AUDIO_EN, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_NARR_ERR, NOP, tv_next},
    {TP_NR_ST_AUDIO_EN, TP_PR_EVT_SET_LANG_OK, TP_NR_ST_AUDIO_EN, NOP, evt_set_lang_ok},
    {TP_NR_ST_START_VR, TP_NR_EVT_START_VR_RSP, TP_NR_ST_NARRATION, NOP, tv_next},
    {TP_NR_ST_START_VR, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_START_VR, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_NARR_ERR, NOP, evt_startpair_in_nr_st},
    {TP_NR_ST_START_VR, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_NARR_ERR, NOP, tv_next},
    {TP_NR_ST_START_VR, TP_PR_EVT_SET_LANG_OK, TP_NR_ST_START_VR, NOP, evt_set_lang_ok},
    {TP_NR_ST_NARRATION, TP_NR_EVT_STOP_NARR, TP_NR_ST_BTC_DISC, NOP, sm_tv_nr_stop_narr},
    {TP_NR_ST_NARRATION, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_BTC_RECONN, NOP, sm_tv_nr_btc_adn_disc},
    {TP_NR_ST_NARRATION, TP_PR_EVT_GET_LANG_LIST, TP_NR_ST_NARRATION, NOP, evt_get_lang_list},
    {TP_NR_ST_NARRATION, TP_PR_EVT_SET_LANG, TP_NR_ST_NARRATION, NOP, evt_set_lang},
    {TP_NR_ST_NARRATION, TP_PR_EVT_SET_LANG_OK, TP_NR_ST_NARRATION, NOP, evt_set_lang_ok},
    {TP_NR_ST_NARRATION, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_NARRATION, NOP, evt_startpair_in_narr},
    {TP_NR_ST_NARRATION, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_NARRATION, TP_EVT_LANG_CHG_IND, TP_NR_ST_NARRATION, NOP, evt_lang_chg_ind},
    {TP_NR_ST_NARRATION, TP_PR_EVT_FORGET_REQ, TP_PR_ST_FORGET, TP_NR_ST_NARRATION, sm_tv_pr_forget_req},
    {TP_NR_ST_BTC_DISC, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_BLE_CONN, NOP, tv_next},
    {TP_NR_ST_BTC_DISC, TP_NR_EVT_STOP_VR_RSP, TP_NR_ST_BTC_DISC, NOP, tv_next},
    {TP_NR_ST_BTC_DISC, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_BTC_DISC, TP_NR_EVT_BTC_DISC_RSP, TP_NR_ST_BTC_DISC, NOP, tv_next},
    {TP_NR_ST_BTC_DISC, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_BTC_DISC, NOP, evt_startpair_in_btc_disc},
    {TP_NR_ST_BTC_RECONN, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_BTC_RECONN, TP_NR_ST_STOP_NARR,
     evt_btc_reconn_failed},
    {TP_NR_ST_BTC_RECONN, TP_NR_EVT_BTC_DISC_RSP, TP_NR_ST_BTC_RECONN, TP_NR_ST_STOP_NARR, tv_next},
    {TP_NR_ST_BTC_RECONN, TP_NR_EVT_BTC_CONN_IND, TP_NR_ST_NARRATION, NOP, sm_tv_nr_btc_reconn_ind},
    {TP_NR_ST_BTC_RECONN, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_BTC_RECONN, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_STOP_NARR, NOP, evt_startpair_in_btc_disc},
    {TP_NR_ST_BTC_RECONN, TP_NR_EVT_STOP_NARR, TP_NR_ST_BLE_CONN, NOP, sm_tv_nr_stop_narr},
    {TP_NR_ST_STOP_NARR, TP_NR_EVT_STOP_VR_RSP, TP_NR_ST_BLE_CONN, NOP, tv_next},
    {TP_NR_ST_STOP_NARR, TP_NR_EVT_BLE_DISC_IND, TP_PR_ST_IDLE, NOP, sm_tv_nr_ble_disc_ind},
    {TP_NR_ST_STOP_NARR, TP_PR_EVT_STARTPAIR_REQ, TP_NR_ST_STOP_NARR, NOP, evt_startpair_in_narr},
    {TP_NR_ST_STOP_NARR, TP_NR_EVT_STOP_NARR, TP_NR_ST_BLE_CONN, NOP, sm_tv_nr_stop_narr},
    {TP_NR_ST_STOP_NARR, TP_NR_EVT_BTC_DISC_IND, TP_NR_ST_BLE_CONN, NOP, tv_next},
    {SM_TABLE_END, SM_TABLE_END, SM_TABLE_END, SM_TABLE_END, nullptr},
};
// A new row needs a name at the same index in kRowNames and a higher count in both assertions. The
// end row counts too and is paired with the closing nullptr there.
static_assert(sizeof tv_pr_table / sizeof tv_pr_table[0] == 89, "88 rows and the end row");

namespace {

// The action name of each row, in table order.
const char* const kRowNames[] = {
    "sm_tv_pr_startup_sm",
    "sm_tv_pr_ble_whitelist",
    "sm_tv_pr_startpair_req",
    "sm_tv_pr_forget_req",
    "sm_tv_nr_ble_conn_ind",
    "sm_tv_pr_startpair_con",
    "sm_tv_pr_started",
    "sm_tv_bm_cmd",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_scan_done",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_scan_timeout",
    "sm_tv_pr_scan_result",
    "sm_tv_pr_torvel_found",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_scan_req_err",
    "sm_tv_pr_scan_retry",
    "sm_tv_pr_ble_paired",
    "sm_tv_pr_ble_pair_to",
    "sm_tv_pr_stoppair_req",
    "sm_tv_nr_ble_conn_ind",
    "sm_tv_nr_ble_conn_on_ind",
    "sm_tv_pr_btc_paired",
    "sm_tv_pr_btc_pair_to",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_id_hash_rsp",
    "sm_tv_pr_id_lang_l_rsp",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_ble_old_wl_del",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_stop_done",
    "sm_tv_pr_pair_exited",
    "sm_tv_bm_cmd",
    "sm_tv_pr_stoppair_req",
    "sm_tv_pr_ble_wl_del",
    "sm_tv_nr_ble_disc_ind",
    "sm_tv_nr_start_narr",
    "sm_tv_pr_forget_req",
    "evt_get_lang_list",
    "evt_set_lang",
    "evt_set_lang_ok",
    "sm_tv_pr_startpair_req",
    "sm_tv_pr_startpair_con",
    "evt_lang_chg_ind",
    "sm_tv_nr_ble_conn_on_ind",
    "evt_narr_rsp_sent",
    "sm_tv_nr_btc_conn_ind",
    "sm_tv_nr_btc_disc_ind",
    "sm_tv_nr_ble_disc_ind",
    "evt_startpair_in_nr_st",
    "evt_set_lang_ok",
    "sm_tv_nr_stop_narr",
    "evt_narr_rsp_sent",
    "sm_tv_nr_audio_en_rsp",
    "sm_tv_nr_ble_disc_ind",
    "evt_startpair_in_nr_st",
    "sm_tv_nr_btc_disc_ind",
    "evt_set_lang_ok",
    "sm_tv_nr_start_vr_rsp",
    "sm_tv_nr_ble_disc_ind",
    "evt_startpair_in_nr_st",
    "sm_tv_nr_btc_disc_ind",
    "evt_set_lang_ok",
    "sm_tv_nr_stop_narr",
    "sm_tv_nr_btc_adn_disc",
    "evt_get_lang_list",
    "evt_set_lang",
    "evt_set_lang_ok",
    "evt_startpair_in_narr",
    "sm_tv_nr_ble_disc_ind",
    "evt_lang_chg_ind",
    "sm_tv_pr_forget_req",
    "sm_tv_nr_btc_disc_ind",
    "evt_yy_stop_vr_resp",
    "sm_tv_nr_ble_disc_ind",
    "evt_bl_btc_disconn_resp",
    "evt_startpair_in_btc_disc",
    "evt_btc_reconn_failed",
    "evt_bl_btc_disconn_resp",
    "sm_tv_nr_btc_reconn_ind",
    "sm_tv_nr_ble_disc_ind",
    "evt_startpair_in_btc_disc",
    "sm_tv_nr_stop_narr",
    "evt_yy_stop_vr_resp",
    "sm_tv_nr_ble_disc_ind",
    "evt_startpair_in_narr",
    "sm_tv_nr_stop_narr",
    "sm_tv_nr_btc_disc_ind",
    nullptr,
};
// Checks the number of names, not their order, so a name inserted at the wrong index still
// compiles. Rows that share tv_next have names of their own here, which is why these differ from
// the function in the table.
static_assert(sizeof kRowNames / sizeof kRowNames[0] == 89, "one name per row");

}  // namespace

// Must keep the order of the state numbering, since the names are found by position.
const char* const tv_state_names[] = {
    "TP_ST_INIT",         "TP_PR_ST_IDLE",      "TP_PR_ST_ENTER_PR",    "TP_PR_ST_EXIT_PR",
    "TP_PR_ST_SETUP_TRV", "TP_PR_ST_SUCCESS",   "TP_PR_ST_SCAN",        "TP_PR_ST_CHK_SCAN",
    "TP_PR_ST_PR_BLE",    "TP_PR_ST_PR_BTC",    "TP_PR_ST_STOP_PR",     "TP_PR_ST_FORGET",
    "TP_PR_ST_NOP",       "TP_NR_ST_BLE_CONN",  "TP_NR_ST_BTC_CONN",    "TP_NR_ST_AUDIO_EN",
    "TP_NR_ST_START_VR",  "TP_NR_ST_NARRATION", "TP_NR_ST_BTC_DISC",    "TP_NR_ST_BTC_RECONN",
    "TP_NR_ST_STOP_NARR", "TP_NR_ST_NARR_ERR",  "TP_NR_ST_NARR_UNSUPP", nullptr,
};
// The extra one is the closing nullptr. As with the row names, only the count is checked.
static_assert(sizeof tv_state_names / sizeof tv_state_names[0] == TP_NUM_STATES + 1, "state names");

// In event-number order, which differs from the order in which events appear in the table. A new
// event's name belongs at its number, not simply at the end.
const char* const tv_event_names[] = {
    "TP_PR_EVT_STARTUP_SM",
    "TP_PR_EVT_STARTPAIR_REQ",
    "TP_PR_EVT_STARTPAIR_CON",
    "TP_PR_EVT_STARTED",
    "TP_PR_EVT_SCAN_DONE",
    "TP_PR_EVT_TRVL_FOUND",
    "TP_PR_EVT_BLE_PAIRED",
    "TP_PR_EVT_BTC_PAIRED",
    "TP_PR_EVT_PAIR_EXITED",
    "TP_PR_EVT_STOPPAIR_REQ",
    "TP_PR_EVT_STOP_DONE",
    "TP_PR_EVT_BM_CMD",
    "TP_PR_EVT_BM_RESP",
    "TP_PR_EVT_SCAN_TIMEOUT",
    "TP_PR_EVT_SCAN_REQ_ERR",
    "TP_PR_EVT_SCAN_RESULT",
    "TP_PR_EVT_SCAN_RETRY",
    "TP_PR_EVT_BLE_PAIR_TO",
    "TP_PR_EVT_BTC_PAIR_TO",
    "TP_PR_EVT_FORGET_REQ",
    "TP_PR_EVT_BLE_WHITELIST",
    "TP_NR_EVT_BLE_CONN_IND",
    "TP_NR_EVT_BLE_CONN_ON_IND",
    "TP_NR_EVT_BLE_DISC_IND",
    "TP_NR_EVT_START_NARR",
    "TP_NR_EVT_STOP_NARR",
    "TP_NR_EVT_BTC_CONN_IND",
    "TP_NR_EVT_BTC_DISC_IND",
    "TP_NR_EVT_AUDIO_EN_RSP",
    "TP_NR_EVT_START_VR_RSP",
    "TP_NR_EVT_STOP_VR_RSP",
    "TP_PR_EVT_BLE_WL_DEL",
    "TP_PR_EVT_GET_LANG_LIST",
    "TP_PR_EVT_SET_LANG",
    "TP_NR_EVT_BTC_DISC_RSP",
    "TP_NR_EVT_NARR_RSP_SENT",
    "TP_PR_EVT_ID_HASH_RSP",
    "TP_PR_EVT_ID_LANG_L_RSP",
    "TP_EVT_LANG_CHG_IND",
    "TP_PR_EVT_SET_LANG_OK",
    nullptr,
};
static_assert(sizeof tv_event_names / sizeof tv_event_names[0] == TP_NUM_EVENTS + 1, "event names");

// Returns the machine's extended info, which stays owned by the machine and is deleted in
// deinit_bt_sm. Callers must not keep the pointer beyond that. Both a null machine and missing
// info are asserted, so callers do not test the result.
tv_pr_ext_info* tv_ext(sm_context* sm) {
  BTM_ASSERT(sm != NULL);
  tv_pr_ext_info* ext = static_cast<tv_pr_ext_info*>(sm_get_ext_info(sm));
  BTM_ASSERT(ext);
  return ext;
}

// Queues an event with the attached torvel_ctx as its argument. Actions and entry functions use
// this to request a further transition instead of changing state themselves.
void tv_post(sm_context* sm, int32_t event) {
  sm_post_event(sm, event, tv_ext(sm)->torvel);
}

// Turns timer expiries into ordinary events, so that timeouts go through the same table as
// everything else. The argument is the machine that init_tv_pr_sm passed at registration.
void tv_pr_sm_timer_callback(sm_timer*, int32_t id, void* arg) {
  sm_context* sm = static_cast<sm_context*>(arg);
  tv_pr_ext_info* ext = tv_ext(sm);
  BTM_LOG(BTM_INFO, "Timer fires: timer_id=%d", id);
  switch (id) {
    case TIME_ID_SCAN_TO:
      tv_post(sm, TP_PR_EVT_SCAN_TIMEOUT);
      break;
    case TIME_ID_BLE_PAIR_TO:
      tv_post(sm, TP_PR_EVT_BLE_PAIR_TO);
      break;
    case TIME_ID_BTC_PAIR_TO:
      tv_post(sm, TP_PR_EVT_BTC_PAIR_TO);
      break;
    case TIME_ID_SET_LANG_TO:
      BTM_LOG(BTM_INFO, "Timeout waiting for response for Torvel Set Lang");
      // Reset to the same value init_tv_pr_sm sets, so the unanswered request no longer counts as
      // outstanding when evt_lang_chg_ind handles the event posted next.
      ext->set_lang_id = TV_LANG_NONE;
      tv_post(sm, TP_EVT_LANG_CHG_IND);
      break;
    default:
      BTM_LOG(BTM_ERR, "Error: unhandle Timer. timer_id=%d", id);
      break;
  }
}

// Builds the machine in the order extended info, state machine, timer, and undoes the finished
// steps if a later one fails, returning nullptr. On success the machine rests in TP_ST_INIT;
// nothing here posts TP_PR_EVT_STARTUP_SM, so that is left to the caller. Release the result with
// deinit_bt_sm.
sm_context* init_tv_pr_sm(torvel_ctx* torvel) {
  // The nothrow form reports a failed allocation as nullptr, which the check below depends on;
  // plain new would throw instead.
  tv_pr_ext_info* ext = new (std::nothrow) tv_pr_ext_info();
  if (ext == nullptr) {
    BTM_LOG(BTM_ERR, "Err: unable to alloc Extended Info. mem size=%d",
            static_cast<int>(sizeof(tv_pr_ext_info)));
    return nullptr;
  }
  sm_context* sm = init_sm(tv_pr_table, kEntry, kExit, tv_state_names, kRowNames, tv_event_names, TP_ST_INIT,
                           "TV PR SM", ext);
  if (sm == nullptr) {
    BTM_LOG(BTM_ERR, "Err: init_sm fails");
    delete ext;
    return nullptr;
  }
  ext->timer = sm_timer_register(tv_pr_sm_timer_callback, sm);
  if (ext->timer == nullptr) {
    BTM_LOG(BTM_ERR, "ERROR: sm_timer_register rets NULL");
    // ext is deleted separately here and in deinit_bt_sm, so it belongs to this module and not to
    // deinit_sm.
    deinit_sm(sm);
    delete ext;
    return nullptr;
  }
  // The timer callback posts events with this pointer, so no timer may be started before it is
  // set.
  ext->torvel = torvel;
  ext->cam_voice_lang = 0;
  ext->torvel_voice_lang = 0;
  ext->set_lang_id = TV_LANG_NONE;
  BTM_LOG(BTM_INFO, "init_sm OK");
  return sm;
}

// Reads the extended info directly and not through tv_ext, because a missing block is only worth a
// warning during teardown while tv_ext would assert.
void deinit_bt_sm(sm_context* sm) {
  BTM_LOG(BTM_INFO, "deinit_bt_sm called");
  tv_pr_ext_info* ext = static_cast<tv_pr_ext_info*>(sm_get_ext_info(sm));
  if (ext != nullptr) {
    // The timer goes first: its handle is stored in ext and its callback uses both ext and sm,
    // which are released below. A failure is logged and teardown continues.
    const int rc = sm_timer_unregister(ext->timer, tv_pr_sm_timer_callback, sm);
    if (rc != 0) {
      BTM_LOG(BTM_ERR, "WARN: sm_timer_unregister rets %d", rc);
    }
    delete ext;
  } else {
    BTM_LOG(BTM_ERR, "Warn: ext_info is NULL!");
  }
  // Comes last because the extended info is reached through sm and the unregister call needs it.
  // The caller's pointer is invalid afterwards.
  deinit_sm(sm);
}
