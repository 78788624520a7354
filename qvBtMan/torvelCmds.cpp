// The Torvel remote's command set over the camera-management service
// (feature 1), the camera capability buffer, the voice-recognition progress
// passed to the remote, and keeping the remote's voice language equal to
// the camera's.
#include <cstring>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMsgs.h"
#include "camMgrCarriage.h"
#include "camMgrPkt.h"
#include "qvTlv.h"
#include "torvelInternal.h"

namespace {

// Packets from the remote enter at torvel_proc_CM_Rec_Data, which picks a handler by the command
// byte; the handlers check lengths, turn language ids into the camera's numbering and post events
// to the machine. Two stored languages steer the rest: when cam_voice_lang and torvel_voice_lang
// differ, TP_EVT_LANG_CHG_IND makes evt_lang_chg_ind send a set command. set_lang_id marks that
// change as in progress until stop_set_lang_timer clears it. Commands to the remote go out on the
// connection held in conn_id.
constexpr int kNumLangs = 13;
// Set in one byte of the remote's language list to mark the language in use; the low seven bits
// are the id. For example 0x83 is id 3, marked as current.
constexpr uint8_t kLangCurrentBit = 0x80;

const char* const kCameraLangNames[kNumLangs] = {
    "EnglishUS",  "EnglishUK", "EnglishAus", "German", "French",     "Italian", "Spanish-EU",
    "Spanish-NA", "Chinese",   "Japanese",   "Korean", "Portuguese", "Russian",
};
// Indexed by the remote's own id and used here for log text. Index 10 reads "unknown", while the
// camera's table has a name there.
const char* const kTorvelLangNames[kNumLangs] = {
    "EnglishUS",  "EnglishUK", "EnglishAus", "German",  "French",     "Italian", "Spanish-EU",
    "Spanish-NA", "Chinese",   "Japanese",   "unknown", "Portuguese", "Russian",
};
// {camera id, accessory id}: every pair is equal.
constexpr uint8_t kLangMap[kNumLangs][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},   {4, 4},   {5, 5},  {6, 6},
                                            {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}};

// Gives a number, not a text: the cast makes the unsigned id fit the %d that follows the name in
// the log formats.
int langName(uint32_t lang) {
  return static_cast<int>(lang);
}

torvel_ctx* torvelOf(sm_context* sm) {
  tv_pr_ext_info* ext = tv_ext(sm);
  BTM_ASSERT(ext->torvel);
  return ext->torvel;
}

// Starts one language change: notes the target, starts the timer, then sends the one-byte id. A
// timer that fails to start is logged and the command still goes out. The outcome arrives later in
// proc_set_curr_lang_rsp.
void set_torvel_lang(sm_context* sm, int target) {
  tv_pr_ext_info* ext = tv_ext(sm);
  // From here evt_lang_chg_ind sees a change in progress and sends no second command.
  ext->set_lang_id = static_cast<uint32_t>(target);
  const int rc = sm_timer_start(ext->timer, TIME_ID_SET_LANG_TO, TV_SET_LANG_SECONDS);
  if (rc != 0) {
    BTM_LOG(BTM_ERR, "Error: sm_timer_start(TIME_ID_SET_LANG_TO) returns=%d", rc);
  }
  BTM_LOG(BTM_INFO, "Command to change Torvel language. Torvel Lang ID=%s(%d)",
          torvel_lang_name(static_cast<uint32_t>(target)), target);
  BTM_LOG(BTM_INFO, "Send TV_CMD_ID_SET_CURR_LANG_CMD over Cam Mgmt Service");
  const uint8_t id = static_cast<uint8_t>(target);
  tv_send_cmd(sm, TV_CMD_ID_SET_CURR_LANG_CMD, &id, 1, "TV_CMD_ID_SET_CURR_LANG_CMD");
}

// Byte 0 is the command, and each later byte is one language. The first byte with the current bit
// wins: for 0B 00 83 leng is 3, two languages are listed, and 0x83 gives id 3, German. dataSize
// and offset serve the log alone. A list with no marked byte, or a marked id outside the map,
// posts no event.
void proc_ret_lang_list_rsp(sm_context* sm, const uint8_t* cmd, int leng, int dataSize, int offset) {
  BTM_LOG(BTM_INFO, "TV_CMD_ID_RET_LANG_LIST_RSP: %s. dataSize=%d, int payload_offset=%d",
          hex_string(cmd, leng), dataSize, offset);
  if (leng <= 1) {
    BTM_LOG(BTM_ERR, "Error: given buffer leng=%d too short.", leng);
    return;
  }
  BTM_LOG(BTM_INFO, "Returned Torvel lang list. Num=%d", leng - 1);
  for (int i = 1; i < leng; ++i) {
    if (cmd[i] & kLangCurrentBit) {
      const uint32_t id = cmd[i] & 0x7F;
      BTM_LOG(BTM_INFO, "Found the Torvel lang ID is %s(%d)", torvel_lang_name(id), langName(id));
      // Stored languages use the camera's numbering, so the id is converted before it is kept. An
      // id from 13 to 127 has no pair and gives -1.
      const int cam = map_to_appc_voice_lang_id(id);
      if (cam < 0) {
        BTM_LOG(BTM_ERR, "Error: invalid Torvel Lang ID=%s(%d)", torvel_lang_name(id), langName(id));
        return;
      }
      tv_sm_ble_proc_ret_torvel_lang_id(sm, static_cast<uint32_t>(cam));
      return;
    }
  }
  BTM_LOG(BTM_ERR, "Error: No current Torvel Lang ID found.");
}

// Byte 1 is the result, 0 for success. Success does not touch the stored language here: the posted
// event lets evt_set_lang_ok store it and stop the timer. A refusal is reported to the camera and
// posts no event.
void proc_set_curr_lang_rsp(sm_context* sm, const uint8_t* cmd, int leng, int dataSize, int offset) {
  BTM_LOG(BTM_INFO, "TV_CMD_ID_SET_CURR_LANG_RSP: %s. dataSize=%d, int payload_offset=%d",
          hex_string(cmd, leng), dataSize, offset);
  if (leng <= 1) {
    BTM_LOG(BTM_ERR, "Error: given buffer leng=%d too short. Expected min 2.", leng);
    return;
  }
  if (cmd[1] == 0) {
    BTM_LOG(BTM_INFO, "Success. Send BM-BM_IND_TORVEL_LANG_SET_OK to APPC-RTOS");
    tv_post(sm, TP_PR_EVT_SET_LANG_OK);
    BTMsendBM(BM_IND_TORVEL_LANG_SET_OK);
  } else {
    BTM_LOG(BTM_ERR, "Failed. Send BM-BM_IND_TORVEL_LANG_SET_UNSUPP to APPC-RTOS");
    BTMsendBM(BM_IND_TORVEL_LANG_SET_UNSUPP);
  }
}

// Expects seven bytes: command, status, language, then four capability bytes. For 0F 00 03 03 00
// 00 00 the language is 3, German, and the capability is 3.
void proc_exchange_cap_rsp(sm_context* sm, const uint8_t* cmd, int leng, int dataSize, int offset) {
  BTM_LOG(BTM_INFO, "TV_CMD_ID_EXCHANGE_CAP_RSP: %s. dataSize=%d, int payload_offset=%d",
          hex_string(cmd, leng), dataSize, offset);
  // The length is tested twice: two bytes are enough to read and log a refusal, which may come
  // without the other fields, and the full seven are asked for after a zero status.
  if (leng <= 1) {
    BTM_LOG(BTM_ERR, "Error: given buffer leng=%d too short. Min=2", leng);
    return;
  }
  if (cmd[1] != 0) {
    BTM_LOG(BTM_ERR, "Error: returned status=%d is not zero.", cmd[1]);
    return;
  }
  if (leng <= 6) {
    BTM_LOG(BTM_ERR, "Error: given buffer leng=%d too short. Min=7", leng);
    return;
  }
  const uint32_t id = cmd[2];
  const int cam = map_to_appc_voice_lang_id(id);
  if (cam < 0) {
    BTM_LOG(BTM_ERR, "Error: invalid Torvel Lang ID=%s(%d)", torvel_lang_name(id), langName(id));
    return;
  }
  // Lowest byte first, so 03 01 00 00 gives 0x103. The cast comes before the shift because a byte
  // of 0x80 or more, shifted by 24 as a signed int, would not fit.
  const uint32_t cap = static_cast<uint32_t>(cmd[3]) | static_cast<uint32_t>(cmd[4]) << 8 |
                       static_cast<uint32_t>(cmd[5]) << 16 | static_cast<uint32_t>(cmd[6]) << 24;
  BTM_LOG(BTM_INFO, "Torvel Capability: lang_id=%s(%d), cap=0x%x", torvel_lang_name(id), langName(id), cap);
  tv_sm_ble_proc_exchange_cap_rsp(sm, static_cast<uint32_t>(cam), cap);
}

}  // namespace

// Sends on the connection currently in conn_id and hands the sender's result back unchanged. The
// callers in this module ignore it, so a failed send shows up in the log alone. name is used just
// for that log line.
int tv_send_cmd(sm_context* sm, uint8_t cmd, const uint8_t* payload, int n, const char* name) {
  tv_pr_ext_info* ext = tv_ext(sm);
  const int rc = send_Cam_Mgmt_Serv_cmd(ext->conn_id, CAM_MGR_FEATURE_TORVEL, cmd, payload, n);
  if (rc != 0) {
    BTM_LOG(BTM_ERR, "Error: send_Cam_Mgmt_Serv_cmd ret=%d, conn_id=%d. for %s cmd", rc, ext->conn_id, name);
  }
  return rc;
}

// The caller must supply four writable bytes; the array size in the parameter is not enforced by
// the language.
void setup_camera_cap_buf(uint8_t out[4]) {
  out[0] = 0x01;
  out[1] = 0x00;
  out[2] = 0x00;
  out[3] = 0x00;
  BTM_LOG(BTM_TRACE, "Narration is disabled. outbuf[0]=0x%x", out[0]);
}

// Searches the camera column of the map and returns the remote's id, or -1 when there is no pair,
// as for 13 or TV_LANG_NONE. Callers must test for -1 before narrowing the result to a byte.
int map_to_torvel_lang_id(uint32_t lang) {
  for (const auto& pair : kLangMap) {
    if (pair[0] == lang) {
      return pair[1];
    }
  }
  return -1;
}

// The reverse search, on the remote's column. Keeping both directions on one table means a changed
// pair takes effect both ways.
int map_to_appc_voice_lang_id(uint32_t lang) {
  for (const auto& pair : kLangMap) {
    if (pair[1] == lang) {
      return pair[0];
    }
  }
  return -1;
}

// The bound keeps values such as TV_LANG_NONE (255) from indexing past the table, so unset
// languages can be logged too.
const char* voice_lang_name(uint32_t lang) {
  return lang < kNumLangs ? kCameraLangNames[lang] : "unknown";
}

const char* torvel_lang_name(uint32_t lang) {
  return lang < kNumLangs ? kTorvelLangNames[lang] : "unknown";
}

// Asserts on a missing manager or machine, but a malformed packet or unknown command is merely
// logged; the result is 0 in both cases. Work for the machine is posted as events, which run when
// the manager next drains it.
int torvel_proc_CM_Rec_Data(torvel_ctx* torvel, int, const uint8_t* pkt, int size, int offset) {
  BTM_ASSERT(torvel != NULL);
  BTM_ASSERT(torvel->sm != NULL);
  sm_context* sm = torvel->sm;
  // After this test cmd[0] can be read and leng is at least 1, which the handlers below rely on.
  if (pkt == nullptr || offset < 0 || offset >= size) {
    BTM_LOG(BTM_ERR, "Error: Torvel packet without a command byte. dataSize=%d, payload_offset=%d", size,
            offset);
    return 0;
  }
  const uint8_t* cmd = pkt + offset;
  // Counted from the command byte, so the handlers' minimum lengths include it. With size 20 and
  // offset 17, leng is 3.
  const int leng = size - offset;
  switch (cmd[0]) {
    case TV_CMD_ID_START_VOICE_NARR_CMD:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_START_VOICE_NARR_CMD. Posting TP_NR_EVT_START_NARR to s.m.");
      tv_post(sm, TP_NR_EVT_START_NARR);
      break;
    case TV_CMD_ID_STOP_VOICE_NARR_CMD:
      BTM_LOG(BTM_INFO, "NOTE: Ignore Stop Narration from Torvel, TV_CMD_ID_STOP_VOICE_NARR_CMD.");
      break;
    case TV_CMD_ID_START_VOICE_NARR_REQ:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_START_VOICE_NARR_REQ");
      break;
    case TV_CMD_ID_START_VOICE_NARR_RSP:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_START_VOICE_NARR_RSP");
      break;
    case TV_CMD_ID_STOP_VOICE_NARR_REQ:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_STOP_VOICE_NARR_REQ");
      break;
    case TV_CMD_ID_VR_CMD_STARTED:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_VR_CMD_STARTED");
      break;
    case TV_CMD_ID_VR_CMD_COMPLETED:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_VR_CMD_COMPLETED");
      break;
    case TV_CMD_ID_RET_LANG_LIST_RSP:
      proc_ret_lang_list_rsp(sm, cmd, leng, size, offset);
      break;
    case TV_CMD_ID_SET_CURR_LANG_RSP:
      proc_set_curr_lang_rsp(sm, cmd, leng, size, offset);
      break;
    // The content is logged but not judged: an answer of any kind posts the event.
    case TV_CMD_ID_SET_IDENT_HASH_RSP:
      BTM_LOG(BTM_INFO, "TV_CMD_ID_SET_IDENT_HASH_RSP: %s. dataSize=%d, int payload_offset=%d",
              hex_string(cmd, leng), size, offset);
      tv_post(sm, TP_PR_EVT_ID_HASH_RSP);
      break;
    case TV_CMD_ID_EXCHANGE_CAP_RSP:
      proc_exchange_cap_rsp(sm, cmd, leng, size, offset);
      break;
    default:
      BTM_LOG(BTM_ERR, "Error: unsupport Torvel command=%d", cmd[0]);
      break;
  }
  return 0;
}

// lang is already in the camera's numbering. A language that differs from the stored one is saved
// and written to CSI, then a change event lets evt_lang_chg_ind compare it with the camera's.
void tv_sm_ble_proc_exchange_cap_rsp(sm_context* sm, uint32_t lang, uint32_t cap) {
  tv_pr_ext_info* ext = tv_ext(sm);
  ext->torvel_cap = cap;
  BTM_LOG(BTM_INFO, "NOTE: Torvel: Capability=0x%x, language=%s(%d)", cap, voice_lang_name(lang),
          langName(lang));
  if (lang != ext->torvel_voice_lang) {
    BTM_LOG(BTM_INFO, "NOTE: Torvel language has mysteriously changed from %s(%d) to %s(%d)",
            voice_lang_name(ext->torvel_voice_lang), langName(ext->torvel_voice_lang), voice_lang_name(lang),
            langName(lang));
    // Stored before the event is posted, so that its handler compares the new value.
    set_torvel_voice_lang(&ext->torvel_voice_lang, lang);
    tv_post(sm, TP_EVT_LANG_CHG_IND);
  }
  // Both low bits must be set: 3 or 7 starts narration, 1 or 2 does not.
  if ((cap & 3) == 3) {
    BTM_LOG(BTM_INFO, "User on Torvel has enabled Narration Settings. Post message to start Narration.");
    tv_post(sm, TP_NR_EVT_START_NARR);
  }
}

// An answer that nobody asked for draws a warning but is processed all the same. The event is
// posted before the language is stored, which relies on events waiting until the machine is
// drained.
void tv_sm_ble_proc_ret_torvel_lang_id(sm_context* sm, uint32_t lang) {
  tv_pr_ext_info* ext = tv_ext(sm);
  BTM_LOG(BTM_INFO, "Torvel Voice Language List has the default lang=%d", langName(lang));
  if (ext->get_lang_list == 0) {
    BTM_LOG(BTM_ERR, "Warning: Unexpected Lang ID event. ext_info->get_lang_list=%d", ext->get_lang_list);
  }
  ext->get_lang_list = 0;
  BTM_LOG(BTM_INFO, "Posting TP_PR_EVT_ID_LANG_L_RSP to jumpstart state machine");
  tv_post(sm, TP_PR_EVT_ID_LANG_L_RSP);
  set_torvel_voice_lang(&ext->torvel_voice_lang, lang);
}

// Changes the stored language and the CSI value together. The old value is logged first because
// the assignment below loses it.
void set_torvel_voice_lang(uint32_t* field, uint32_t lang) {
  BTM_LOG(BTM_INFO, "Update Torvel Voice Language from %s(%d) to %s(%d)", voice_lang_name(*field),
          langName(*field), voice_lang_name(lang), langName(lang));
  *field = lang;
  const uint8_t value = static_cast<uint8_t>(lang);
  BTM_LOG(BTM_INFO, "CSI Write: CSI_TORVEL_VOICE_LANGUAGE. Buf=0x%x, len=%d", value, 1);
  BTsendCI(CSI_TORVEL_VOICE_LANGUAGE, 1, &value);
}

// An unchanged language ends here, so repeated notices cause no traffic to the remote. A new one
// is stored before the event, since evt_lang_chg_ind reads it from the context.
void tv_sm_ble_proc_csi_voice_lang(sm_context* sm, uint32_t lang) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (lang == ext->cam_voice_lang) {
    BTM_LOG(BTM_INFO, "No change in the Camera Voice Language=%s(%d)", voice_lang_name(lang), langName(lang));
    return;
  }
  ext->cam_voice_lang = lang;
  BTM_LOG(BTM_INFO, "New Cam Voice Language=%s(%d), current torvel Voice Language=%s(%d)",
          voice_lang_name(lang), langName(lang), voice_lang_name(ext->torvel_voice_lang),
          langName(ext->torvel_voice_lang));
  tv_post(sm, TP_EVT_LANG_CHG_IND);
}

// Updates the copy alone. Writing CSI here as set_torvel_voice_lang does would answer a CSI notice
// with another CSI write.
void tv_sm_ble_proc_csi_torvel_voice_lang(sm_context* sm, uint32_t lang) {
  tv_pr_ext_info* ext = tv_ext(sm);
  BTM_LOG(BTM_INFO, "Update our copy of the Torvel Voice Language=%s(%d), old value=%s(%d)",
          voice_lang_name(lang), langName(lang), voice_lang_name(ext->torvel_voice_lang),
          langName(ext->torvel_voice_lang));
  ext->torvel_voice_lang = lang;
}

void stop_set_lang_timer(sm_context* sm) {
  tv_pr_ext_info* ext = tv_ext(sm);
  // The timer is shared with scanning and pairing, so it is stopped here just when a language
  // change is recorded as pending.
  if (ext->set_lang_id != TV_LANG_NONE) {
    BTM_LOG(BTM_INFO, "Stop timer. new lang=%s(%d).", torvel_lang_name(ext->set_lang_id),
            langName(ext->set_lang_id));
    ext->set_lang_id = TV_LANG_NONE;
    sm_timer_stop(ext->timer);
  }
}

// Brings the remote to the camera's language. Equal languages need no command, and the next state
// is nxt_state1 on each path.
int32_t evt_lang_chg_ind(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (ext->cam_voice_lang == ext->torvel_voice_lang) {
    BTM_LOG(BTM_INFO, "No difference in Voice Language %s(%d) between Torvel and Camera.",
            voice_lang_name(ext->cam_voice_lang), langName(ext->cam_voice_lang));
    return static_cast<int32_t>(row->nxt_state1);
  }
  BTM_LOG(BTM_INFO, "Voice Language has changed. Camera=%s(%d), Torvel=%s(%d)",
          voice_lang_name(ext->cam_voice_lang), langName(ext->cam_voice_lang),
          voice_lang_name(ext->torvel_voice_lang), langName(ext->torvel_voice_lang));
  const int target = map_to_torvel_lang_id(ext->cam_voice_lang);
  if (target < 0) {
    BTM_LOG(BTM_ERR,
            "Error: Unable to map to Torvel Lang ID. Probably unsupported lang. Voice Lang ID=%s(%d).",
            voice_lang_name(ext->cam_voice_lang), langName(ext->cam_voice_lang));
  }
  // set_lang_id has room for one target, so a second change is skipped while one is pending; it is
  // not queued here.
  if (ext->set_lang_id != TV_LANG_NONE) {
    BTM_LOG(BTM_INFO, "NOTE: Already in the middle of changing Torvel language to %s(%d). skip",
            torvel_lang_name(ext->set_lang_id), langName(ext->set_lang_id));
    return static_cast<int32_t>(row->nxt_state1);
  }
  set_torvel_lang(sm, target);
  return static_cast<int32_t>(row->nxt_state1);
}

// Handles a held BL request whose byte 1 is the new camera language; the policy's minimum of 2
// makes that byte readable. Without a usable argument the function leaves the request unanswered,
// and the manager's default answer applies.
int32_t evt_set_lang(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  torvel_ctx* t = torvelOf(sm);
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 2, TLV_VALUE_MAX}};
  const qvTlvRead in(t->msg_stored ? t->msg : nullptr, kPolicy);
  if (in[0].value == nullptr) {
    BTM_LOG(BTM_ERR, "Error: Mq Message is not available");
    return static_cast<int32_t>(row->nxt_state1);
  }
  ext->cam_voice_lang = in[0].value[1];
  BTM_LOG(BTM_INFO, "New Cam Voice Language=%s(%d), current torvel Voice Language=%s(%d)",
          voice_lang_name(ext->cam_voice_lang), langName(ext->cam_voice_lang),
          voice_lang_name(ext->torvel_voice_lang), langName(ext->torvel_voice_lang));
  tv_post(sm, TP_EVT_LANG_CHG_IND);
  // Status 0 means the request was taken, not that the remote has switched. The camera learns the
  // outcome later from BM progress 16 or 17.
  torvel_send_cmd_resp(t, 0);
  return static_cast<int32_t>(row->nxt_state1);
}

// The answer's handler reads a status but no language, so the value stored for the remote is taken
// from cam_voice_lang.
int32_t evt_set_lang_ok(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  BTM_LOG(BTM_INFO,
          "Set Torvel Voice Language has responded successfully. New Camera=%s(%d), Old Torvel=%s(%d)",
          voice_lang_name(ext->cam_voice_lang), langName(ext->cam_voice_lang),
          voice_lang_name(ext->torvel_voice_lang), langName(ext->torvel_voice_lang));
  set_torvel_voice_lang(&ext->torvel_voice_lang, ext->cam_voice_lang);
  stop_set_lang_timer(sm);
  return static_cast<int32_t>(row->nxt_state1);
}

// The command has no payload. The held request gets status 0 whether or not the send worked; the
// list itself comes back through proc_ret_lang_list_rsp.
int32_t evt_get_lang_list(sm_context* sm, const sm_table_entry* row, void*) {
  BTM_LOG(BTM_INFO, "Send TV_CMD_ID_GET_LANG_LIST_CMD over Cam Mgmt Service");
  tv_send_cmd(sm, TV_CMD_ID_GET_LANG_LIST_CMD, nullptr, 0, "TV_CMD_ID_GET_LANG_LIST_CMD");
  torvel_send_cmd_resp(torvelOf(sm), 0);
  return static_cast<int32_t>(row->nxt_state1);
}

// Byte 0 tells start (0x19) from completion (0x1A), byte 4 is the voice command id from 1 to 13,
// and byte 5 is the status of a completion. Returns -1 for bad input or a failed send. With byte 0
// at 0x1A, byte 4 at 5 and byte 5 at 0, the payload is 05 00 and the command is 7.
int tv_sm_ble_proc_vr_cmd_and_status(sm_context* sm, const uint8_t* val, int vlen) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (vlen < 5) {
    BTM_LOG(BTM_ERR, "Error: vr_cmd_id=%d is not a valid id", -1);
    return -1;
  }
  const int id = val[4];
  if (id < 1 || id > 13) {
    BTM_LOG(BTM_ERR, "Error: vr_cmd_id=%d is not a valid id", id);
    return -1;
  }
  uint8_t payload[2] = {static_cast<uint8_t>(id), 0};
  int n = 1;
  if (val[0] == 0x19) {
    BTM_LOG(BTM_INFO, "Send TV_CMD_ID_VR_CMD_STARTED(%d) over Cam Mgmt Service. vr_cmd_id=%d",
            TV_CMD_ID_VR_CMD_STARTED, id);
  } else if (val[0] == 0x1A) {
    // The earlier check promised five bytes; a completion also reads byte 5 and so needs six.
    if (vlen < 6) {
      BTM_LOG(BTM_ERR, "Error: vr_cmd_id=%d without a status", id);
      return -1;
    }
    payload[1] = val[5];
    n = 2;
    BTM_LOG(BTM_INFO, "Send TV_CMD_ID_VR_CMD_COMPLETED(%d) over Cam Mgmt Service. vr_cmd_id=%d. Status=%d",
            TV_CMD_ID_VR_CMD_COMPLETED, id, val[5]);
  } else {
    BTM_LOG(BTM_ERR, "Error: Unrecognized cmd_id cmd=%d", val[0]);
    return -1;
  }
  // The command id is derived from the payload length: 1 gives 6 (started) and 2 gives 7
  // (completed). A change to either payload or to those enum values must keep this relation.
  const uint8_t cmd = static_cast<uint8_t>(n + 5);
  const int rc = send_Cam_Mgmt_Serv_cmd(ext->conn_id, CAM_MGR_FEATURE_TORVEL, cmd, payload, n);
  if (rc != 0) {
    BTM_LOG(BTM_ERR, "Error: send_Cam_Mgmt_Serv_cmd ret=%d, conn_id=%d. vr_cmd_id=%d. cmd_id=%d", rc,
            ext->conn_id, id, cmd);
    return -1;
  }
  return 0;
}
