/*
 * Receiving side of push tests: one class cuts length-prefixed frames out of a loopback TCP
 * stream, the other unpacks TLV messages from a mailbox, and both hand back bare JSON text or
 * nothing. On the TCP side Fill moves socket bytes into a buffer that ReadFrame consumes, so bytes
 * past one frame serve the next call. A descriptor of -1 marks a peer without a connection, so
 * check ok() before relying on it. The JSON helpers then inspect the text.
 */
#include "push_peer.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qvTlv.h"
#include "qvcontrol_if.h"
#include "qvtest/sandbox.h"

namespace ctldtest {

TcpPushPeer::TcpPushPeer(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    return;
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

TcpPushPeer::~TcpPushPeer() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// Appends at most one chunk to buffer_, so callers loop until they have enough. False means the
// deadline passed, polling failed or the stream ended; only the last sets closed_, which also
// covers a receive error.
bool TcpPushPeer::Fill(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || closed_) {
    return false;
  }
  struct pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
    return false;
  }
  char chunk[8192];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

// The announced length counts a NUL that is not sent. For "LENGTH:8", two line feeds and {"a":1},
// head is 8, the text starts at 10 and has 7 bytes, and 17 bytes leave the buffer. After a timeout
// the partial frame stays for a later call; a malformed header stays too, so later calls also
// fail.
std::optional<std::string> TcpPushPeer::ReadFrame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t head;
  while ((head = buffer_.find("\n\n")) == std::string::npos) {
    if (!Fill(deadline)) {
      return std::nullopt;
    }
  }
  if (buffer_.compare(0, 7, "LENGTH:") != 0) {
    return std::nullopt;
  }
  const std::string digits = buffer_.substr(7, head - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const size_t count = std::strtoul(digits.c_str(), nullptr, 10);
  // With 0, count - 1 would wrap around; an empty text is announced as 1.
  if (count == 0) {
    return std::nullopt;
  }
  const size_t start = head + 2;
  while (buffer_.size() < start + count - 1) {
    if (!Fill(deadline)) {
      return std::nullopt;
    }
  }
  std::string json = buffer_.substr(start, count - 1);
  buffer_.erase(0, start + count - 1);
  return json;
}

bool TcpPushPeer::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    // Frames received while waiting stay in buffer_, where ReadFrame still finds them after the
    // close.
    Fill(deadline);
  }
  return closed_;
}

bool TcpPushPeer::Write(const std::string& text) {
  return fd_ >= 0 && send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

size_t TcpPushPeer::WriteMuch(size_t bytes) {
  const std::string chunk(64 * 1024, 'w');
  size_t wrote = 0;
  while (fd_ >= 0 && wrote < bytes) {
    const ssize_t n =
        send(fd_, chunk.data(), std::min(chunk.size(), bytes - wrote), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) {
      break;
    }
    wrote += static_cast<size_t>(n);
  }
  return wrote;
}

bool TcpPushPeer::WaitUnread(std::chrono::milliseconds timeout) {
  // End of stream also raises POLLIN, so a close by the server counts too. Bytes already in
  // buffer_ do not.
  struct pollfd p = {fd_, POLLIN, 0};
  return fd_ >= 0 && poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & POLLIN) != 0;
}

void TcpPushPeer::Reset() {
  if (fd_ < 0) {
    return;
  }
  // No lingering: close sends a reset.
  const struct linger hard = {1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd_);
  fd_ = -1;
}

int Command(int id, const std::vector<uint8_t>& arg, std::vector<uint8_t>* reply, size_t replySize) {
  // Starts zeroed and is copied to *reply whatever rc is, so check the result first. Both sizes
  // must fit an unsigned short.
  std::vector<uint8_t> buffer(replySize);
  const int rc = qvcontrol_send_command_param_response(
      id, arg.empty() ? nullptr : arg.data(), static_cast<unsigned short>(arg.size()),
      replySize ? buffer.data() : nullptr, static_cast<unsigned short>(replySize));
  if (reply != nullptr) {
    *reply = buffer;
  }
  return rc;
}

std::unique_ptr<TcpPushPeer> Connect() {
  std::unique_ptr<TcpPushPeer> peer;
  qvtest::WaitFor([&] {
    // The constructor tries to connect only once, so each attempt needs a new peer.
    peer.reset(new TcpPushPeer());
    return peer->ok();
  });
  return peer;
}

MailboxPushPeer::MailboxPushPeer(const std::string& name) : name_(name), box_(name, 10) {}

std::optional<std::string> MailboxPushPeer::ReadMessage(std::chrono::milliseconds timeout) {
  qvtest::Bytes message;
  if (!box_.Receive(&message, timeout)) {
    return std::nullopt;
  }
  return std::string(message.begin(), message.end());
}

std::optional<std::string> MailboxPushPeer::ReadPush(std::chrono::milliseconds timeout) {
  qvtest::Bytes message;
  // The size check must precede the copy into the fixed buffer below.
  if (!box_.Receive(&message, timeout) || message.size() > QVMSG_MAX) {
    return std::nullopt;
  }
  // The TLV functions read from a whole message buffer.
  uint8_t buf[QVMSG_MAX] = {};
  std::copy(message.begin(), message.end(), buf);
  const int n = static_cast<int>(message.size());
  if (n < TLV_HDR_LEN || sntlv_validate(buf, n) != 0 || buf[3] != 22) {
    return std::nullopt;
  }
  const uint8_t* rsp = tlv_find(buf, TLV_RSP);
  const uint8_t* arg = tlv_find(buf, TLV_RSPARG);
  if (rsp == nullptr || tlv_elem_len(rsp) != 4 || arg == nullptr || tlv_elem_len(arg) < 1) {
    return std::nullopt;
  }
  int32_t code;
  std::memcpy(&code, tlv_elem_value(rsp), 4);
  const char* text = reinterpret_cast<const char*>(tlv_elem_value(arg));
  const size_t length = static_cast<size_t>(tlv_elem_len(arg));
  // The length is at least 1 here, so the index is valid. The text {} arrives as 3 bytes and is
  // returned as 2.
  if (code != 0 || text[length - 1] != '\0') {
    return std::nullopt;
  }
  return std::string(text, length - 1);
}

bool IsJsonObject(const std::string& text) {
  cJSON* root = cJSON_Parse(text.c_str());
  const bool ok = root != nullptr && cJSON_IsObject(root);
  cJSON_Delete(root);
  return ok;
}

// For {"settings":{"2":9}}, "settings" and "2" give 9. A JSON null gives the text null, unlike an
// absent member. A failed parse needs no branch, as cJSON accepts a null root.
std::string Member(const std::string& json, const std::string& part, const std::string& id) {
  cJSON* root = cJSON_Parse(json.c_str());
  std::string out;
  const cJSON* p = cJSON_GetObjectItemCaseSensitive(root, part.c_str());
  const cJSON* m = p != nullptr ? cJSON_GetObjectItemCaseSensitive(p, id.c_str()) : nullptr;
  if (m != nullptr) {
    char* printed = cJSON_PrintUnformatted(m);
    out = printed != nullptr ? printed : "";
    cJSON_free(printed);
  }
  cJSON_Delete(root);
  return out;
}

}  // namespace ctldtest
