#include "netIo.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "csiRedact.h"
#include "qvLog.h"
#include "qvMbox.h"
#include "qvTlv.h"

namespace {

NetSendFn g_send = nullptr;

// Write descriptors of the mailboxes the daemon sends to, kept open between
// sends. A mailbox whose name is removed (a daemon that makes its inbox
// afresh, a reply mailbox of one request) is dropped from the cache as soon
// as the removal is seen in the mailbox file system, so a send never goes to
// a queue that no longer has a name. Without that file system nothing is
// cached: every send opens and closes the mailbox.
class MailboxCache {
 public:
  ~MailboxCache() { clear(); }

  qvMboxAttr* find(const char* name) {
    if (!watching()) {
      return nullptr;
    }
    drainRemovals();
    auto it = open_.find(name);
    return it == open_.end() ? nullptr : &it->second;
  }

  qvMboxAttr* keep(const char* name, const qvMboxAttr& tx) {
    if (!watching()) {
      return nullptr;
    }
    if (open_.size() >= kMaxOpen) {
      clear();
    }
    auto it = open_.emplace(name, tx).first;
    it->second.name = it->first.c_str();
    return &it->second;
  }

 private:
  static constexpr size_t kMaxOpen = 32;

  bool watching() {
    if (watch_ == kUnset) {
      int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      watch_ = kOff;
      if (fd >= 0 && inotify_add_watch(fd, "/dev/mqueue", IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF) >= 0) {
        watch_ = fd;
      } else if (fd >= 0) {
        close(fd);
      }
    }
    return watch_ >= 0;
  }

  void drainRemovals() {
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(watch_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          stop();
        }
        return;
      }
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
        const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        if (e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) {
          clear();
        } else if (e->len > 0) {
          forget(std::string("/") + std::string(e->name, strnlen(e->name, e->len)));
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }

  void forget(const std::string& name) {
    auto it = open_.find(name);
    if (it != open_.end()) {
      qvMbox_close(&it->second);
      open_.erase(it);
    }
  }

  void clear() {
    for (auto& entry : open_) {
      qvMbox_close(&entry.second);
    }
    open_.clear();
  }

  void stop() {
    clear();
    close(watch_);
    watch_ = kOff;
  }

  static constexpr int kUnset = -2;
  static constexpr int kOff = -1;
  int watch_ = kUnset;
  std::map<std::string, qvMboxAttr> open_;
};

MailboxCache& mailboxes() {
  static MailboxCache cache;
  return cache;
}

int capacityOf(const qvmsg_iobuf* io) {
  return io->size < sizeof io->buf ? static_cast<int>(io->size) : static_cast<int>(sizeof io->buf);
}

int appendName(qvmsg_iobuf* io, int type, const char* name) {
  int n = static_cast<int>(std::strlen(name));
  if (n == 0) {
    return 0;
  }
  return sntlv_add_bin(io->buf, capacityOf(io), type, n, name);
}

}  // namespace

NetSendFn net_set_send(NetSendFn fn) {
  NetSendFn old = g_send;
  g_send = fn;
  return old;
}

int net_send(const char* mbox, const uint8_t* msg, int len) {
  return g_send != nullptr ? g_send(mbox, msg, len) : net_mbox_send(mbox, msg, len);
}

int net_mbox_send(const char* mbox, const uint8_t* msg, int len) {
  if (mbox == nullptr || msg == nullptr || len < 0 || len > QVMSG_MAX) {
    return NET_REFUSED;
  }
  qvMboxAttr* cached = mailboxes().find(mbox);
  if (cached == nullptr) {
    qvMboxAttr tx;
    if (qvMbox_txopen(mbox, &tx) != 0) {
      return NET_NO_MAILBOX;
    }
    cached = mailboxes().keep(mbox, tx);
    if (cached == nullptr) {
      int rc = qvMbox_send(msg, len, &tx);
      qvMbox_close(&tx);
      return rc == 0 ? NET_SENT : NET_REFUSED;
    }
  }
  return qvMbox_send(msg, len, cached) == 0 ? NET_SENT : NET_REFUSED;
}

int net_send_request(qvmsg_iobuf* io, const char* from, const char* to, int tag) {
  const char* src = from != nullptr ? from : "";
  const char* dst = to != nullptr ? to : "";
  int cap = capacityOf(io);
  int srcLen = appendName(io, TLV_SRC, src);
  int dstLen = appendName(io, TLV_DST, dst);
  int endLen = sntlv_add_dat(io->buf, cap, TLV_EE, 0, 0);
  io->len += static_cast<uint32_t>(srcLen + dstLen + endLen);
  if (qvDebugDumpOn(tag)) {
    csi_hexprint(s_dmsgstr[tag], 0, io->buf, static_cast<int>(io->len));
  }
  // A refused address leaves a message that validates but cannot be
  // answered or delivered: it fails like a refused end marker.
  if (srcLen == 0 || dstLen == 0 || endLen == 0 || tlv_validate(io->buf) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(iobuf->buf)");
    return NET_REFUSED;
  }
  int rc = net_send(dst, io->buf, static_cast<int>(io->len));
  if (rc == NET_NO_MAILBOX) {
    qvAssertLog(__FILE__, __func__, __LINE__, "qvMbox_txopen(via, &txq) == 0");
  }
  return rc;
}

int net_elem_text(const uint8_t* msg, int type, char* out, int cap) {
  const qvTlvPolicy policy[] = {{static_cast<uint8_t>(type), 0, TLV_VALUE_MAX}};
  return sntlv_slot_text(qvTlvRead(msg, policy)[0], out, cap);
}
