// The record of one BLE connection: what the peer wants pushed, which
// response streams it switched on, one message builder per request stream
// and up to seven responses or pushes held back while the Bluetooth daemon's
// queue was full.
//
// Streams: command 2 -> 4 (CCC 5), settings 7 -> 9 (CCC 10), query 12 -> 14
// (CCC 15), sensor 17 -> 19 (CCC 20). Every push goes out on stream 14.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bleCommandMessage.h"
#include "bleMetadataMessage.h"
#include "bleQueryMessage.h"
#include "bleSettingsMessage.h"

class BleMessageEnv;

enum BleNotificationType : int {
  kNotifyStatus = 0,
  kNotifySettings = 1,
  kNotifyCapabilities = 3,
  kNotifyUpload = 5
};

// The groups of the upload-status push (PLXN_NotifyXEVStatus), each named by
// the number of its first field: the id a CSI change asks to push.
enum BleUploadGroup : uint32_t {
  kUploadGroupDeviceMgr = 1,       // CSI_XEV_DEV_MGR_STAER
  kUploadGroupYvo = 5,             // CSI_XEV_YVO_STAER
  kUploadGroupXeva = 9,            // CSI_XEV_XEVA_STAER
  kUploadGroupXevActive = 13,      // CSI_XEV_ACTIVE
  kUploadGroupFeatureEnable = 14,  // CSI_XEV_FEATURE_ENABLE
  kUploadGroupAuthState = 15,      // CSI_XEV_AUTHORIZED
};

class BleNotificationClient {
 public:
  struct StoredResponse {
    std::vector<uint8_t> bytes;  // empty: nothing held
    bool enabled = false;
    uint32_t streamId = 0;  // the request stream; bytes go out on streamId + 2
  };
  // Slot indexes in delivery order.
  enum Slot : int {
    kCommandResponse,
    kSettingsPush,
    kStatusPush,
    kCapabilitiesPush,
    kSettingsResponse,
    kQueryResponse,
    kMetadataResponse,
    kSlotCount
  };

  BleNotificationClient(uint32_t connectionId, uint8_t deviceId, uint8_t callerKind);
  // Copies keep identity, interests and switches; stored bytes, partial
  // messages and counters start afresh.
  BleNotificationClient(const BleNotificationClient& other);
  BleNotificationClient& operator=(const BleNotificationClient& other);
  virtual ~BleNotificationClient();

  virtual bool registerId(int type, uint32_t id);
  virtual bool registerIds(int type, const std::vector<uint32_t>& ids);
  virtual bool registerAll(int type);
  virtual bool unregisterId(int type, uint32_t id);
  virtual bool unregisterIds(int type, const std::vector<uint32_t>& ids);
  virtual bool unregisterAll(int type);
  const std::vector<uint32_t>* interest(int type) const;
  bool interestAll(int type) const;

  void setNotifyEnabled(uint32_t cccStreamId, int value);
  void enableAllNotify();
  bool isNotifyEnabled(uint32_t streamId) const;

  void storeCommandResponse(const uint8_t* bytes, int length) { store(kCommandResponse, bytes, length); }
  void storeSettingsResponse(const uint8_t* bytes, int length) { store(kSettingsResponse, bytes, length); }
  void storeQueryResponse(const uint8_t* bytes, int length) { store(kQueryResponse, bytes, length); }
  void storeMetadataResponse(const uint8_t* bytes, int length) { store(kMetadataResponse, bytes, length); }
  void queuePushNotification(int type, const uint8_t* bytes, int length);
  // The first enabled slot holding bytes, or null.
  StoredResponse* nextPendingResponse();
  const StoredResponse& slot(int index) const { return m_slots[size_t(index)]; }

  // One request packet (the record's data bytes). `length` is the capacity
  // of out on entry and the response length on return; `code` the result.
  // True when a response (or error response) is in out.
  bool handleCommandPacket(BleMessageEnv& env, const uint8_t* packet, int packetLength, uint8_t* out,
                           uint16_t& length, int& code);
  bool handleSettingsPacket(BleMessageEnv& env, const uint8_t* packet, int packetLength, uint8_t* out,
                            uint16_t& length, int& code);
  bool handleQueryPacket(BleMessageEnv& env, const uint8_t* packet, int packetLength, uint8_t* out,
                         uint16_t& length, int& code);
  bool handleMetadataPacket(const uint8_t* packet, int packetLength, uint8_t* out, uint16_t& length,
                            int& code);

  // Builds this connection's push of a change (status 0x93, settings 0x92,
  // capabilities 0xA2, then 0 and the entries of the ids it asked for; upload
  // status 0xF5 0xFF and a PLXN_NotifyXEVStatus of one group taken from the
  // 256-slot CSI value cache) into out; false when it wants none of the
  // ascending `changedIds`.
  bool buildPushNotification(int type, const std::vector<uint32_t>& changedIds,
                             const SettingsStatusMapping* mapping, const uint32_t* csiValues, uint8_t* out,
                             uint16_t& length) const;

  void dumpDeviceInfo() const;

  // External-device metadata streams of this connection.
  void setDeviceName(const std::string& name) { m_metadata->setDeviceName(name); }
  uint8_t* allocMetadataStreamBuffer(int index) { return m_metadata->allocMetadataStreamBuffer(index); }
  void ResetAllMetadataStreams() { m_metadata->resetAllMetadataStreams(); }
  void RemoveStreams() { m_metadata->removeStreams(); }
  const BleMetadataRegistration& metadataRegistration() const { return *m_metadata; }

  uint32_t connectionId() const { return m_connection_id; }
  uint8_t deviceId() const { return m_device_id; }
  uint8_t callerKind() const { return m_caller_kind; }
  uint32_t inMessageCount() const { return m_in_messages; }
  void countInMessage() { ++m_in_messages; }
  uint32_t pushCount() const { return m_push_count; }
  void countPush() { ++m_push_count; }
  // Settings-file transfer: the file at `path` becomes the answer of command
  // 59, {0x3B, 0x00, file bytes}, sent packet by packet by the idle tick.
  // start false ends it (true when one was active).
  bool setFileTransfer(bool start, const std::string& path = std::string());
  bool isFileTransferActive() const { return m_transfer && m_transfer->active; }
  // The next packet into slot's bytes; true while more packets follow.
  bool readFilePacket(StoredResponse& slot);

 private:
  struct Interest {
    std::vector<uint32_t> ids;
    bool all = false;
  };
  Interest* interestOf(int type);
  void store(int slot, const uint8_t* bytes, int length);
  void discardStale(int slot, const char* line);
  // One packet of a request of any kind: defragments it, executes the
  // complete request or answers the error.
  struct PacketKind;
  template <class Message, class Execute>
  bool handlePacket(Message& message, const PacketKind& kind, const uint8_t* packet, int packetLength,
                    uint8_t* out, uint16_t& length, int& code, Execute execute);

  uint32_t m_in_messages = 0;
  uint32_t m_out_messages = 0;
  uint32_t m_push_count = 0;
  uint32_t m_connection_id;
  uint8_t m_device_id;
  uint8_t m_caller_kind;
  Interest m_capabilities;
  Interest m_settings;
  Interest m_status;
  Interest m_upload;
  BleSettingsMessage m_settings_message;
  BleQueryMessage m_query_message;
  BleCommandMessage m_command_message;
  BleMetadataMessage m_metadata_message;
  // Shared by copies of the record; RemoveStreams releases the streams.
  std::shared_ptr<BleMetadataRegistration> m_metadata = std::make_shared<BleMetadataRegistration>();
  std::array<StoredResponse, kSlotCount> m_slots;

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  struct FileTransfer {
    int32_t bytesRead = 0;
    uint8_t counter = 0;
    bool active = false;
    std::unique_ptr<std::FILE, FileCloser> file;
    int32_t size = 0;
  };
  // A transfer in progress moves with the record when the client table
  // copies it; the old place keeps none.
  mutable std::unique_ptr<FileTransfer> m_transfer;
};
