// The process-wide server of the BLE command daemon: its mailboxes, the
// client records of the connected BLE peers, and the command thread that
// waits on "/to_qvBleD", "/Mq_to_BleSdk", "/to_blesdk" and the metadata
// timer with a 500 ms budget for the idle tick. See DESIGN.md.
#pragma once

#include <mqueue.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "bleDevice.h"
#include "bleMessageEnv.h"
#include "gattRecord.h"
#include "qvMailboxes.h"

class BleSdk;

constexpr int kBleMaxClients = 20;

class QvBleServer : public BleMessageEnv {
 public:
  // Scoped lock of the server; failures are logged and the work goes on.
  class Lock {
   public:
    explicit Lock(QvBleServer& server);
    virtual ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pthread_mutex_t& m_mutex;
  };

  static QvBleServer* get();
  static void destroy();

  int start();
  int stop();
  int interfaceOpen();
  int interfaceClose();
  bool isRunning() const { return m_running.load(); }
  // The command thread came up (it may have ended again since).
  bool hasStarted() const { return m_started.load(); }
  void setRunning(bool running) { m_running.store(running); }

  void idleTick();
  bool queuesBackedUp();
  int txFreeSlots(long* depth = nullptr);
  void logQueueFullness();
  void dumpClients();
  int clientCount();

  bool handleRecord();
  bool handleDeviceEvent(const GattRecord& record);
  bool handleDataRecord(GattRecord& record, int* error);
  bool sendResponse(const GattRecord& templ, const uint8_t* bytes, int length);
  bool sendRecord(const GattRecord& record);
  bool sendPacket(GattRecord& record, const uint8_t* bytes, int length);
  bool retryStoredResponses();
  bool serviceFileTransfers();
  bool releaseFileSlot();
  int registerForPushes();
  int unregisterForPushes();
  void handleCsiMessage();
  // One csiStruct {key, u32 length LE, value} of a "CN"; true when an
  // upload-status push was built for at least one client.
  bool notifyClientsOfCsiChange(const uint8_t* csi, int length);
  bool updateBvState();
  // The metadata timer's action: the reduced QVMF payload of every open
  // metadata stream goes to the real-time side on the IPC channel
  // "metadata" as {u32 sequence number, little-endian; payload}.
  void sendMetadata();
  bool recomputeBvState();
  void handlePushMessage();
  bool pushStatus() { return pushChanges(kNotifyStatus); }
  bool pushSettings() { return pushChanges(kNotifySettings); }
  bool pushCapabilities() { return pushChanges(kNotifyCapabilities); }

  // BleMessageEnv
  int controlCommand(int command, const void* param, uint16_t paramLength, void* reply,
                     uint16_t replySize) override;
  int csiSet(uint32_t key, const void* value, uint32_t length) override;
  int csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) override;
  int cameraInfo(camera_info_t* info) override;
  std::string settingsJsonVersion() override;
  SettingsStatusMapping* mapping() override;
  bool fileSlotAvailable() override;
  bool startSettingsFileTransfer(BleNotificationClient& client) override;
  void restartDeviceManager() override;

  uint32_t csiValue(int key) const { return m_csi_values[size_t(key & 0xFF)]; }

 private:
  struct DeviceHistoryEntry {
    uint8_t deviceId;
    uint8_t address[6];
  };

  QvBleServer();
  ~QvBleServer();
  static void* sThreadLoop(void* arg);
  void threadLoop();
  // Index of the client with the connection id, or -1 (logged).
  int findClient(int32_t connectionId);
  void handleDebugEvent(const GattRecord& record);
  bool pushChanges(int type);

  std::array<uint32_t, 256> m_csi_values{};
  mqd_t m_push_mq = mqd_t(-1);
  mqd_t m_csi_mq = mqd_t(-1);
  mqd_t m_rx_mq = mqd_t(-1);
  mqd_t m_tx_mq = mqd_t(-1);
  uint8_t* m_buffer = nullptr;
  pthread_t m_thread{};
  bool m_thread_started = false;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_started{false};
  pthread_mutex_t m_mutex;
  std::vector<BleNotificationClient> m_clients;
  std::vector<DeviceHistoryEntry> m_device_history;
  uint8_t m_next_device_id = 0;
  bool m_interface_open = false;
  long m_rx_max = 0;
  long m_tx_max = 0;
  BleSdk* m_sdk = nullptr;
  uint32_t m_file_slots = 0;
  bool m_push_registered = false;
  int m_timer_fd = -1;
  std::vector<uint8_t> m_metadata_buffer = std::vector<uint8_t>(4000);
  uint32_t m_ticks = 0;
  uint8_t m_bv_ready = 0;
  uint8_t m_new_media = 0;
  uint8_t m_battery_ok = 0;
  uint8_t m_sd_card_ok = 0;
  uint8_t m_busy = 0;
  uint8_t m_paused = 0;
  uint8_t m_model_number = 0;
  uint8_t m_bv_state_written = 0;
};

// CSI messages to the network manager ("CR" subscriptions, "CI" writes).
void subscribeCsiKey(uint8_t key);
void unsubscribeCsiKey(uint8_t key);
int sendCsiSet(uint8_t key, const void* value, uint32_t length);
