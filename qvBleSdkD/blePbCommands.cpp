/*
 * Runs the requests that arrive as protobuf messages. A feature byte and a protobuf id select the
 * request; unpack decodes the payload, its values go to the control daemon or the CSI through
 * BleMessageEnv, and answer writes a ResponseGeneric into the caller's buffer. A return of 0 means
 * that an answer was written, not that the request worked: a payload that does not unpack is
 * answered with RESULT_ILL_FORMED. Nothing is kept here between calls.
 */
#include "blePbCommands.h"

#include <cstring>
#include <string>

#include "generic/ResponseGeneric.pb.h"
#include "plxnCommands/PLXN_RequestClearNewMediaFlag.pb.h"
#include "plxnCommands/PLXN_RequestSetAssociationState.pb.h"
#include "plxnCommands/PLXN_RequestSetAuthCode.pb.h"
#include "plxnCommands/PLXN_RequestSetShutter.pb.h"
#include "plxnCommands/PLXN_RequestSetSystemNotifyEvent.pb.h"
#include "plxnCommands/PLXN_RequestSetXEVEnable.pb.h"
#include "plxnCommands/PLXN_RequestSetXEVServer.pb.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvcontrol_if.h"

namespace {

// Writes the feature byte, the id with its top bit set and the serialized result, so request 124
// (0x7C) is answered as 0xFC. length is the capacity on entry and the size of the answer on
// return.
int answer(uint8_t feature, uint8_t protobufId, EnumResultGeneric result, uint8_t* out, uint16_t& length) {
  generic::ResponseGeneric response;
  response.set_result(result);
  const size_t size = response.ByteSizeLong();
  // length < 2 has to be tested first: for a length of 1, length - 2 is -1, which as size_t would
  // let any size pass.
  if (length < 2 || size > size_t(length - 2)) {
    length = 0;
    return -1;
  }
  out[0] = feature;
  out[1] = uint8_t((protobufId & 0x7F) | 0x80);
  response.SerializeToArray(out + 2, int(size));
  length = uint16_t(size + 2);
  return 0;
}

// Unpacks a request. A field that the payload does not set keeps its
// default (required ones too) and the request runs with it. A payload that
// is not well-formed is logged and changes nothing: the runtime leaves a
// field it was cut off in with bytes the peer never sent.
bool unpack(google::protobuf::MessageLite& request, const uint8_t* payload, int payloadLength) {
  // An empty payload is accepted with a null pointer and unpacks to a message of defaults.
  if (payloadLength < 0 || (payloadLength > 0 && payload == nullptr) ||
      !request.ParsePartialFromArray(payload, payloadLength)) {
    QV_KLOG(UTIL_LOG_ERROR, "Protobuf request of %d bytes does not unpack", payloadLength);
    return false;
  }
  return true;
}

// The peer learns only whether the CSI took the value; the status code itself is not sent.
EnumResultGeneric resultOf(int status) {
  return status == 0 ? RESULT_SUCCESS : RESULT_UNKNOWN;
}

int setInt(BleMessageEnv& env, uint32_t key, int32_t value) {
  return env.csiSet(key, &value, sizeof value);
}

// Overlong text is cut to CSI_VALUE_MAX bytes and still stored, so the caller sees success if
// csiSet accepts the shortened value. No terminating zero is passed along; the length alone marks
// the end.
int setText(BleMessageEnv& env, uint32_t key, const std::string& text, const char* tooLong) {
  size_t n = text.size();
  if (n > CSI_VALUE_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "%s", tooLong);
    n = CSI_VALUE_MAX;
  }
  return env.csiSet(key, text.data(), uint32_t(n));
}
}  // namespace

// The same id means different requests under different features: 124 clears the new-media flag
// under 241, but is the server setting (0x7C) in executePbSetting.
int executePbCommand(BleMessageEnv& env, uint8_t commandId, uint8_t protobufId, const uint8_t* payload,
                     int payloadLength, uint8_t* out, uint16_t& length) {
  EnumResultGeneric result = RESULT_SUCCESS;
  if (commandId == 240 && protobufId == 1) {
    QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandProtobufCmd");
    plxn_commands::PLXN_RequestSetShutter request;
    if (unpack(request, payload, payloadLength)) {
      int32_t shutter = request.shutter();
      QV_KLOG(UTIL_LOG_DEBUG, "protobuf shutter=%d", shutter);
      // The control daemon's result is not passed on: RESULT_SUCCESS here only says that the
      // request unpacked.
      env.controlCommand(QVCONTROL_COMMAND_SHUTTER, &shutter, sizeof shutter, nullptr, 0);
    } else {
      result = RESULT_ILL_FORMED;
    }
  } else if (commandId == 241 && protobufId == 124) {
    QV_KLOG(UTIL_LOG_DEBUG, "Command: PLXN_CMD_ID_REQUEST_CLEAR_MOBILE_OFFLOAD_NEW_MEDIA_FLAG");
    plxn_commands::PLXN_RequestClearNewMediaFlag request;
    if (unpack(request, payload, payloadLength)) {
      const uint8_t cleared = 0;
      env.csiSet(CSI_NEW_MEDIA_AVAIL, &cleared, 1);
    } else {
      result = RESULT_ILL_FORMED;
    }
  } else if (commandId == 241 && protobufId == 125) {
    QV_KLOG(UTIL_LOG_DEBUG, "Command: PLXN_CMD_ID_REQUEST_SET_SYSTEM_NOTIFY_EVENT");
    plxn_commands::PLXN_RequestSetSystemNotifyEvent request;
    if (unpack(request, payload, payloadLength)) {
      setInt(env, CSI_BV_ACTIVITY, request.notify_event());
    } else {
      result = RESULT_ILL_FORMED;
    }
  } else if (commandId == 241 && protobufId == 126) {
    QV_KLOG(UTIL_LOG_DEBUG, "Command: PLXN_CMD_ID_REQUEST_SET_CLIENT_INFO");
    // The payload is not unpacked here; the same four bytes are stored for every request.
    const uint8_t analytics[4] = {0x76, 0x10, 0xFF, 0xFF};
    result = resultOf(env.csiSet(CSI_WIRELESS_ANALYTICS_EVENT, analytics, sizeof analytics));
  } else if (commandId == 241 && protobufId == 127) {
    QV_KLOG(UTIL_LOG_DEBUG, "Command: PLXN_CMD_ID_REQUEST_SET_XEV_SETUP_MODE");
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "%s",
            commandId == 240 ? "Unknown protobuf cmd_low message type"
                             : "Unknown protobuf cmd_high message type");
    // Returns before answer, with out and length untouched; toBleResultCode maps -3 to 2, while
    // the -1 for an unknown setting becomes 1.
    return -3;
  }
  return answer(commandId, protobufId, result, out, length);
}

// Every case that recognises its id ends in the shared answer after the switch, also when it
// breaks off early, so a case only has to set result.
int executePbSetting(BleMessageEnv& env, uint8_t protobufId, const uint8_t* payload, int payloadLength,
                     uint8_t* out, uint16_t& length) {
  EnumResultGeneric result = RESULT_SUCCESS;
  switch (protobufId) {
    case 0x71: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandProtobufCmd");
      plxn_commands::PLXN_RequestSetShutter request;
      if (!unpack(request, payload, payloadLength)) {
        result = RESULT_ILL_FORMED;
        break;
      }
      int32_t shutter = request.shutter();
      QV_KLOG(UTIL_LOG_DEBUG, "protobuf shutter=%d", shutter);
      env.controlCommand(QVCONTROL_COMMAND_SHUTTER, &shutter, sizeof shutter, nullptr, 0);
      break;
    }
    case 0x7C: {
      QV_KLOG(UTIL_LOG_DEBUG, "Setting: PLXN_SETTING_ID_REQUEST_SET_XEV_SERVER");
      plxn_commands::PLXN_RequestSetXEVServer request;
      if (!unpack(request, payload, payloadLength)) {
        result = RESULT_ILL_FORMED;
        break;
      }
      QV_KLOG(UTIL_LOG_DEBUG, "RequestSetXEVServer = %u", unsigned(request.xev_server()));
      result = resultOf(setInt(env, CSI_XEV_SERVER_ENV, request.xev_server()));
      break;
    }
    case 0x7D: {
      QV_KLOG(UTIL_LOG_DEBUG, "Setting: PLXN_SETTING_ID_REQUEST_SET_XEV_ENABLE");
      plxn_commands::PLXN_RequestSetXEVEnable request;
      if (!unpack(request, payload, payloadLength)) {
        result = RESULT_ILL_FORMED;
        break;
      }
      QV_KLOG(UTIL_LOG_DEBUG, "RequestSetXEVEnable = %u", unsigned(request.xev_enable()));
      result = resultOf(setInt(env, CSI_XEV_ACTIVE, request.xev_enable() ? 1 : 0));
      break;
    }
    case 0x7E: {
      QV_KLOG(UTIL_LOG_DEBUG, "Command: eBleCommandRequestSetAuthCode");
      // The device manager is restarted first, then the code is stored.
      env.restartDeviceManager();
      plxn_commands::PLXN_RequestSetAuthCode request;
      if (!unpack(request, payload, payloadLength)) {
        result = RESULT_ILL_FORMED;
        break;
      }
      // The code is a secret: its length is logged, never its text.
      QV_KLOG(UTIL_LOG_DEBUG, "PLXN_RequestSetAuthCode auth_code of %d bytes",
              int(request.auth_code().size()));
      result = resultOf(
          setText(env, CSI_XEV_AUTH_CODE, request.auth_code(), "AuthCode length exceeds limit, truncating!"));
      break;
    }
    case 0x7F: {
      QV_KLOG(UTIL_LOG_DEBUG, "Setting: PLXN_SETTING_ID_REQUEST_SET_ASSOCIATION_STATE");
      plxn_commands::PLXN_RequestSetAssociationState request;
      if (!unpack(request, payload, payloadLength)) {
        result = RESULT_ILL_FORMED;
        break;
      }
      int status = 0;
      // Both fields are optional and share one CSI key. When both are present, the user id is
      // written first and NOT_ASSOCIATED then overwrites it with a single zero byte, whose status
      // decides the result. Any other state on its own writes nothing and is answered with
      // success.
      if (request.has_zelko_user_id()) {
        QV_KLOG(UTIL_LOG_DEBUG, "setAssociationStateMsg.has_zelko_user_id()");
        QV_KLOG(UTIL_LOG_DEBUG, "AssociationState ZelkoUserId = %s",
                qvLogEscape(request.zelko_user_id()).c_str());
        status = setText(env, CSI_XEV_ASSOCIATION_STATE, request.zelko_user_id(),
                         "Zelko UserID length exceeds limit, truncating!");
        QV_KLOG(UTIL_LOG_DEBUG, "csi_set status = %d", status);
      }
      if (request.has_association_state()) {
        QV_KLOG(UTIL_LOG_DEBUG, "setAssociationStateMsg.has_association_state()");
        if (request.association_state() == plxn_commands::PLXN_ASSOCIATION_STATE_NOT_ASSOCIATED) {
          const uint8_t empty = 0;
          status = env.csiSet(CSI_XEV_ASSOCIATION_STATE, &empty, 1);
          QV_KLOG(UTIL_LOG_DEBUG, "csi_set status = %d", status);
        }
      }
      QV_KLOG(UTIL_LOG_DEBUG, "%s", status == 0 ? "status = CSI_OK" : "status = RESULT_UNKNOWN");
      result = resultOf(status);
      break;
    }
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unknown protobuf message type");
      return -1;
  }
  return answer(0xF3, protobufId, result, out, length);
}

// Gives the first five payload bytes for logging after qvMaskPbRequest has worked on a copy, so
// the payload itself stays as received. The mask gets up to 256 bytes of the request, not just the
// five returned. A zero or negative length reads nothing and yields five zeros.
std::array<uint8_t, 5> pbLogHead(int feature, int protobufId, const uint8_t* payload, int payloadLength) {
  uint8_t copy[256] = {};
  const int n = payloadLength < 0 ? 0 : payloadLength < 256 ? payloadLength : 256;
  if (n > 0) {
    std::memcpy(copy, payload, size_t(n));
    qvMaskPbRequest(feature, protobufId, copy, n);
  }
  return {copy[0], copy[1], copy[2], copy[3], copy[4]};
}
