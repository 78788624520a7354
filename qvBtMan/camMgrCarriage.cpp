/*
 * Connects BLE peers with the network manager and the Torvel module. Incoming packets reach
 * BLEDeviceRECVCallBack, which checks them and dispatches on the feature byte; answers from the
 * network manager come in through the router handlers, and carry sends them to the current
 * commander. Everything bound for a peer goes through send_Cam_Mgmt_Serv_cmd, then the device
 * table, whose transmit callback sends the finished record as "BQ". The paths share g_devices, so
 * btm_devices_init has to run before any of them.
 */
#include "camMgrCarriage.h"

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMsgs.h"
#include "btmRouter.h"
#include "camMgrPkt.h"
#include "qvTlv.h"
#include "torvel.h"

namespace {

BLEDevHandler g_devices = {nullptr, 0, nullptr, nullptr, nullptr, 0};

int transmit(BLEDevice*, const uint8_t* record, int len, int) {
  BTsendBQ(record, len);
  return 0;
}

// Called only for features 2 and 3, so "PB" here means feature 3.
const char* nameOfCode(uint8_t feature) {
  return feature == CAM_MGR_FEATURE_NETWORK ? "PN" : "PB";
}

// Shared by commands and replies. It returns MSG_DROP on success too, because the payload has
// already left in a message of its own and the router must not send this one on.
int carry(uint8_t* msg) {
  enum { kRsp, kCon, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_RSPARG, 0, TLV_VALUE_MAX}, {TLV_CONTEXT, 2, 2}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRsp))) {
    return MSG_DROP;
  }
  // A missing context counts as length 0, so the check below refuses it together with one of the
  // wrong length, and c[0] and c[1] are read only when both bytes exist.
  const int ctxLen = in[kCon].state != TLV_SLOT_MISSING ? in[kCon].len : 0;
  if (ctxLen != 2) {
    BTM_LOG(BTM_ERR, "Error: Context length(%d) != 2 ", ctxLen);
    return MSG_DROP;
  }
  BLEDevice* cmd = FindBLECommander(&g_devices);
  if (cmd == nullptr) {
    BTM_LOG(BTM_ERR, "ERR: No BLE commander in the list, don't know who to send... DROP.");
    return MSG_DROP;
  }
  // Same order in which BLEDeviceRECVCallBack writes the context of a request: feature first, then
  // command.
  const uint8_t* c = in[kCon].value;
  send_Cam_Mgmt_Serv_cmd(cmd->connID, c[0], c[1], in[kRsp].value, in[kRsp].len);
  return MSG_DROP;
}

}  // namespace

BLEDevHandler* btm_devices() {
  return &g_devices;
}

int btm_devices_init() {
  if (InitBLEDevHandler(&g_devices) != 0) {
    return -1;
  }
  SetRecvCallback(&g_devices, BLEDeviceRECVCallBack);
  SetConnCallback(&g_devices, BLEDeviceConnCallBack);
  SetTxCallback(&g_devices, transmit);
  return 0;
}

int BLEDeviceRECVCallBack(BLEDevice* dev, uint8_t stream, const uint8_t* data, int len) {
  if (stream != CAM_MGR_STREAM_IN) {
    return 0;
  }
  // Must come before CamMgrService_packet_Length, which reads the length bytes without knowing how
  // many bytes there are.
  if (CamMgrService_packet_CheckValid(data, len) != 0) {
    BTM_LOG(BTM_ERR, "ERR: This CamMgrPkt is invalid");
    return -1;
  }
  int cmdAt = 0;
  const int l = CamMgrService_packet_Length(data, &cmdAt);
  // The single byte 0x00 is a valid packet with L = 0. It has no feature byte, so reading
  // data[cmdAt - 1] would run past its end.
  if (l == 0) {
    return -1;
  }
  const uint8_t feature = data[cmdAt - 1];
  switch (feature) {
    case CAM_MGR_FEATURE_TORVEL:
      return torvel_proc_CM_Rec_Data(pBtMan->h_torvel, dev->connID, data, len, cmdAt);
    case CAM_MGR_FEATURE_NETWORK:
    case CAM_MGR_FEATURE_WIRELESS: {
      // The sender has to hold the commander role before its request is passed on, since carry
      // sends the answer to whichever device is commander at that time.
      if (SetBLECommander(&g_devices, dev) < 0) {
        BTM_LOG(BTM_ERR, "ERR: This device cannot be the commander");
        return -1;
      }
      CMSPktInfo info;
      if (Extract_ProtoBuff_from_CMSPkt(&info, data, len) != 0) {
        BTM_LOG(BTM_ERR, "ERR: Cannot extract ProtoBuff data");
        return -1;
      }
      const uint8_t ctx[2] = {info.feature_id, info.cmd_id};
      // info.payload points into the received packet, so it is used here, before the callback
      // returns.
      BTsend_TLV_to_qvNet(nameOfCode(feature), info.payload, info.payload_len, ctx, 2);
      return 0;
    }
    case CAM_MGR_FEATURE_TEST_SETUP:
      BTM_LOG(BTM_TRACE, "TODO: Test feature set up");
      return 0;
    case CAM_MGR_FEATURE_ECHO: {
      // L counts feature and command, so L = 1 would give a payload length of -1 below. For {4,
      // 241, 7, 0xAA, 0xBB}, L is 4, cmdAt is 2, and the two payload bytes start at offset 3.
      if (l < 2) {
        BTM_LOG(BTM_ERR, "Error: echo packet without a command");
        return -1;
      }
      const int rc =
          send_Cam_Mgmt_Serv_cmd(dev->connID, CAM_MGR_FEATURE_ECHO, data[cmdAt], data + cmdAt + 1, l - 2);
      BTM_LOG(BTM_INFO, "ECHO test.. send back to BLE ret=%d msgLen:%d  last byte :%d(0x%x)", rc, l - 1,
              data[len - 1], data[len - 1]);
      return 0;
    }
    case CAM_MGR_FEATURE_ERROR:
      BTM_LOG(BTM_ERR, "Error: unable to parse frame for Feature ID");
      return -1;
    default:
      BTM_LOG(BTM_ERR, "Error: unsupported Feature ID=%d", feature);
      return -1;
  }
}

int BLEDeviceConnCallBack(BLEDevice*, int type, int connID, const uint8_t* addr) {
  switch (type) {
    case QV_GATT_STREAM_EVENT_TYPE_Conn:
      BTM_LOG(BTM_INFO, "Connect event for conn_id=%d", connID);
      torvel_Conn_Ind(pBtMan->h_torvel, connID, addr);
      break;
    case QV_GATT_STREAM_EVENT_TYPE_Conn_On:
      BTM_LOG(BTM_INFO, "Connect_On event for conn_id=%d", connID);
      torvel_Conn_On_Ind(pBtMan->h_torvel, connID, addr);
      break;
    case QV_GATT_STREAM_EVENT_TYPE_Disconn:
      BTM_LOG(BTM_INFO, "Disconnect event for conn_id=%d", connID);
      torvel_Disconn_Ind(pBtMan->h_torvel, connID, addr);
      break;
    default:
      BTM_LOG(BTM_ERR, "Unknown connection type=%d for conn_id=%d", type, connID);
      break;
  }
  return 0;
}

int send_Cam_Mgmt_Serv_cmd(int32_t connID, uint8_t feature, uint8_t cmd, const uint8_t* payload, int n) {
  // Record head (8 bytes at most) in front of the packet area.
  uint8_t area[8 + CAM_MGR_PKT_AREA];
  int pktLen = 0;
  if (CamMgrService_packet_Fill(area + 8, CAM_MGR_PKT_AREA, &pktLen, feature, cmd, payload, n) != 0) {
    BTM_LOG(BTM_ERR, "ERR: packet formate Error Ctx");
    return -1;
  }
  // The packet already sits at area + 8, so the record starts just far enough before it for its
  // head: at area + 1 for a 200-byte packet, at area for 300 bytes. The 255 limit must match the
  // one in CamMgr_build_record, which then finds the packet in its final place.
  const int head = pktLen > 255 ? 8 : 7;
  uint8_t* rec = area + 8 - head;
  const int recLen = CamMgr_build_record(rec, head + pktLen, connID, area + 8, pktLen);
  if (recLen < 0) {
    return -1;
  }
  BTM_LOG(BTM_TRACE, "PKT:  id:%d,event_type:%d, length:%d)", connID, rec[0], n);
  return SendToDevice(&g_devices, rec, recLen);
}

int BTProtoBuff_fromQVNet(uint8_t* msg, int, int, int) {
  return carry(msg);
}

int BTProtoBuff_fromQVNet_rsp(uint8_t* msg, int, int, int) {
  return carry(msg);
}
