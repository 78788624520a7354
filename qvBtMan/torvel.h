// The Torvel accessory manager: the one owner of everything about the
// Torvel remote. It creates the "TV PR SM" machine and turns each input of
// the daemon that concerns the remote into an event of it: the camera's BL
// requests, the Bluetooth daemon's FK notices, BM progress and answers, the
// answers to the machine's own BL sub-commands, YY answers of the voice
// control, BLE link indications, CSI language notices and the remote's own
// camera-management packets (feature 1).
//
// A request that needs an answer is held (the receive buffer itself, which
// the main loop keeps until the next receive) and answered by the machine,
// or by default after the machine has run: status 0 for a BL request, BM
// progress passed on to the network manager, BM answers to the Bluetooth
// daemon. Main thread only.
#pragma once

#include <cstdint>

#include "qvTlv.h"

struct torvel_ctx;

// The manager and its machine (TP_PR_EVT_STARTUP_SM posted), or null.
torvel_ctx* init_torvel();
void deinit_torvel(torvel_ctx* torvel);
// Drains the machine's events, then answers a held request by default.
void torvel_sm_run(torvel_ctx* torvel);

// BL request of the camera (ids 0x10, 0x14-0x16, 0x19, 0x1A, 0x1D, 0x1E):
// 0 when taken, -1 for an id the manager does not serve or a short value.
int torvel_proc_bl_msg(torvel_ctx* torvel, const uint8_t* val, int vlen, uint8_t* msg, int len, int size);
// BL-07 removal (bit position and value 0) of the paired Torvel's address:
// 1 when the manager takes it (the forget request is posted; the request is
// not held and gets no answer), else 0.
int torvel_proc_del_whitelist(torvel_ctx* torvel, const uint8_t* val, int vlen);
void torvel_proc_fk_cmd(torvel_ctx* torvel, const uint8_t* val, int vlen, uint8_t* msg, int len, int size);
void torvel_proc_bm_cmd(torvel_ctx* torvel, uint8_t status, uint8_t* msg, int len, int size);
void torvel_proc_bm_resp(torvel_ctx* torvel, uint8_t status, uint8_t* msg, int len, int size);
// Answer to one of the machine's own BL sub-commands; rsparg is the slot of
// the answer's TLV_RSPARG (empty when the answer has none).
void torvel_proc_bl_resp(torvel_ctx* torvel, const uint8_t* cmdarg, int cmdlen, const qvTlvSlot& rsparg);
void torvel_proc_yy_resp(torvel_ctx* torvel, uint8_t action, const qvTlvSlot& rsparg);
void torvel_Conn_Ind(torvel_ctx* torvel, int connID, const uint8_t* addr);
void torvel_Disconn_Ind(torvel_ctx* torvel, int connID, const uint8_t* addr);
void torvel_Conn_On_Ind(torvel_ctx* torvel, int connID, const uint8_t* addr);
// A camera-management packet of feature 1; cmdOffset is the index of its
// CMD_ID. Returns 0.
int torvel_proc_CM_Rec_Data(torvel_ctx* torvel, int connID, const uint8_t* pkt, int size, int cmdOffset);
// CN notices of CSI keys 117 and 121.
void torvel_proc_csi_voice_lang(torvel_ctx* torvel, uint32_t lang);
void torvel_proc_csi_torvel_voice_lang(torvel_ctx* torvel, uint32_t lang);
