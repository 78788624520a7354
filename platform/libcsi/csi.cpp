// The CSI library of the platform, as a client of the network manager's CSI
// store: a read is a "ci" and a write a "CI" to "/to_qvnet", answered into a
// reply mailbox of the calling process. One call at a time per process; a
// call waits at most kWaitMs for its answer.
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

#define CSI_EXPORT __attribute__((visibility("default")))

namespace {

using namespace csiclient;

constexpr long kWaitMs = 2000;
constexpr long kReplyDepth = 4;
// The store may write answers; only this process reads them.
constexpr mode_t kReplyMode = 0622;

std::mutex g_lock;
mqd_t g_reply = static_cast<mqd_t>(-1);
pid_t g_replyPid = -1;
char g_replyName[32];
uint16_t g_seq = 0;
// Set when a call gave up waiting: its answer may still come.
bool g_late = false;

void closeReply() {
  if (g_reply != static_cast<mqd_t>(-1)) {
    mq_close(g_reply);
    if (g_replyPid == getpid()) {
      mq_unlink(g_replyName);
    }
    g_reply = static_cast<mqd_t>(-1);
  }
}

struct AtExit {
  ~AtExit() { closeReply(); }
} g_atExit;

// The reply mailbox of this process; a child after fork makes its own.
bool openReply() {
  pid_t pid = getpid();
  if (g_reply != static_cast<mqd_t>(-1) && g_replyPid == pid) {
    return true;
  }
  if (g_reply != static_cast<mqd_t>(-1)) {
    mq_close(g_reply);
    g_reply = static_cast<mqd_t>(-1);
  }
  g_late = false;
  std::snprintf(g_replyName, sizeof g_replyName, "%s%d", QVMBOX_CSI_PREFIX, static_cast<int>(pid));
  struct mq_attr attr = {};
  attr.mq_maxmsg = kReplyDepth;
  attr.mq_msgsize = kMsgMax;
  mq_unlink(g_replyName);
  g_reply = mq_open(g_replyName, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, kReplyMode, &attr);
  if (g_reply == static_cast<mqd_t>(-1)) {
    return false;
  }
  // The mode must hold whatever umask the host process runs with.
  fchmod(static_cast<int>(g_reply), kReplyMode);
  g_replyPid = pid;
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

// Answers of earlier calls that gave up waiting. Without such a call there
// is nothing of ours to clear (a stranger's message is dropped by the wait
// for the answer), and the look is saved.
void drainReply() {
  if (!g_late) {
    return;
  }
  g_late = false;
  uint8_t buf[kMsgMax];
  timespec now = deadlineAfter(0);
  while (mq_timedreceive(g_reply, reinterpret_cast<char*>(buf), sizeof buf, nullptr, &now) >= 0) {
  }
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
// sequence number; other messages in the reply mailbox are dropped.
int exchange(const uint8_t* request, int len, const char* cmd, uint16_t seq, uint8_t* answer,
             Answer* parsed) {
  drainReply();
  int rc = sendRequest(request, len);
  if (rc != kOk) {
    return rc;
  }
  timespec deadline = deadlineAfter(kWaitMs);
  for (;;) {
    ssize_t n = mq_timedreceive(g_reply, reinterpret_cast<char*>(answer), kMsgMax, nullptr, &deadline);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      g_late = true;
      return kNoAnswer;
    }
    if (ParseAnswer(answer, static_cast<int>(n), parsed) && parsed->seq == seq && parsed->cmd[0] == cmd[0] &&
        parsed->cmd[1] == cmd[1]) {
      return kOk;
    }
  }
}

// One call to the store under the lock: a new sequence number, the request
// `build` writes for it, and the answer to that request.
template <class Build>
int call(const char* cmd, Build build, uint8_t* answer, Answer* parsed) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!openReply()) {
    return kNoStore;
  }
  uint16_t seq = ++g_seq;
  uint8_t request[kMsgMax];
  int n = build(request, seq);
  if (n == 0) {
    return kBadArgument;
  }
  return exchange(request, n, cmd, seq, answer, parsed);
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
      [&](uint8_t* request, uint16_t seq) {
        return BuildGet(request, static_cast<uint8_t>(key), seq, g_replyName);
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
      [&](uint8_t* request, uint16_t seq) {
        return BuildSet(request, static_cast<uint8_t>(key), value, len, seq, g_replyName);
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
