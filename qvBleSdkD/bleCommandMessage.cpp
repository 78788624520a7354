/*
 * Turns a reassembled command message into an action and a response. parse splits the bytes into a
 * command id with parameters, or a protobuf id with its payload, and leaves them in the members
 * that reset clears. execute works on that state, so it must follow a successful parse: it finds
 * the id in kCommands, checks the parameter count, then forwards the command to the control daemon
 * or handles it in its own switch. A nonzero return leaves the length at 0, and buildErrorResponse
 * then makes the answer.
 */
#include "bleCommandMessage.h"

#include <algorithm>
#include <cstring>

#include "blePbCommands.h"
#include "qvControlWire.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvcontrol_if.h"

// Maps an internal result to the result byte of a response. 0 stays 0, -3 becomes 2 and 1 to 12
// pass unchanged; the rest collapses to 1, for example -1 and 13.
int toBleResultCode(int result) {
  if (result == 0)
    return 0;
  if (result == -3)
    return 2;
  if (result >= 1 && result <= 12)
    return result;
  return 1;
}

namespace {
constexpr uint8_t kVoiceCaller = 10;
constexpr int kDateOffset = 150;

// kZero and kZeroAlt both demand an empty parameter list and differ only in the wording of the log
// line.
enum ParamRule : uint8_t { kAny, kZero, kZeroAlt, kOne, kTwo };

// An id without a row is refused by execute with -3. A row whose control is 0 or more needs no
// further code: the daemon command is sent without a payload. A row with -1 needs its own case in
// execute.
struct CommandRow {
  uint8_t id;
  const char* name;
  ParamRule params;
  int control;  // control-daemon command, -1 for the commands handled in execute
  const char* action;
};

// Commands that map one to one onto a control-daemon command, and the ones
// handled by code below (control -1).
constexpr CommandRow kCommands[] = {
    {1, "eBleCommandShutter", kOne, -1, nullptr},
    {2, "eBleCommandMode", kOne, -1, nullptr},
    {3, "eBleCommandModeSubMode", kTwo, -1, nullptr},
    {4, "eBleCommandPower", kZero, QVCONTROL_SYSTEM_SHUTDOWN, "Sending shutdown command"},
    {5, "eBleCommandSleep", kZero, QVCONTROL_SYSTEM_SLEEP, "Sending sleep command"},
    {8, "eBleCommandCancelWifiRemotePair", kZeroAlt, QVCONTROL_RC_PAIR_CANCEL,
     "Sending RC Pair Cancel command"},
    {10, "eBleCommandVideoArvoltReset", kOne, QVCONTROL_VIDEO_ARVOLT_RESET,
     "Sending Video Arvolt Reset command"},
    {11, "eBleCommandMultiShotArvoltReset", kOne, QVCONTROL_MULTI_ARVOLT_RESET,
     "Sending Multishot Arvolt Reset command"},
    {12, "eBleCommandPhotoArvoltReset", kOne, QVCONTROL_PHOTO_ARVOLT_RESET,
     "Sending Photo Arvolt Reset command"},
    {13, "eBleCommandSetDateAndTime", kOne, -1, nullptr},
    {14, "eBleCommandGetDateAndTime", kZero, -1, nullptr},
    {22, "eBleCommandLocate", kOne, -1, nullptr},
    {23, "eBleCommandAPControl", kOne, -1, nullptr},
    {24, "eBleCommandTagMoment", kZeroAlt, QVCONTROL_KEYMARK_TAG_RECORDING, "Sending tag my moment command"},
    {25, "eBleCommandRemotePair", kZeroAlt, QVCONTROL_RC_PAIR, "Sending RC Pair command"},
    {32, "eBleCommandVoicePhotoTake", kZeroAlt, 51, "Sending voice photo take command"},
    {33, "eBleCommandVoiceVideoStart", kZeroAlt, 52, "Sending voice video start command"},
    {34, "eBleCommandVoiceVideoStop", kZeroAlt, 53, "Sending voice video stop command"},
    {35, "eBleCommandVoiceTimelapseStart", kZeroAlt, 54, "Sending voice timelapse start command"},
    {36, "eBleCommandVoiceTimelapseStop", kZeroAlt, 55, "Sending voice timelapse stop command"},
    {37, "eBleCommandVoiceBurstTake", kZeroAlt, 56, "Sending voice burst take command"},
    {38, "eBleCommandVoiceTag", kZeroAlt, 57, "Sending voice tag command"},
    {58, "eBleCommandSettingsJSONVersion", kAny, -1, nullptr},
    {59, "eBleCommandSettingsJSON", kAny, -1, nullptr},
    {60, "eBleCommandCameraInfo", kZeroAlt, -1, nullptr},
    {240, "eBleCommandProtobufCmd", kAny, -1, nullptr},
    {241, "eBleCommandProtobufCmdHigh", kAny, -1, nullptr},
};

const CommandRow* findCommand(int id) {
  for (const CommandRow& row : kCommands)
    if (row.id == id)
      return &row;
  return nullptr;
}

// These ids skip the warning for unknown commands, but execute still returns -3 for them, which is
// result byte 2 in the error response.
bool rejectedSilently(int id) {
  return id == 6 || id == 7 || (id >= 50 && id <= 57);
}

// execute relies on this check before it reads m_parameters[0] or m_parameters[1], so the rule of
// a row must cover the highest index its case uses.
bool countOk(ParamRule rule, size_t count) {
  switch (rule) {
    case kAny:
      return true;
    case kZero:
      if (count)
        QV_KLOG(UTIL_LOG_ERROR, "Need zero parameters for this command, %d provided!", int(count));
      return count == 0;
    case kZeroAlt:
      if (count)
        QV_KLOG(UTIL_LOG_ERROR, "Need zero parameter for this command, %d provided!", int(count));
      return count == 0;
    case kOne:
      if (count != 1)
        QV_KLOG(UTIL_LOG_ERROR, "Need one parameter for this command, %d provided!", int(count));
      return count == 1;
    case kTwo:
      if (count != 2)
        QV_KLOG(UTIL_LOG_ERROR, "Need 2 parameters for this command, %d provided!", int(count));
      return count == 2;
  }
  return false;
}

// Folds a mode pair into the single byte of the voice mode command. Four pairs have a code: (2, 1)
// gives 2 and (2, 0) gives 19, for instance. Another pair such as (1, 1) gives 255, which execute
// sends on like the others.
uint8_t voiceModeByte(int mode, int subMode) {
  if (mode == 0 && subMode == 0) {
    QV_KLOG(UTIL_LOG_DEBUG, "VOICE_MODE_VIDEO");
    return 0;
  }
  if (mode == 1 && subMode == 0) {
    QV_KLOG(UTIL_LOG_DEBUG, "VOICE_MODE_PHOTO");
    return 1;
  }
  if (mode == 2 && subMode == 1) {
    QV_KLOG(UTIL_LOG_DEBUG, "VOICE_MODE_TIMELAPSE");
    return 2;
  }
  if (mode == 2 && subMode == 0) {
    QV_KLOG(UTIL_LOG_DEBUG, "VOICE_MODE_BURST");
    return 19;
  }
  return 255;
}

// strnlen stops at the capacity, so a fixed-size field filled to its last byte without a
// terminator is not read past its end. An empty text gives a value of length 0.
FlexValue textValue(const char* text, size_t capacity) {
  FlexValue v;
  v.setBytes(text, int(strnlen(text, capacity)));
  return v;
}
}  // namespace

MemoryStream& operator<<(MemoryStream& s, const BleCommandResponse& r) {
  s << uint8_t(r.commandId) << uint8_t(r.result);
  for (const FlexValue& p : r.parameters)
    s << p;
  return s;
}

// The payload buffer is left alone here, since parse zeroes it before filling it.
void BleCommandMessage::reset(int length) {
  m_command_id = 0;
  m_protobuf_id = 0;
  m_protobuf_size = 0;
  m_parameters.clear();
  FragmentedMessageBuilder::reset(length);
}

// Returns 0 when execute may run and 1 for a refused message. The id read so far is kept, which
// lets buildErrorResponse name the command; for an empty message it is the 0 set by reset.
int BleCommandMessage::parse() {
  if (m_parse_stream.getRemaining() < 1) {
    QV_KLOG(UTIL_LOG_DEBUG, "Received invalid ble command:%d from a device", 0);
    return 1;
  }
  m_command_id = m_parse_stream.readU8();
  // The protobuf ids branch off first because the bytes behind them are a payload, not
  // length-prefixed parameters.
  if (m_command_id == 240 || m_command_id == 241) {
    QV_KLOG(UTIL_LOG_DEBUG, "Feature ID=%d", m_command_id);
    m_protobuf_id = m_parse_stream.readU8();
    // The modulo keeps the size at 255 or less, within the 256-byte payload buffer.
    m_protobuf_size = uint8_t(m_parse_stream.getRemaining() % 256);
    QV_KLOG(UTIL_LOG_DEBUG, "Protobuf ID=%d size=%d", m_protobuf_id, m_protobuf_size);
    std::memset(m_protobuf_payload, 0, sizeof m_protobuf_payload);
    m_parse_stream.readArray(m_protobuf_payload, m_protobuf_size);
    const std::array<uint8_t, 5> pb =
        pbLogHead(m_command_id, m_protobuf_id, m_protobuf_payload, m_protobuf_size);
    QV_KLOG(UTIL_LOG_DEBUG, "pb={%02x %02x %02x %02x %02x}", pb[0], pb[1], pb[2], pb[3], pb[4]);
    return 0;
  }
  if (m_command_id == 0 || m_command_id > 241) {
    QV_KLOG(UTIL_LOG_DEBUG, "Received invalid ble command:%d from a device", m_command_id);
    return 1;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Received valid ble command:%d from a device", m_command_id);
  // Each pass takes at least a length byte or fails the stream, so the loop ends. The message
  // bytes 3, 1, 2, 1, 0 give command 3 with two one-byte parameters, 2 and 0.
  while (m_parse_stream.getRemaining()) {
    FlexValue v;
    m_parse_stream >> v;
    if (!m_parse_stream.good()) {
      // A length byte that runs past the message: the message is refused.
      QV_KLOG(UTIL_LOG_ERROR, "Parameter %d of command %d runs past the message", int(m_parameters.size()),
              m_command_id);
      return 1;
    }
    m_parameters.push_back(v);
  }
  return 0;
}

// `length` is the capacity on entry and the written size on return. Command 23 refused with -3
// gives {23, 2}; with room for fewer than two bytes nothing is written and length becomes 0.
void BleCommandMessage::buildErrorResponse(int result, uint8_t* out, uint16_t& length) const {
  if (length < 2) {
    length = 0;
    return;
  }
  out[0] = uint8_t(m_command_id);
  out[1] = uint8_t(toBleResultCode(result));
  length = 2;
}

void BleCommandMessage::dump() const {
  QV_KLOG(UTIL_LOG_TRACE, "command_id: %d", m_command_id);
  QV_KLOG(UTIL_LOG_TRACE, "param count:%d", int(m_parameters.size()));
  for (const FlexValue& p : m_parameters)
    p.dump();
}

int BleCommandMessage::execute(BleMessageEnv& env, BleNotificationClient& client, uint8_t callerKind,
                               uint8_t* out, uint16_t& length) {
  QV_KLOG(UTIL_LOG_DEBUG, "Executing Command:%d", m_command_id);
  // The capacity is kept aside and length set to 0 at once, so that the error returns below report
  // no response bytes.
  uint16_t capacity = length;
  length = 0;
  // The caller kind is set before a command goes out; a failure is only logged and the command
  // still runs.
  int status = env.csiSet(CSI_ANALYTICS_SOURCE, &callerKind, 1);
  if (status != 0)
    QV_KLOG(UTIL_LOG_ERROR, "csi_set CSI_ANALYTICS_SOURCE failed - status %d", status);

  BleCommandResponse response;
  response.commandId = m_command_id;
  if (rejectedSilently(m_command_id))
    return -3;
  const CommandRow* row = findCommand(m_command_id);
  if (!row) {
    QV_KLOG(UTIL_LOG_WARN, "Unrecognized/unhandled command from ble. command_id:%d", m_command_id);
    return -3;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Command: %s", row->name);
  if (!countOk(row->params, m_parameters.size()))
    return -3;

  int rc = 0;
  if (row->control >= 0) {
    QV_KLOG(UTIL_LOG_DEBUG, "%s", row->action);
    rc = env.controlCommand(row->control, nullptr, 0, nullptr, 0);
  } else {
    // A table row with control -1 but no case here would land in default and be run as a protobuf
    // command.
    switch (m_command_id) {
      case 1: {
        uint8_t v = m_parameters[0].getU8();
        QV_KLOG(UTIL_LOG_DEBUG, "Sending shutter command with value:%d", v);
        rc = env.controlCommand(QVCONTROL_COMMAND_SHUTTER, &v, 1, nullptr, 0);
        break;
      }
      case 2: {
        uint32_t mode = m_parameters[0].getInt();
        QV_KLOG(UTIL_LOG_DEBUG, "Sending mode command with value:%d", int(mode));
        int control = callerKind == kVoiceCaller ? QVCONTROL_VOICE_MODE : QVCONTROL_MODE;
        QV_KLOG(UTIL_LOG_DEBUG, "%s %d",
                callerKind == kVoiceCaller ? "QVCONTROL_VOICE_MODE" : "QVCONTROL_MODE", int(mode));
        rc = env.controlCommand(control, &mode, sizeof mode, nullptr, 0);
        break;
      }
      case 3: {
        uint32_t pair[2] = {m_parameters[0].getInt(), m_parameters[1].getInt()};
        QV_KLOG(UTIL_LOG_DEBUG, "Sending mode command with value:%d,%d", int(pair[0]), int(pair[1]));
        QV_KLOG(UTIL_LOG_DEBUG, "modeValue.value1 = %d modeValue.value2 = %d", int(pair[0]), int(pair[1]));
        if (callerKind == kVoiceCaller) {
          // For a voice caller the pair shrinks to one byte; other callers send both numbers,
          // eight bytes in host byte order.
          uint8_t voice = voiceModeByte(int(pair[0]), int(pair[1]));
          QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_VOICE_MODE %d", voice);
          rc = env.controlCommand(QVCONTROL_VOICE_MODE, &voice, 1, nullptr, 0);
        } else {
          rc = env.controlCommand(QVCONTROL_MODE_SUB_MODE, pair, sizeof pair, nullptr, 0);
        }
        break;
      }
      case 13: {
        const FlexValue& date = m_parameters[0];
        // The data is passed on with a fixed length of 7, so other sizes must be refused first.
        // The year comes high byte first: 2024 arrives as 07 e8.
        if (date.size() != 7)
          return -3;
        const uint8_t* d = date.data();
        QV_KLOG(UTIL_LOG_DEBUG,
                "Sending date  command with value: yr_hi:%02x yr_lo:%02x mo:%02x date:%02x hr:%02x min:%02x "
                "sec:%02x",
                d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
        rc = env.controlCommand(QVCONTROL_SET_DATE_TIME, d, 7, nullptr, 0);
        break;
      }
      case 14: {
        uint8_t blob[CAMERA_STATUS_BLOB_SIZE] = {};
        rc = env.controlCommand(QVCONTROL_GET_ALL_STATUS, nullptr, 0, blob, sizeof blob);
        // The blob counts only after success. Its eight date bytes, at offsets 150 to 157, become
        // one parameter, so the response is 14, 0, 8 and those bytes: 11 in total.
        if (rc == 0) {
          const uint8_t* d = blob + kDateOffset;
          QV_KLOG(UTIL_LOG_DEBUG, "y=%x%x m=%x d=%x h=%x m=%x s=%x d=%x", d[0], d[1], d[2], d[3], d[4], d[5],
                  d[6], d[7]);
          FlexValue v;
          v.setBytes(d, 8);
          response.parameters.push_back(v);
        }
        break;
      }
      case 22: {
        uint8_t v = m_parameters[0].getU8();
        QV_KLOG(UTIL_LOG_DEBUG, "Sending locate command with value:%d", v);
        rc = env.controlCommand(QVCONTROL_LOCATE, &v, 1, nullptr, 0);
        break;
      }
      case 23: {
        uint32_t v = m_parameters[0].getInt();
        QV_KLOG(UTIL_LOG_DEBUG, "Sending ap control command with value:%d", int(v));
        rc = env.controlCommand(QVCONTROL_WIFI_AP_CONTROL, &v, sizeof v, nullptr, 0);
        break;
      }
      case 58: {
        std::string version = env.settingsJsonVersion();
        // 255 is the most a one-byte length can announce; a longer version text is cut there.
        response.parameters.push_back(textValue(version.c_str(), 255));
        break;
      }
      case 59:
        if (!env.fileSlotAvailable()) {
          QV_KLOG(UTIL_LOG_ERROR, "No File transfer slot available");
          return -1;
        }
        QV_KLOG(UTIL_LOG_ERROR, "Starting file transfer");
        // The file is the answer, sent by the idle tick: the command has no
        // response of its own, whether or not the transfer could start.
        env.startSettingsFileTransfer(client);
        // For commands, handlePacket takes code 0 with length 0 as nothing to send.
        length = 0;
        return 0;
      case 60: {
        camera_info_t info{};
        rc = env.cameraInfo(&info);
        if (rc == 0) {
          // The eight parameters are told apart on the wire only by their position, so the order
          // of these pushes is part of the protocol.
          FlexValue model(FlexValue::kInt32, 0);
          model.setU32(info.model_number);
          response.parameters.push_back(model);
          response.parameters.push_back(textValue(info.model_name, sizeof info.model_name));
          response.parameters.push_back(textValue(info.board_type, sizeof info.board_type));
          response.parameters.push_back(textValue(info.firmware_version, sizeof info.firmware_version));
          response.parameters.push_back(textValue(info.serial_number, sizeof info.serial_number));
          response.parameters.push_back(textValue(info.ap_ssid, sizeof info.ap_ssid));
          response.parameters.push_back(textValue(info.ap_mac, sizeof info.ap_mac));
          FlexValue flag(FlexValue::kByte, 0);
          flag.setU8(info.ap_has_default_credentials ? 1 : 0);
          response.parameters.push_back(flag);
        }
        break;
      }
      default: {
        // 240 and 241: the protobuf commands.
        const std::array<uint8_t, 5> head =
            pbLogHead(m_command_id, m_protobuf_id, m_protobuf_payload, m_protobuf_size);
        QV_KLOG(UTIL_LOG_DEBUG, "%s={%02x %02x %02x %02x %02x}",
                m_command_id == 240 ? "execute pb" : "execute pb cmd high", head[0], head[1], head[2],
                head[3], head[4]);
        // executePbCommand takes the capacity in length and leaves the response size there, so the
        // 0 set at the start must be undone first. Its bytes go out as they are, without the {id,
        // result} form written below.
        length = capacity;
        int pbrc = executePbCommand(env, uint8_t(m_command_id), m_protobuf_id, m_protobuf_payload,
                                    m_protobuf_size, out, length);
        if (pbrc != 0)
          length = 0;
        return pbrc;
      }
    }
  }
  // length is still 0, so the caller builds the error response from rc; a daemon result of 5, for
  // example, goes out as result byte 5.
  if (rc != 0)
    return rc;
  // Reached only on success, with the result still 0: a shutter command gives {1, 0} and length 2.
  MemoryStream s(out, capacity);
  s << response;
  if (!s.good()) {
    QV_KLOG(UTIL_LOG_ERROR, "Response of command %d does not fit %d bytes", m_command_id, capacity);
    return -1;
  }
  length = s.getLength();
  return 0;
}
