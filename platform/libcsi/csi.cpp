// The CSI library of the platform, as a client of the network manager's CSI
// store: a read is a "ci" and a write a "CI" to "/to_qvnet", answered into
// the reply mailbox "/to_csi<pid>" of the calling process.
//
// The reply mailbox is made at the process's first call that finds the
// store and kept for the life of the process, so the store keeps its write
// descriptor open between answers; a child after fork makes its own. It is
// removed when the process exits normally; a process killed leaves it, and
// the first call of the next program removes the reply mailboxes whose
// owner no longer exists (qvMboxSweep.h). A daemon that calls before it
// detaches has a launcher that leaves through _exit; its mailbox goes at
// the daemon's first call, which comes after the launcher's end
// (daemon_init).
//
// Several threads may call at once. Each call has its own sequence number,
// and answers are routed by it: one waiting call at a time reads the
// mailbox for every waiting call and hands each answer to the call with its
// command and sequence number; an answer that matches no waiting call (the
// late answer of a call that gave up, a stranger's message) is dropped. The
// lock guards that routing; it is let go while a call waits (the send to the
// store never waits). At most kReplyDepth calls wait at once, so their
// answers fit the mailbox; a call waits at most kWaitMs for its answer.
#include "csi.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "csiClient.h"
#include "qvMailboxes.h"
#include "qvMboxSweep.h"

#define CSI_EXPORT __attribute__((visibility("default")))

namespace {

using namespace csiclient;

constexpr long kWaitMs = 2000;
constexpr int kReplyDepth = 4;
// The store may write answers; only this process reads them.
constexpr mode_t kReplyMode = 0622;
constexpr mqd_t kClosed = static_cast<mqd_t>(-1);

// A call waiting for its answer; lives on the caller's stack while it is in
// the list of waiting calls.
struct Waiting {
  const char* cmd;
  uint16_t seq;
  uint8_t* answer;
  Answer* parsed;
  bool answered = false;
  std::condition_variable wake;
  Waiting* next = nullptr;
};

// The process's reply mailbox and the calls waiting on it, under g_lock.
struct Replies {
  pid_t pid = 0;  // the process they belong to; another after fork
  mqd_t mqd = kClosed;
  char name[32] = "";
  uint16_t seq = 0;
  Waiting* waiting = nullptr;
  int count = 0;         // calls that hold a place, waiting or about to
  bool reading = false;  // one of the waiting calls reads the mailbox
};

std::mutex g_lock;
Replies g_replies;
// A place among the waiting calls came free.
std::condition_variable g_room;

// Removes the mailbox when the process exits normally (or the library is
// unloaded); the descriptor goes with the process. A child after fork that
// never called leaves its parent's mailbox alone.
struct RemoveAtExit {
  ~RemoveAtExit() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_replies.mqd != kClosed && g_replies.pid == getpid()) {
      mq_unlink(g_replies.name);
    }
  }
} g_removeAtExit;

// At the first call of a process: removes the reply mailboxes of ended
// owners and lets go of what a parent before fork had (its waiting calls
// belong to threads the child does not have, its mailbox is the parent's).
void adoptProcess(Replies& r) {
  const pid_t self = getpid();
  if (r.pid == self) {
    return;
  }
  if (r.mqd != kClosed) {
    mq_close(r.mqd);
  }
  r = Replies{};
  r.pid = self;
  std::snprintf(r.name, sizeof r.name, "%s%d", QVMBOX_CSI_PREFIX, static_cast<int>(self));
  qvMbox_sweep_replies(&QVMBOX_CSI_PREFIX, 1);
}

// The reply mailbox, made when there is none. A mailbox of the same name
// left by an earlier process with this pid is replaced by an empty one.
bool openReplies(Replies& r) {
  if (r.mqd != kClosed) {
    return true;
  }
  struct mq_attr attr = {};
  attr.mq_maxmsg = kReplyDepth;
  attr.mq_msgsize = kMsgMax;
  mq_unlink(r.name);
  r.mqd = mq_open(r.name, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, kReplyMode, &attr);
  if (r.mqd == kClosed) {
    return false;
  }
  // The mode must hold whatever umask the host process runs with.
  fchmod(static_cast<int>(r.mqd), kReplyMode);
  return true;
}

timespec deadlineAfter(long ms) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

std::chrono::system_clock::time_point timePoint(const timespec& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

// Hands a received message to the waiting call it answers; false when it
// answers none.
bool route(Replies& r, const uint8_t* msg, int len) {
  Answer head;
  if (!ParseAnswer(msg, len, &head)) {
    return false;
  }
  for (Waiting* w = r.waiting; w != nullptr; w = w->next) {
    if (!w->answered && head.seq == w->seq && head.cmd[0] == w->cmd[0] && head.cmd[1] == w->cmd[1]) {
      if (w->answer != msg) {
        std::memcpy(w->answer, msg, static_cast<size_t>(len));
      }
      ParseAnswer(w->answer, len, w->parsed);
      w->answered = true;
      w->wake.notify_one();
      return true;
    }
  }
  return false;
}

// A call gives up its place; when no one reads the mailbox, a call that
// still waits takes over the reading.
void leave(Replies& r, Waiting* self) {
  for (Waiting** at = &r.waiting; *at != nullptr; at = &(*at)->next) {
    if (*at == self) {
      *at = self->next;
      break;
    }
  }
  --r.count;
  g_room.notify_one();
  if (r.reading) {
    return;
  }
  for (Waiting* w = r.waiting; w != nullptr; w = w->next) {
    if (!w->answered) {
      w->wake.notify_one();
      return;
    }
  }
}

// Waits until `self` is answered or the deadline passes. While no other
// call reads the mailbox, this one reads it for all; the lock is let go for
// the read and for the wait. The caller leaves right after, under the same
// hold of the lock, and so passes the reading on.
bool awaitAnswer(std::unique_lock<std::mutex>& lock, Replies& r, Waiting* self, const timespec& deadline) {
  while (!self->answered) {
    if (r.reading) {
      // Woken when answered or handed the reading.
      if (self->wake.wait_until(lock, timePoint(deadline)) == std::cv_status::timeout) {
        return self->answered;
      }
      continue;
    }
    r.reading = true;
    const mqd_t mqd = r.mqd;
    lock.unlock();
    ssize_t n = mq_timedreceive(mqd, reinterpret_cast<char*>(self->answer), kMsgMax, nullptr, &deadline);
    const int err = errno;
    lock.lock();
    r.reading = false;
    if (n >= 0) {
      route(r, self->answer, static_cast<int>(n));
    } else if (err != EINTR) {
      return self->answered;
    }
  }
  return true;
}

// The store's mailbox, for one send that never waits: a full or missing
// store fails the call at once.
class Store {
 public:
  Store() : mqd_(mq_open(QVMBOXtoQVNET, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Store() {
    if (ok()) {
      mq_close(mqd_);
    }
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool ok() const { return mqd_ != kClosed; }
  int send(const uint8_t* msg, int len) {
    return mq_send(mqd_, reinterpret_cast<const char*>(msg), static_cast<size_t>(len), 0) == 0 ? kOk
                                                                                               : kNoStore;
  }

 private:
  mqd_t mqd_;
};

// After a call that got no answer: when the mailbox's name is gone (removed
// by a program that took this process for an ended one), the next call
// makes the mailbox again instead of waiting in vain on a queue that no one
// can reach.
void checkName(Replies& r) {
  if (r.count > 0 || r.mqd == kClosed) {
    return;
  }
  mqd_t probe = mq_open(r.name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe != kClosed) {
    mq_close(probe);
  } else if (errno == ENOENT) {
    mq_close(r.mqd);
    r.mqd = kClosed;
  }
}

// One call to the store: a place among the waiting calls, a sequence
// number, the request `build` writes for it and the reply mailbox, and the
// answer to that request. The request is sent under the lock (the send
// never waits), so the mailbox is there and the call listed before its
// answer can come.
template <class Build>
int call(const char* cmd, Build build, uint8_t* answer, Answer* parsed) {
  std::unique_lock<std::mutex> lock(g_lock);
  Replies& r = g_replies;
  adoptProcess(r);
  const timespec deadline = deadlineAfter(kWaitMs);
  while (r.count >= kReplyDepth) {
    if (g_room.wait_until(lock, timePoint(deadline)) == std::cv_status::timeout && r.count >= kReplyDepth) {
      return kNoAnswer;
    }
  }
  Waiting self;
  self.cmd = cmd;
  self.seq = ++r.seq;
  self.answer = answer;
  self.parsed = parsed;
  uint8_t request[kMsgMax];
  const int n = build(request, self.seq, r.name);
  if (n == 0) {
    return kBadArgument;
  }
  int rc;
  {
    // Without a store no reply mailbox is made.
    Store store;
    if (!store.ok() || !openReplies(r)) {
      return kNoStore;
    }
    self.next = r.waiting;
    r.waiting = &self;
    ++r.count;
    rc = store.send(request, n);
  }
  if (rc == kOk && !awaitAnswer(lock, r, &self, deadline)) {
    rc = kNoAnswer;
  }
  leave(r, &self);
  if (rc == kNoAnswer) {
    checkName(r);
  }
  return rc;
}

}  // namespace

CSI_EXPORT int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  if (len == nullptr || (buf == nullptr && size > 0) || key > 255) {
    return kBadArgument;
  }
  *len = 0;
  uint8_t answer[kMsgMax];
  Answer parsed;
  int rc = call(
      "ci",
      [&](uint8_t* request, uint16_t seq, const char* replyName) {
        return BuildGet(request, static_cast<uint8_t>(key), seq, replyName);
      },
      answer, &parsed);
  if (rc != kOk) {
    return rc;
  }
  return ReadValue(parsed, key, size, len, buf);
}

CSI_EXPORT int csi_set(uint32_t key, const void* value, uint32_t len) {
  if (key > 255 || (value == nullptr && len > 0) || len > kValueMax) {
    return kBadArgument;
  }
  uint8_t answer[kMsgMax];
  Answer parsed;
  int rc = call(
      "CI",
      [&](uint8_t* request, uint16_t seq, const char* replyName) {
        return BuildSet(request, static_cast<uint8_t>(key), value, len, seq, replyName);
      },
      answer, &parsed);
  if (rc != kOk) {
    return rc;
  }
  if (parsed.rsp == nullptr || parsed.rsp_len < 1) {
    return kBadAnswer;
  }
  return parsed.rsp[0] == 0 ? kOk : kRefused;
}
