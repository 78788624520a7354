// Push clients: the subscribers that receive status and setting changes.
// Socket clients are TCP connections on port 8081 (frames "LENGTH:", the
// decimal count of the JSON text plus its NUL, two line feeds, the text);
// mailbox clients registered a mailbox with command 0 and receive EventMsg
// pushes (category 22). At most CTLD_PUSH_CLIENTS_MAX clients.
//
// Ownership: PushClients owns its clients. They are added from the listener
// (main thread) and the command thread, and used, paused and deleted only
// under the list's mutex: on the command thread, and by an add to a full
// list, which deletes the socket clients whose peer has closed.
#pragma once

#include <mqueue.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t CTLD_PUSH_CLIENTS_MAX = 10;
// Kinds of push handed to NotificationClient::send.
constexpr int CTLD_PUSH_CHANGES = 2;   // changes or the full state
constexpr int CTLD_PUSH_SHUTDOWN = 3;  // the camera is off
// Longest JSON text (without its NUL) that one mailbox push carries.
constexpr size_t CTLD_MAILBOX_JSON_MAX = 1479;

enum NotificationClientKind : uint32_t {
  kSocketClient = 1,
  kMailboxClient = 2,
};

class NotificationClient {
 public:
  explicit NotificationClient(uint32_t kind) : kind_(kind) {}
  virtual ~NotificationClient();
  NotificationClient(const NotificationClient&) = delete;
  NotificationClient& operator=(const NotificationClient&) = delete;

  // Pausing also makes the next push the full state.
  virtual void setPaused(bool paused);
  virtual bool isPaused() const { return paused_; }
  // Pushes one JSON text (the NUL that ends it on the wire is not part of
  // `json`). False when the client cannot be reached any more.
  virtual bool send(int kind, const std::string& json) = 0;
  // Whether the client is known to be unreachable without a push: its peer
  // has closed. *err is then the system error that tells why. Never waits.
  virtual bool peerGone(int* err);

  uint32_t kind() const { return kind_; }
  bool needsFullState() const { return needsFullState_; }
  uint32_t bytesSent() const { return bytesSent_; }

 protected:
  uint32_t bytesSent_ = 0;
  uint32_t kind_;
  bool needsFullState_ = true;
  bool paused_ = true;
};

class SocketNotificationClient : public NotificationClient {
 public:
  // Takes the accepted connection; the destructor closes it.
  explicit SocketNotificationClient(int socket);
  ~SocketNotificationClient() override;
  // One frame in one send that never waits: a peer that does not keep up, or
  // has gone, fails the send. The shutdown notice goes out once until a push
  // of another kind has been tried.
  bool send(int kind, const std::string& json) override;
  // Asks the kernel, without waiting and without reading, for the peer's
  // end of stream (EPIPE: a peer that only shut down its sending side counts
  // too) or a connection error, whatever the peer sent before it.
  bool peerGone(int* err) override;
  int socket() const { return socket_; }

 private:
  int socket_;
  bool shutdownSent_ = false;
};

class MQNotificationClient : public NotificationClient {
 public:
  explicit MQNotificationClient(const std::string& name);
  ~MQNotificationClient() override;
  // Opens the mailbox at the first push. A text too long for one message is
  // sent as several objects of the same shape (ctld_split_push), each
  // holding whole members; a push that cannot be split is logged and not
  // sent. A full mailbox is waited for at most half a second per message.
  bool send(int kind, const std::string& json) override;
  const std::string& name() const { return name_; }

 private:
  bool sendOne(const std::string& json);

  mqd_t mailbox_ = static_cast<mqd_t>(-1);
  std::string name_;
  std::unique_ptr<uint8_t[]> buffer_;
};

// The warning for a client removed because it cannot be reached; `err` is
// the system error that showed it.
void ctld_log_client_removed(int err);

// The frame of a socket push.
std::string ctld_push_frame(const std::string& json);

// Splits a push object {"a":{m1,m2,...},"b":{...}} into objects of at most
// `limit` characters, each {"a":{...}} with whole members of one part, in
// order. A text within the limit comes back as it is. Empty when the text
// is not such an object or a single member does not fit.
std::vector<std::string> ctld_split_push(const std::string& json, size_t limit);

// The push clients and their mutex.
class PushClients {
 public:
  using List = std::vector<std::unique_ptr<NotificationClient>>;

  // Takes the client when fewer than CTLD_PUSH_CLIENTS_MAX are held (the
  // pointer is then empty); otherwise logs the refusal and leaves it. When
  // the list is full, socket clients whose peer has closed are deleted,
  // each logged like a client whose push failed, before the count.
  bool add(std::unique_ptr<NotificationClient>& client);
  // Command 42: "status=1" resumes and "status=0" pauses every socket
  // client; 0, or -3 for a missing or other value (nothing changes).
  int setPushNotifications(const std::string& text);
  // Command 0: a mailbox client of that name is registered (once) and
  // resumed; false when the list is full.
  bool registerMailbox(const std::string& name);
  // Removes the first mailbox client of that name, if any.
  void unregisterMailbox(const std::string& name);
  // Whether any client is not paused.
  bool anyUnpaused();
  size_t size();
  // Deletes every client.
  void clear();

  std::mutex& mutex() { return mutex_; }
  // Only while holding mutex().
  List& locked() { return clients_; }

 private:
  std::mutex mutex_;
  List clients_;
};
