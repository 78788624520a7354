/*
 * Sends commands to the network manager and the camera over POSIX message queues and waits for the
 * matching reply. A context holds the reply queue, the send queue and the single buffer in which a
 * request is built and its reply received, so it can carry one exchange at a time and must be
 * initialised first and closed last. Remote API calls reset the context and go through the
 * function map of the selected camera model, while two-letter commands are built, addressed and
 * exchanged here. Every message leaves by the network manager's queue; its real destination is
 * named inside it.
 */
#include "qvc_commands.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvc_peers.h"

namespace {

// Cameras that take two-letter commands instead of remote-API requests; every
// other model number speaks the remote API.
struct AdapterRow {
  int first_model;
  int last_model;
  const protocol_function_map_t* map;
  const char* name;
};
// Both ends of a range belong to it: models 15, 16 and 17 take this map, while 14 and 18 fall
// through to the Talvik default.
const AdapterRow kAdapters[] = {
    {15, 17, &protocol_function_map_brennfield, "brennfield"},
};

// The map and the model number are shared by all contexts and set together by
// qvc_select_protocol_adapter. Until it is called, requests use the Talvik map and the model reads
// as 0.
const protocol_function_map_t* gFunctionMap = &protocol_function_map_talvik;
int g_camera_id = 0;

constexpr int kNameMax = 255;
// The camera answers with the request itself plus its answer element, and
// the relay adds its one-byte analytics element on the way to the camera: a
// request leaves room for both (the analytics element and an answer of the
// seven header bytes) so that it can be relayed and answered.
constexpr int kReplyRoom = (TLV_ELEM_HDR + 1) + (TLV_ELEM_HDR + QVC_REMOTE_API_RSP_HDR_LEN);

bool checkContext(const qvc_msg_q_context_t* context) {
  if (context == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null context");
    return false;
  }
  // A context that was zeroed, closed or left by a failed initialisation has no name and is
  // stopped here, before its queues are used.
  if (context->mbox_name == nullptr || context->mbox_name[0] == '\0') {
    QV_KLOG(UTIL_LOG_ERROR, "empty mbox_name, was qvc_init_context called?\n");
    return false;
  }
  return true;
}

size_t nameLength(const char* name) {
  // Counting stops at 256, one past the limit, so a result above kNameMax means "too long" without
  // scanning the whole string. Null counts as empty.
  return name != nullptr ? strnlen(name, kNameMax + 1) : 0;
}

// A reply that arrived after its request gave up would otherwise be taken as
// the reply of the next request. The request in the context's buffer stays.
void drainStaleReplies(qvc_msg_q_context_t* context) {
  struct mq_attr attr;
  if (mq_getattr(context->rx_q, &attr) != 0 || attr.mq_curmsgs <= 0) {
    return;
  }
  QV_KLOG(UTIL_LOG_ERROR, "There are %d outstanding messages in the rx queue\n",
          static_cast<int>(attr.mq_curmsgs));
  // A separate buffer is needed because the context's own already holds the request about to be
  // sent. It is sized from the queue, since a receive with a buffer smaller than the queue's
  // message size fails.
  std::vector<char> scratch(static_cast<size_t>(attr.mq_msgsize > 0 ? attr.mq_msgsize : QVMSG_MAX));
  // The time is absolute, so zero lies in the past: waiting messages are still delivered, and an
  // empty queue ends the loop at once instead of blocking.
  static const struct timespec kNoWait = {0, 0};
  int cleared = 0;
  while (mq_timedreceive(context->rx_q, scratch.data(), scratch.size(), nullptr, &kNoWait) >= 0) {
    ++cleared;
  }
  QV_KLOG(UTIL_LOG_ERROR, "clearing out queue %d messages\n", cleared);
}

// Completes the message with the addresses and the end marker. The caller has
// checked that they fit.
bool completeMessage(qvc_msg_q_context_t* context, const char* destination, int tag) {
  qvmsg_iobuf& io = context->iobuf;
  const int cap = QVMSG_MAX;
  // The three elements are appended behind the command and argument in this order, the end marker
  // last. messageSize and the size check in qvc_send_context count exactly these, so an element
  // added here must be added there too.
  const int src = sntlv_add_bin(io.buf, cap, TLV_SRC, static_cast<int>(nameLength(context->mbox_name)),
                                context->mbox_name);
  const int dst = sntlv_add_bin(io.buf, cap, TLV_DST, static_cast<int>(nameLength(destination)), destination);
  const int end = sntlv_add_dat(io.buf, cap, TLV_EE, 0, 0);
  io.len += static_cast<uint32_t>(src + dst + end);
  if (qvDebugDumpOn(tag)) {
    // The message may carry a phone's passphrase (a network it selects).
    hexprint_masked(s_dmsgstr[tag], 0, io.buf, static_cast<int>(io.len));
  }
  // An add that returns 0 is taken as failed. The length may then cover only part of the message,
  // so callers must not send it.
  return src != 0 && dst != 0 && end != 0;
}

bool sendBuffer(qvc_msg_q_context_t* context) {
  // The deadline is an absolute time fixed once, so retries after a signal do not extend the total
  // wait on a full queue.
  const struct timespec deadline = qvMbox_deadline(QVC_RECEIVE_SECONDS * 1000);
  int rc;
  do {
    rc = mq_timedsend(context->send_q, reinterpret_cast<const char*>(context->iobuf.buf), context->iobuf.len,
                      0, &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because the logging that follows may itself change errno.
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_send() failed for '%s': %s\n", QVMBOXtoQVNET, std::strerror(err));
    return false;
  }
  return true;
}

bool deadlinePassed(const struct timespec& deadline) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Reaching the deadline exactly counts as passed. The nanoseconds decide only when the seconds
  // are equal.
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Whether a received message is the answer to the request of `command`: a
// reply category (odd) carrying the same command. A notice forwarded to the
// reply mailbox meanwhile (the scan-complete "NS" goes to the mailbox that
// started the scan) or a late answer to an earlier request is not.
constexpr qvTlvPolicy kCommandPolicy[] = {{TLV_CMD, 2, 2}};

bool answersRequest(const uint8_t* message, const char command[2]) {
  const qvTlvRead in(message, kCommandPolicy);
  // Reads the category byte directly, so the message must have been validated before. A reply
  // without a command element is no answer.
  return (message[3] & 1) != 0 && in[0].value != nullptr && std::memcmp(in[0].value, command, 2) == 0;
}

// Sends the completed request and waits for the valid reply that answers it
// on the reply mailbox: its length, -1 when the last of the receives timed
// out, -2 when it failed otherwise (or the request could not be sent).
int sendTimedReceiveContext(qvc_msg_q_context_t* context, const char* destination, int tag) {
  if (!completeMessage(context, destination, tag)) {
    context->iobuf.len = 0;
    return -2;
  }
  // The command is kept aside because the reply is received into the same buffer and overwrites
  // the request it must be compared with.
  char command[2] = {0, 0};
  if (const qvTlvRead in(context->iobuf.buf, kCommandPolicy); in[0].value != nullptr) {
    std::memcpy(command, in[0].value, 2);
  }
  // Must come before the send: draining afterwards could throw away the reply to this very
  // request.
  drainStaleReplies(context);
  qvc_clear_failure_text();
  if (!sendBuffer(context)) {
    context->iobuf.len = 0;
    return -1;
  }
  // Who answers: the destination, or the program behind a relay.
  const char* peer = qvc_peer_behind(destination);
  // Each attempt overwrites this, so the last one decides: a malformed message followed by silence
  // ends as -1. The request is sent only once; further attempts just go on waiting.
  int result = -1;
  for (int attempt = 0; attempt < QVC_RECEIVE_TRIES; ++attempt) {
    const struct timespec deadline = qvMbox_deadline(QVC_RECEIVE_SECONDS * 1000);
    ssize_t received = -1;
    int err = 0;
    // Messages that do not answer this request are dropped within the same
    // wait; a stream of them ends the wait at its deadline like silence.
    for (;;) {
      received = mq_timedreceive(context->rx_q, reinterpret_cast<char*>(context->iobuf.buf), QVMSG_MAX,
                                 nullptr, &deadline);
      err = errno;
      QV_KLOG(UTIL_LOG_INFO, "Received %d bytes on message queue", static_cast<int>(received));
      // The order matters: a failed receive is caught before its length is used, and a message is
      // validated before answersRequest reads its fields. Malformed messages also leave the loop
      // and are handled below.
      if (received < 0 || sntlv_validate(context->iobuf.buf, static_cast<int>(received)) != 0 ||
          answersRequest(context->iobuf.buf, command)) {
        break;
      }
      QV_KLOG(UTIL_LOG_ERROR, "message of category %d on %s does not answer %.2s, dropped\n",
              context->iobuf.buf[3], context->mbox_name, command);
      // Needed because a receive returns a message that is already queued even after its deadline;
      // without this check a steady flow of unrelated messages would hold the caller here.
      if (deadlinePassed(deadline)) {
        received = -1;
        err = ETIMEDOUT;
        break;
      }
    }
    if (received >= 0) {
      if (sntlv_validate(context->iobuf.buf, static_cast<int>(received)) == 0) {
        context->iobuf.len = static_cast<uint32_t>(received);
        qvc_peer_answered(peer);
        return static_cast<int>(received);
      }
      QV_KLOG(UTIL_LOG_ERROR, "malformed reply of %d bytes on %s dropped\n", static_cast<int>(received),
              context->mbox_name);
      // A malformed message uses up one attempt, and the next one waits with a fresh deadline.
      result = -2;
      continue;
    }
    result = err == ETIMEDOUT ? -1 : -2;
  }
  // The buffer may hold the request or a rejected message by now; a zero length marks it as
  // holding nothing to use.
  context->iobuf.len = 0;
  // Only a final timeout counts as silence. After a malformed message or a queue error the peer is
  // reported neither as answering nor as silent.
  if (result == -1) {
    qvc_peer_silent(peer);
  }
  return result;
}

// Bytes of the complete message: header, command, argument, both names and
// the end marker.
int messageSize(int arg_len, size_t src_len, size_t dst_len) {
  // The argument's element header is counted even when the argument is empty, and the end marker
  // is a bare header without a value.
  return TLV_HDR_LEN + (TLV_ELEM_HDR + 2) + (TLV_ELEM_HDR + arg_len) +
         (TLV_ELEM_HDR + static_cast<int>(src_len)) + (TLV_ELEM_HDR + static_cast<int>(dst_len)) +
         TLV_ELEM_HDR;
}

}  // namespace

// Keeps the model number even when no row matches it, so a caller can still read back an unlisted
// model while the Talvik map is in use. The first matching row wins, and calling again replaces
// the earlier choice for all contexts.
void qvc_select_protocol_adapter(int model_number) {
  g_camera_id = model_number;
  const protocol_function_map_t* map = &protocol_function_map_talvik;
  const char* name = "talvik";
  for (const AdapterRow& row : kAdapters) {
    if (model_number >= row.first_model && model_number <= row.last_model) {
      map = row.map;
      name = row.name;
      break;
    }
  }
  gFunctionMap = map;
  QV_KLOG(UTIL_LOG_DEBUG, "protocol adapter %s for model %d\n", name, model_number);
}

int qvc_get_protocol_adapter(void) {
  return g_camera_id;
}

const protocol_function_map_t* qvc_selected_protocol_adapter(void) {
  return gFunctionMap;
}

// Writes five bytes, which the buffer must have room for. The length is big-endian: a payload of
// 300 bytes (0x012C) gives 1 and 44 in the last two bytes, and no payload gives 0 and 0.
void qvc_init_remote_api_input_header(uint8_t* buffer, uint8_t group, uint8_t action,
                                      uint16_t payload_length) {
  buffer[0] = 0;
  buffer[1] = group;
  buffer[2] = action;
  buffer[3] = static_cast<uint8_t>(payload_length >> 8);
  buffer[4] = static_cast<uint8_t>(payload_length & 0xff);
}

int qvc_init_context(qvc_msg_q_context_t* context, const char* mbox_name) {
  // The name's limit is enforced here because the name is later sent as the source address of each
  // message.
  if (context == nullptr || mbox_name == nullptr || mbox_name[0] == '\0' ||
      nameLength(mbox_name) > kNameMax) {
    QV_KLOG(UTIL_LOG_ERROR, "null context or invalid mailbox name\n");
    return QV_ERR_INVALID_PARAM;
  }
  // Overwrites the context without closing anything, so one that is still open must be closed
  // first.
  std::memset(context, 0, sizeof *context);
  // Zero can be a valid queue descriptor, so the cleared fields are set to -1; qvc_close_context
  // then knows that there is nothing to close.
  context->send_q = static_cast<mqd_t>(-1);
  context->rx_q = static_cast<mqd_t>(-1);
  // A queue left under this name would be opened as it is, with its old messages and sizes, since
  // the attributes apply only when mq_open creates the queue. Failure is ignored, as usually no
  // such queue exists.
  mq_unlink(mbox_name);
  struct mq_attr attr = {};
  attr.mq_maxmsg = QVC_REPLY_DEPTH;
  attr.mq_msgsize = QVMSG_MAX;
  mqd_t rx = mq_open(mbox_name, O_RDONLY | O_CREAT, 0664, &attr);
  if (rx == static_cast<mqd_t>(-1)) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", mbox_name, std::strerror(err));
    return QV_ERR;
  }
  // The network manager's queue is opened without O_CREAT, so initialisation fails when nobody has
  // created it yet. The reply queue is then closed and removed again, leaving no trace of the
  // attempt.
  mqd_t tx = mq_open(QVMBOXtoQVNET, O_WRONLY);
  if (tx == static_cast<mqd_t>(-1)) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", QVMBOXtoQVNET, std::strerror(err));
    mq_close(rx);
    mq_unlink(mbox_name);
    return QV_ERR;
  }
  // Only the pointer is stored: the caller's string must stay valid and unchanged until
  // qvc_close_context, which unlinks the queue by it.
  context->mbox_name = mbox_name;
  context->rx_q = rx;
  context->send_q = tx;
  context->iobuf.size = QVMSG_MAX;
  return QV_OK;
}

// Closes what is open and removes the reply queue's name. Null is accepted, and a second call
// finds -1 descriptors and no name and so does nothing.
void qvc_close_context(qvc_msg_q_context_t* context) {
  if (context == nullptr) {
    return;
  }
  if (context->send_q != static_cast<mqd_t>(-1)) {
    mq_close(context->send_q);
  }
  if (context->rx_q != static_cast<mqd_t>(-1)) {
    mq_close(context->rx_q);
  }
  if (context->mbox_name != nullptr && context->mbox_name[0] != '\0') {
    mq_unlink(context->mbox_name);
  }
  std::memset(context, 0, sizeof *context);
  context->send_q = static_cast<mqd_t>(-1);
  context->rx_q = static_cast<mqd_t>(-1);
}

// Forgets the previous exchange but leaves the buffer's bytes and the queues alone. An argument
// that points into an earlier reply therefore survives until the next message is built, where
// qvc_send_qvmsg copies it.
int qvc_reset_context(qvc_msg_q_context_t* context) {
  if (context == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null context");
    return QV_ERR_INVALID_PARAM;
  }
  context->iobuf.size = QVMSG_MAX;
  context->iobuf.len = 0;
  context->rtos_error = 0;
  return QV_OK;
}

// Resets the context first, so that an old length or camera error cannot be mistaken for the
// result of this request; the selected adapter does the rest. The three wrappers that follow work
// the same way.
int qvc_send_remote_api(qvc_msg_q_context_t* context, const uint8_t* request, int size, const uint8_t** reply,
                        int* reply_len) {
  int rc = qvc_reset_context(context);
  if (rc != QV_OK) {
    return rc;
  }
  return gFunctionMap->send_remote_api(context, request, size, reply, reply_len);
}

int qvc_send_remote_api_for_response(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                     const uint8_t** reply, int* reply_len) {
  int rc = qvc_reset_context(context);
  if (rc != QV_OK) {
    return rc;
  }
  return gFunctionMap->send_remote_api_for_response(context, group, action, reply, reply_len);
}

int qvc_send_remote_api_payload(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                const uint8_t* payload, int length) {
  int rc = qvc_reset_context(context);
  if (rc != QV_OK) {
    return rc;
  }
  return gFunctionMap->send_remote_api_payload(context, group, action, payload, length);
}

int qvc_send_remote_api_payload_response(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                         const uint8_t* payload, int length, const uint8_t** reply,
                                         int* reply_len) {
  int rc = qvc_reset_context(context);
  if (rc != QV_OK) {
    return rc;
  }
  return gFunctionMap->send_remote_api_payload_response(context, group, action, payload, length, reply,
                                                        reply_len);
}

// The context is handed on as it is, without the reset the remote API wrappers do first.
int qvc_shutter(qvc_msg_q_context_t* context, uint8_t on) {
  return gFunctionMap->shutter(context, on);
}

// The request is the bare header with a payload length of 0. The null outputs mean that only the
// result code comes back.
int qvc_send_simple_remote_api(qvc_msg_q_context_t* context, uint8_t group, uint8_t action) {
  uint8_t request[QVC_REMOTE_API_HDR_LEN];
  qvc_init_remote_api_input_header(request, group, action, 0);
  return qvc_send_remote_api(context, request, sizeof request, nullptr, nullptr);
}

int command_params_payload(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                           const uint8_t* payload, int length) {
  int rc = qvc_send_remote_api_payload(context, group, action, payload, length);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api_payload error, %d\n", rc);
  }
  return rc;
}

// Succeeds only with a reply of at least min_len bytes, so callers can read that many without
// checking again. On failure neither output is written.
int qvc_send_remote_api_query(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                              const uint8_t* payload, int length, int min_len, const uint8_t** reply,
                              int* reply_len) {
  const uint8_t* data = nullptr;
  int size = 0;
  // The length alone selects the variant: with 0 or less the payload pointer is not looked at.
  int rc = length > 0
               ? qvc_send_remote_api_payload_response(context, group, action, payload, length, &data, &size)
               : qvc_send_remote_api_for_response(context, group, action, &data, &size);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api error %d\n", rc);
    return rc;
  }
  // A missing reply is refused even when min_len is 0, so a successful query always has data to
  // point to.
  if (data == nullptr || size < min_len) {
    QV_KLOG(UTIL_LOG_ERROR, "rsp_size exp/act, %d,%d\n", min_len, size);
    return QV_ERR_INVALID_PARAM;
  }
  if (reply != nullptr) {
    *reply = data;
  }
  if (reply_len != nullptr) {
    *reply_len = size;
  }
  return QV_OK;
}

int qvc_send_qvmsg(qvc_msg_q_context_t* context, uint8_t category, const char* destination, const char* via,
                   const char* command, const uint8_t* arg, int arg_len, const uint8_t** reply,
                   int* reply_len) {
  (void)via;
  if (!checkContext(context)) {
    return QV_ERR_INVALID_PARAM;
  }
  // Cleared before the remaining checks, so that a refused or unanswered request does not leave an
  // earlier reply in the caller's hands.
  if (reply_len != nullptr) {
    *reply_len = 0;
  }
  if (reply != nullptr) {
    *reply = nullptr;
  }
  const size_t src_len = nameLength(context->mbox_name);
  const size_t dst_len = nameLength(destination);
  // The command needs at least two characters. A null argument is allowed only with length 0,
  // which sends an empty argument.
  if (command == nullptr || strnlen(command, 2) != 2 || dst_len == 0 || dst_len > kNameMax ||
      src_len > kNameMax || arg_len < 0 || (arg == nullptr && arg_len > 0)) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid command, destination or argument\n");
    return QV_ERR_INVALID_PARAM;
  }
  // The network manager cannot relay a request that lost its argument, so a
  // request too large for one message is refused before it is built.
  const int size = messageSize(arg_len, src_len, dst_len);
  // A message that exactly meets the limit is still sent.
  if (size > QVMSG_MAX - kReplyRoom) {
    QV_KLOG(UTIL_LOG_ERROR, "message of %d bytes exceeds %d, not sent\n", size, QVMSG_MAX - kReplyRoom);
    return QV_ERR_INVALID_PARAM;
  }
  // The argument may lie in the buffer the message is built in.
  std::vector<uint8_t> copy;
  // The addresses are compared as integers because ordering pointers to unrelated objects has no
  // defined result.
  const uintptr_t base = reinterpret_cast<uintptr_t>(context->iobuf.buf);
  const uintptr_t start = reinterpret_cast<uintptr_t>(arg);
  // True when the two ranges share at least one byte. With a buffer starting at 1000, an argument
  // at 990 of 10 bytes ends just before it and is used in place; one of 11 bytes overlaps and is
  // copied.
  if (arg != nullptr && start + static_cast<uintptr_t>(arg_len) > base &&
      start < base + sizeof context->iobuf.buf) {
    copy.assign(arg, arg + arg_len);
    arg = copy.data();
  }
  context->iobuf.size = QVMSG_MAX;
  qvmsg_build(&context->iobuf, command, arg, arg_len, category);
  // Timeouts and other failures both become QV_ERR here; the difference does not reach the caller.
  if (sendTimedReceiveContext(context, destination, 0) < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvmsg_send timeout waiting for response from %s\n", destination);
    return QV_ERR;
  }
  // Both outputs are needed to deliver an answer. With either one missing, the reply only confirms
  // that the command was answered, and its content is not examined.
  if (reply == nullptr || reply_len == nullptr) {
    return QV_OK;
  }
  const uint8_t* value = nullptr;
  uint16_t length = 0;
  qvmsg_response(&context->iobuf, &value, &length);
  *reply = value;
  *reply_len = value != nullptr ? length : 0;
  return QV_OK;
}

// For commands the network manager carries out itself: it is both the destination and the owner of
// the queue the message is sent to.
int qvc_send_modlet_command(qvc_msg_q_context_t* context, const char* command, const uint8_t* arg,
                            int arg_len, const uint8_t** reply, int* reply_len) {
  int rc = qvc_reset_context(context);
  if (rc != QV_OK) {
    return rc;
  }
  return qvc_send_qvmsg(context, CAT_CGI_KQ_CMD, QVMBOXtoQVNET, QVMBOXtoQVNET, command, arg, arg_len, reply,
                        reply_len);
}

// Uses the same send queue as the modlet commands; only the category and the destination named in
// the message make it a camera command to be passed on.
int qvc_send_camera_command_via_qvNet(qvc_msg_q_context_t* context, const char* command, const uint8_t* arg,
                                      int arg_len, const uint8_t** reply, int* reply_len) {
  int rc = qvc_reset_context(context);
  if (rc != QV_OK) {
    return rc;
  }
  return qvc_send_qvmsg(context, CAT_CGI_CAM_CMD, QVMBOXtoCAMERA, QVMBOXtoQVNET, command, arg, arg_len, reply,
                        reply_len);
}

// Sends the message already built in the context's buffer without waiting for a reply. It must not
// carry its addresses or end marker yet, as they are added here.
int qvc_send_context(qvc_msg_q_context_t* context, const char* destination, const char* via, int tag) {
  (void)via;
  if (!checkContext(context)) {
    return QV_ERR_INVALID_PARAM;
  }
  const size_t dst_len = nameLength(destination);
  const int len = sntlv_msg_len(context->iobuf.buf, QVMSG_MAX);
  // The three headers belong to source, destination and end marker, the last of which has no
  // value.
  const int need = len + 3 * TLV_ELEM_HDR + static_cast<int>(nameLength(context->mbox_name) + dst_len);
  // The length found by walking the message must agree with the recorded one; a buffer that was
  // reset or only partly built is refused before anything is appended.
  if (dst_len == 0 || dst_len > kNameMax || len < TLV_HDR_LEN || need > QVMSG_MAX ||
      context->iobuf.len != static_cast<uint32_t>(len)) {
    QV_KLOG(UTIL_LOG_ERROR, "no message to send or message too large\n");
    return QV_ERR;
  }
  // The finished message is validated once more, so that a malformed one is stopped here rather
  // than at the receiver.
  if (!completeMessage(context, destination, tag) || tlv_validate(context->iobuf.buf) != 0) {
    return QV_ERR;
  }
  return sendBuffer(context) ? QV_OK : QV_ERR;
}
