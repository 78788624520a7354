// The CSI library of the platform, as a client of the network manager's CSI
// store: a read is a "ci" and a write a "CI" to "/to_qvnet", answered into
// the reply mailbox "/to_csi<pid>" of the calling process. The mailbox is
// made for the call and closed and removed after it, so a process leaves
// none behind however it ends, unless it ends during a call. One call at a
// time per process; a call waits at most kWaitMs for its answer.
#include "csi.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "csiClient.h"
#include "qvMailboxes.h"
#include "qvMboxSweep.h"

#define CSI_EXPORT __attribute__((visibility("default")))

namespace {

using namespace csiclient;

constexpr long kWaitMs = 2000;
constexpr long kReplyDepth = 4;
// The store may write answers; only this process reads them.
constexpr mode_t kReplyMode = 0622;

std::mutex g_lock;
uint16_t g_seq = 0;
// The process that removed the reply mailboxes of ended callers.
pid_t g_swept = 0;

// Once per process, before its first call: the reply mailboxes of callers
// that ended during a call.
void sweepEndedCallers() {
  const pid_t self = getpid();
  if (g_swept != self) {
    g_swept = self;
    qvMbox_sweep_replies(&QVMBOX_CSI_PREFIX, 1);
  }
}

// The reply mailbox of one call. A mailbox of the same name left by an
// earlier process with this pid, or holding an answer that came after its
// call gave up, is replaced by an empty one.
class ReplyMailbox {
 public:
  ReplyMailbox() {
    std::snprintf(name_, sizeof name_, "%s%d", QVMBOX_CSI_PREFIX, static_cast<int>(getpid()));
    struct mq_attr attr = {};
    attr.mq_maxmsg = kReplyDepth;
    attr.mq_msgsize = kMsgMax;
    mq_unlink(name_);
    mqd_ = mq_open(name_, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, kReplyMode, &attr);
    if (ok()) {
      // The mode must hold whatever umask the host process runs with.
      fchmod(static_cast<int>(mqd_), kReplyMode);
    }
  }
  ~ReplyMailbox() {
    if (ok()) {
      mq_close(mqd_);
      mq_unlink(name_);
    }
  }
  ReplyMailbox(const ReplyMailbox&) = delete;
  ReplyMailbox& operator=(const ReplyMailbox&) = delete;

  bool ok() const { return mqd_ != static_cast<mqd_t>(-1); }
  mqd_t mqd() const { return mqd_; }
  const char* name() const { return name_; }

 private:
  char name_[32];
  mqd_t mqd_ = static_cast<mqd_t>(-1);
};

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

int sendRequest(const uint8_t* msg, int len) {
  mqd_t store = mq_open(QVMBOXtoQVNET, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (store == static_cast<mqd_t>(-1)) {
    return kNoStore;
  }
  int rc = mq_send(store, reinterpret_cast<const char*>(msg), static_cast<size_t>(len), 0);
  mq_close(store);
  return rc == 0 ? kOk : kNoStore;
}

// Sends the request and waits for the answer with the same command and
// sequence number; other messages in the reply mailbox (the late answer of
// an earlier call, a stranger's message) are dropped.
int exchange(mqd_t reply, const uint8_t* request, int len, const char* cmd, uint16_t seq, uint8_t* answer,
             Answer* parsed) {
  int rc = sendRequest(request, len);
  if (rc != kOk) {
    return rc;
  }
  timespec deadline = deadlineAfter(kWaitMs);
  for (;;) {
    ssize_t n = mq_timedreceive(reply, reinterpret_cast<char*>(answer), kMsgMax, nullptr, &deadline);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return kNoAnswer;
    }
    if (ParseAnswer(answer, static_cast<int>(n), parsed) && parsed->seq == seq && parsed->cmd[0] == cmd[0] &&
        parsed->cmd[1] == cmd[1]) {
      return kOk;
    }
  }
}

// One call to the store under the lock: a reply mailbox, a new sequence
// number, the request `build` writes for them, and the answer to that
// request.
template <class Build>
int call(const char* cmd, Build build, uint8_t* answer, Answer* parsed) {
  std::lock_guard<std::mutex> hold(g_lock);
  sweepEndedCallers();
  ReplyMailbox reply;
  if (!reply.ok()) {
    return kNoStore;
  }
  uint16_t seq = ++g_seq;
  uint8_t request[kMsgMax];
  int n = build(request, seq, reply.name());
  if (n == 0) {
    return kBadArgument;
  }
  return exchange(reply.mqd(), request, n, cmd, seq, answer, parsed);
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
