// Plays the Bluetooth daemon towards the BLE command daemon: creates
// "/Mq_to_BleSdk" and "/Mq_to_Fernwick" (100 records of 88 bytes), writes
// connection, CCC and data records and reads the records sent back.
#pragma once

#include <mqueue.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "gattRecord.h"

class FernwickPeer {
 public:
  FernwickPeer();
  ~FernwickPeer();
  FernwickPeer(const FernwickPeer&) = delete;
  FernwickPeer& operator=(const FernwickPeer&) = delete;
  bool ok() const { return m_to_sdk != mqd_t(-1) && m_from_sdk != mqd_t(-1); }

  bool connect(int32_t conn, const uint8_t (&address)[6], uint8_t kind);
  bool disconnect(int32_t conn);
  bool ccc(int32_t conn, uint8_t cccStream, uint8_t value);
  bool event(uint8_t type, int32_t conn);
  bool debug(int32_t command, int32_t level);
  // Cuts a message into packets and sends each as a data record.
  bool request(int32_t conn, uint8_t stream, const std::vector<uint8_t>& message);
  bool send(const GattRecord& record);
  // Puts a record into the daemon's outbox, as if the radio were slow.
  bool fill(const GattRecord& record);
  // One record from the daemon, or false after the time-out.
  bool receive(GattRecord* record, std::chrono::milliseconds timeout);
  // Joins the packets of one response (its stream and connection checked).
  bool response(int32_t conn, uint8_t stream, std::vector<uint8_t>* message,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  mqd_t m_to_sdk;
  mqd_t m_from_sdk;
};
