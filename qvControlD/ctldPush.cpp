/*
 * Delivers JSON pushes to subscribers over two transports and keeps the list that owns them. A
 * socket client sends one frame per push; a mailbox client packs the text into messages of bounded
 * size and first cuts a long text into smaller objects with the little JSON scanner below. A
 * client starts paused and owing the full state, and a successful push clears that debt.
 * PushClients guards the list and the pause flags with one mutex that its own methods lock, so
 * code already holding it through mutex() must not call them.
 */
#include "ctldPush.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctldWire.h"
#include "qvLog.h"
#include "qvMbox.h"
#include "qvTlv.h"
#include "qvcontrol_http.h"

namespace {

// Applies to each message, not to the whole push: a text split into three parts can hold the
// caller for up to 1.5 seconds.
constexpr int64_t kMailboxWaitMs = 500;

// Index just past the string that starts at json[pos] ('"'), or npos.
size_t skipString(const std::string& json, size_t pos) {
  for (size_t i = pos + 1; i < json.size(); ++i) {
    if (json[i] == '\\') {
      // The character after a backslash is passed over unread, so an escaped quote does not end
      // the string: for "a\"b" starting at 0 the result is 6.
      ++i;
    } else if (json[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

size_t skipBlanks(const std::string& json, size_t pos) {
  while (pos < json.size() &&
         (json[pos] == ' ' || json[pos] == '\n' || json[pos] == '\r' || json[pos] == '\t')) {
    ++pos;
  }
  return pos;
}

// The members of the object whose '{' is at json[open], split at the commas
// of its own level; *end is set past its '}'. False for a broken object.
bool objectMembers(const std::string& json, size_t open, std::vector<std::string>* members, size_t* end) {
  // The scan starts on the opening brace, so the object's own level is depth 1. Braces and
  // brackets share the counter, which hides commas of nested values: {"a":[1,2],"b":3} yields the
  // two members "a":[1,2] and "b":3.
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      const size_t next = skipString(json, i);
      if (next == std::string::npos) {
        return false;
      }
      // The loop adds one itself. Without the step back, the character after the string, perhaps
      // the comma or closing brace that matters, would be missed.
      i = next - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) {
        const size_t first = skipBlanks(json, start);
        // An empty object, or blanks before the closing brace, adds no member.
        if (first < i) {
          members->push_back(json.substr(first, i - first));
        }
        *end = i + 1;
        return true;
      }
    } else if (c == ',' && depth == 1) {
      const size_t first = skipBlanks(json, start);
      members->push_back(json.substr(first, i - first));
      start = i + 1;
    }
  }
  return false;
}

// Trailing blanks of a member (the serialisers end some parts with a line
// feed) are not part of it.
std::string trimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

NotificationClient::~NotificationClient() = default;

// A client type that cannot tell is reported as present and *err stays untouched, so a full list
// does not evict mailbox clients.
bool NotificationClient::peerGone(int*) {
  return false;
}

void NotificationClient::setPaused(bool paused) {
  paused_ = paused;
  if (paused) {
    // Changes pushed meanwhile are missed by a paused client. Resuming leaves the flag set, so the
    // first push afterwards can bring the client up to date.
    needsFullState_ = true;
  }
}

SocketNotificationClient::SocketNotificationClient(int socket)
    : NotificationClient(kSocketClient), socket_(socket) {}

SocketNotificationClient::~SocketNotificationClient() {
  if (socket_ != -1) {
    close(socket_);
  }
}

bool SocketNotificationClient::peerGone(int* err) {
  // Nothing a client sends is read: the kernel says whether the peer is
  // gone, whatever waits unread. POLLRDHUP is the peer's end of stream (a
  // peer that shut down only its sending side counts too, though it might
  // still read); POLLHUP and POLLERR a reset or another connection error.
  struct pollfd look = {socket_, POLLRDHUP, 0};
  int ready;
  do {
    ready = poll(&look, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A failing poll() counts as "not gone", so a client is dropped only on evidence. POLLHUP and
  // POLLERR are reported by the kernel even though only POLLRDHUP was asked for.
  if (ready <= 0 || (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    return false;
  }
  // A reset or timed-out connection holds its error until it is taken; an
  // orderly end would break the pipe at the next push.
  int error = 0;
  socklen_t length = sizeof error;
  if ((look.revents & POLLERR) == 0 || getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
      error == 0) {
    error = EPIPE;
  }
  *err = error;
  return true;
}

bool SocketNotificationClient::send(int kind, const std::string& json) {
  if (kind == CTLD_PUSH_SHUTDOWN) {
    // A repeated notice reports success without touching the socket, so the client stays in the
    // list. The flag is set before the send, hence an attempt counts even if it fails.
    if (shutdownSent_) {
      return true;
    }
    shutdownSent_ = true;
  } else {
    shutdownSent_ = false;
  }
  const std::string frame = ctld_push_frame(json);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process; MSG_DONTWAIT makes a full send buffer fail at once.
    sent = ::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // A partial send is a failure too: the stream would stop in the middle of a frame and the next
  // header would be read as JSON text. The caller has to drop the client.
  if (sent != static_cast<ssize_t>(frame.size())) {
    return false;
  }
  needsFullState_ = false;
  bytesSent_ += static_cast<uint32_t>(frame.size());
  return true;
}

MQNotificationClient::MQNotificationClient(const std::string& name)
    : NotificationClient(kMailboxClient), name_(name) {}

MQNotificationClient::~MQNotificationClient() {
  if (mailbox_ != static_cast<mqd_t>(-1)) {
    mq_close(mailbox_);
  }
}

bool MQNotificationClient::send(int, const std::string& json) {
  // The descriptor and the buffer are kept for later pushes. sendOne() relies on both being there,
  // so it must not run before this block has succeeded.
  if (mailbox_ == static_cast<mqd_t>(-1)) {
    mailbox_ = mq_open(name_.c_str(), O_WRONLY | O_CLOEXEC);
    if (mailbox_ == static_cast<mqd_t>(-1)) {
      const int err = errno;
      QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", name_.c_str(), std::strerror(err));
      return false;
    }
    if (!buffer_) {
      buffer_.reset(new uint8_t[QVMSG_MAX]);
    }
  }
  if (json.size() <= CTLD_MAILBOX_JSON_MAX) {
    if (!sendOne(json)) {
      return false;
    }
    needsFullState_ = false;
    return true;
  }
  const std::vector<std::string> parts = ctld_split_push(json, CTLD_MAILBOX_JSON_MAX);
  if (parts.empty()) {
    QV_KLOG(UTIL_LOG_ERROR, "push of %zu bytes does not fit a message to '%s', not sent\n", json.size(),
            name_.c_str());
    // The mailbox itself is reachable, so the client is kept. Clearing the flag stops the same
    // unsplittable full state from being due again at the next push.
    needsFullState_ = false;
    return true;
  }
  for (const std::string& part : parts) {
    if (!sendOne(part)) {
      // Parts already sent stay delivered, while needsFullState_ keeps its earlier value.
      return false;
    }
  }
  needsFullState_ = false;
  return true;
}

bool MQNotificationClient::sendOne(const std::string& json) {
  const int length = ctld_serialize_event(json, buffer_.get(), QVMSG_MAX);
  if (length < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "push of %zu bytes does not fit a message to '%s', not sent\n", json.size(),
            name_.c_str());
    // Only the text is at fault here, so true keeps the client registered.
    return true;
  }
  // mq_timedsend() takes an absolute time. Computing it once, outside the loop, keeps interrupted
  // calls from extending the wait.
  const struct timespec deadline = qvMbox_deadline(kMailboxWaitMs);
  int rc;
  do {
    rc = mq_timedsend(mailbox_, reinterpret_cast<const char*>(buffer_.get()), static_cast<size_t>(length), 0,
                      &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because logging may change errno.
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_send() failed for '%s': %s\n", name_.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

void ctld_log_client_removed(int err) {
  QV_KLOG(UTIL_LOG_WARN, "Failed to send notifications to client, removing client! [%s]", std::strerror(err));
}

std::string ctld_push_frame(const std::string& json) {
  std::string frame = "LENGTH:";
  frame += std::to_string(json.size() + 1);
  frame += "\n\n";
  frame += json;
  return frame;
}

std::vector<std::string> ctld_split_push(const std::string& json, size_t limit) {
  if (json.size() <= limit) {
    return {json};
  }
  std::vector<std::string> parts;
  size_t pos = skipBlanks(json, 0);
  if (pos >= json.size() || json[pos] != '{') {
    return {};
  }
  pos = skipBlanks(json, pos + 1);
  while (pos < json.size() && json[pos] != '}') {
    // Only an object whose values are themselves objects can be split. Any other shape gives an
    // empty result, even if earlier parts were already built.
    if (json[pos] != '"') {
      return {};
    }
    const size_t keyEnd = skipString(json, pos);
    if (keyEnd == std::string::npos) {
      return {};
    }
    const std::string key = json.substr(pos, keyEnd - pos);
    pos = skipBlanks(json, keyEnd);
    if (pos >= json.size() || json[pos] != ':') {
      return {};
    }
    pos = skipBlanks(json, pos + 1);
    if (pos >= json.size() || json[pos] != '{') {
      return {};
    }
    std::vector<std::string> members;
    size_t end = 0;
    if (!objectMembers(json, pos, &members, &end)) {
      return {};
    }
    // {"key":{ ... }} around the members of one part.
    const std::string head = "{" + key + ":{";
    const std::string tail = "}}";
    // The wrapper alone must fit: for the key "status" it takes 11 characters in head and 2 in
    // tail, 13 of the limit.
    if (head.size() + tail.size() > limit) {
      return {};
    }
    std::string current;
    for (const std::string& raw : members) {
      const std::string member = trimEnd(raw);
      if (head.size() + member.size() + tail.size() > limit) {
        return {};
      }
      // The 1 is the comma that would join the member. With limit 30, a 13-character wrapper and
      // members of 8, 8 and 5, the first two need 30 and share a part; the third starts a new one.
      if (!current.empty() && head.size() + current.size() + 1 + member.size() + tail.size() > limit) {
        parts.push_back(head + current + tail);
        current.clear();
      }
      current += current.empty() ? member : "," + member;
    }
    if (!current.empty()) {
      parts.push_back(head + current + tail);
    }
    pos = skipBlanks(json, end);
    if (pos < json.size() && json[pos] == ',') {
      pos = skipBlanks(json, pos + 1);
    }
  }
  // The text ended before the outer closing brace, so the parts collected so far are discarded.
  if (pos >= json.size()) {
    return {};
  }
  return parts;
}

bool PushClients::add(std::unique_ptr<NotificationClient>& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clients_.size() >= CTLD_PUSH_CLIENTS_MAX) {
    // A quiet camera pushes nothing, so a socket client whose peer has
    // closed would hold its place until a push to it failed: the closed
    // ones leave first, as a failed push would remove them (the look at
    // each connection neither waits nor reads).
    for (auto it = clients_.begin(); it != clients_.end();) {
      int err = 0;
      if ((*it)->peerGone(&err)) {
        ctld_log_client_removed(err);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (clients_.size() >= CTLD_PUSH_CLIENTS_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "Too many push clients connected, rejecting!");
    return false;
  }
  // Ownership moves only here. On a refusal the caller still holds the client and decides its
  // fate.
  clients_.push_back(std::move(client));
  QV_KLOG(UTIL_LOG_DEBUG, "Total PUSH_NOTIFICATION clients connected:%d", static_cast<int>(clients_.size()));
  return true;
}

int PushClients::setPushNotifications(const std::string& text) {
  std::string value;
  if (!parseParam(text.c_str(), "status=", value)) {
    return -3;
  }
  // A decimal number, nothing after it, 0 or 1.
  char* end = nullptr;
  errno = 0;
  // An empty value never reaches strtol(), so end stays null and the test below rejects it; "1x"
  // fails because end stops at the x.
  const long number = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || (number != 0 && number != 1)) {
    return -3;
  }
  const bool resume = number == 1;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& client : clients_) {
    // Mailbox clients are left out, so command 42 has no effect on them.
    if (client->kind() == kSocketClient) {
      client->setPaused(!resume);
    }
  }
  return 0;
}

bool PushClients::registerMailbox(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& client : clients_) {
      if (client->kind() == kMailboxClient &&
          static_cast<MQNotificationClient*>(client.get())->name() == name) {
        return true;
      }
    }
  }
  // The lock is released before this point because add() takes the same non-recursive mutex and
  // would otherwise deadlock.
  std::unique_ptr<NotificationClient> client(new MQNotificationClient(name));
  NotificationClient* added = client.get();
  if (!add(client)) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to add client");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The raw pointer still names the client after its ownership moved into the list. Until this
  // call the new client is paused, so anyUnpaused() does not count it.
  added->setPaused(false);
  return true;
}

void PushClients::unregisterMailbox(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if ((*it)->kind() == kMailboxClient && static_cast<MQNotificationClient*>(it->get())->name() == name) {
      clients_.erase(it);
      return;
    }
  }
}

bool PushClients::anyUnpaused() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& client : clients_) {
    if (!client->isPaused()) {
      return true;
    }
  }
  return false;
}

size_t PushClients::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

void PushClients::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.clear();
}
