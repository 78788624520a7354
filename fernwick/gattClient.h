// The GATT client of links where the camera is the central: stream records
// from the router become writes to the peer's characteristics (the link's
// maps, filled by the connection manager's discovery, give the handles), a
// peer's notifications become Data records on the mapped stream, and once
// a link's services are known every CCC is switched on. While the stack's
// buffer is full, up to five writes wait in a ring, as in the server.
#pragma once

#include <cstdint>
#include <functional>

#include "bleConnMgr.h"
#include "btstack.h"
#include "gattServer.h"

struct GattClientHooks {
  // Upward records (the router's pipe); empty once the client is stopped.
  std::function<int(uint8_t* rec, int len)> from_ble;
};

struct GattClient {
  GattClientHooks hooks;
  unsigned stack_id = 0;
  ConnMgr* conn_mgr = nullptr;
  int pending = 0;
  int write_index = 0;
  uint8_t ring[GATT_PENDING_MAX][GATT_PENDING_SLOT] = {};
};

void init_gatt_client(GattClient* c, unsigned stack_id, ConnMgr* mgr);
// Registers the discovery callback with the connection manager.
int start_gatt_client(GattClient* c);
void stop_gatt_client(GattClient* c);
int find_list_index(GattClient* c, uint32_t conn_id);
// One write: 1 when the stack's buffer is full and it must wait, else 0.
int send_write_pkt(GattClient* c, const uint8_t* rec, int len);
// The router's send entry for the client role.
int gatt_client_send_packet(GattClient* c, const uint8_t* rec, int len, int* pending);
// A peer's notification (from the GATT connection callback).
void gatt_client_send_notification(GattClient* c, const BtsGattConnEvent* ev);
// Connection and disconnection of a client link: Conn and Disconn records.
void QV_GATT_Client_EventCallback(unsigned stack_id, const BtsGattEvent* ev, void* param);
// After discovery: a write of 01 00 to every CCC of the link.
void service_disc_ind(GattClient* c, int list_idx, int status);
