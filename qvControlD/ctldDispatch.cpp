/*
 * Carries out the daemon's numbered client commands. ctld_dispatch looks the id up in the
 * kCommands table, checks the argument against that row's rule and minimum length, and only then
 * calls the row's handler. A handler decodes the argument, turns it into camera, network or
 * client-registry calls through the shared DispatchEnv, and packs the result code and any payload
 * into a CommandReply. Rows are found by position, so their order must match the ids; a
 * compile-time check enforces this. The failure text is cleared before a handler runs and read
 * after it fails, so it belongs to the current command.
 */
#include "ctldDispatch.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <string>

#include "camera_interface.h"
#include "ctldPoll.h"
#include "ctldWifi.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvc_fwupdate.h"
#include "qvc_peers.h"
#include "qvc_setup.h"
#include "qvc_state.h"
#include "qvc_storage.h"
#include "qvc_video.h"

namespace {

using Handler = CommandReply (*)(DispatchEnv&, const CommandArg&);

// What a command accepts as argument. ctld_dispatch applies the rule before the handler runs, so
// handlers read fixed offsets without testing for presence or length themselves.
enum class ArgRule : uint8_t {
  kNone,    // no argument allowed
  kAny,     // present or not, not read
  kNeeded,  // at least minLength bytes
};

// One command of the table. The position in the table selects the row; id repeats that position so
// the compiler can compare the two.
struct CommandRow {
  uint32_t id;
  const char* name;
  ArgRule rule;
  // Tested only under kNeeded. Raise it together with any handler that starts reading further into
  // its argument.
  uint16_t minLength;
  const char* missing;  // log line of a missing argument
  // A null handler keeps the id's place in the table, so later ids do not shift; ctld_dispatch
  // answers such a command with QV_ERR_NOT_SUPPORTED.
  Handler handler;      // null: not served
};

constexpr const char* kInvalid = "Invalid parameter";
// The transcode requests and the transcode status command log their own wording when the argument
// is missing or too short; the other rows take kInvalid by default.
constexpr const char* kInvalidTranscode = "Invalid parameter, expected arguments";
constexpr const char* kInvalidTranscodeId = "Invalid parameter, expected transcode_id";

// The argument starts with a 4-byte enable flag and the mailbox name follows it. Row 0 asks for 5
// bytes, so at least one byte of name field is present.
constexpr size_t kPushRegisterNameOffset = 4;
constexpr size_t kMailboxNameMax = 255;
// Playback tag layout: flag at 0, name field of 260 bytes at 4, file offset at 4 + 260 = 264. With
// the 4 bytes of that offset the shortest argument is 268 bytes, which is the minimum in row 8.
constexpr size_t kTagNameOffset = 4;
constexpr size_t kTagNameField = 260;
constexpr size_t kTagOffsetOffset = 264;
// Limit handed to textAt for the commands whose argument is one text: the two file-name deletes
// and the push notification query.
constexpr size_t kTextArgMax = 1500;
// Fixed size of the file name answer. The path is held to two bytes less, so at least two zero
// bytes end it.
constexpr size_t kAnalyticsRecord = 257;
constexpr const char* kAnalyticsDir = "/tmp/fuse_a/";
// Models whose mode command takes the camera's flat-mode selection.
constexpr uint8_t kFlatModeModels[] = {19, 21};
// Byte positions in the system status answer, one for each of the modes 0, 1 and 2 that a client
// may send. flatModeOverride checks the answer's length before it reads one of them.
constexpr uint8_t kStatusVideoFlatMode = 2;
constexpr uint8_t kStatusPhotoFlatMode = 3;
constexpr uint8_t kStatusTimelapseFlatMode = 4;
// Setting ids and values that a set by id treats apart.
constexpr int kSettingVideoResolution = 2;
// A change of setting 2 or 3 is followed by a check that the shutter setting still fits.
constexpr int kSettingVideoFps = 3;
constexpr int kSettingNightlapseRate = 32;
// A set of 55 is carried out on row 91 with the value unchanged.
constexpr int kSettingLedAlias = 55;
constexpr int kSettingShutterAuto = 73;
constexpr int kSettingLed = 91;
// The settings JSON writes the camera's resolution 13 as 17.
constexpr int kResolutionJson = 17;
// Swapped in only for setting 2, so 17 stays an ordinary value for the other settings.
constexpr int kResolutionCamera = 13;
// The settings JSON writes the continuous night-lapse rate (index 0 of the
// camera) as 3601 seconds.
constexpr int kNightlapseContinuousJson = 3601;
// Swapped in only for setting 32 with the value 3601; other rates go to the camera as they came.
constexpr int kNightlapseContinuousCamera = 0;

// Builds an answer without payload, used for plain results and for refusals.
CommandReply reply(int result) {
  CommandReply r;
  r.result = result;
  return r;
}

// Takes the payload over by move, so a handler that passes a local buffer with std::move pays for
// no copy.
CommandReply reply(int result, std::vector<uint8_t> payload) {
  CommandReply r;
  r.result = result;
  r.payload = std::move(payload);
  return r;
}

// Copies the bytes into the reply, which then no longer depends on the answer buffer or local
// array they came from.
CommandReply reply(int result, const uint8_t* data, size_t length) {
  return reply(result, std::vector<uint8_t>(data, data + length));
}

// Sends a camera request that has no payload and returns the send's own result code.
int simple(DispatchEnv& env, uint8_t group, uint8_t action) {
  return qvc_send_simple_remote_api(env.context, group, action);
}

// Sends a camera request with exactly one payload byte. The address of the by-value parameter
// stays good for the length of the call.
int withByte(DispatchEnv& env, uint8_t group, uint8_t action, uint8_t value) {
  return qvc_send_remote_api_payload(env.context, group, action, &value, 1);
}

// A two-letter command answered by the network manager or the Wi-Fi
// manager: their answer's first byte is 0 for done, anything else a refusal,
// which must not reach the client as success.
int modlet(DispatchEnv& env, const char* command, const uint8_t* arg, size_t length) {
  // The answer is reached through a pointer that the call sets. Starting from null and 0 lets the
  // test below tell an absent answer from a refusal.
  const uint8_t* answer = nullptr;
  int answerLength = 0;
  const int rc =
      qvc_send_modlet_command(env.context, command, arg, static_cast<int>(length), &answer, &answerLength);
  // A failed exchange keeps its own error code; only a refusal inside a delivered answer becomes
  // QV_ERR.
  if (rc != QV_OK) {
    return rc;
  }
  // An absent or empty answer counts as done. An answer starting with 0 passes, one starting with
  // 3 is logged and returned as QV_ERR.
  if (answer != nullptr && answerLength > 0 && answer[0] != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "%s refused, status %d", command, answer[0]);
    return QV_ERR;
  }
  return QV_OK;
}

// One command both adds and removes a client: a flag of 0 unregisters the name, any other value
// registers it.
CommandReply pushRegister(DispatchEnv& env, const CommandArg& arg) {
  const uint32_t enable = arg.u32At(0);
  const std::string name = arg.textAt(kPushRegisterNameOffset, kMailboxNameMax + 1);
  if (enable == 0) {
    // The removal reports nothing back, so unregistering answers QV_OK whether or not the name was
    // known.
    env.clients->unregisterMailbox(name);
    return reply(QV_OK);
  }
  // Whatever the name: a mailbox that cannot be opened fails the first push,
  // which removes the client.
  return reply(env.clients->registerMailbox(name) ? QV_OK : QV_ERR);
}

CommandReply shutter(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_COMMAND_SHUTTER: value:%d", arg.u8At(0));
  return reply(qvc_shutter(env.context, arg.u8At(0)));
}

// After a change to a video mode the resolution, frame rate and field of
// view are made valid for it; "nothing had to change" counts as success.
int resolutionCheck(DispatchEnv& env, int level, int mode, int subMode) {
  if (level == UTIL_LOG_DEBUG) {
    QV_KLOG(UTIL_LOG_DEBUG, "Setting Resolution to enforce parameter correctness Mode:%d subMode:%d", mode,
            subMode);
  } else {
    QV_KLOG(UTIL_LOG_INFO, "Setting Resolution to enforce parameter correctness Mode:%d subMode:%d", mode,
            subMode);
  }
  // QV_ERR_NOT_SUPPORTED is how this call says that nothing had to change. Passing it on would
  // make a successful mode change look like a failure.
  const int rc = qvc_video_reset_to_valid_res_fps_fov(env.context);
  return rc == QV_ERR_NOT_SUPPORTED ? QV_OK : rc;
}

// Replaces the plain modes 0, 1 and 2 by a flat mode on the models listed in kFlatModeModels. The
// camera's own current selection is preferred, with a fixed default for each mode when it cannot
// be had. Other models, and other modes, come back unchanged.
int flatModeOverride(DispatchEnv& env, int mode) {
  uint8_t model = 0;
  // Without a model number the mode is returned before the defaults at the end are reached, so 0,
  // 1 or 2 goes to the camera as the client sent it.
  if (env.model->get(&model) != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "Couldn't get model_number - no flat mode override");
    return mode;
  }
  if (std::find(std::begin(kFlatModeModels), std::end(kFlatModeModels), model) == std::end(kFlatModeModels)) {
    return mode;
  }
  // The status is fetched afresh for each mode command on these models, because the flat mode
  // selected on the camera may have changed since the last one.
  const BlobAnswer status = ctld_request_blob(env.context, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_STATUS_GET);
  // A camera that is off, a failed request and a short answer all leave mode as it was. The switch
  // below then turns a remaining 0, 1 or 2 into its default, so none of these cases fails the
  // command here.
  if (status.off) {
    QV_KLOG(UTIL_LOG_ERROR, "Camera status returning QV_ERR_NACK_OFF, skipping flatmode update");
  } else if (status.rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api_for_response error, %d, leaving mode as %d", status.rc,
            mode);
  } else {
    // Reads one status byte only if the answer reaches that far: offset 4 needs at least 5 bytes.
    // The byte is taken as signed, so 0xFF becomes -1 and not 255.
    auto statusByte = [&](int offset, int* out) {
      if (status.length <= offset) {
        QV_KLOG(UTIL_LOG_ERROR, "status answer of %d bytes has no byte %d, leaving mode as %d", status.length,
                offset, mode);
        return false;
      }
      *out = static_cast<int8_t>(status.data[offset]);
      return true;
    };
    // Only the branch of the requested mode runs, as each assigns mode after its test. A later
    // separate test would see the replaced value.
    int flat = 0;
    if (mode == 0 && statusByte(kStatusVideoFlatMode, &flat)) {
      QV_KLOG(UTIL_LOG_DEBUG,
              "Got mode :%d, for model number %d - updating mode to video_selected_flatmode %d", mode, model,
              flat);
      mode = flat;
    } else if (mode == 1 && statusByte(kStatusPhotoFlatMode, &flat)) {
      QV_KLOG(UTIL_LOG_DEBUG,
              "Got mode :%d, for model number %d - updating mode to photo_selected_flatmode %d", mode, model,
              flat);
      mode = flat;
    } else if (mode == 2 && statusByte(kStatusTimelapseFlatMode, &flat)) {
      QV_KLOG(UTIL_LOG_DEBUG,
              "Got mode :%d, for model number %d - updating mode to timelapse_selected_flatmode %d", mode,
              model, flat);
      mode = flat;
    }
  }
  // Whatever is still 0, 1 or 2 has no usable flat mode, either because the status could not be
  // read or because the selected byte itself held such a value. Mode 0 ends as 12, mode 1 as 17
  // and mode 2 as 20. A selection that was read as, say, 15 leaves through the default case.
  switch (mode) {
    case 0:
      QV_KLOG(UTIL_LOG_ERROR, "Got mode :%d, for model number %d - defaulting mode to video video", mode,
              model);
      return 12;
    case 1:
      QV_KLOG(UTIL_LOG_ERROR, "Got mode :%d, for model number %d - defaulting mode photo continuous", mode,
              model);
      return 17;
    case 2:
      QV_KLOG(UTIL_LOG_ERROR, "Got mode :%d, for model number %d - defaulting mode to timelapse photo", mode,
              model);
      return 20;
    default:
      return mode;
  }
}

// Sets the mode after the model-dependent replacement, then repairs the video parameters if the
// mode that was really set needs it.
CommandReply setMode(DispatchEnv& env, const CommandArg& arg) {
  int mode = static_cast<int>(arg.u32At(0));
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_MODE: mode:%d", mode);
  // This has to come before the set and the test below: both must see the replaced value. On a
  // flat-mode model a client's 0 may arrive here as 12.
  mode = flatModeOverride(env, mode);
  int rc = qvc_app_set_mode(env.context, mode);
  // Covers plain video, which stays 0 where no replacement took place, and the flat modes 12 to
  // 15. Mode 17 or 20 skips the check. If the mode was set but the check fails, the client gets
  // the check's error.
  if (rc == QV_OK && (mode == 0 || (mode >= 12 && mode <= 15))) {
    rc = resolutionCheck(env, UTIL_LOG_DEBUG, mode, 0);
  }
  return reply(rc);
}

// Takes mode and sub-mode as two 4-byte numbers at 0 and 4. No flat-mode replacement happens here,
// so the pair reaches the camera as sent.
CommandReply setModeSubMode(DispatchEnv& env, const CommandArg& arg) {
  const int mode = static_cast<int32_t>(arg.u32At(0));
  const int subMode = static_cast<int32_t>(arg.u32At(4));
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_MODE_SUB_MODE: mode:%d sub_mode:%d", mode, subMode);
  int rc = qvc_app_set_mode_sub_mode(env.context, mode, subMode);
  // With no replacement, video is simply mode 0, whatever the sub-mode. A failed mode change skips
  // the check and keeps its own error.
  if (rc == QV_OK && mode == 0) {
    rc = resolutionCheck(env, UTIL_LOG_INFO, mode, subMode);
  }
  return reply(rc);
}

CommandReply setDateTime(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_SET_DATE_TIME: DISABLED!!!");
  return reply(qvc_send_remote_api_payload(env.context, REMOTE_GROUP_SETUP, REMOTE_SETUP_DATE_TIME_SET,
                                           arg.data, static_cast<int>(arg.length)));
}

CommandReply tagRecording(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_KEYMARK_TAG_RECORDING:");
  return reply(simple(env, REMOTE_GROUP_STORAGE, REMOTE_STORAGE_TAG_RECORDING));
}

// Reads the three fixed fields of the 268-byte argument. Only the low byte of the 4-byte flag is
// passed on.
CommandReply tagPlayback(DispatchEnv& env, const CommandArg& arg) {
  const uint32_t flag = arg.u32At(0);
  const std::string name = arg.textAt(kTagNameOffset, kTagNameField);
  const uint32_t offset = arg.u32At(kTagOffsetOffset);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_KEYMARK_TAG_PLAYBACK: filename[%s] offset:%d", qvLogEscape(name).c_str(),
          static_cast<int>(offset));
  return reply(
      qvc_storage_tag_file(env.context, name.c_str(), name.size(), offset, static_cast<uint8_t>(flag)));
}

CommandReply deleteFile(DispatchEnv& env, const CommandArg& arg) {
  const std::string name = arg.textAt(0, kTextArgMax);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_DELETE: filename[%s]", qvLogEscape(name).c_str());
  // Only a name below the card's DCIM: never "..", a drive or the root. The
  // name ends at its zero.
  if (!qvc_media_name_valid(name.c_str(), name.size())) {
    QV_KLOG(UTIL_LOG_ERROR, "QVCONTROL_DELETE: refused, not a file below DCIM: [%s]",
            qvLogEscape(name).c_str());
    return reply(QV_ERR_INVALID_PARAM);
  }
  // Takes the same pointer and length that the name check was given, so the name that was checked
  // is the name that is deleted. Keep both calls on the same string.
  return reply(qvc_storage_delete_file(env.context, name.c_str(), name.size()));
}

CommandReply deleteLast(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_DELETE_LAST:");
  return reply(simple(env, REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_LAST));
}

CommandReply deleteGroup(DispatchEnv& env, const CommandArg& arg) {
  const std::string name = arg.textAt(0, kTextArgMax);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_DELETE_GROUP: filename[%s]", qvLogEscape(name).c_str());
  return reply(qvc_storage_delete_group(env.context, name.c_str(), name.size()));
}

CommandReply deleteAll(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_DELETE_ALL:");
  return reply(simple(env, REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_ALL));
}

CommandReply fwUpdateStart(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_FW_UPDATE_START:");
  return reply(qvc_fwupdate_download_start(env.context));
}

CommandReply fwUpdateCancel(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_FW_UPDATE_CANCEL:");
  return reply(qvc_fwupdate_download_cancel(env.context));
}

// Reduces the first byte to true or false: 0 is false, 1 to 255 are true.
CommandReply fwUpdateDone(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_FW_UPDATE_DONE:");
  return reply(qvc_fwupdate_download_done(env.context, arg.u8At(0) != 0));
}

// Translates the client's action number into the network manager's code; a negative code means the
// action has no translation and nothing is sent.
CommandReply apControl(DispatchEnv& env, const CommandArg& arg) {
  const uint32_t action = arg.u32At(0);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_AP_CONTROL: action:%d", static_cast<int>(action));
  const int code = wifi_ap_control_code(action);
  if (code < 0) {
    return reply(QV_ERR_INVALID_PARAM);
  }
  const uint8_t request[2] = {static_cast<uint8_t>(code), 0};
  return reply(modlet(env, "AP", request, sizeof request));
}

// Passwords never reach the log; the line only tells whether one was given.
const char* hidden(const std::string& password) {
  // Returns one of two string literals, so the result can outlive the password and shows neither
  // its text nor its length.
  return password.empty() ? "" : "********";
}

// Uses the same two-letter command as apControl, but with a whole configuration record in place of
// the two-byte request.
CommandReply apSsidConfig(DispatchEnv& env, const CommandArg& arg) {
  const WifiSsidConfig config = wifi_read_ssid_config(arg);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_AP_SSID_CONFIG: ssid[%s] password[%s]",
          qvLogEscape(config.ssid).c_str(), hidden(config.password));
  // The access point needs both a name and a password. ssidSave and ssidSelect accept an empty
  // password.
  if (!config.valid || config.ssid.empty() || config.password.empty() || config.ssid.size() > WIFI_SSID_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, kInvalid);
    return reply(QV_ERR_INVALID_PARAM);
  }
  const std::vector<uint8_t> record = wifi_ap_config_record(config);
  return reply(modlet(env, "AP", record.data(), record.size()));
}

// "NI", "al" and "CQ" are the Wi-Fi manager's: the network manager only
// relays them, so silence on them is the Wi-Fi manager's.
CommandReply ssidScan(DispatchEnv& env, const CommandArg& arg) {
  // Must be a named local: it lives until the handler returns and so spans the request below. An
  // unnamed temporary would be gone before the request is sent.
  const QvcPeerScope wifiManager(QVMBOXtoQVNET, QVMBOXtoATH);
  const uint8_t start = arg.u8At(0);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_SSID_SCAN: start:%d", start);
  uint32_t scanId = 0;
  // This stays the answer for any start value other than 1, in which case no request goes out.
  int rc = QV_ERR_NOT_SUPPORTED;
  if (start == 1) {
    const uint8_t request[2] = {1, 1};
    const uint8_t* answer = nullptr;
    int length = 0;
    rc = qvc_send_modlet_command(env.context, "NI", request, sizeof request, &answer, &length);
    // The answer's first byte is a status, read as in modlet. The request is made directly here
    // because the scan id has to be taken from the same answer.
    if (rc == QV_OK && answer != nullptr && length > 0 && answer[0] != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "NI refused, status %d", answer[0]);
      rc = QV_ERR;
    } else if (rc == QV_OK) {
      // A negative length would turn into a huge size_t, so it is passed as 0.
      scanId = wifi_scan_id(answer, length > 0 ? static_cast<size_t>(length) : 0);
    }
  }
  // The payload is four bytes in the processor's own byte order. It is sent on failure too and
  // then holds 0, so the result code tells whether the id counts.
  uint8_t payload[4];
  std::memcpy(payload, &scanId, sizeof payload);
  return reply(rc, payload, sizeof payload);
}

// Fetches one page of the scan result, beginning at the entry the client asks for. The start is a
// single byte, so it reaches 255 at most.
CommandReply ssidList(DispatchEnv& env, const CommandArg& arg) {
  const QvcPeerScope wifiManager(QVMBOXtoQVNET, QVMBOXtoATH);
  const uint8_t index = arg.u8At(0);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_SSID_LIST: offset:%d", index);
  const uint8_t request[5] = {index, static_cast<uint8_t>(WIFI_LIST_ENTRIES), 0xFF, 0xFF, 1};
  const uint8_t* answer = nullptr;
  int length = 0;
  int rc = qvc_send_modlet_command(env.context, "al", request, sizeof request, &answer, &length);
  std::vector<uint8_t> page;
  if (rc == QV_OK) {
    // The conversion can reject an answer that arrived without error, so its result replaces the
    // request's.
    rc = wifi_ssid_list(index, answer, length > 0 ? static_cast<size_t>(length) : 0, &page);
  } else {
    // Builds the page without any answer, so the client gets a page on failure as well. The return
    // value is dropped on purpose: the error of the request itself is the one to report.
    wifi_ssid_list(index, nullptr, 0, &page);
  }
  return reply(rc, std::move(page));
}

// Stores a network. An empty password is accepted, but a name or password beyond its limit is
// refused before the record is built.
CommandReply ssidSave(DispatchEnv& env, const CommandArg& arg) {
  const QvcPeerScope wifiManager(QVMBOXtoQVNET, QVMBOXtoATH);
  const WifiSsidConfig config = wifi_read_ssid_config(arg);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_SSID_SAVE: ssid[%s] password[%s]", qvLogEscape(config.ssid).c_str(),
          hidden(config.password));
  if (!config.valid || config.ssid.empty() || config.ssid.size() > WIFI_SSID_MAX ||
      config.password.size() > WIFI_PASSWORD_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, kInvalid);
    return reply(QV_ERR_INVALID_PARAM);
  }
  const std::vector<uint8_t> record = wifi_quick_save_record(config);
  return reply(modlet(env, "CQ", record.data(), record.size()));
}

CommandReply ssidSelect(DispatchEnv& env, const CommandArg& arg) {
  const WifiSsidConfig config = wifi_read_ssid_config(arg);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_SSID_SELECT: ssid[%s] password[%s] auth_type:%d",
          qvLogEscape(config.ssid).c_str(), hidden(config.password), static_cast<int>(config.authType));
  // The record carries 32 characters of each text: a longer one would be cut
  // into another network's name or a wrong password.
  if (!config.valid || config.ssid.empty() || config.authType >= 256 || config.ssid.size() > WIFI_SSID_MAX ||
      config.password.size() > WIFI_PASSWORD_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, kInvalid);
    return reply(QV_ERR_INVALID_PARAM);
  }
  const std::vector<uint8_t> record =
      wifi_network_record(1, config.ssid, static_cast<uint8_t>(config.authType), config.password);
  // A network without a password goes out under another command than one with a password. The
  // record is built the same way for both.
  const char* command = config.password.empty() ? "CL" : "CT";
  return reply(modlet(env, command, record.data(), record.size()));
}

CommandReply ssidDelete(DispatchEnv& env, const CommandArg& arg) {
  const WifiSsidConfig config = wifi_read_ssid_config(arg);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_SSID_DELETE: ssid[%s]", qvLogEscape(config.ssid).c_str());
  // Only the name matters here, which is why the row's minimum length is just the name field and
  // neither password nor authentication type is looked at.
  if (config.ssid.empty() || config.ssid.size() > WIFI_SSID_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, kInvalid);
    return reply(QV_ERR_INVALID_PARAM);
  }
  // The record has the same shape as in ssidSelect, but with a leading 0 instead of 1,
  // authentication type 0 and an empty password.
  const std::vector<uint8_t> record = wifi_network_record(0, config.ssid, 0, std::string());
  return reply(modlet(env, "CD", record.data(), record.size()));
}

// Shares the "CD" command with ssidDelete; only the record tells the manager to drop all networks.
CommandReply ssidDeleteAll(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_WIFI_SSID_DELETE_ALL:");
  const std::vector<uint8_t> record = wifi_delete_all_record();
  return reply(modlet(env, "CD", record.data(), record.size()));
}

CommandReply rcPair(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_RC_PAIR:");
  const uint8_t request[2] = {1, 2};
  return reply(modlet(env, "PD", request, sizeof request));
}

CommandReply rcPairCancel(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_RC_PAIR_CANCEL:");
  const uint8_t* answer = nullptr;
  int length = 0;
  // Sent without modlet because the test below is stricter than modlet's.
  const int rc = qvc_send_modlet_command(env.context, "PX", nullptr, 0, &answer, &length);
  if (rc != QV_OK) {
    return reply(rc);
  }
  // Done means exactly one byte of value 0. An empty answer, which modlet would take as success,
  // is a failure here, and so is a longer one starting with 0.
  return reply(length == 1 && answer != nullptr && answer[0] == 0 ? QV_OK : QV_ERR);
}

CommandReply videoArvoltReset(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_VIDEO_ARVOLT_RESET:");
  return reply(simple(env, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_ARVOLT_RESET));
}

CommandReply photoArvoltReset(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_PHOTO_ARVOLT_RESET:");
  return reply(simple(env, REMOTE_GROUP_PHOTO, REMOTE_PHOTO_ARVOLT_RESET));
}

CommandReply multiArvoltReset(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_MULTI_ARVOLT_RESET:");
  return reply(simple(env, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_ARVOLT_RESET));
}

// Sets one setting with the group, action and width of its row.
int setSettingRow(DispatchEnv& env, const camera_settings_id_entry* table, int id, int value) {
  // Indexes the table without a range test of its own, and takes group, action and width from the
  // row of the id it sets. The caller supplies the table that belongs to the camera's model.
  const camera_settings_id_entry& row = table[id];
  return camera_if_settings_set_value_int(env.context, id, row.group, row.action, value,
                                          static_cast<int>(row.size));
}

// Sets one setting by number. The table of the model supplies how it is sent, values that have a
// separate JSON form are turned back, and a change of resolution or frame rate ends with a shutter
// check.
CommandReply setSettingId(DispatchEnv& env, const CommandArg& arg) {
  int id = static_cast<int32_t>(arg.u32At(0));
  int value = static_cast<int32_t>(arg.u32At(4));
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_SET_SETTING_ID: id:%d value:%d", id, value);
  uint8_t model = 0;
  // The model decides which table applies, so without it nothing is sent and the lookup's own
  // error goes back to the client.
  const int modelRc = env.model->get(&model);
  if (modelRc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "Couldn't get model_number - not able to set setting ID");
    return reply(modelRc);
  }
  int count = 0;
  const camera_settings_id_entry* table = camera_settings_id_table(model, &count);
  if (table == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Couldn't get settings_id_table_count");
    return reply(QV_ERR);
  }
  // The client's id is a table index, so negative values and values from count upwards are
  // refused. With a count of 100 the last accepted id is 99.
  if (id < 0 || id >= count) {
    return reply(QV_ERR_INVALID_PARAM);
  }
  if (id == kSettingVideoResolution && value == kResolutionJson) {
    // The JSON form of a resolution goes back to the camera's value.
    value = kResolutionCamera;
  } else if (id == kSettingNightlapseRate && value == kNightlapseContinuousJson) {
    // The JSON form of the continuous night-lapse rate goes back to the camera's value.
    value = kNightlapseContinuousCamera;
  } else if (id == kSettingLedAlias) {
    // Id 55 has no setting row of its own: a set of it is a set of the LED setting.
    id = kSettingLed;
  }
  // Uses the id and value after the translations above: setting 2 with 17 is sent as 13, and
  // setting 32 with 3601 as 0.
  int rc = setSettingRow(env, table, id, value);
  // The shutter check follows a setting that was made; a refused one keeps
  // its own error.
  if (rc == QV_OK && (id == kSettingVideoResolution || id == kSettingVideoFps)) {
    bool valid = true;
    // From here rc belongs to the follow-up check. If that fails, the command reports an error
    // although the requested setting has already been made.
    rc = qvc_video_validate_shutter(env.context, &valid);
    if (rc != QV_OK) {
      QV_KLOG(UTIL_LOG_ERROR, "camera_if_settings_set_value_int error, %d\n", rc);
    } else if (!valid) {
      // A shutter that does not fit the new resolution or frame rate is replaced by setting 73
      // with value 0. The result of this second set becomes the result of the command.
      rc = setSettingRow(env, table, kSettingShutterAuto, 0);
      if (rc != QV_OK) {
        QV_KLOG(UTIL_LOG_ERROR, "camera_if_settings_set_value_int error, %d, couldn't set auto shutter\n",
                rc);
      }
    }
  }
  return reply(rc);
}

CommandReply getSettingId(DispatchEnv&, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_GET_SETTING_ID: (NOT IMPLEMENTED)");
  return reply(QV_OK);
}

// Commands 31 and 32: one blob passed on as it came.
CommandReply getBlob(DispatchEnv& env, uint8_t group, uint8_t action, const char* offLine) {
  const BlobAnswer answer = ctld_request_blob(env.context, group, action);
  // The off state is tested ahead of rc so that it always reaches the client as QV_ERR_NAK_OFF. It
  // is logged at debug level, as a camera that is off is no fault; other failures are logged as
  // errors.
  if (answer.off) {
    QV_KLOG(UTIL_LOG_DEBUG, "%s", offLine);
    return reply(QV_ERR_NAK_OFF);
  }
  if (answer.rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api_for_response error, %d\n", answer.rc);
    return reply(answer.rc);
  }
  return reply(QV_OK, answer.data, static_cast<size_t>(answer.length));
}

CommandReply getAllSettings(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_GET_ALL_SETTINGS:");
  return getBlob(env, REMOTE_GROUP_SETUP, REMOTE_SETUP_ALL_SETTINGS_GET,
                 "Camera status returning QV_ERR_NAK_OFF\n");
}

CommandReply getAllStatus(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_GET_ALL_STATUS:");
  return getBlob(env, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_STATUS_GET,
                 "Camera status returning QV_ERR_NACK_OFF\n");
}

CommandReply getAllSettingsStatus(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_GET_ALL_SETTINGS_STATUS:");
  // Sized up front because ctld_read_state is given only the start of the buffer. On failure the
  // buffer is dropped and the reply has no payload.
  std::vector<uint8_t> state(CTLD_STATE_SIZE, 0);
  const BlobAnswer answer = ctld_read_state(env.context, state.data());
  if (answer.off) {
    QV_KLOG(UTIL_LOG_DEBUG, "Camera status returning QV_ERR_NACK_OFF\n");
    return reply(QV_ERR_NAK_OFF);
  }
  if (answer.rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api_for_response error, %d\n", answer.rc);
    return reply(answer.rc);
  }
  return reply(QV_OK, std::move(state));
}

// Shutdown and sleep are the same camera request and differ only in the byte: 1 here, 0 for sleep.
CommandReply systemShutdown(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_SYSTEM_SHUTDOWN:");
  return reply(withByte(env, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_POWER_OFF, 1));
}

CommandReply systemSleep(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_SYSTEM_SLEEP:");
  return reply(withByte(env, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_POWER_OFF, 0));
}

CommandReply locate(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_LOCATE: onOff:%d", arg.u8At(0));
  return reply(withByte(env, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_LOCATE, arg.u8At(0)));
}

CommandReply factoryReset(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_FACTORY_RESET: resetType:%d", arg.u8At(0));
  constexpr uint8_t kFactoryReset = 4;
  return reply(withByte(env, REMOTE_GROUP_SYSTEM, kFactoryReset, arg.u8At(0)));
}

// Answers with a fixed 257-byte record holding the full path, padded with zeros. If the request
// fails or gives no bytes, the record is all zeros and goes out with the request's result.
CommandReply analyticsFilename(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_ANALYTICS_FILENAME_GET:");
  std::vector<uint8_t> record(kAnalyticsRecord, 0);
  const uint8_t* answer = nullptr;
  int length = 0;
  const int rc = qvc_send_remote_api_for_response(env.context, REMOTE_GROUP_SYSTEM,
                                                  REMOTE_SYSTEM_ANALYTICS_GET, &answer, &length);
  if (rc == QV_OK && answer != nullptr && length > 0) {
    std::string path = kAnalyticsDir;
    // The name may fill the answer without a closing zero, so the search for its end stops at
    // length.
    path.append(reinterpret_cast<const char*>(answer),
                strnlen(reinterpret_cast<const char*>(answer), length));
    // The camera's name may contain backslashes; the path handed out uses forward slashes
    // throughout.
    for (char& c : path) {
      if (c == '\\') {
        c = '/';
      }
    }
    // The directory takes 12 of the 255 characters, so a name of up to 243 fits. A longer one is
    // cut and logged, and the copy below stays inside the record with its closing zeros intact.
    if (path.size() > kAnalyticsRecord - 2) {
      QV_KLOG(UTIL_LOG_ERROR, "analytics path of %zu characters cut to %zu", path.size(),
              kAnalyticsRecord - 2);
      path.resize(kAnalyticsRecord - 2);
    }
    std::memcpy(record.data(), path.data(), path.size());
  }
  return reply(rc, std::move(record));
}

CommandReply analyticsClear(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_ANALYTICS_CLEAR:");
  return reply(simple(env, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_ANALYTICS_CLEAR));
}

CommandReply remoteApi(DispatchEnv&, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_REMOTE_API:");
  return reply(QV_OK);
}

CommandReply setLogLevel(DispatchEnv&, const CommandArg& arg) {
  const uint32_t level = arg.u32At(0);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_SET_LOG_LEVEL: level:%d", static_cast<int>(level));
  // Comes after the log line, so the request itself is still logged under the old level.
  qvUtilSetLogLevel(level);
  return reply(QV_OK);
}

CommandReply pushNotifications(DispatchEnv& env, const CommandArg& arg) {
  const std::string text = arg.textAt(0, kTextArgMax);
  // The text is the request's query as the phone sent it: a password in it
  // is masked as on every line that shows a request's parameters.
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_PUSH_NOTIFICATIONS: %s",
          qvLogEscape(qvMaskQueryPasswords(text.c_str())).c_str());
  return reply(env.clients->setPushNotifications(text));
}

CommandReply transcodeHistory(DispatchEnv& env, const CommandArg&) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_TRANSCODE_HISTORY:");
  return reply(QV_OK, env.transcodes->history());
}

// Common path of commands 45, 46 and 47: sends the request, fills a status record from the answer
// and returns that record in both outcomes. Only an accepted request enters the transcode list.
CommandReply transcodeRequest(DispatchEnv& env, uint32_t command, const CommandArg& arg) {
  transcode_status_t record;
  // The source name is taken from the argument before anything is sent, so a refused request can
  // also be answered and logged with its name.
  record.source = arg.textAt(0, TRANSCODE_NAME_FIELD - 1);
  const std::vector<uint8_t> payload = transcode_request_payload(command, arg.data, arg.length);
  const uint8_t action = command == 45 ? 5 : 6;
  constexpr uint8_t kTranscodeGroup = 12;
  const uint8_t* answer = nullptr;
  int length = 0;
  const int rc = qvc_send_remote_api_payload_response(env.context, kTranscodeGroup, action, payload.data(),
                                                      static_cast<int>(payload.size()), &answer, &length);
  if (rc == QV_OK) {
    // The expected answer is an 8-byte id and a 4-byte estimate, both with the high byte first.
    // Another size is logged but does not undo the acceptance; id and estimate then keep their
    // initial values.
    if (length == 12 && answer != nullptr) {
      uint64_t id = 0;
      // Shifts the earlier bytes up by eight bits for each new one. An answer ending in 01 02
      // after six zero bytes gives 1 * 256 + 2 = 258.
      for (int i = 0; i < 8; ++i) {
        id = (id << 8) | answer[i];
      }
      record.id = id;
      record.estimate = (static_cast<uint32_t>(answer[8]) << 24) | (static_cast<uint32_t>(answer[9]) << 16) |
                        (static_cast<uint32_t>(answer[10]) << 8) | answer[11];
    } else if (length != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Invalid response size %d expected %d", length, 12);
    }
    record.status = TRANSCODE_STATUS_ACCEPTED;
    record.failure_reason = 0;
    if (command == 45) {
      QV_KLOG(UTIL_LOG_DEBUG, "Transcode started, id=%" PRIu64 ", completion estimation:%d seconds.",
              record.id, static_cast<int>(record.estimate));
    } else {
      QV_KLOG(UTIL_LOG_DEBUG,
              "Transcode photo_to_video started, id=%" PRIu64 ", completion estimation:%d seconds.",
              record.id, static_cast<int>(record.estimate));
    }
    // Appended only after id, estimate and status are filled in. Later status and cancel commands
    // look for the id in the newest record of this list.
    env.transcodes->append(record);
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "Got a NAK on transcode request");
    record.status = TRANSCODE_STATUS_REFUSED;
    // The error code is read from the shared context straight after the refused request. Do not
    // put another camera request in between, as the code must belong to this one.
    record.failure_reason = transcode_failure_reason(env.context->rtos_error);
    if (command == 45) {
      QV_KLOG(UTIL_LOG_ERROR, "Transcode on %s FAILED. Failure reason:%d", qvLogEscape(record.source).c_str(),
              record.failure_reason);
    }
  }
  // The reply carries the record in serialized form, also for a refusal, where its status and
  // failure reason explain the result code.
  std::vector<uint8_t> bytes(TRANSCODE_RECORD_SIZE);
  record.serialize(bytes.data());
  return reply(rc, std::move(bytes));
}

CommandReply transcodeVideo(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_TRANSCODE_VIDEO_REQUEST:");
  return transcodeRequest(env, 45, arg);
}

CommandReply transcodePhotoToVideo(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST:");
  return transcodeRequest(env, 46, arg);
}

CommandReply transcodeToPhoto(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_TRANSCODE_TO_PHOTO_REQUEST:");
  return transcodeRequest(env, 47, arg);
}

// Reads the id in the processor's own byte order. The rows of both commands that use it ask for 8
// bytes, which is what makes the copy stay inside the argument.
uint64_t argId(const CommandArg& arg) {
  uint64_t id = 0;
  // Copied rather than read through a cast pointer, because the argument bytes need not be aligned
  // for a 64-bit number.
  std::memcpy(&id, arg.data, sizeof id);
  return id;
}

// The newest record when it has this id, else 552 zero bytes.
std::vector<uint8_t> newestRecordFor(DispatchEnv& env, uint64_t id, bool* found) {
  // Starts as zeros so that the reply has the same size whether or not the record is found.
  std::vector<uint8_t> bytes(TRANSCODE_RECORD_SIZE, 0);
  const transcode_status_t* newest = env.transcodes->newest();
  *found = newest != nullptr && newest->id == id;
  if (*found) {
    newest->serialize(bytes.data());
  }
  return bytes;
}

CommandReply transcodeStatus(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_TRANSCODE_STATUS:");
  bool found = false;
  std::vector<uint8_t> bytes = newestRecordFor(env, argId(arg), &found);
  // Only the newest record can be asked for. An older id gets QV_ERR_INVALID_PARAM and a record of
  // zeros, even if it is still in the history.
  return reply(found ? QV_OK : QV_ERR_INVALID_PARAM, std::move(bytes));
}

CommandReply transcodeCancel(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_TRANSCODE_CANCEL:");
  const uint64_t id = argId(arg);
  uint8_t request[8];
  // The camera takes the id with the high byte first, the reverse of how transcodeRequest reads
  // it. For id 258 the shifts run from 56 down to 0 and leave 1 in request[6] and 2 in request[7].
  for (int i = 0; i < 8; ++i) {
    request[i] = static_cast<uint8_t>(id >> (56 - 8 * i));
  }
  constexpr uint8_t kTranscodeGroup = 12;
  constexpr uint8_t kTranscodeCancel = 3;
  const int rc =
      qvc_send_remote_api_payload(env.context, kTranscodeGroup, kTranscodeCancel, request, sizeof request);
  bool found = false;
  // found is not used: the result is that of the cancel request, and an id that is not the newest
  // only makes the attached record zeros. The record is the stored one, which this function does
  // not update.
  return reply(rc, newestRecordFor(env, id, &found));
}

// Mode 0 switches off and ignores the coordinates. Modes 1 and 2 select an exposure position in
// percent, mirrored first if the stream is inverted. The argument is three 4-byte numbers: mode, x
// and y.
CommandReply liveviewModeSet(DispatchEnv& env, const CommandArg& arg) {
  const uint32_t mode = arg.u32At(0);
  uint32_t x = arg.u32At(4);
  uint32_t y = arg.u32At(8);
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_LIVEVIEW_MODE_SET: %d", static_cast<int>(mode));
  constexpr uint8_t kLiveviewGroup = 13;
  constexpr uint8_t kExposureSelect = 0;
  constexpr uint8_t kLiveviewOff = 2;
  constexpr uint8_t kStreamOrientation = 14;
  if (mode == 0) {
    return reply(simple(env, kLiveviewGroup, kLiveviewOff));
  }
  // Must precede the mirroring: the values are unsigned, so 100 - x would wrap around for an x
  // above 100. It also ensures that both fit the single bytes of the request.
  if (x > 100 || y > 100) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid coords x:%d y:%d", static_cast<int>(x), static_cast<int>(y));
    return reply(QV_ERR);
  }
  const uint8_t* answer = nullptr;
  int length = 0;
  const int rc = qvc_send_remote_api_for_response(env.context, REMOTE_GROUP_STREAM, kStreamOrientation,
                                                  &answer, &length);
  if (rc == QV_OK && length == 1 && answer != nullptr) {
    // An orientation answer of 0 means inverted, and both axes are turned: (30, 80) becomes (70,
    // 20).
    if (answer[0] == 0) {
      QV_KLOG(UTIL_LOG_DEBUG, "Translating select pos because stream is inverted (%d -> %d, %d -> %d",
              static_cast<int>(x), static_cast<int>(100 - x), static_cast<int>(y), static_cast<int>(100 - y));
      x = 100 - x;
      y = 100 - y;
    }
  } else {
    // Not fatal: the position is then sent as the client gave it.
    QV_KLOG(UTIL_LOG_ERROR, "Failed to get stream orientation vis REMOTE_API");
  }
  // The camera counts the exposure modes from 0, the client from 1. Other values are refused here,
  // before anything is changed on the camera.
  uint8_t modeByte;
  if (mode == 1) {
    modeByte = 0;
  } else if (mode == 2) {
    modeByte = 1;
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid exposure mode %d", static_cast<int>(mode));
    return reply(QV_ERR);
  }
  // Mode 2 at (30, 80) on an inverted stream is sent as 1, 70, 20.
  const uint8_t request[3] = {modeByte, static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
  return reply(
      qvc_send_remote_api_payload(env.context, kLiveviewGroup, kExposureSelect, request, sizeof request));
}

// The voice commands: remote API (15, action).
template <uint8_t kAction>
CommandReply voice(DispatchEnv& env, const CommandArg&) {
  // Indexed by the action number itself, so the labels must stay in action order. An instance with
  // an action beyond the last label would read past the array.
  static constexpr const char* kLabels[] = {
      "Voice Photo Take:",     "Voice Video Start:", "Voice Video Stop:", "Voice Timelapse Start:",
      "Voice Timelapse_Stop:", "Voice Burst Take:",  "Voice Tag:"};
  QV_KLOG(UTIL_LOG_DEBUG, "%s", kLabels[kAction]);
  constexpr uint8_t kVoiceGroup = 15;
  return reply(simple(env, kVoiceGroup, kAction));
}

// Not an instance of the template, since it carries a payload byte and its action 9 has no label
// there.
CommandReply voiceMode(DispatchEnv& env, const CommandArg& arg) {
  QV_KLOG(UTIL_LOG_DEBUG, "Voice Mode:");
  constexpr uint8_t kVoiceGroup = 15;
  constexpr uint8_t kVoiceMode = 9;
  return reply(withByte(env, kVoiceGroup, kVoiceMode, arg.u8At(0)));
}

// Lets the table leave out the log text where the usual one fits. It is constexpr so that the
// whole table can be checked while compiling.
constexpr CommandRow row(uint32_t id, const char* name, ArgRule rule, uint16_t minLength, Handler handler,
                         const char* missing = kInvalid) {
  return CommandRow{id, name, rule, minLength, missing, handler};
}

// Short names for the table rows below.
constexpr ArgRule kNone = ArgRule::kNone;
constexpr ArgRule kAny = ArgRule::kAny;
constexpr ArgRule kNeeded = ArgRule::kNeeded;

// The whole vocabulary, indexed by id. Minimum lengths are the bytes each
// command reads of its argument.
constexpr std::array<CommandRow, CTLD_COMMAND_IDS> kCommands = {{
    row(0, "QVCONTROL_PUSH_REGISTER", kNeeded, 5, pushRegister),
    row(1, "1", kAny, 0, nullptr),
    row(2, "2", kAny, 0, nullptr),
    row(3, "QVCONTROL_COMMAND_SHUTTER", kNeeded, 1, shutter),
    row(4, "QVCONTROL_MODE", kNeeded, 4, setMode),
    row(5, "QVCONTROL_MODE_SUB_MODE", kNeeded, 8, setModeSubMode),
    row(6, "QVCONTROL_SET_DATE_TIME", kNeeded, 1, setDateTime),
    row(7, "QVCONTROL_KEYMARK_TAG_RECORDING", kNone, 0, tagRecording),
    row(8, "QVCONTROL_KEYMARK_TAG_PLAYBACK", kNeeded, 268, tagPlayback),
    row(9, "QVCONTROL_DELETE", kNeeded, 1, deleteFile),
    row(10, "QVCONTROL_DELETE_LAST", kNone, 0, deleteLast),
    row(11, "QVCONTROL_DELETE_GROUP", kNeeded, 1, deleteGroup),
    row(12, "QVCONTROL_DELETE_ALL", kNone, 0, deleteAll),
    row(13, "QVCONTROL_FW_UPDATE_START", kNone, 0, fwUpdateStart),
    row(14, "QVCONTROL_FW_UPDATE_CANCEL", kNone, 0, fwUpdateCancel),
    row(15, "QVCONTROL_FW_UPDATE_DONE", kNeeded, 1, fwUpdateDone),
    row(16, "QVCONTROL_WIFI_AP_CONTROL", kNeeded, 4, apControl),
    row(17, "QVCONTROL_WIFI_AP_SSID_CONFIG", kNeeded, WIFI_NO_BOUNCE_OFFSET + 4, apSsidConfig),
    row(18, "QVCONTROL_WIFI_SSID_SCAN", kNeeded, 1, ssidScan),
    row(19, "QVCONTROL_WIFI_SSID_LIST", kNeeded, 1, ssidList),
    row(20, "QVCONTROL_WIFI_SSID_SAVE", kNeeded, WIFI_PASSWORD_OFFSET + WIFI_PASSWORD_FIELD, ssidSave),
    row(21, "QVCONTROL_WIFI_SSID_SELECT", kNeeded, WIFI_AUTH_OFFSET + 4, ssidSelect),
    row(22, "QVCONTROL_WIFI_SSID_DELETE", kNeeded, WIFI_SSID_FIELD, ssidDelete),
    row(23, "QVCONTROL_WIFI_SSID_DELETE_ALL", kNone, 0, ssidDeleteAll),
    row(24, "QVCONTROL_RC_PAIR", kNone, 0, rcPair),
    row(25, "QVCONTROL_RC_PAIR_CANCEL", kNone, 0, rcPairCancel),
    row(26, "QVCONTROL_VIDEO_ARVOLT_RESET", kNone, 0, videoArvoltReset),
    row(27, "QVCONTROL_PHOTO_ARVOLT_RESET", kNone, 0, photoArvoltReset),
    row(28, "QVCONTROL_MULTI_ARVOLT_RESET", kNone, 0, multiArvoltReset),
    row(29, "QVCONTROL_SET_SETTING_ID", kNeeded, 8, setSettingId),
    row(30, "QVCONTROL_GET_SETTING_ID", kAny, 0, getSettingId),
    row(31, "QVCONTROL_GET_ALL_SETTINGS", kNone, 0, getAllSettings),
    row(32, "QVCONTROL_GET_ALL_STATUS", kNone, 0, getAllStatus),
    row(33, "QVCONTROL_GET_ALL_SETTINGS_STATUS", kNone, 0, getAllSettingsStatus),
    row(34, "QVCONTROL_SYSTEM_SHUTDOWN", kNone, 0, systemShutdown),
    row(35, "QVCONTROL_SYSTEM_SLEEP", kNone, 0, systemSleep),
    row(36, "QVCONTROL_LOCATE", kNeeded, 1, locate),
    row(37, "QVCONTROL_FACTORY_RESET", kNeeded, 1, factoryReset),
    row(38, "QVCONTROL_ANALYTICS_FILENAME_GET", kNone, 0, analyticsFilename),
    row(39, "QVCONTROL_ANALYTICS_CLEAR", kNone, 0, analyticsClear),
    row(40, "QVCONTROL_REMOTE_API", kAny, 0, remoteApi),
    row(41, "QVCONTROL_SET_LOG_LEVEL", kNeeded, 4, setLogLevel),
    row(42, "QVCONTROL_PUSH_NOTIFICATIONS", kNeeded, 1, pushNotifications),
    row(43, "QVCONTROL_TRANSCODE_HISTORY", kNone, 0, transcodeHistory),
    row(44, "44", kAny, 0, nullptr),
    row(45, "QVCONTROL_TRANSCODE_VIDEO_REQUEST", kNeeded, TRANSCODE_VIDEO_REQUEST_MIN, transcodeVideo,
        kInvalidTranscode),
    row(46, "QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST", kNeeded, TRANSCODE_PHOTO_REQUEST_MIN,
        transcodePhotoToVideo, kInvalidTranscode),
    row(47, "QVCONTROL_TRANSCODE_TO_PHOTO_REQUEST", kNeeded, TRANSCODE_PHOTO_REQUEST_MIN, transcodeToPhoto,
        kInvalidTranscode),
    row(48, "QVCONTROL_TRANSCODE_STATUS", kNeeded, 8, transcodeStatus, kInvalidTranscodeId),
    row(49, "QVCONTROL_TRANSCODE_CANCEL", kNeeded, 8, transcodeCancel),
    row(50, "QVCONTROL_LIVEVIEW_MODE_SET", kNeeded, 12, liveviewModeSet),
    row(51, "QVCONTROL_VOICE_PHOTO_TAKE", kNone, 0, voice<0>),
    row(52, "QVCONTROL_VOICE_VIDEO_START", kNone, 0, voice<1>),
    row(53, "QVCONTROL_VOICE_VIDEO_STOP", kNone, 0, voice<2>),
    row(54, "QVCONTROL_VOICE_TIMELAPSE_START", kNone, 0, voice<3>),
    row(55, "QVCONTROL_VOICE_TIMELAPSE_STOP", kNone, 0, voice<4>),
    row(56, "QVCONTROL_VOICE_BURST_TAKE", kNone, 0, voice<5>),
    row(57, "QVCONTROL_VOICE_TAG", kNone, 0, voice<6>),
    row(58, "QVCONTROL_VOICE_MODE", kNeeded, 1, voiceMode),
}};

// Compares each row's id with its position. If the table has fewer rows than ids, the left-over
// entries have id 0, which also fails the test at any position but the first.
constexpr bool rowsInIdOrder() {
  for (uint32_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].id != i) {
      return false;
    }
  }
  return true;
}
// ctld_dispatch picks rows by position alone, so a swapped or missing row would run the wrong
// handler. This turns such a slip into a build error.
static_assert(rowsInIdOrder(), "command rows must be indexed by their id");

}  // namespace

// Gives the camera's model number, asking for it only until one request succeeds. On failure *out
// is left untouched and the error is returned.
int ModelCache::get(uint8_t* out) {
  if (!known_) {
    uint8_t model = 0;
    const int rc = qvc_state_get_model_number(&model);
    if (rc != QV_OK) {
      return rc;
    }
    // Stored only after success, so a failed request is repeated by the next call instead of being
    // remembered.
    model_ = model;
    known_ = true;
  }
  *out = model_;
  return QV_OK;
}

// For callers that need some model in any case: a failed lookup gives CTLD_DEFAULT_MODEL instead
// of an error. Because the failure is not stored, a later call can still return the real model.
int ModelCache::forTables() {
  uint8_t model = 0;
  return get(&model) == QV_OK ? model : CTLD_DEFAULT_MODEL;
}

// Entry point for one command. Refusals for an unknown id or an unfit argument are answered here
// without calling a handler, and they carry no failure text from qvc_failure_text.
CommandReply ctld_dispatch(DispatchEnv& env, uint32_t id, const CommandArg& arg) {
  // The range test has to stand first, since the id comes from the client and is used as an index
  // right after it.
  if (id >= kCommands.size() || kCommands[id].handler == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Unhandled command %d", static_cast<int>(id));
    return reply(QV_ERR_NOT_SUPPORTED);
  }
  const CommandRow& command = kCommands[id];
  switch (command.rule) {
    case ArgRule::kNone:
      // An argument given to a command that takes none is refused, not ignored; this goes for
      // delete all and shutdown too.
      if (arg.present) {
        QV_KLOG(UTIL_LOG_ERROR, kInvalid);
        return reply(QV_ERR_INVALID_PARAM);
      }
      break;
    case ArgRule::kNeeded:
      if (!arg.present) {
        QV_KLOG(UTIL_LOG_ERROR, "%s", command.missing);
        return reply(QV_ERR_INVALID_PARAM);
      }
      // This is the bound the handlers rely on when they read fixed offsets. Setting a value needs
      // 8 bytes, for example, so 7 are refused here. Longer arguments pass.
      if (arg.length < command.minLength) {
        QV_KLOG(UTIL_LOG_ERROR, "%s: %s has %zu argument bytes, needs %u", command.missing, command.name,
                arg.length, static_cast<unsigned>(command.minLength));
        return reply(QV_ERR_INVALID_PARAM);
      }
      break;
    case ArgRule::kAny:
      break;
  }
  // Without this, a handler that fails without setting a text would send the client the reason of
  // an earlier failure.
  qvc_clear_failure_text();
  CommandReply answer = command.handler(env, arg);
  // Taken at once after the handler, before another command can clear or replace the text.
  if (answer.result != QV_OK) {
    answer.why = qvc_failure_text();
  }
  return answer;
}

// True for a failed command, with one exception: a camera that is off, when one of the state reads
// was asked for.
bool ctld_log_result(uint32_t id, int result) {
  if (result == QV_OK) {
    return false;
  }
  // Ids 31 to 33 are the reads of all settings, all status and both together, for which being off
  // is an ordinary answer. The same code from another command, or another error from these three,
  // still gives true. The numbers must follow the table if its ids change.
  return !(result == QV_ERR_NAK_OFF && id >= 31 && id <= 33);
}
