// The command server of the control daemon: its inbox "/to_qvCtlD", the
// remote-API context on "/to_qvCtlD2", the one command thread that runs
// every command, poll and camera call, the replies, the transcode
// subscription with the network manager and the push clients.
//
// Threads: the main thread (start-up, TCP listener) calls getInstance,
// interfaceOpen, isRunning, addClient, stop and destroyInstance; everything
// else runs on the command thread. The push clients are guarded by their
// mutex; `running` and the stop request are atomics.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Msg.h"
#include "ctldDispatch.h"
#include "ctldPoll.h"
#include "ctldPush.h"
#include "ctldTranscode.h"
#include "qvc_commands.h"

class QvcontrolCommandServer {
 public:
  static QvcontrolCommandServer* getInstance();
  static void destroyInstance();

  // Opens the mailboxes and starts the command thread: 0, or -1.
  int interfaceOpen();
  // Closes and removes the mailboxes, withdraws the subscription, clears the
  // remote-API context.
  void interfaceClose();
  // Asks the command thread to end, waits for it, deletes every push client
  // and closes the interface. Safe from any state.
  void stop();
  bool isRunning() const { return running_.load(); }
  // Whether the command thread has come up since the interface was opened
  // (it may have been stopped by command 59 already).
  bool hasStarted() const { return started_.load(); }
  // Readable once the command thread has been asked to stop, so a listener
  // can wait on it beside its socket. -1 when it could not be made.
  int stopEventFd() const { return stopEvent_; }

  bool sendResponse(const Msg& request, int result, const uint8_t* payload, uint16_t length,
                    const std::string& why = std::string());
  void handleCommand(const Msg& request, uint32_t id);
  bool subscribeTranscodeStatus();
  bool unsubscribeTranscodeStatus();
  // Takes the client (the pointer is then empty) unless 10 are held.
  bool addClient(std::unique_ptr<NotificationClient>& client);
  int setPushNotifications(const std::string& text);
  bool updateTranscodeStatus(const std::string& text);

  // One received message, as the command thread handles it.
  void handleMessage(const uint8_t* buffer, int length);

  PushClients& clients() { return clients_; }
  TranscodeRecords& transcodes() { return transcodes_; }
  bool adapterSelected() const { return adapterSelected_.load(); }
  qvc_msg_q_context_t* context() { return &context_; }

 private:
  friend int pollStatusSettingsAndNotify(QvcontrolCommandServer* server);

  QvcontrolCommandServer();
  ~QvcontrolCommandServer();
  QvcontrolCommandServer(const QvcontrolCommandServer&) = delete;
  QvcontrolCommandServer& operator=(const QvcontrolCommandServer&) = delete;

  void commandThread();
  // Receives one message within the command thread's wait; its length, 0
  // after a time-out, -1 after an error.
  int receiveOne();
  bool selectAdapter();
  bool sendSubscription(uint8_t operation);
  void handleCsiNotice(const uint8_t* arg, int length);
  void handleCommandMessage(const uint8_t* buffer, int length);
  void signalStop();

  mqd_t commandMailbox_ = static_cast<mqd_t>(-1);
  std::unique_ptr<uint8_t[]> receiveBuffer_;
  std::unique_ptr<uint8_t[]> replyBuffer_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopRequested_{false};
  int stopEvent_ = -1;
  PollState poll_;
  PushClients clients_;
  TranscodeRecords transcodes_;
  bool subscribed_ = false;
  // The subscription could not be sent yet; the command thread tries again.
  bool subscriptionPending_ = false;
  std::chrono::steady_clock::time_point lastSubscriptionTry_;
  std::atomic<bool> adapterSelected_{false};
  qvc_msg_q_context_t context_;
  ModelCache model_;
};

// Runs one poll for the server (command thread): 1 when made, else 0.
int pollStatusSettingsAndNotify(QvcontrolCommandServer* server);
