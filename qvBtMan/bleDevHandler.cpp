/*
 * Keeps a table of connected BLE devices and updates it from event records, in which byte 0 is the
 * event type and bytes 1 to 4 are the little-endian connection id. UpdateStatus adds, removes and
 * flags devices and passes data and connection events to callbacks; SendToDevice goes the other
 * way and hands a record to the transmit callback. InitBLEDevHandler must run first and clears the
 * callbacks, so they are set after it. A slot is taken while its used bit is set, and devNum has
 * to match the number of such slots. Callbacks run inside the call that triggers them.
 */
#include "bleDevHandler.h"

#include <cstring>
#include <new>

#include "btmLog.h"
#include "qvByteOrder.h"

namespace {

// Reads bytes 1 to 4, so the caller must have checked for at least 5 bytes.
int32_t connIdOf(const uint8_t* r) {
  return static_cast<int32_t>(qv_load_le32(r + 1));
}

bool used(const BLEDevice& d) {
  return (d.devStatus & DEV_STATUS_USED) != 0;
}

bool tooShort(const char* what, int len, int need) {
  if (len >= need) {
    return false;
  }
  BTM_LOG(BTM_ERR, "Error: %s record of %d bytes, expected at least %d", what, len, need);
  return true;
}

// Data and Long_Data: the payload must lie inside the record.
int deliver(BLEDevHandler* h, const uint8_t* record, int len, bool isLong) {
  const int head = isLong ? 8 : 7;
  if (tooShort(isLong ? "Long_Data" : "Data", len, head)) {
    return -1;
  }
  const int32_t connID = connIdOf(record);
  const uint8_t stream = record[5];
  // Data has a one-byte length and so a 7-byte header; Long_Data has two bytes, low byte first,
  // and 8. Bytes 2C 01 mean 44 + 256 = 300.
  const int n = isLong ? (record[6] | record[7] << 8) : record[6];
  BTM_LOG(BTM_TRACE, "stream_id:%d, %s:%d", stream, isLong ? "ldata_len" : "data_len", n);
  if (n > len - head) {
    BTM_LOG(BTM_ERR, "Error: data length %d beyond the record (%d bytes). conn_id=%d", n, len, connID);
    return -1;
  }
  if (h->recv == nullptr) {
    return -1;
  }
  BLEDevice* dev = FindDevice(h, connID);
  if (dev == nullptr) {
    BTM_LOG(BTM_ERR, "Error: Event QV_GATT_STREAM_EVENT_TYPE_%s: cannot find dev=%d, conn_id=%d",
            isLong ? "Long_Data" : "Data", h->devNum, connID);
    return 0;
  }
  // The payload pointer leads into the caller's record and is not a copy.
  h->recv(dev, stream, record + head, n);
  return 0;
}

}  // namespace

// Overwrites devList without freeing it, so a handler in use needs DeinitBLEDevHandler first. If
// the allocation fails, the capacity is 0 and lookups find nothing.
int InitBLEDevHandler(BLEDevHandler* h) {
  if (h == nullptr) {
    return -1;
  }
  h->recv = nullptr;
  h->tx = nullptr;
  h->conn = nullptr;
  h->devNum = 0;
  h->devList = new (std::nothrow) BLEDevice[BLE_DEV_CAPACITY]();
  if (h->devList == nullptr) {
    h->devCapacity = 0;
    return -1;
  }
  h->devCapacity = BLE_DEV_CAPACITY;
  return 0;
}

int DeinitBLEDevHandler(BLEDevHandler* h) {
  if (h == nullptr) {
    return -1;
  }
  delete[] h->devList;
  h->devList = nullptr;
  h->devCapacity = 0;
  h->devNum = 0;
  return 0;
}

void SetRecvCallback(BLEDevHandler* h, BLERecvCallback cb) {
  h->recv = cb;
}

void SetConnCallback(BLEDevHandler* h, BLEConnCallback cb) {
  h->conn = cb;
}

void SetTxCallback(BLEDevHandler* h, BLETxCallback cb) {
  h->tx = cb;
}

// The result points into the table: ResizeCapacity and DeinitBLEDevHandler make it invalid, and a
// removed device's slot can be reused. The used test comes first because a free, zeroed slot would
// otherwise match connection id 0.
BLEDevice* FindDevice(BLEDevHandler* h, int32_t connID) {
  if (h == nullptr || h->devList == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < h->devCapacity; ++i) {
    if (used(h->devList[i]) && h->devList[i].connID == connID) {
      return &h->devList[i];
    }
  }
  return nullptr;
}

BLEDevice* FindFreeSlot(BLEDevHandler* h) {
  if (h == nullptr || h->devList == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < h->devCapacity; ++i) {
    if (!used(h->devList[i])) {
      return &h->devList[i];
    }
  }
  return nullptr;
}

// Frees the slot but leaves devNum as it is; RemoveDevice is the call that keeps the count right.
int ClearDevice(BLEDevHandler*, BLEDevice* dev) {
  if (dev == nullptr) {
    return -1;
  }
  std::memset(dev, 0, sizeof *dev);
  return 0;
}

// Refuses a second entry with the same connection id, so FindDevice has at most one match. The
// device is copied into the slot, and the caller's own struct does not get the used bit.
int AddDevice(BLEDevHandler* h, const BLEDevice* dev) {
  if (h == nullptr) {
    return -1;
  }
  if (dev == nullptr) {
    return -2;
  }
  if (BLEDevice* old = FindDevice(h, dev->connID)) {
    BTM_LOG(BTM_ERR, "Error: already an existing device=%p. connID=%d", static_cast<void*>(old), dev->connID);
    return -3;
  }
  BLEDevice* slot = FindFreeSlot(h);
  if (slot == nullptr) {
    BTM_LOG(BTM_ERR, "Error: No existing Slot. connID=%d", dev->connID);
    return -4;
  }
  *slot = *dev;
  slot->devStatus |= DEV_STATUS_USED;
  ++h->devNum;
  BTM_LOG(BTM_INFO, "connID=%d, devNum=%d", dev->connID, h->devNum);
  return 0;
}

int RemoveDevice(BLEDevHandler* h, int32_t connID) {
  if (h == nullptr) {
    return -1;
  }
  BLEDevice* dev = FindDevice(h, connID);
  if (dev == nullptr) {
    return -2;
  }
  std::memset(dev, 0, sizeof *dev);
  --h->devNum;
  return 0;
}

// Moves the used slots to the front of a new list, for example 0, 3 and 7 to 0, 1 and 2, so
// earlier device pointers and slot indexes no longer hold. Since n is never below devNum, the used
// slots fit.
int ResizeCapacity(BLEDevHandler* h, int n) {
  if (h == nullptr) {
    return -1;
  }
  if (n < h->devNum) {
    return -10;
  }
  if (n > BLE_DEV_CAPACITY) {
    BTM_LOG(BTM_ERR, "ERR: The device capacity of BLEDevHandler is limited to 10, set default maximum 10");
    n = BLE_DEV_CAPACITY;
  }
  // Allocated before the old list is freed, so a failure leaves the table as it was. For n = 0 one
  // element is allocated, though the capacity becomes 0.
  BLEDevice* list = new (std::nothrow) BLEDevice[n > 0 ? n : 1]();
  if (list == nullptr) {
    return -1;
  }
  int to = 0;
  for (int i = 0; i < h->devCapacity && h->devList != nullptr; ++i) {
    if (used(h->devList[i])) {
      list[to++] = h->devList[i];
    }
  }
  delete[] h->devList;
  h->devList = list;
  h->devCapacity = n;
  return 0;
}

BLEDevice* FindBLECommander(BLEDevHandler* h) {
  if (h == nullptr || h->devList == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < h->devCapacity; ++i) {
    if (used(h->devList[i]) && (h->devList[i].devStatus & DEV_STATUS_COMMANDER)) {
      return &h->devList[i];
    }
  }
  BTM_LOG(BTM_TRACE, "No match. devCapacity=%d", h->devCapacity);
  return nullptr;
}

// Allows one commander at a time: naming the same device again gives 0, another one gives -1. The
// role ends when the device's slot is cleared, for instance on disconnect.
int SetBLECommander(BLEDevHandler* h, const BLEDevice* dev) {
  if (h == nullptr || dev == nullptr) {
    return -2;
  }
  if (BLEDevice* cmd = FindBLECommander(h)) {
    if (cmd->connID == dev->connID) {
      BTM_LOG(BTM_TRACE, "INFO: The input device(id:%d) is the commander already", dev->connID);
      return 0;
    }
    BTM_LOG(BTM_ERR, "Error: CMDDev(id:%d) is here, the input device(id:%d) cannot be commander ",
            cmd->connID, dev->connID);
    return -1;
  }
  // The flag has to go on the table's slot, as dev may be the caller's copy.
  BLEDevice* slot = FindDevice(h, dev->connID);
  if (slot == nullptr) {
    BTM_LOG(BTM_ERR, "Error: Cannot find device. connID=%d", dev->connID);
    return -2;
  }
  slot->devStatus |= DEV_STATUS_COMMANDER;
  BTM_LOG(BTM_INFO, "devStatus=0x%x, connID=%d", slot->devStatus, slot->connID);
  return 0;
}

// Passes the whole record on, header included, with the index of the device's slot. A result of 0
// means that the callback was called; what it returns is not looked at.
int SendToDevice(BLEDevHandler* h, const uint8_t* record, int len) {
  if (h == nullptr) {
    return -1;
  }
  if (h->tx == nullptr) {
    return -20;
  }
  if (record == nullptr || len < 5 || h->devList == nullptr) {
    return -30;
  }
  BLEDevice* dev = FindDevice(h, connIdOf(record));
  if (dev == nullptr) {
    return -30;
  }
  h->tx(dev, record, len, static_cast<int>(dev - h->devList));
  return 0;
}

int UpdateStatus(BLEDevHandler* h, const uint8_t* record, int len) {
  if (h == nullptr || record == nullptr || tooShort("GATT stream", len, 5)) {
    return -1;
  }
  const int32_t connID = connIdOf(record);
  // Callbacks get only the low byte of the connection id: 0x0102 arrives as 2.
  const int lowId = connID & 0xFF;
  switch (record[0]) {
    case QV_GATT_STREAM_EVENT_TYPE_Conn: {
      // The address is in bytes 5 to 10 and the device type in byte 12, hence 13 bytes.
      if (tooShort("Conn", len, 13)) {
        return -1;
      }
      BLEDevice dev;
      std::memset(&dev, 0, sizeof dev);
      dev.connID = connID;
      std::memcpy(dev.addr, record + 5, 6);
      dev.devStatus = DEV_STATUS_CONNECTED;
      dev.dev_type = record[12];
      if (AddDevice(h, &dev) != 0) {
        BTM_LOG(BTM_ERR, "Unable to add BLE device. connID=%d", connID);
        return -1;
      }
      BTM_LOG(BTM_INFO, "Add device OK, DevNum=%d, connID=%d dev_type=%d", h->devNum, connID, dev.dev_type);
      if (h->conn != nullptr) {
        // dev is the local struct, not the table's slot: it ends with this call and lacks the used
        // bit. A callback that needs the lasting entry has to look it up by connection id.
        h->conn(&dev, QV_GATT_STREAM_EVENT_TYPE_Conn, lowId, record + 5);
      }
      return 0;
    }
    case QV_GATT_STREAM_EVENT_TYPE_Disconn: {
      if (tooShort("Disconn", len, 11)) {
        return -1;
      }
      // The callback comes before the removal, while the device's slot still holds its data. The
      // removal follows even without a callback.
      if (h->conn != nullptr) {
        BLEDevice* dev = FindDevice(h, connID);
        if (dev != nullptr) {
          h->conn(dev, QV_GATT_STREAM_EVENT_TYPE_Disconn, lowId, record + 5);
        } else {
          BTM_LOG(BTM_ERR,
                  "Error: Event QV_GATT_STREAM_EVENT_TYPE_Disconn: cannot find conn_id=%d, in %d registered "
                  "devices",
                  connID, h->devNum);
        }
      }
      if (RemoveDevice(h, connID) != 0) {
        BTM_LOG(BTM_ERR, "Unable to remove BLE device. connID=%d", connID);
        return -1;
      }
      BTM_LOG(BTM_INFO, "Remove device OK... DevNum:%d", h->devNum);
      return 0;
    }
    case QV_GATT_STREAM_EVENT_TYPE_Data:
      return deliver(h, record, len, false);
    case QV_GATT_STREAM_EVENT_TYPE_Long_Data:
      return deliver(h, record, len, true);
    case QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC: {
      if (tooShort("Ntfy_CCC", len, 7)) {
        return -1;
      }
      BTM_LOG(BTM_TRACE, "QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC: enable_notify=%d", record[6]);
      BLEDevice* dev = FindDevice(h, connID);
      if (dev == nullptr) {
        BTM_LOG(BTM_ERR, "Error: Event QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC: cannot find dev=%d, conn_id=%d",
                h->devNum, connID);
      } else if (record[6] != 0) {
        dev->devStatus |= DEV_STATUS_NOTIFY;
      } else {
        dev->devStatus &= ~DEV_STATUS_NOTIFY;
      }
      return 0;
    }
    // Leaves the table unchanged and only reports to the callback; an unknown connection is logged
    // and still gives 0.
    case QV_GATT_STREAM_EVENT_TYPE_Conn_On: {
      if (tooShort("Conn_On", len, 11)) {
        return -1;
      }
      BTM_LOG(BTM_INFO, "got QV_GATT_STREAM_EVENT_TYPE_Conn_On");
      if (h->conn != nullptr) {
        BLEDevice* dev = FindDevice(h, connID);
        if (dev != nullptr) {
          h->conn(dev, QV_GATT_STREAM_EVENT_TYPE_Conn_On, lowId, record + 5);
        } else {
          BTM_LOG(BTM_ERR, "Error: Event QV_GATT_STREAM_EVENT_TYPE_Conn_On: cannot find dev=%d, conn_id=%d",
                  h->devNum, connID);
        }
      }
      return 0;
    }
    // An unknown event type is logged but is no error for the caller.
    default:
      BTM_LOG(BTM_ERR, "ERR: unknown packet->event_type=%d", record[0]);
      return 0;
  }
}
