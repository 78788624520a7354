// Test peers of the daemon: commands through the control library's client,
// a TCP client of port 8081 that reads push frames, and a mailbox client
// that reads category-22 pushes. The push peers check the framing and hand
// out the JSON text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvtest/mailbox.h"

namespace ctldtest {

using namespace std::chrono_literals;

class TcpPushPeer {
 public:
  // Connects to 127.0.0.1:port; ok() tells whether it did.
  explicit TcpPushPeer(uint16_t port = 8081);
  ~TcpPushPeer();
  TcpPushPeer(const TcpPushPeer&) = delete;
  TcpPushPeer& operator=(const TcpPushPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The JSON text of the next frame ("LENGTH:", N, two line feeds, N - 1
  // bytes), or nothing when none arrived in time or the framing is wrong.
  std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = 5000ms);
  // True once the server has closed the connection.
  bool WaitClosed(std::chrono::milliseconds timeout = 5000ms);
  // Writes the text to the server; true when all of it went.
  bool Write(const std::string& text);
  // Writes up to `bytes` without waiting, as much as the kernel takes; the
  // count written.
  size_t WriteMuch(size_t bytes);
  // True once something from the server waits to be read (nothing is read).
  bool WaitUnread(std::chrono::milliseconds timeout);
  // Closes the connection with a reset instead of an orderly end.
  void Reset();

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// Command `id` with `arg` through the control library's client (opened by
// the test); `replySize` bytes of reply into *reply when given.
int Command(int id, const std::vector<uint8_t>& arg = {}, std::vector<uint8_t>* reply = nullptr,
            size_t replySize = 0);

// A TCP push peer once the daemon's listener accepts it.
std::unique_ptr<TcpPushPeer> Connect();

class MailboxPushPeer {
 public:
  // Creates the mailbox afresh (depth 10, 1500-byte messages).
  explicit MailboxPushPeer(const std::string& name);
  MailboxPushPeer(const MailboxPushPeer&) = delete;
  MailboxPushPeer& operator=(const MailboxPushPeer&) = delete;

  bool ok() const { return box_.ok(); }
  const std::string& name() const { return name_; }
  // The JSON text of the next push: a valid category-22 message with
  // TLV_RSP 0 and the text with its NUL in TLV_RSPARG; nothing otherwise.
  std::optional<std::string> ReadPush(std::chrono::milliseconds timeout = 5000ms);
  // The next message of any kind, as received.
  std::optional<std::string> ReadMessage(std::chrono::milliseconds timeout = 5000ms);

 private:
  std::string name_;
  qvtest::Mailbox box_;
};

// Whether the text is one JSON object.
bool IsJsonObject(const std::string& text);
// The member "part" -> "id" of a push as text ("9", "\"ssid\""); empty when
// absent.
std::string Member(const std::string& json, const std::string& part, const std::string& id);

}  // namespace ctldtest
