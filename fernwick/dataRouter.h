// The GATT stream router: every record between the camera's GATT roles and
// the upper side passes here.
//   upward   (router_from_gatt): control streams 0-20 and link records go to
//            the BLE command daemon's mailbox; camera-management streams
//            above 20 are joined into one message and go to the Bluetooth
//            manager's pipe only.
//   downward (router_from_blesdk, router_from_btman, router_to_gatt): records
//            go to the GATT role that owns the link; a role whose pending ring
//            is not empty stops the router reading its input mailbox until
//            the stack reports its buffer empty (router_txq_empty).
// The router does no I/O of its own: its hooks carry records out, so tests
// feed records in and look at what leaves.
#pragma once

#include <cstdint>
#include <functional>

#include "cmFrag.h"
#include "gattStream.h"

enum GattRole : int { GATT_ROLE_SERVER = 0, GATT_ROLE_CLIENT = 1 };

// Device types written into byte 12 of a connection record.
constexpr int DEV_TYPE_ACCESSORY = 10;
constexpr int DEV_TYPE_PHONE = 11;
constexpr int DEV_TYPE_SENSOR = 12;
constexpr int DEV_TYPE_UNKNOWN = 13;

struct RouterHooks {
  // One record to "/Mq_to_BleSdk".
  std::function<int(const uint8_t* rec, int len)> to_mailbox;
  // One record to the Bluetooth manager ("BQ"); empty while no pipe is set.
  std::function<int(const uint8_t* rec, int len)> to_btman;
  // Device type of a peer address from the white list (10, 11, 12 or 13).
  std::function<int(const uint8_t* addr)> device_type;
  // GATT role of a link; negative when the lookup fails.
  std::function<int(uint32_t conn_id)> gatt_role;
  // Hands a record to a role; *pending gets the packets left in its ring.
  std::function<int(int role, const uint8_t* rec, int len, int* pending)> send_gatt;
  // Enables or disables reading of "/Mq_to_Fernwick".
  std::function<void(bool enable)> set_rx_enabled;
  // Analytics of a new link (connected) or of its end.
  std::function<void(bool connected, int dev_type, int value)> analytics;
  // Counts a phone's connection of this boot.
  std::function<void()> count_phone_connection;
};

// How many links join camera-management messages at the same time.
constexpr int CMS_LINKS = 4;

// The joining state of one link. Messages are built behind head room, so the
// finished record needs no copy.
struct CmsLink {
  bool used = false;
  uint32_t conn_id = 0;
  uint32_t last_use = 0;
  CMSAssembler assembler;
  uint8_t area[GSS_LONG_HEAD + CMS_REASM_SIZE];
};

struct DataRouter {
  RouterHooks hooks;
  int64_t last_conn_id = -1;
  int64_t last_disconn_id = -1;
  uint32_t data_counter = 0;
  // Workaround for a duplicated notification after a wake on one board
  // revision: armed while both flags are set.
  bool board_rev_a = false;
  bool woken_up = false;
  bool wa_flag = false;
  int64_t wa_conn_id = -1;
  // Camera-management messages are joined per link, so packets of two links
  // that arrive interleaved do not break each other's message. A link's slot
  // is taken at its first packet and given up at its disconnection; with
  // every slot in use the one unused the longest is taken over.
  CmsLink cms_links[CMS_LINKS];
  uint32_t cms_clock = 0;
};

// Upward record from a GATT role or the connection manager; the router may
// write the device type into byte 12 of a connection record. Returns the
// result of the last hook called, -1 for a dropped link record, 0 for a
// partial or bad camera-management packet.
int router_from_gatt(DataRouter* r, uint8_t* rec, int len);
// Downward record towards the role that owns the link; 1 when handled, 0
// when dropped as malformed or when the role lookup failed.
int router_to_gatt(DataRouter* r, const uint8_t* rec, int len);
// One message received from "/Mq_to_Fernwick" (at most 88 bytes).
int router_from_blesdk(DataRouter* r, const uint8_t* msg, int len);
// A camera-management record from the Bluetooth manager, split into packets
// of at most 20 bytes when needed; 0 when sent, -1 when refused.
int router_from_btman(DataRouter* r, const uint8_t* rec, int len);
// The stack's transmit buffer emptied: flush both roles, read input again.
void router_txq_empty(DataRouter* r);
