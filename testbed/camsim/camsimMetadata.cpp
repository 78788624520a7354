/*
 * Collects the messages that arrive on an IPC channel into a bounded list in memory and lets a
 * script count, read or clear them. The caller polls what addPollFds appended and passes the same
 * array and start index to handle, which drains the ready connections through take and then
 * accepts new ones. command reads the same list, and bytes_ is kept equal to the summed size of
 * the messages held.
 */
#include "camsimMetadata.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "qvipc_server.h"

namespace camsim {

namespace {

// A recording keeps at most this many messages; the oldest go first.
constexpr size_t kMaxMessages = 4096;
// Limits one "get" to 1000 hex digits; a message of 1200 bytes is read with offsets 0, 500 and
// 1000.
constexpr size_t kMaxGetBytes = 500;
constexpr size_t kMessageMax = 1500;

}  // namespace

MetadataSink::~MetadataSink() {
  for (int fd : clients_) {
    close(fd);
  }
  if (listener_ >= 0) {
    close(listener_);
  }
}

bool MetadataSink::listen(const char* service) {
  listener_ = qvIpcListen(service);
  if (listener_ < 0) {
    log_(std::string("camsim cannot serve the IPC channel ") + service);
    return false;
  }
  return true;
}

void MetadataSink::addPollFds(std::vector<struct pollfd>* fds) const {
  if (listener_ >= 0) {
    fds->push_back({listener_, POLLIN, 0});
  }
  for (int fd : clients_) {
    fds->push_back({fd, POLLIN, 0});
  }
}

void MetadataSink::handle(const std::vector<struct pollfd>& fds, size_t first) {
  if (listener_ < 0) {
    return;
  }
  // In the order the connections were accepted, which is the order the
  // daemon sent their messages in: when camsim was held up, several are
  // ready in one round. A connection that closed is marked and dropped
  // after the round, so the indices of the others stay valid.
  bool closed = false;
  for (size_t i = 0; i < clients_.size() && first + 1 + i < fds.size(); ++i) {
    if (fds[first + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)) {
      // take() stands left of the || so that it runs even when `closed` is already true; swapped,
      // the connections after the first closed one would be skipped this round.
      closed = !take(&clients_[i]) || closed;
    }
  }
  if (closed) {
    // std::remove keeps the order of the remaining connections, on which the order of messages in
    // later rounds depends.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), -1), clients_.end());
  }
  if (first < fds.size() && (fds[first].revents & POLLIN)) {
    for (int fd; (fd = qvIpcAccept(listener_)) >= 0;) {
      clients_.push_back(fd);
    }
  }
}

// Reads until the connection has nothing more. True means it is still open; false means it was
// closed here and *client set to -1 for handle to erase.
bool MetadataSink::take(int* client) {
  uint8_t buf[kMessageMax];
  for (;;) {
    int n = qvIpcServerReceive(*client, buf, sizeof buf);
    if (n == -1 && errno == EAGAIN) {
      return true;
    }
    if (n > 0) {
      // command() reads the first four bytes of a stored message without a length check, so
      // shorter ones must not get into the list.
      if (n < 4) {
        log_("camsim metadata: message of " + std::to_string(n) + " bytes dropped");
        continue;
      }
      // Dropping the oldest shifts every index down by one, so "get 0" is the oldest message still
      // held, not the first ever received.
      if (messages_.size() >= kMaxMessages) {
        bytes_ -= messages_.front().size();
        messages_.erase(messages_.begin());
      }
      messages_.emplace_back(buf, buf + n);
      bytes_ += static_cast<size_t>(n);
      continue;
    }
    if (n == -2) {
      log_("camsim metadata: message above " + std::to_string(kMessageMax) + " bytes dropped");
      continue;
    }
    // Closed, or failed: one connection carries one message.
    close(*client);
    *client = -1;
    return false;
  }
}

bool MetadataSink::command(const std::string& args, std::string* output) {
  std::istringstream in(args);
  std::string verb;
  in >> verb;
  // With no verb it reports totals; last_seq is the newest message's first four bytes,
  // little-endian, or 0 when the list is empty.
  if (verb.empty()) {
    uint32_t seq = 0;
    if (!messages_.empty()) {
      const std::vector<uint8_t>& m = messages_.back();
      seq = static_cast<uint32_t>(m[0]) | static_cast<uint32_t>(m[1]) << 8 |
            static_cast<uint32_t>(m[2]) << 16 | static_cast<uint32_t>(m[3]) << 24;
    }
    *output = "messages=" + std::to_string(messages_.size()) + " bytes=" + std::to_string(bytes_) +
              " last_seq=" + std::to_string(seq);
    return true;
  }
  if (verb == "clear") {
    messages_.clear();
    bytes_ = 0;
    *output = "cleared";
    return true;
  }
  if (verb == "get") {
    size_t index = 0, offset = 0;
    in >> index;
    if (in.fail() || index >= messages_.size()) {
      *output = "no such message";
      return false;
    }
    in >> offset;
    const std::vector<uint8_t>& m = messages_[index];
    std::string hex;
    char b[3];
    // A missing offset leaves 0. One at or past the end gives an empty string and still succeeds,
    // which tells a script reading in steps that it is done.
    for (size_t i = offset; i < m.size() && i < offset + kMaxGetBytes; ++i) {
      std::snprintf(b, sizeof b, "%02x", m[i]);
      hex += b;
    }
    *output = hex;
    return true;
  }
  *output = "usage: metadata [get INDEX [OFFSET] | clear]";
  return false;
}

}  // namespace camsim
