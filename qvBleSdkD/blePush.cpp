// Push payloads of one connection (BleNotificationClient::buildPushNotification).
// The status groups carry the camera's CSI bytes as they are, also values
// outside their enums; the generated setters' debug assertions must not end
// the daemon for them, so this file is always built without them.
#ifndef NDEBUG
#define NDEBUG
#endif

#include <algorithm>
#include <iterator>

#include "bleDevice.h"
#include "plxnCommands/PLXN_NotifyXEVStatus.pb.h"
#include "qvCsiKeys.h"
#include "qvLog.h"

namespace {
// The upload-status push: one group of PLXN_NotifyXEVStatus from the cache.
bool buildUploadStatus(const std::vector<uint32_t>& changedIds, const uint32_t* csi, uint8_t* out,
                       uint16_t& length) {
  using namespace plxn_commands;
  PLXN_NotifyXEVStatus status;
  // Only the last id of the list survives the loop: changes {2, 5} log both and build group 5
  // alone. One push therefore carries one group.
  uint32_t field = 0;
  for (uint32_t id : changedIds) {
    QV_KLOG(UTIL_LOG_DEBUG, "CSI NOTIFY = >%d<", int(id));
    field = id;
  }
  // Splits a cached word, lowest byte first: 0x04030201 gives {1, 2, 3, 4}. The cache is indexed
  // by the CSI key itself, so it has to reach past the highest key used below.
  auto bytes = [&](int key, int(&b)[4]) {
    for (int i = 0; i < 4; ++i)
      b[i] = int((csi[key] >> (8 * i)) & 0xFF);
  };
  int b[4];
  // Fields of the groups not chosen stay unset and take no room in the message, so the peer can
  // tell what changed.
  switch (changedIds.empty() ? 0 : field) {
    case kUploadGroupDeviceMgr:
      bytes(CSI_XEV_DEV_MGR_STAER, b);
      status.set_device_mgr_state(PLXN_EnumDeviceMgrState(b[0]));
      status.set_device_mgr_cat(PLXN_EnumDeviceMgrCat(b[1]));
      status.set_device_mgr_sub(PLXN_EnumDeviceMgrSub(b[2]));
      status.set_device_mgr_err(PLXN_EnumDeviceMgrErr(b[3]));
      QV_KLOG(UTIL_LOG_DEBUG, "dev %d:%d:%d:%d", b[0], b[1], b[2], b[3]);
      break;
    case kUploadGroupYvo:
      bytes(CSI_XEV_YVO_STAER, b);
      status.set_yvo_state(PLXN_EnumYVOState(b[0]));
      status.set_yvo_cat(PLXN_EnumYVOCat(b[1]));
      status.set_yvo_sub(PLXN_EnumYVOSub(b[2]));
      status.set_yvo_err(PLXN_EnumYVOErr(b[3]));
      QV_KLOG(UTIL_LOG_DEBUG, "yvo %d:%d:%d:%d", b[0], b[1], b[2], b[3]);
      // The busy flag is derived from the state byte and travels in the same push. The byte is
      // compared as a signed number: 0xFF counts as -1 here, while yvo_state receives 255.
      status.set_xev_busy(int8_t(b[0]) != PLXN_YVO_STATE_NOT_TRIGGERED);
      QV_KLOG(UTIL_LOG_DEBUG, "%s", status.xev_busy() ? "XEV_YVO TRIGGERED" : "XEV_YVO NOT TRIGGERED");
      break;
    case kUploadGroupXeva:
      bytes(CSI_XEV_XEVA_STAER, b);
      status.set_xeva_state(PLXN_EnumXEVAState(b[0]));
      status.set_xeva_cat(PLXN_EnumXEVACat(b[1]));
      status.set_xeva_sub(PLXN_EnumXEVASub(b[2]));
      status.set_xeva_err(PLXN_EnumXEVAErr(b[3]));
      QV_KLOG(UTIL_LOG_DEBUG, "dev %d:%d:%d:%d", b[0], b[1], b[2], b[3]);
      break;
    case kUploadGroupXevActive:
      status.set_xev_active(csi[CSI_XEV_ACTIVE] != 0);
      QV_KLOG(UTIL_LOG_DEBUG, "xev active: %d", status.xev_active());
      break;
    case kUploadGroupFeatureEnable:
      status.set_xev_feature_enable(csi[CSI_XEV_FEATURE_ENABLE] != 0);
      QV_KLOG(UTIL_LOG_DEBUG, "feat enable: %d", status.xev_feature_enable());
      break;
    case kUploadGroupAuthState:
      // The cast restores the sign of the cached unsigned word: 0xFFFFFFFF becomes -1.
      status.set_xev_auth_state(PLXN_EnumAuthState(int32_t(csi[CSI_XEV_AUTHORIZED])));
      QV_KLOG(UTIL_LOG_DEBUG, "xev auth_state: %d", int(status.xev_auth_state()));
      break;
    default:
      // An id outside the six groups drops the push with out and length untouched.
      QV_KLOG(UTIL_LOG_ERROR, "No XEV Status");
      QV_KLOG(UTIL_LOG_ERROR, "CSI XEV triggered, but no match of status");
      return false;
  }
  const size_t n = status.ByteSizeLong();
  // The first test protects the second: with a length of 1 the difference is -1, which as size_t
  // is huge and would let any message pass. A length of 22 admits 20 message bytes.
  if (length < 2 || n > size_t(length - 2))
    return false;
  out[0] = 0xF5;
  // This is 0x7F with the reply bit 0x80, the same two-byte header that answer() puts before query
  // replies.
  out[1] = 0xFF;
  status.SerializePartialToArray(out + 2, int(n));
  length = uint16_t(n + 2);
  return true;
}
}  // namespace

// Decides whether this connection wants the push, then builds it. On entry length is the room in
// out; it becomes the bytes written only on true. On false length is unchanged, but out may hold
// part of a push and must not be sent.
bool BleNotificationClient::buildPushNotification(int type, const std::vector<uint32_t>& changedIds,
                                                  const SettingsStatusMapping* mapping,
                                                  const uint32_t* csiValues, uint8_t* out,
                                                  uint16_t& length) const {
  // This also applies to upload pushes, although those read only csiValues.
  if (!mapping) {
    QV_KLOG(UTIL_LOG_ERROR, "No Database");
    return false;
  }
  const char* kind;
  switch (type) {
    case kNotifyStatus:
      QV_KLOG(UTIL_LOG_TRACE, "Handling Status Push Notifications");
      kind = "status";
      break;
    case kNotifySettings:
      QV_KLOG(UTIL_LOG_TRACE, "Handling Settings Push Notifications");
      kind = "settings";
      break;
    case kNotifyCapabilities:
      QV_KLOG(UTIL_LOG_TRACE, "Handling SettingsCapabilities Push Notifications");
      kind = "capabilities";
      break;
    case kNotifyUpload:
      // Any registration enables every upload-status push.
      if (m_upload.ids.empty() || !csiValues)
        return false;
      return buildUploadStatus(changedIds, csiValues, out, length);
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unhandled push type");
      return false;
  }
  // Only the status, settings and capabilities types get this far, the switch having returned for
  // all others, so interest() must yield a list for just these three.
  const std::vector<uint32_t>& interest = *this->interest(type);
  bool all = interestAll(type);
  // An empty list without the all flag means no interest, unlike in a query, where an empty id
  // list means all.
  if (!all && interest.empty()) {
    QV_KLOG(UTIL_LOG_TRACE, "Connection_id:%d has no interest in ANY %s push.", int(m_connection_id), kind);
    return false;
  }
  std::vector<uint32_t> wanted;
  // The intersection works only if both lists are sorted ascending, so the caller has to pass
  // changedIds in order. Interest {2, 5, 9} and changes {5, 7, 9} give {5, 9}.
  if (all)
    wanted = changedIds;
  else
    std::set_intersection(interest.begin(), interest.end(), changedIds.begin(), changedIds.end(),
                          std::back_inserter(wanted));
  if (wanted.empty()) {
    if (type == kNotifyStatus)
      QV_KLOG(UTIL_LOG_DEBUG, "This client is has no matching ids in this push");
    else
      QV_KLOG(UTIL_LOG_TRACE, "This client is has no matching ids in this push");
    return false;
  }
  std::vector<int> ids(wanted.begin(), wanted.end());
  MemoryStream s(out, length);
  if (type == kNotifyCapabilities) {
    QV_KLOG(UTIL_LOG_TRACE, "Get Settings Capability Values");
    BleQueryCurrentCapabilitiesResponse r;
    // Category and type share the first byte, type in the high nibble: this push starts with 0xA2.
    r.category = 2;
    r.type = 10;
    mapping->getCapabilities(ids, r.capabilities);
    s << r;
  } else {
    BleQueryCurrentValueResponse r;
    // With type 9 below, a status push starts with 0x93 and a settings push with 0x92.
    r.category = type == kNotifyStatus ? 3 : 2;
    r.type = 9;
    if (type == kNotifyStatus) {
      mapping->getStatusValues(ids, r.values);
      QV_KLOG(UTIL_LOG_DEBUG, "Got %d values back", int(r.values.size()));
    } else {
      mapping->getSettingValues(ids, r.values);
    }
    s << r;
  }
  if (!s.good()) {
    // Refused whole: a push is never cut in the middle of its entries.
    QV_KLOG(UTIL_LOG_ERROR, "Push of %d ids does not fit %d bytes", int(ids.size()), length);
    return false;
  }
  length = s.getLength();
  return true;
}
