// The GATT manager's share of the stack: the GATT layer's connection
// events (a link's GATT connection, a peer's notification), the standard
// services the camera offers beside its own (GAP, Tx Power, Battery,
// Device Information), the battery notifier, and the advertising-instance
// wrappers with the iBeacon builder.
#pragma once

#include <cstdint>
#include <functional>

#include "apControl.h"
#include "btstack.h"

struct GattMgrHooks {
  std::function<void(const BtsGattConnEvent* ev)> device_connection;
  std::function<void(const BtsGattConnEvent* ev)> notification;
};

struct LeConfig {
  const char* serial = "";
  const char* hardware = "";
  const char* software = "";
};

// One standard service: the stack's instance id (0: not up) and service id.
struct StdServiceIds {
  uint32_t instance = 0;
  uint32_t service = 0;
};

struct GattMgr {
  unsigned stack_id = 0;
  GattMgrHooks hooks;
  StdServiceIds gaps, tps, bas, dis;
  Qvapc apc;  // the legacy access-point service, registered with the others
  uint8_t bas_notify = 0;
  int bas_last_level = -1;  // the level last notified, -1 before the first
  bool standard_services = false;
  int max_adv_instances = -1;
};

// The stack's GATT connection callback (param: the GattMgr).
void GATT_Connection_Event_Callback(unsigned stack_id, const BtsGattConnEvent* ev, void* param);
// Initialises the GATT layer, the standard services and the legacy
// access-point service (its hooks set beforehand); 0, the GATT layer's
// error, or -5 when the access-point service is not registered (the other
// services' failures are logged only, and each step runs).
int gatt_init_gatt(GattMgr* g, unsigned stack_id, const LeConfig& cfg, const char* device_name);
// Removes what gatt_init_gatt set up; 0.
int gatt_deinit_gatt(GattMgr* g);
// The battery service's callback (param: the GattMgr).
void bas_callback(unsigned stack_id, const BtsBasEvent* ev, void* param);
// Notifies the battery level when the client enabled it; else -24.
int gatt_notify_battery(GattMgr* g, uint32_t conn_id);
// A new battery level from the camera: notified to the central connected to
// the camera (conn_id 0: none) when that central enabled notifications and
// the level differs from the one notified last. 0 when notified, 1 for an
// unchanged level, -23 without a connection, -24 without notifications.
int gatt_battery_level_changed(GattMgr* g, uint32_t conn_id);
// Device Information again from the attribute database.
int gatt_update_dis(GattMgr* g, const LeConfig& cfg);

// Advertising instances: once per process, with btle_ANDL_Event_Callback_X
// as the receiver of their events; the number of instances.
int btle_ANDL_Init(GattMgr* g);
void btle_ANDL_Event_Callback_X(unsigned stack_id, const BtsAdvEvent* ev, unsigned long param);
// The 27-byte iBeacon structure; -1 when size is below 31.
int btle_build_ibeacon(uint8_t* out, int size, const uint8_t uuid[16], const uint8_t major[2],
                       const uint8_t minor[2]);
// One advertising instance's data, start and stop (the beacon's); each
// returns the stack's status (0 on success).
int btle_ANDL_set_data(unsigned stack_id, uint8_t instance, const uint8_t* data, uint8_t length);
int btle_ANDL_enable(unsigned stack_id, uint8_t instance, const uint8_t own_addr[6],
                     const BtsAdvParams& params);
int btle_ANDL_disable(unsigned stack_id, uint8_t instance);
