// Classic Bluetooth: the connection manager of the hands-free unit the
// camera uses as an audio device (six states), its bonding with the
// service search for the unit's RFCOMM channel, the link keys of bonded
// units (kept in the bond store, never logged), the inquiry scanner and the
// hands-free audio gateway. The stack's authentication callback answers
// the simple questions at once and posts the others (0x3000-0x3003) to the
// control loop, whose handler runs bt_post_btc_event. SSP confirmations,
// PINs and passkeys are answered only while the camera pairs with that
// very device; anybody else is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "bondStore.h"
#include "btstack.h"

enum BtcState : int {
  e_bt_cn_mgr_st_idle = 0,
  e_bt_cn_mgr_st_pend_conn,
  e_bt_cn_mgr_st_serv_disc,
  e_bt_cn_mgr_st_pair,
  e_bt_cn_mgr_st_on,
  e_bt_cn_mgr_st_sleep,
};

constexpr uint32_t BTC_PROFILE_HANDSFREE = 12;
constexpr uint32_t BTC_PROFILE_MASK_HF = 0x1000;
constexpr uint32_t BTC_IND_LINK_KEY_REQ = 0x3000;
constexpr uint32_t BTC_IND_PIN_REQ = 0x3001;
constexpr uint32_t BTC_IND_AUTH_STATUS = 0x3002;
constexpr uint32_t BTC_IND_LINK_KEY_CREATE = 0x3003;
constexpr uint32_t BTC_IND_SDP_FAIL = 0x3004;
constexpr uint32_t BTC_IND_CONN_COMPLETE = 0x3005;
constexpr uint32_t BTC_IND_DISC_COMPLETE = 0x3006;
constexpr int BTC_IND_AUTH_LEN = 23;  // address, status, link key
constexpr int BTC_MAX_CONNECTIONS = 7;
constexpr int BTC_INQUIRY_MAX = 20;
constexpr uint32_t HF_FEATURES = 0x80000220;

// The classic manager's failures (0 is success; FERNWICK_ERROR_INVALID_STACK_ID
// and FERNWICK_ERROR_INVALID_PARAMETERS as elsewhere).
constexpr int BTC_ERR_WRONG_STATE = -16;
constexpr int BTC_ERR_PAIRING_ABORTED = -50;
constexpr int BTC_ERR_NOT_WHITE_LISTED = -51;
constexpr int BTC_ERR_TOO_MANY_CONNECTIONS = -52;  // seven connections already
constexpr int BTC_ERR_NO_CONNECTION = -53;         // no connection entry, or none can be made
constexpr int BTC_ERR_HF_PORT = -54;               // hands-free port already open, or not opened
constexpr int BTC_ERR_PROFILE_NOT_SUPPORTED = -55;
constexpr int BTC_ERR_DISCONNECT = -56;
constexpr int BTC_ERR_SDP_FAILURES = -65;  // the service search failed too often
constexpr int BTC_ERR_AUDIO = -66;         // the codec selection or the audio release failed

struct BtcConnection;

struct HfPort {
  BtcConnection* conn = nullptr;
  uint32_t port = 0;
  uint8_t audio = 0;
  uint8_t indicators[6] = {1, 0, 0, 0, 5, 5};
  uint32_t remote_features = 0;
};

struct BtcConnection {
  uint8_t addr[6] = {};
  uint8_t connected = 0;
  uint16_t handle = 0;
  uint32_t profile = BTC_PROFILE_HANDSFREE;
};

struct BtcPairing {
  uint8_t addr[6] = {};
  uint8_t link_key[16] = {};
  int tries = 0;
  uint32_t profile = 0;
  uint32_t channel = 0;
  int sdp_failures = 0;
  bool sdp_outstanding = false;
};

struct BtcScanSlot {
  uint8_t addr[6] = {};
  char name[30] = {};
};

struct BtcScanner {
  uint8_t running = 0;
  BtcScanSlot results[BTC_INQUIRY_MAX];
  int count = 0;
  bool next_step = false;
};

struct BtcHooks {
  // Indication to the control loop (0x3000-0x3006).
  std::function<void(uint32_t type, const void* data, uint32_t len)> post;
  // FK notices: pairing complete (status), connected or disconnected.
  std::function<void(const uint8_t* addr, uint8_t status)> pair_status;
  std::function<void(const uint8_t* addr, bool connected)> connect_status;
};

struct Btc {
  unsigned stack_id = 0;
  std::string bond_path;
  BtcState prev = e_bt_cn_mgr_st_idle;
  BtcState state = e_bt_cn_mgr_st_idle;
  uint8_t pairing = 0;
  uint8_t pairing_stage = 0;
  uint8_t pending_conn = 0;
  std::list<BtcBond> white_list;
  std::list<BtcConnection> connections;
  BtcPairing pair;
  HfPort hf;
  uint32_t server_port = 0;
  uint32_t server_record = 0;
  BtcScanner scanner;
  BtcHooks hooks;
  std::recursive_mutex lock;
};

const char* btc_state_name(int state);
// Classic start-up; always 0 (a failing step skips the rest).
int btc_init(Btc* b, unsigned stack_id, const char* bond_path, const char* device_name);
void btc_switch_state(Btc* b, BtcState state);
int btc_pair(Btc* b, const uint8_t addr[6], uint32_t profile);
int btc_unpair(Btc* b, const uint8_t addr[6]);
int btc_connect(Btc* b, const uint8_t addr[6], uint32_t profile);
int btc_disconnect(Btc* b, const uint8_t addr[6], uint32_t profile);
int btc_disconnect_all(Btc* b);
void btc_abort_pairing(Btc* b, const uint8_t addr[6]);
// The control loop's entry for the classic indications.
int bt_post_btc_event(Btc* b, uint32_t type, const uint8_t* data, uint32_t len);
// The stack's authentication callback (param: the Btc).
void GAP_Pair_Callback(unsigned stack_id, const BtsBtcAuthEvent* ev, void* param);
// True while the camera pairs with the device at addr.
bool btc_pairing_window_open(Btc* b, const uint8_t addr[6]);

// Inquiry (BL 0x0D): results are logged only.
int btc_scanner_start(Btc* b, uint8_t length);
// The stack's inquiry callback (param: the Btc).
void GAP_Inquiry_Callback(unsigned stack_id, const BtsInquiryEvent* ev, void* param);

// The hands-free audio gateway.
int HFREOpenAudioGatewayServer(Btc* b);
int btc_connect_hfr(Btc* b, const uint8_t addr[6], BtcConnection* conn);
int btc_disconnect_hfr(Btc* b);
void btc_clear_hfr(Btc* b);
int btc_audio_enable(Btc* b);
int btc_audio_disable(Btc* b);
void HFRE_Event_Callback(unsigned stack_id, const BtsHfreEvent* ev, void* param);

// Lookups used by the modules above.
BtcBond* btc_wl_find(Btc* b, const uint8_t addr[6]);
BtcConnection* btc_conn_find(Btc* b, const uint8_t addr[6]);
void btc_conn_remove(Btc* b, const uint8_t addr[6]);
