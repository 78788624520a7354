// The status groups carry the camera's CSI bytes as they are, also values
// outside their enums; the generated setters' debug assertions must not end
// the daemon for them, so this file is always built without them.
#ifndef NDEBUG
#define NDEBUG
#endif

#include "blePbQueries.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "bleDevice.h"
#include "generic/ResponseGeneric.pb.h"
#include "plxnCommands/PLXN_NotifyXEVStatus.pb.h"
#include "plxnCommands/PLXN_RequestGetAssociationState.pb.h"
#include "plxnCommands/PLXN_RequestGetCSIValue.pb.h"
#include "plxnCommands/PLXN_RequestGetXEVStatus.pb.h"
#include "plxnCommands/PLXN_RequestSetShutter.pb.h"
#include "plxnCommands/PLXN_ResponseGetAssociationState.pb.h"
#include "plxnCommands/PLXN_ResponseGetCSIValue.pb.h"
#include "plxnCommands/PLXN_ResponseGetClientId.pb.h"
#include "plxnCommands/PLXN_ResponseGetMobileOffloadState.pb.h"
#include "plxnCommands/PLXN_ResponseGetXEVSticky.pb.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvcontrol_if.h"

namespace {
// Exclusive limit on a size-checked answer, its two header bytes included: 397 message bytes make
// 399 and pass, 398 make 400 and are refused.
constexpr size_t kStaging = 400;

// Keys whose value is text, and keys holding passwords, secrets and codes.
constexpr int kStringKeys[] = {CAMERASN,
                               BOARDTYPE,
                               WIFIMAC,
                               CSI_UPLOAD_FILE_NAMES,
                               CSI_APP_SSID,
                               CSI_APP_PASSPHRASE,
                               CSI_WLAN_SSID,
                               CSI_MODEL_NAME,
                               CSI_FIRMWARE_VERSION,
                               CSI_CAMERA_NAME,
                               CSI_ORVANTA_BASE_URL,
                               CSI_ORVANTA_OAUTH2_CLIENT_ID,
                               CSI_ORVANTA_OAUTH2_CLIENT_SECRET,
                               CSI_BV_BEACON_UUID,
                               CSI_ORVANTA_OAUTH2_AUTH_CODE,
                               CSI_HTTP_PASSWORD,
                               CSI_BROADCAST_ID,
                               CSI_APP_PW_SSID,
                               CSI_NETWORK_IP_ADDRESS,
                               CSI_TRANSCODE_STATUS,
                               CSI_STA_NETWORK_OWNER_NAME,
                               CSI_REMOTE_RESUME,
                               CSI_PHONE_NAME,
                               CSI_LINUX_PRINT_TO_RTOS,
                               CSI_AP_MAC,
                               CSI_REMOTE_SUSPEND,
                               CSI_REMOTE_COLDBOOT,
                               CSI_XEV_UPLOAD_PROGRESS,
                               CSI_XEV_TRANSCODE_PROGRESS,
                               CSI_XEV_ASSOCIATION_STATE,
                               CSI_XEV_CLIENT_ID,
                               CSI_XEV_CLIENT_SECRET,
                               CSI_XEV_AUTH_CODE,
                               CSI_MCU_ID,
                               CSI_B64_MCU_ID,
                               CSI_B64_FIXED_CHALLENGE,
                               CSI_B64_UDID,
                               CSI_B64_CAMERA_ID,
                               CSI_B64_PUB_KEY,
                               CSI_BLE_CONN_EVENT,
                               CSI_WIRELESS_ANALYTICS_COUNTERS};
// Every key here is also in kStringKeys, so a caller has to test for a secret before it tests for
// text; otherwise the value would be read, logged and sent as ordinary text.
constexpr int kSecretKeys[] = {CSI_APP_PASSPHRASE,
                               CSI_ORVANTA_OAUTH2_CLIENT_SECRET,
                               CSI_ORVANTA_OAUTH2_AUTH_CODE,
                               CSI_HTTP_PASSWORD,
                               CSI_APP_PW_SSID,
                               CSI_XEV_CLIENT_SECRET,
                               CSI_XEV_AUTH_CODE};

// Reads a four-byte key and returns true only when csiGet returns 0. The value is cleared first,
// so a failed read that writes nothing leaves 0 and not the result of an earlier read into the
// same variable.
bool readInt(BleMessageEnv& env, uint32_t key, int32_t* value) {
  *value = 0;
  uint32_t got = 0;
  return env.csiGet(key, sizeof *value, &got, value) == 0;
}

// Reads a text key into a zeroed buffer; the text is what the read reports,
// never more than the buffer.
bool readText(BleMessageEnv& env, uint32_t key, std::string* text) {
  std::array<char, CSI_VALUE_MAX> buf{};
  uint32_t got = 0;
  bool ok = env.csiGet(key, CSI_VALUE_MAX, &got, buf.data()) == 0;
  // The length comes from the reported size and not from a NUL, so the text can include a
  // terminator that the read counted. It is assigned on a failed read too; callers must look at
  // the return value.
  text->assign(buf.data(), std::min<uint32_t>(got, CSI_VALUE_MAX));
  return ok;
}

// Puts the two header bytes and the serialized message into out. On entry length is the room in
// out, on success the bytes written. A refused answer writes nothing to out, returns -1 and leaves
// the size it would have needed in length. With sizeChecked the kStaging limit applies as well as
// the room in out.
int answer(uint8_t protobufId, const google::protobuf::Message& message, bool sizeChecked, uint8_t* out,
           uint16_t& length) {
  const size_t n = message.ByteSizeLong();
  // The header counts in both tests: a 20-byte message needs a length of at least 22.
  if ((sizeChecked && n + 2 >= kStaging) || n + 2 > length) {
    QV_KLOG(UTIL_LOG_ERROR, "Protobuf query 0x%02x answer of %d bytes refused", protobufId, int(n + 2));
    // The query cases log this size after a refusal. It is capped because a plain cast would wrap,
    // turning 65536 into 0.
    length = uint16_t(std::min<size_t>(n + 2, 0xFFFF));
    return -1;
  }
  out[0] = 0xF5;
  // The high bit marks a reply: request 0x7B is answered as 0xFB.
  out[1] = uint8_t((protobufId & 0x7F) | 0x80);
  // The partial form does not insist on required fields, so a reply with some of them unset still
  // goes out.
  message.SerializePartialToArray(out + 2, int(n));
  length = uint16_t(n + 2);
  return 0;
}

// Unpacks a request. A field that the payload does not set keeps its
// default (required ones too) and the query runs with it; false (logged)
// when the payload is not well-formed, whose cut-off field the runtime
// leaves with bytes the peer never sent.
bool unpack(google::protobuf::MessageLite& request, const uint8_t* payload, int payloadLength) {
  // An empty payload is a valid request with all fields at their defaults, so a null pointer is
  // refused only together with a positive length. The negative length is caught first, before it
  // can reach the parser.
  if (payloadLength < 0 || (payloadLength > 0 && payload == nullptr) ||
      !request.ParsePartialFromArray(payload, payloadLength)) {
    QV_KLOG(UTIL_LOG_ERROR, "Protobuf request of %d bytes does not unpack", payloadLength);
    return false;
  }
  return true;
}

// The answer to a request that does not unpack: the generic result.
int illFormed(uint8_t protobufId, uint8_t* out, uint16_t& length) {
  // The fault is reported inside the reply: when this message fits, the query returns 0 and the
  // peer gets a normal answer that carries RESULT_ILL_FORMED.
  generic::ResponseGeneric response;
  response.set_result(RESULT_ILL_FORMED);
  return answer(protobufId, response, false, out, length);
}

// The four bytes of a status record, least significant first.
void statusBytes(int32_t value, int (&b)[4]) {
  // The shift works on the unsigned value so that a negative word brings in no sign bits.
  // 0x04030201 gives {1, 2, 3, 4}, and each result lies in 0 to 255.
  for (int i = 0; i < 4; ++i)
    b[i] = int((uint32_t(value) >> (8 * i)) & 0xFF);
}
}  // namespace

// Query 0x7B reads a key that is not in the list as a four-byte integer, so a new text key has to
// be added there to be returned whole.
bool csiKeyIsString(int key) {
  return std::find(std::begin(kStringKeys), std::end(kStringKeys), key) != std::end(kStringKeys);
}

// Query 0x7B refuses these keys before any read. A new key that holds a password or code is
// withheld only once it is listed.
bool csiKeyIsSecret(int key) {
  return std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys);
}

// Each known id builds its own reply and ends in answer(), which needs length to hold the room in
// out. A failed CSI read or a malformed request still returns 0 and shows only in the reply's
// fields; a nonzero return means that the reply was refused for its size or the id is unknown. The
// 400-byte limit covers just the cases that pass true to answer().
int executePbQuery(BleMessageEnv& env, BleNotificationClient& client, uint8_t protobufId,
                   const uint8_t* payload, int payloadLength, uint8_t* out, uint16_t& length) {
  switch (protobufId) {
    case 0x70: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandProtobufCmd");
      plxn_commands::PLXN_RequestSetShutter request;
      if (!unpack(request, payload, payloadLength))
        return illFormed(protobufId, out, length);
      int32_t shutter = request.shutter();
      QV_KLOG(UTIL_LOG_DEBUG, "protobuf shutter=%d", shutter);
      // The value is handed over as four raw bytes and no reply buffer is given. The success below
      // says that the request unpacked and was passed on.
      env.controlCommand(QVCONTROL_COMMAND_SHUTTER, &shutter, sizeof shutter, nullptr, 0);
      generic::ResponseGeneric response;
      response.set_result(RESULT_SUCCESS);
      return answer(protobufId, response, false, out, length);
    }
    case 0x78: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleQueryRequestGetMobileOffloadState");
      plxn_commands::PLXN_ResponseGetMobileOffloadState response;
      int32_t state = 0, busy = 0, bt = 0, rc = 0, ap = 0, wake = 0, activity = 0;
      bool ok = readInt(env, CSI_BV_STATE, &state);
      // One bit of the state word fills one flag: 0x14 is 16 + 4 and sets camera_busy and
      // battery_ok.
      response.set_mobile_offload_state(state & 1);
      response.set_new_media_available(state & 2);
      response.set_battery_ok(state & 4);
      response.set_sd_card_ok(state & 8);
      response.set_camera_busy(state & 16);
      response.set_bv_paused(state & 32);
      // The read stands left of && on purpose: it then runs even after an earlier failure, while
      // ok still remembers that failure.
      ok = readInt(env, CSI_BV_BUSY, &busy) && ok;
      // The busy key can only raise the flag. Any other value leaves what bit 16 of the state word
      // has set.
      if (busy == 1)
        response.set_camera_busy(true);
      ok = readInt(env, CSI_CNT_THIS_BOOT_BT, &bt) && ok;
      ok = readInt(env, CSI_CNT_THIS_BOOT_RC, &rc) && ok;
      ok = readInt(env, CSI_CNT_THIS_BOOT_AP, &ap) && ok;
      ok = readInt(env, CSI_CAMERA_WAKE_REASON, &wake) && ok;
      ok = readInt(env, CSI_BV_ACTIVITY, &activity) && ok;
      // The counters, wake reason and activity are sent only when all seven reads succeeded. The
      // flags above are already in the reply and go out either way, so the peer has to check the
      // result before it relies on them.
      if (ok) {
        response.set_result(RESULT_SUCCESS);
        response.set_cnt_this_boot_bt(bt);
        response.set_cnt_this_boot_rc(rc);
        response.set_cnt_this_boot_ap(ap);
        response.set_camera_wakeup_reason(plxn_commands::PLXN_EnumCameraWakeupReason(wake));
        response.set_bv_activity(plxn_commands::PLXN_EnumSystemNotifyEvent(activity));
      } else {
        response.set_result(RESULT_UNKNOWN);
      }
      return answer(protobufId, response, true, out, length);
    }
    case 0x7A: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleQueryRequestGetXEVSticky");
      plxn_commands::PLXN_ResponseGetXEVSticky response;
      int32_t sticky = 0;
      bool ok = readInt(env, CSI_XEV_STICKY_ERR, &sticky);
      // A failed read also sends 0, so only the result tells it from a sticky value that really is
      // 0.
      response.set_xev_sticky(ok ? sticky : 0);
      response.set_result(ok ? RESULT_SUCCESS : RESULT_UNKNOWN);
      return answer(protobufId, response, true, out, length);
    }
    case 0x7B: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleQueryRequestGetCSIValue");
      plxn_commands::PLXN_RequestGetCSIValue request;
      if (!unpack(request, payload, payloadLength)) {
        // A malformed request is answered with this query's own reply type and not with the
        // generic one, so the peer decodes a single message type for this id.
        plxn_commands::PLXN_ResponseGetCSIValue response;
        response.set_result(RESULT_ILL_FORMED);
        return answer(protobufId, response, true, out, length);
      }
      const int key = request.csi_key();
      plxn_commands::PLXN_ResponseGetCSIValue response;
      // Valid keys run from 0 to CSI_KEYS - 1. This test must stay ahead of the text branch,
      // because the secret keys are text keys too. Both kinds of refusal give the peer the same
      // RESULT_UNKNOWN; just the log tells them apart.
      if (key < 0 || key >= CSI_KEYS || csiKeyIsSecret(key)) {
        if (csiKeyIsSecret(key))
          QV_KLOG(UTIL_LOG_ERROR, "CSI key %d holds a secret and is not read for a BLE peer", key);
        response.set_result(RESULT_UNKNOWN);
      } else if (csiKeyIsString(key)) {
        std::string text;
        bool ok = readText(env, uint32_t(key), &text);
        // The field is set whether or not the read succeeded; the result set below tells which.
        response.set_csi_string(text);
        QV_KLOG(UTIL_LOG_DEBUG, "key=%d string = %s", key, qvLogEscape(response.csi_string()).c_str());
        response.set_result(ok ? RESULT_SUCCESS : RESULT_UNKNOWN);
      } else {
        int32_t value = 0;
        bool ok = readInt(env, uint32_t(key), &value);
        response.set_csi_int(ok ? value : 0);
        QV_KLOG(UTIL_LOG_DEBUG, "key=%d int = %d", key, value);
        response.set_result(ok ? RESULT_SUCCESS : RESULT_UNKNOWN);
      }
      int rcode = answer(protobufId, response, true, out, length);
      // After a refusal length holds the size the reply would have had, not bytes written. A long
      // text value can get here, as the reply has to stay under 400 bytes.
      if (rcode != 0)
        QV_KLOG(UTIL_LOG_ERROR, "ResponseGetCSIValue = %d bytes", length);
      return rcode;
    }
    case 0x7C: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandRequestGetAssociationState");
      plxn_commands::PLXN_RequestGetAssociationState request;
      if (!unpack(request, payload, payloadLength)) {
        plxn_commands::PLXN_ResponseGetAssociationState response;
        // The state is filled in even for a malformed request, so the reply has the same fields as
        // a regular one and differs in the result.
        response.set_association_state(plxn_commands::PLXN_ASSOCIATION_STATE_NOT_ASSOCIATED);
        response.set_result(RESULT_ILL_FORMED);
        return answer(protobufId, response, false, out, length);
      }
      const std::string user = request.zelko_user_id();
      QV_KLOG(UTIL_LOG_DEBUG, "PLXN_RequestGetAssociationState zelko_user_id = %s",
              qvLogEscape(user).c_str());
      std::string stored;
      // This starting value is also what the peer gets when the stored id cannot be read; the
      // result is RESULT_SUCCESS in that case as well.
      plxn_commands::PLXN_EnumAssociationState state = plxn_commands::PLXN_ASSOCIATION_STATE_NOT_ASSOCIATED;
      if (!readText(env, CSI_XEV_ASSOCIATION_STATE, &stored)) {
        QV_KLOG(UTIL_LOG_DEBUG, "Error reading CSI_XEV_ASSOCIATION_STATE");
      } else {
        // The stored text ends at its first NUL, as a C string compares.
        std::string id(stored.c_str());
        // The empty test must come before the comparison: a request without a user id would
        // otherwise equal an empty stored id and be reported as associated.
        if (id.empty()) {
          QV_KLOG(UTIL_LOG_DEBUG, "PLXN_ASSOCIATION_STATE_NOT_ASSOCIATED");
        } else if (id == user) {
          state = plxn_commands::PLXN_ASSOCIATION_STATE_ASSOCIATED;
          QV_KLOG(UTIL_LOG_DEBUG, "PLXN_ASSOCIATION_STATE_ASSOCIATED");
        } else {
          // The peer learns only that another user is associated; the stored id is neither sent
          // nor logged.
          state = plxn_commands::PLXN_ASSOCIATION_STATE_ASSOCIATED_ANOTHER_USER;
          QV_KLOG(UTIL_LOG_DEBUG, "PLXN_ASSOCIATION_STATE_ASSOCIATED_ANOTHER_USER");
        }
      }
      plxn_commands::PLXN_ResponseGetAssociationState response;
      response.set_association_state(state);
      response.set_result(RESULT_SUCCESS);
      return answer(protobufId, response, false, out, length);
    }
    case 0x7D: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandRequestClientId");
      plxn_commands::PLXN_ResponseGetClientId response;
      std::string id;
      bool ok = readText(env, CSI_XEV_CLIENT_ID, &id);
      response.set_client_id(id);
      if (!ok)
        QV_KLOG(UTIL_LOG_ERROR, "PLXN_ResponseGetClientId error");
      // The id is already in the reply at this point, whatever the read reported, so the result
      // decides whether it counts.
      response.set_result(ok ? RESULT_SUCCESS : RESULT_UNKNOWN);
      int rcode = answer(protobufId, response, true, out, length);
      if (rcode != 0)
        QV_KLOG(UTIL_LOG_ERROR, "Get Client ID response too long = %d bytes", length);
      return rcode;
    }
    case 0x7E: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandRequestGetXEVStatus");
      plxn_commands::PLXN_RequestGetXEVStatus request;
      if (!unpack(request, payload, payloadLength))
        return illFormed(protobufId, out, length);
      // Registrations are applied before the status is read and are not undone if the reply is
      // refused. The second loop runs after this one, so an id named in both lists is registered
      // and then unregistered.
      for (int v : request.register_xev_status()) {
        QV_KLOG(UTIL_LOG_DEBUG, "register for ID = %d", v);
        client.registerId(kNotifyUpload, uint32_t(v));
      }
      for (int v : request.unregister_xev_status()) {
        QV_KLOG(UTIL_LOG_DEBUG, "unregister for ID = %d", v);
        client.unregisterId(kNotifyUpload, uint32_t(v));
      }
      plxn_commands::PLXN_NotifyXEVStatus status;
      int b[4];
      int32_t value = 0;
      using namespace plxn_commands;
      if (readInt(env, CSI_XEV_DEV_MGR_STAER, &value)) {
        statusBytes(value, b);
      } else {
        // A word that cannot be read is sent as 127 in all four of its fields, so the group is
        // present in the reply either way. The two groups below do the same.
        std::fill(std::begin(b), std::end(b), 127);
      }
      // The word holds state, cat, sub and err from the lowest byte up: 0x03000102 gives state 2,
      // cat 1, sub 0 and err 3.
      status.set_device_mgr_state(PLXN_EnumDeviceMgrState(b[0]));
      status.set_device_mgr_cat(PLXN_EnumDeviceMgrCat(b[1]));
      status.set_device_mgr_sub(PLXN_EnumDeviceMgrSub(b[2]));
      status.set_device_mgr_err(PLXN_EnumDeviceMgrErr(b[3]));
      bool yvoOk = readInt(env, CSI_XEV_YVO_STAER, &value);
      if (yvoOk) {
        statusBytes(value, b);
      } else {
        std::fill(std::begin(b), std::end(b), 127);
      }
      status.set_yvo_state(PLXN_EnumYVOState(b[0]));
      status.set_yvo_cat(PLXN_EnumYVOCat(b[1]));
      status.set_yvo_sub(PLXN_EnumYVOSub(b[2]));
      status.set_yvo_err(PLXN_EnumYVOErr(b[3]));
      // After a failed read b[0] is the 127 filler and says nothing about activity, so xev_busy is
      // left unset. This is why the outcome was kept in yvoOk.
      if (yvoOk)
        status.set_xev_busy(b[0] != PLXN_YVO_STATE_NOT_TRIGGERED);
      if (readInt(env, CSI_XEV_XEVA_STAER, &value)) {
        statusBytes(value, b);
      } else {
        std::fill(std::begin(b), std::end(b), 127);
      }
      status.set_xeva_state(PLXN_EnumXEVAState(b[0]));
      status.set_xeva_cat(PLXN_EnumXEVACat(b[1]));
      status.set_xeva_sub(PLXN_EnumXEVASub(b[2]));
      status.set_xeva_err(PLXN_EnumXEVAErr(b[3]));
      // readInt has to come first, since it fills the value that the right side tests. A failed
      // read sends false, the same as a feature that is off.
      status.set_xev_feature_enable(readInt(env, CSI_XEV_FEATURE_ENABLE, &value) && value != 0);
      status.set_xev_active(readInt(env, CSI_XEV_ACTIVE, &value) && value != 0);
      // The condition is evaluated before value is used, so the cast sees the fresh read; a failed
      // one gives 0.
      status.set_xev_auth_state(PLXN_EnumAuthState(readInt(env, CSI_XEV_AUTHORIZED, &value) ? value : 0));
      return answer(protobufId, status, false, out, length);
    }
    default:
      // Neither out nor length has been touched here, so the caller still has to clear length.
      QV_KLOG(UTIL_LOG_ERROR, "Unknown protobuf message type");
      return -3;
  }
}
