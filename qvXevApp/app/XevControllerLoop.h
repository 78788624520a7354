// The upload controller's thread and command queue. One thread carries an
// upload run out: it waits on the command queue and runs every handler.
// Other threads (the entry, the share service's callbacks) only post
// commands. While no command arrives the thread probes the internet
// connection, keeps the cloud's device status alive while uploading and
// counts down a server-busy wait.
//
// The handlers of the commands, the probe, the device-status keep-alive and
// the busy retry are the upload controller's own (a subclass).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "XevEntry.h"
#include "XevRecords.h"
#include "XevState.h"
#include "zcore/MessageQueue.h"
#include "zcore/Thread.h"

enum XevCommand : uint32_t {
  kXevCmd_Init = 1,
  kXevCmd_Start = 2,
  kXevCmd_GetNext = 3,
  kXevCmd_Stop = 4,
  kXevCmd_UploadItemComplete = 5,
  kXevCmd_Pause = 6,
  kXevCmd_Resume = 7,
  kXevCmd_Reserved = 8,
  kXevCmd_ItemEnqueued = 9,
  kXevCmd_ProcessError = 10,
};

// Payload of command 5: the item that finished.
struct XevItemRecord {
  std::string zumi;
  std::string path;
};

// Payload of command 10: an item's upload error.
struct XevErrorPayload {
  int code = 0;
  std::string jobId;
  std::string zumi;
  std::string path;
};

class XevControllerLoop : public zcore::Thread, public XevControl {
 public:
  // `yvoQueue`: the supervisor's mailbox (or -1), owned from now on.
  // `tickMs`: how long the thread waits for a command before a quiet tick.
  explicit XevControllerLoop(mqd_t yvoQueue, int32_t tickMs = 5000);
  // Frees the payloads of commands still queued; neither stops nor joins
  // the thread (the owner has joined it).
  ~XevControllerLoop() override;

  int Start() override;
  // Posts the stop command; first ends any wait of the thread's event for
  // room in the supervisor's mailbox (XevStateReporter::StopWaiting).
  int Stop() override;
  int Pause() override;
  int Resume() override;
  int Join() override;
  int ItemEnqueuedInShareService();
  int UploadItemComplete(const std::string& path, const std::string& zumi);
  int ProcessError(int code, const std::string& jobId, const XevItemRecord& item);

  virtual void StateChange(uint32_t sub, uint32_t state, uint32_t cat, uint32_t err, uint32_t event);
  uint32_t state() const { return reporter_.state(); }

  // Sends {command, payload} to the queue: 1 when sent; 0 after reporting
  // the failure (the caller keeps the payload).
  int SendMessage(uint32_t command, void* payload);

 protected:
  void* run(void* arg) override;

  // The command handlers; each runs on the controller thread.
  virtual void onMessageInit() = 0;
  virtual void onMessageStart() = 0;
  virtual void onMessageGetNext() = 0;
  virtual void onMessageStop() = 0;
  virtual void onMessageUploadItemComplete(std::unique_ptr<XevItemRecord> item) = 0;
  virtual void onMessagePause() = 0;
  virtual void onMessageResume() = 0;
  virtual void onMessageItemEnqueued() = 0;
  virtual void onMessageProcessError(std::unique_ptr<XevErrorPayload> error) = 0;
  // The internet probe: 0 when connected, else the failure's error number.
  virtual int ConnectedToInternet() = 0;
  // The "uploading" device status sent after 300 quiet ticks in a row
  // while uploading.
  virtual void PingDeviceManager() = 0;
  // The share job to try again once a server-busy wait is over.
  virtual void RetryBusyUpload(const std::string& jobId) = 0;

  // Starts a server-busy wait of `ticks` quiet ticks (0 ends any wait).
  void BeginBusyWait(int ticks, const std::string& jobId);
  // Quiet ticks seen since the thread started (for the keep-alive count).
  uint64_t quietTicks() const { return quietTicks_.load(); }

  XEVAnalytics analytics;

 private:
  // Posts a command when the thread was started: 0 posted, 1 not.
  int Post(const char* name, uint32_t command, void* payload);
  void OnQuietTick(bool* connected, int* probeFailures);
  bool Dispatch(uint32_t command, void* payload);
  static void FreePayload(uint32_t command, void* payload);

  XevStateReporter reporter_;
  zcore::MessageQueue commandQueue_;
  const int32_t tickMs_;
  int pingCount_ = 0;
  int busyWaitTicks_ = 0;
  int busyTickCount_ = 0;
  std::string busyRetryJobId_;
  std::atomic<uint64_t> quietTicks_{0};
};
