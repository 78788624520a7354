/*
 * Moves media database traffic between client sockets and db_->answer: a readable client yields a
 * request, and its reply goes out at once or waits in pending_ until it is due. The caller's loop
 * runs addPollFds, poll, handle with the index where those descriptors began, then runDue. Clients
 * are named by a serial that is not reused, because vector positions shift on a drop and the
 * system may give a closed descriptor's number to a new client.
 */
#include "camsimMediaDbService.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qvipc_server.h"

namespace camsim {

namespace {

// Requests are small records; anything larger is dropped unread.
constexpr size_t kMaxRequest = 1500;

std::string hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Reads a little-endian 32-bit value: bytes 01 02 00 00 give 513. A buffer that ends before the
// fourth byte gives 0, so a reply cut short can still be logged.
uint32_t word(const std::vector<uint8_t>& b, size_t offset) {
  if (b.size() < offset + 4) {
    return 0;
  }
  return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
         static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

}  // namespace

MediaDbService::~MediaDbService() {
  for (const Client& c : clients_) {
    close(c.fd);
  }
  if (listener_ >= 0) {
    close(listener_);
  }
}

bool MediaDbService::listen(const char* service) {
  listener_ = qvIpcListen(service);
  if (listener_ < 0) {
    log_(std::string("camsim DB cannot serve ") + service + ": " + std::strerror(errno));
    return false;
  }
  log_(std::string("camsim DB serving ") + service);
  return true;
}

void MediaDbService::addPollFds(std::vector<struct pollfd>* fds) const {
  if (listener_ >= 0) {
    fds->push_back({listener_, POLLIN, 0});
  }
  for (const Client& c : clients_) {
    fds->push_back({c.fd, POLLIN, 0});
  }
}

void MediaDbService::handle(const std::vector<struct pollfd>& fds, size_t first, int64_t nowMs) {
  if (listener_ < 0) {
    return;
  }
  // The descriptors come in the order addPollFds gave them; clients that
  // arrive or leave now are seen at the next turn.
  std::vector<uint64_t> ready;
  // The listener sits at `first`, so client i is at first + 1 + i. Serials are collected before
  // any request runs, since a drop inside request() erases from clients_ and moves the later
  // entries.
  for (size_t i = 0; i < clients_.size() && first + 1 + i < fds.size(); ++i) {
    if (fds[first + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)) {
      ready.push_back(clients_[i].serial);
    }
  }
  for (uint64_t serial : ready) {
    auto it =
        std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.serial == serial; });
    if (it != clients_.end()) {
      request(&*it, nowMs);
    }
  }
  // Accepting comes last so that new clients do not disturb the index match above. The loop ends
  // when qvIpcAccept returns a negative value.
  if (first < fds.size() && (fds[first].revents & POLLIN)) {
    for (int fd; (fd = qvIpcAccept(listener_)) >= 0;) {
      clients_.push_back({fd, nextSerial_++});
    }
  }
}

// Takes one message per call; further ones leave the descriptor readable for the next poll.
// `client` points into clients_ and dangles after drop(), so the serial is copied first.
void MediaDbService::request(Client* client, int64_t nowMs) {
  uint8_t buf[kMaxRequest];
  const uint64_t serial = client->serial;
  int n = qvIpcServerReceive(client->fd, buf, sizeof buf);
  if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return;
  }
  if (n == -2) {
    log_("camsim DB DROP a request longer than " + std::to_string(kMaxRequest) + " bytes");
    return;
  }
  if (n <= 0) {
    drop(serial);
    return;
  }
  const size_t len = static_cast<size_t>(n);
  log_("camsim DB RX cmd=" + std::to_string(len >= 4 ? word(std::vector<uint8_t>(buf, buf + 4), 0) : 0) +
       " len=" + std::to_string(len) + " hex=" + hex(buf, len));
  DbReply reply = db_->answer(buf, len);
  if (reply.delayMs > 0) {
    // At nowMs 1000 a delay of 250 is due at 1250. The serial is stored, not the descriptor, as
    // the client may be gone by then.
    pending_.push_back({nowMs + reply.delayMs, serial, std::move(reply)});
    return;
  }
  deliver(serial, reply);
}

// A reply whose client has left is discarded without a log line. `close` is tested before `send`,
// so it wins when both apply.
void MediaDbService::deliver(uint64_t serial, const DbReply& reply) {
  auto it =
      std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.serial == serial; });
  if (it == clients_.end()) {
    return;
  }
  if (reply.close) {
    log_("camsim DB FAULT close");
    drop(serial);
    return;
  }
  if (!reply.send) {
    log_("camsim DB FAULT no reply");
    return;
  }
  const std::vector<uint8_t>& b = reply.bytes;
  log_("camsim DB TX cmd=" + std::to_string(word(b, 0)) + " status=" + std::to_string(word(b, 4)) +
       " count=" + std::to_string(word(b, 8)) + " len=" + std::to_string(b.size()));
  if (qvIpcServerSend(it->fd, b.data(), b.size()) != 0) {
    log_(std::string("camsim DB LOST a reply: ") + std::strerror(errno));
  }
}

void MediaDbService::drop(uint64_t serial) {
  auto it =
      std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.serial == serial; });
  if (it != clients_.end()) {
    close(it->fd);
    clients_.erase(it);
  }
}

// Delivers everything due, earliest first, and equal times in the order they were queued. With the
// next due at 1250 and nowMs 1200 it returns 50; -1 means nothing is waiting, which poll() takes
// as no timeout.
int64_t MediaDbService::runDue(int64_t nowMs) {
  for (;;) {
    auto next = std::min_element(pending_.begin(), pending_.end(),
                                 [](const Pending& a, const Pending& b) { return a.due < b.due; });
    if (next == pending_.end()) {
      return -1;
    }
    if (next->due > nowMs) {
      return next->due - nowMs;
    }
    // The entry is moved out before the erase, which invalidates `next`.
    Pending p = std::move(*next);
    pending_.erase(next);
    deliver(p.serial, p.reply);
  }
}

}  // namespace camsim
