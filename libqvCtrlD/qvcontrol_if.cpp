/*
 * Sends commands to the daemon over POSIX message queues and, if the interface was opened without
 * a reply name, waits for the answer in a mailbox named after the process id. A single static
 * Interface holds both queues, the name and one buffer, so a process has one interface at a time
 * and must open it before sending and close it before opening again. The buffer carries the
 * command out and the reply in; commands therefore must not overlap. A reply is split into a
 * return code and optional data.
 */
#include "qvcontrol_if.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMboxSweep.h"
#include "qvUtil.h"
#include "qvc_peers.h"
#include "qvc_state.h"

namespace {

// Longest mailbox name accepted, without its terminating NUL.
constexpr int kNameMax = 255;
constexpr unsigned kMsgMax = QVCONTROL_MSG_MAX;

// The interface of the process; `name` is set exactly while it is open.
struct Interface {
  // The daemon's queue, opened for writing only. `reply` below is this process's own queue and
  // stays closed when the caller supplied a reply name.
  qvMboxAttr inbox;
  qvMboxAttr reply;
  char* name = nullptr;
  int nameLength = 0;
  // True only after this process has created its reply mailbox; it makes commands wait for an
  // answer and makes closing remove the mailbox.
  bool awaitReplies = false;
  // Shared by sending, draining and receiving. The pointer that qvcontrol_wait_response hands out
  // leads here, so it lasts only until the next command or the close.
  unsigned char* buffer = nullptr;
};

// The descriptors start as -1, the value isOpen tests for, because 0 can be a real descriptor.
Interface s_if = {{static_cast<mqd_t>(-1), {}, nullptr}, {static_cast<mqd_t>(-1), {}, nullptr}};

bool isOpen(const qvMboxAttr& handle) {
  return handle.mqd != static_cast<mqd_t>(-1);
}

// Blocks the caller for about a second per failed attempt, which gives a daemon that is still
// starting time to create its queue.
bool openDaemonInbox() {
  for (int attempt = 0; attempt < QVCONTROL_OPEN_ATTEMPTS; ++attempt) {
    mqd_t mqd = mq_open(QVMBOXtoQVCTLD, O_WRONLY);
    if (mqd != static_cast<mqd_t>(-1)) {
      qvMbox_init(QVMBOXtoQVCTLD, QVMSG_MAX_COUNT_SM, &s_if.inbox);
      // Stored after the init call, so nothing that call writes to the handle can replace the
      // descriptor.
      s_if.inbox.mqd = mqd;
      return true;
    }
    // Saved first, because the logging may change errno.
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", QVMBOXtoQVCTLD, std::strerror(err));
    sleep(1);
  }
  return false;
}

// The process that removed the reply mailboxes of ended processes.
pid_t s_swept = 0;

// Once per process, before its first reply mailbox: the reply mailboxes
// that processes killed while holding one left behind (a host killed with
// its interface open leaves "/to_QVCU<pid>").
void sweepEndedOwners() {
  // The pid is compared instead of a flag: a forked child inherits s_swept with its parent's pid
  // and so does its own sweep.
  const pid_t self = getpid();
  if (s_swept == self) {
    return;
  }
  s_swept = self;
  const int removed = qvMbox_sweep_replies();
  if (removed > 0) {
    QV_KLOG(UTIL_LOG_WARN, "removed %d reply mailboxes of ended processes\n", removed);
  }
}

// A leftover mailbox of a dead process with the same id is replaced, so the
// new one starts empty with the expected message size.
bool createReplyMailbox() {
  sweepEndedOwners();
  // The result is ignored, since usually there is nothing to remove. Without this step mq_open
  // would open an existing queue as it is and ignore `attr`.
  mq_unlink(s_if.name);
  struct mq_attr attr = {};
  attr.mq_maxmsg = QVCONTROL_REPLY_DEPTH;
  attr.mq_msgsize = QVCONTROL_MSG_MAX;
  mqd_t mqd = mq_open(s_if.name, O_RDONLY | O_CREAT, static_cast<mode_t>(QVMBOX_MODE), &attr);
  if (mqd == static_cast<mqd_t>(-1)) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", s_if.name, std::strerror(err));
    return false;
  }
  qvMbox_init(s_if.name, QVCONTROL_REPLY_DEPTH, &s_if.reply);
  s_if.reply.mqd = mqd;
  return true;
}

// A reply that came after its command's wait gave up would otherwise be
// taken as the reply of this command.
void drainStaleReplies() {
  struct mq_attr attr;
  if (mq_getattr(s_if.reply.mqd, &attr) != 0 || attr.mq_curmsgs <= 0) {
    return;
  }
  QV_KLOG(UTIL_LOG_ERROR, "There are %ld outstanding messages in the rx queue\n",
          static_cast<long>(attr.mq_curmsgs));
  // The timeout of mq_timedreceive is an absolute time. Zero lies long in the past, so an empty
  // queue returns at once instead of blocking.
  static const struct timespec kNoWait = {0, 0};
  int cleared = 0;
  while (mq_timedreceive(s_if.reply.mqd, reinterpret_cast<char*>(s_if.buffer), kMsgMax, nullptr, &kNoWait) >=
         0) {
    ++cleared;
  }
  QV_KLOG(UTIL_LOG_ERROR, "clearing out queue %d messages\n", cleared);
}

// The daemon's inbox holds two messages; while other clients fill it the
// send waits as long as one reply wait instead of failing at once.
bool sendToDaemon(unsigned length) {
  // Computed once outside the loop, so signals that interrupt the send do not extend the wait.
  const struct timespec deadline = qvMbox_deadline(QVCONTROL_REPLY_WAIT_SECONDS * 1000);
  int rc;
  do {
    rc = mq_timedsend(s_if.inbox.mqd, reinterpret_cast<const char*>(s_if.buffer), length, 0, &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_send() failed for '%s': %s\n", QVMBOXtoQVCTLD, std::strerror(err));
    // A full inbox that stays full for a whole wait: the daemon reads none.
    if (err == ETIMEDOUT) {
      qvc_peer_silent(QVMBOXtoQVCTLD);
    }
    return false;
  }
  return true;
}

}  // namespace

int qvcontrol_interface_open(void) {
  return qvcontrol_interface_open_async(nullptr);
}

// Null creates an own reply mailbox, and each command then waits for its answer. A given name is
// only passed to the daemon as the source: no queue is opened for it here and commands return once
// sent. Failures after the first checks go through qvcontrol_interface_close, which copes with a
// half-open interface.
int qvcontrol_interface_open_async(const char* replyName) {
  if (s_if.name != nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Interface must be closed before reuse!\n");
    return QV_ERR;
  }
  if (replyName != nullptr && (replyName[0] == '\0' || std::strlen(replyName) > kNameMax)) {
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%.32s': invalid name\n", replyName);
    return QV_ERR;
  }
  if (!openDaemonInbox()) {
    qvcontrol_interface_close();
    QV_KLOG(UTIL_LOG_ERROR, "Interface open failed after multiple attempts");
    return QV_ERR;
  }
  // Room for 255 characters, the NUL and one spare byte. From here on the interface counts as
  // open, so an error path that did not close it would make the next open fail.
  s_if.name = new (std::nothrow) char[kNameMax + 2];
  if (s_if.name == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Out of memory");
    qvcontrol_interface_close();
    return QV_ERR_OUTOFMEM;
  }
  if (replyName != nullptr) {
    std::snprintf(s_if.name, kNameMax + 2, "%s", replyName);
    s_if.awaitReplies = false;
  } else {
    int n = std::snprintf(s_if.name, kNameMax + 2, QVMBOX_QVCU_FMT, static_cast<int>(getpid()));
    // snprintf returns the length the full name would have had, so this also catches a name that
    // was cut.
    if (n < 0 || n > kNameMax) {
      QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': name too long\n", s_if.name);
      qvcontrol_interface_close();
      return QV_ERR;
    }
    if (!createReplyMailbox()) {
      qvcontrol_interface_close();
      return QV_ERR;
    }
    // Set only once the mailbox exists; after a failed creation the close then has no mailbox to
    // unlink.
    s_if.awaitReplies = true;
  }
  s_if.nameLength = static_cast<int>(std::strlen(s_if.name));
  s_if.buffer = new (std::nothrow) unsigned char[kMsgMax];
  if (s_if.buffer == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Out of memory");
    qvcontrol_interface_close();
    return QV_ERR_OUTOFMEM;
  }
  return QV_OK;
}

// Works from any stage of the opening: queues are closed only if open, and delete[] accepts null.
int qvcontrol_interface_close(void) {
  if (isOpen(s_if.inbox)) {
    qvMbox_close(&s_if.inbox);
  }
  if (isOpen(s_if.reply)) {
    qvMbox_close(&s_if.reply);
  }
  // Has to come before the lines below, which free the name and clear the flag it depends on.
  if (s_if.awaitReplies && s_if.name != nullptr) {
    qvMbox_unlink(s_if.name);
  }
  delete[] s_if.name;
  s_if.name = nullptr;
  s_if.nameLength = 0;
  s_if.awaitReplies = false;
  delete[] s_if.buffer;
  s_if.buffer = nullptr;
  return QV_OK;
}

// Returns the daemon's own code, or QV_ERR if the command could not be built, sent, answered or
// parsed. Without a reply mailbox QV_OK only means that the command was queued. `reply` may be
// null if no data is wanted.
int qvcontrol_send_command_param_response(int command, const void* param, unsigned short paramLength,
                                          void* reply, unsigned short replySize) {
  // Drops the text of an earlier failure, so it cannot be reported for this command.
  qvc_clear_failure_text();
  if (s_if.buffer == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "pReceiveBuffer NULL!\n");
    return QV_ERR;
  }
  // An early bound on the parameter alone. The other elements need room too, so the whole message
  // is checked again after it has been written to the buffer.
  if (paramLength >= kMsgMax) {
    QV_KLOG(UTIL_LOG_ERROR, "param_length too long: %d!  Max is %d.\n", paramLength, QVCONTROL_MSG_MAX);
    return QV_ERR;
  }
  // A null parameter overrides its length, and no TLV_CMDARG element is added at all.
  if (param == nullptr) {
    paramLength = 0;
  }

  unsigned char id[4];
  MemStream idStream(id, sizeof id);
  idStream << command;
  CommandMsg message;
  message.addElement(TLV_CMD, sizeof id, id);
  if (param != nullptr) {
    message.addElement(TLV_CMDARG, paramLength, static_cast<const unsigned char*>(param));
  }
  // The length includes the terminating NUL of the name.
  message.addElement(TLV_SRC, static_cast<unsigned short>(s_if.nameLength + 1),
                     reinterpret_cast<const unsigned char*>(s_if.name));
  message.addElement(TLV_EE, 0, nullptr);

  // Must happen before the message is written: draining receives into the same buffer and would
  // overwrite the command.
  if (s_if.awaitReplies) {
    drainStaleReplies();
  }
  MemStream out(s_if.buffer, kMsgMax);
  out << message;
  if (!out.good()) {
    QV_KLOG(UTIL_LOG_ERROR, "command %d of %u bytes does not fit in %d\n", command,
            static_cast<unsigned>(message.getSize()), QVCONTROL_MSG_MAX);
    return QV_ERR;
  }
  message.dump("Command to Daemon");
  if (!sendToDaemon(out.getLength())) {
    return QV_ERR;
  }
  // A trace of every command, above the default level: at it, every control
  // request of the phone would cost a line in the system log.
  QV_DMSG(40, "command %d (%u bytes) sent to %s\n", command, static_cast<unsigned>(out.getLength()),
          QVMBOXtoQVCTLD);
  if (!s_if.awaitReplies) {
    return QV_OK;
  }

  void* data = nullptr;
  unsigned short length = 0;
  // On success `data` points into the interface's buffer, where the reply has replaced the command
  // just sent.
  if (qvcontrol_wait_response(&data, &length) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvcontrol_wait_response failed!\n");
    qvc_peer_silent(QVMBOXtoQVCTLD);
    return QV_ERR;
  }
  // Any reply counts as a sign of life, even one that fails to parse or carries an error code.
  qvc_peer_answered(QVMBOXtoQVCTLD);
  int code = QV_ERR;
  // The parse result and the daemon's code are separate. If `reply` was asked for but the message
  // has no data element, the call returns QV_ERR even when the daemon's code was QV_OK.
  if (qvcontrol_parse_ret_response(static_cast<const char*>(data), length, &code, reply, replySize) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to parse response");
    return QV_ERR;
  }
  return code;
}

// Waits up to QVCONTROL_REPLY_WAITS rounds, each with a new deadline. A receive that fails for
// another reason, such as a signal, also uses up a round. *length is 0 unless a message arrived.
int qvcontrol_wait_response(void** data, unsigned short* length) {
  if (length != nullptr) {
    *length = 0;
  }
  if (data == nullptr || length == nullptr || !s_if.awaitReplies || !isOpen(s_if.reply) ||
      s_if.buffer == nullptr) {
    return QV_ERR;
  }
  for (int wait = 0; wait < QVCONTROL_REPLY_WAITS; ++wait) {
    const struct timespec deadline = qvMbox_deadline(QVCONTROL_REPLY_WAIT_SECONDS * 1000);
    // mq_timedreceive refuses a buffer smaller than the queue's message size; createReplyMailbox
    // sets that size to QVCONTROL_MSG_MAX, the size of this buffer.
    ssize_t received =
        mq_timedreceive(s_if.reply.mqd, reinterpret_cast<char*>(s_if.buffer), kMsgMax, nullptr, &deadline);
    if (received >= 0) {
      *data = s_if.buffer;
      *length = static_cast<unsigned short>(received);
      return QV_OK;
    }
    if (errno == ETIMEDOUT) {
      QV_KLOG(UTIL_LOG_ERROR, "Timed out on receive on message queue %s\n", s_if.name);
    }
  }
  return QV_ERR;
}

// Fills `message` for further lookups and returns the code from its TLV_RSP element. A malformed
// message, a wrong category or a missing code gives QV_ERR, which looks the same as a QV_ERR sent
// by the daemon.
int parse_return_code(const void* data, unsigned short length, Msg& message) {
  // The stream only reads: the cast lets it sit on the caller's const bytes.
  MemStream in(const_cast<unsigned char*>(static_cast<const unsigned char*>(data)),
               data != nullptr ? length : 0);
  in >> message;
  message.dump(nullptr);
  if (!in.good()) {
    QV_KLOG(UTIL_LOG_ERROR, "Malformed message of %u bytes from qvControlD\n", static_cast<unsigned>(length));
    return QV_ERR;
  }
  if (message.getCategory() != CAT_QVCTRL_RSP) {
    QV_KLOG(UTIL_LOG_ERROR, "Message from qvControlD was not CAT_QVCTRL_RSP, actual (%d)\n",
            message.getCategory());
    return QV_ERR;
  }
  const MsgElement* rsp = message.findElement(TLV_RSP);
  if (rsp == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Expected a typeRSP element from daemon but got none\n");
    return QV_ERR;
  }
  unsigned int code = 0;
  if (!rsp->getDataAs(code)) {
    QV_KLOG(UTIL_LOG_ERROR, "ERROR: typeRSP did not contain enough bytes for int32_t (got %d)\n",
            rsp->getDataLength());
    return QV_ERR;
  }
  // Read as unsigned and then cast, so 0xffffffff comes back as -1.
  return static_cast<int>(code);
}

// *code receives the daemon's result, while the return value only tells whether the wanted data
// was delivered. A caller that passes no output buffer gets QV_OK even for a failed command and
// must look at *code.
int qvcontrol_parse_ret_response_type(const void* data, unsigned short length, int* code, void* out,
                                      unsigned short outSize, unsigned char type) {
  Msg message(CAT_UNDEFINED_CMD);
  const int result = parse_return_code(data, length, message);
  if (code != nullptr) {
    *code = result;
  }
  // The daemon names what did not answer it (TLV_ERRTEXT of a failed
  // command); the text goes on to the caller's answer.
  if (const MsgElement* why = message.findElement(TLV_ERRTEXT); why != nullptr && result != QV_OK) {
    qvc_set_failure_text(reinterpret_cast<const char*>(why->getData()), why->getDataLength());
  }
  // With QV_ERR_NAK_OFF, or when no output is wanted, a missing data element is not an error.
  if (result == QV_ERR_NAK_OFF || out == nullptr || outSize == 0) {
    return QV_OK;
  }
  const MsgElement* element = message.findElement(type);
  if (element == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR,
            "WARNING: No typeRSPARG in response from daemon, we expected one! return code was:%d\n", result);
    return QV_ERR;
  }
  // Data longer than the buffer is cut: 10 bytes into room for 4 copies 4. Shorter data leaves the
  // rest of `out` unchanged, and the copied length is not reported.
  const unsigned short n = element->getDataLength() < outSize ? element->getDataLength() : outSize;
  // An empty element may have no data pointer, and memcpy must not be given a null one even for
  // zero bytes.
  if (n > 0) {
    std::memcpy(out, element->getData(), n);
  }
  return QV_OK;
}

int qvcontrol_parse_ret_response(const char* data, int length, int* code, void* out, int outSize) {
  // The lengths narrow to 16 bits below; without this check 0x10000 would turn into 0.
  if (length < 0 || length > 0xffff) {
    if (code != nullptr) {
      *code = QV_ERR;
    }
    return QV_ERR;
  }
  // A negative size becomes 0, which means "no output wanted"; a larger one is capped at 65535.
  const unsigned short room =
      outSize <= 0 ? 0 : static_cast<unsigned short>(outSize > 0xffff ? 0xffff : outSize);
  return qvcontrol_parse_ret_response_type(data, static_cast<unsigned short>(length), code, out, room,
                                           TLV_RSPARG);
}

// Builds the settings path from the model name. If the model number cannot be read the buffer is
// not touched; after that it is zeroed, so a model without a name leaves an empty string.
int qvcontrol_get_settings_json_path(void* buffer, int length) {
  if (buffer == nullptr || length <= 0) {
    return QV_ERR;
  }
  uint8_t model = 0;
  int rc = qvc_state_get_model_number(&model);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_state_get_model_number err, %d\n", rc);
    return QV_ERR;
  }
  std::memset(buffer, 0, static_cast<size_t>(length));
  const char* name = get_model_name(model);
  if (name == nullptr) {
    return QV_ERR;
  }
  // The last byte of the buffer always stays 0.
  int n = std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(length - 1),
                        QVCONTROL_SETTINGS_JSON_FMT, name);
  // A path that was cut counts as an error. With a length of 16, snprintf gets 15 and 14
  // characters fit; a path of 15 returns QV_ERR and leaves the shortened text in the buffer.
  return n >= 0 && n <= length - 2 ? QV_OK : QV_ERR;
}

// Clears the structure and then fills it step by step, stopping at the first getter that fails.
// The fields read before that stay filled, so the contents are complete only when QV_OK is
// returned.
int qvcontrol_get_camera_info(camera_info_t* info) {
  if (info == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid parameter, NULL not allowed");
    return QV_ERR;
  }
  std::memset(info, 0, sizeof *info);
  uint8_t model = 0;
  int rc = qvc_state_get_model_number(&model);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_state_get_model_number err, %d\n", rc);
    return rc;
  }
  info->model_number = model;
  // Pairs a getter with its target field. `room` is what the getter is told it may write, so it
  // must not exceed the field's size in camera_info_t.
  struct TextField {
    int (*get)(char*, int);
    char* field;
    int room;
    const char* error;
  };
  const TextField texts[] = {
      {qvc_state_get_model_name, info->model_name, 64, "qvc_state_get_model_name err, %d\n"},
      {qvc_state_get_firmware_version, info->firmware_version, 64,
       "qvc_state_get_firmware_version err, %d\n"},
      {qvc_state_get_serial_number, info->serial_number, 64, "qvc_state_get_serial_number err, %d\n"},
      {qvc_state_get_board_type, info->board_type, 64, "qvc_state_get_board_type err, %d\n"},
      {qvc_state_get_ap_mac, info->ap_mac, 64, "qvc_state_get_ap_mac err, %d\n"},
      {qvc_state_get_ap_ssid, info->ap_ssid, 32, "qvc_state_get_ap_ssid err, %d\n"},
  };
  for (const TextField& text : texts) {
    rc = text.get(text.field, text.room);
    if (rc != 0) {
      // `error` serves as the format string, so every text in the table needs exactly one %d for
      // `rc`.
      QV_KLOG(UTIL_LOG_ERROR, text.error, rc);
      return rc;
    }
  }
  rc = qvc_state_get_ap_has_default_credentials(&info->ap_has_default_credentials);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_state_get_ap_has_default_credentials err, %d\n", rc);
    return rc;
  }
  rc = qvc_state_get_common_camera_features(&info->common_camera_features);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_state_get_common_camera_features err, %d\n", rc);
    return rc;
  }
  return QV_OK;
}

void qvcontrol_debug_enable(void) {
  enableMessageDebugging(0);
}
