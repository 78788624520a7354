// Outside bytes as a camera-management packet and as the GATT stream record
// that carries one: checked, taken apart, built again, and fed through the
// table of BLE peers whose receive callback runs the packet checks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bleDevHandler.h"
#include "camMgrPkt.h"
#include "qvLog.h"

namespace {

// A packet that checks valid must come apart and go together again with
// the same feature, command and payload.
void roundTrip(const uint8_t* data, int len) {
  if (CamMgrService_packet_CheckValid(data, len) != 0) {
    return;
  }
  CMSPktInfo info;
  if (Extract_ProtoBuff_from_CMSPkt(&info, data, len) != 0) {
    return;
  }
  if (info.payload_len < 0 || info.payload + info.payload_len != data + len) {
    std::abort();
  }
  static uint8_t area[CAM_MGR_PKT_AREA];
  int n = 0;
  if (CamMgrService_packet_Fill(area, sizeof area, &n, info.feature_id, info.cmd_id, info.payload,
                                info.payload_len) != 0) {
    return;
  }
  CMSPktInfo again;
  if (Extract_ProtoBuff_from_CMSPkt(&again, area, n) != 0 || again.feature_id != info.feature_id ||
      again.cmd_id != info.cmd_id || again.payload_len != info.payload_len ||
      std::memcmp(again.payload, info.payload, static_cast<size_t>(info.payload_len)) != 0) {
    std::abort();
  }
  static uint8_t rec[8 + CAM_MGR_PKT_AREA];
  if (CamMgr_build_record(rec, sizeof rec, 1, area, n) < 0) {
    std::abort();
  }
}

int onRecv(BLEDevice*, uint8_t, const uint8_t* data, int len) {
  roundTrip(data, len);
  return 0;
}

int onConn(BLEDevice*, int, int, const uint8_t*) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_debug_level = 0;
  if (size > 1500) {
    return 0;
  }
  // Copies of exactly the input's size, so a read past it is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (size > 0) {
    std::memcpy(copy, data, size);
  }
  const int len = static_cast<int>(size);
  roundTrip(copy, len);

  BLEDevHandler h;
  if (InitBLEDevHandler(&h) == 0) {
    SetRecvCallback(&h, onRecv);
    SetConnCallback(&h, onConn);
    // Peers on the first connection ids, so data records find a device.
    for (int32_t id = 0; id < 4; ++id) {
      BLEDevice dev = {id, {0, 1, 2, 3, 4, 5}, DEV_STATUS_CONNECTED, 0};
      AddDevice(&h, &dev);
    }
    UpdateStatus(&h, copy, len);
    DeinitBLEDevHandler(&h);
  }
  std::free(copy);
  return 0;
}
