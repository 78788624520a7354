// The legacy access-point control service: a phone writes an SSID and then
// a password (applied together and announced to the control loop), throws
// the access-point switch, and reads or is notified of the access point's
// state. The SSID, the password, the switch and the HTTP password need an
// encrypted link; the state and its configuration do not.
#pragma once

#include <cstdint>
#include <functional>

#include "btstack.h"

constexpr unsigned QVAPC_ATTR_COUNT = 12;
constexpr uint16_t QVAPC_SSID_OFFSET = 2;
constexpr uint16_t QVAPC_PASSWORD_OFFSET = 4;
constexpr uint16_t QVAPC_SWITCH_OFFSET = 6;
constexpr uint16_t QVAPC_STATE_OFFSET = 8;
constexpr uint16_t QVAPC_STATE_CCC_OFFSET = 9;
constexpr uint16_t QVAPC_HTTP_PASSWORD_OFFSET = 11;
constexpr int QVAPC_VALUE_MIN = 8;
constexpr int QVAPC_VALUE_MAX = 32;

// Control-loop indications posted by the service.
constexpr uint32_t QVAPC_IND_SWITCH = 0x2000;
constexpr uint32_t QVAPC_IND_SSID_PASSWORD = 0x2001;

struct QvapcHooks {
  // Posts an indication to the control loop (bt_sm_post_ind_async).
  std::function<int(uint32_t type, const void* payload, uint32_t length)> post_ind;
};

struct Qvapc {
  QvapcHooks hooks;
  unsigned stack_id = 0;
  uint32_t service_id = 0;  // 0: not registered
  uint16_t state_ccc = 0;   // bit 0 notifications, bit 1 indications
  char ssid[QVAPC_VALUE_MAX + 1] = {};
  uint8_t ssid_len = 0;
};

// The service's attribute table.
const BtsAttr* qvapc_table(unsigned* count);
// 0 with the id in *id, -3 when already registered, or the stack's result.
int RegisterQVAPC(Qvapc* s, unsigned stack_id, uint32_t* id);
// Unregisters the service from the stack, when registered.
void qvapc_unregister(Qvapc* s);
// Notifies the AP state to conn_id when the CCC bit of the form (0: bit 0,
// 1: bit 1) is set; the stack's result, or -6 when the bit is clear.
int qvapc_notify_state(Qvapc* s, uint32_t conn_id, int form);
// The event callback registered with the stack (param: the service).
void QVAPC_GATT_ServerEventCallback(unsigned stack_id, const BtsGattEvent* ev, void* param);
