/*
 * Runs the daemon's command loop: a single thread alternates between polling the camera for
 * changes and taking one message from its mailbox. A validated message updates the transcode
 * status, triggers adapter selection, or goes through ctld_dispatch(), whose reply is sent to the
 * mailbox the requester names. interfaceOpen() prepares mailboxes, buffers and model before
 * starting the thread, and stop() joins it before releasing them, so the thread uses them without
 * a lock. Stopping relies on a flag plus an event descriptor that cuts the wait short.
 */
#include "ctldServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ctldWire.h"
#include "qvCsiKeys.h"
#include "qvCsiSub.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvc_state.h"

namespace {

constexpr long kMailboxDepth = 2;
constexpr int kQvnetOpenAttempts = 5;
// Also sets the pace of the status poll: with an empty mailbox the loop comes round about twice a
// second.
constexpr int kReceiveWaitMs = 500;
constexpr auto kSubscriptionRetry = std::chrono::seconds(1);
constexpr int64_t kReplyWaitMs = 1000;

QvcontrolCommandServer* s_instance = nullptr;

// Zero is a valid descriptor number, so after the memset both queues must be set to -1;
// interfaceClose() would otherwise close descriptor 0.
void clearContext(qvc_msg_q_context_t* context) {
  std::memset(context, 0, sizeof *context);
  context->send_q = static_cast<mqd_t>(-1);
  context->rx_q = static_cast<mqd_t>(-1);
}

// Opens a mailbox of the daemon for reading, creating it with its depth and
// 1500-byte messages. One left with larger messages cannot be read into the
// daemon's buffers and is made afresh.
mqd_t openInbox(const char* name) {
  struct mq_attr attr = {};
  attr.mq_maxmsg = kMailboxDepth;
  attr.mq_msgsize = QVMSG_MAX;
  mqd_t mqd = mq_open(name, O_RDONLY | O_CREAT | O_CLOEXEC, 0664, &attr);
  if (mqd == static_cast<mqd_t>(-1)) {
    return mqd;
  }
  struct mq_attr actual = {};
  // O_CREAT ignores attr when the queue already exists, so a leftover keeps its old message size.
  // mq_timedreceive() refuses a buffer smaller than that size, whatever the length of the waiting
  // message.
  if (mq_getattr(mqd, &actual) == 0 && actual.mq_msgsize > QVMSG_MAX) {
    mq_close(mqd);
    mq_unlink(name);
    mqd = mq_open(name, O_RDONLY | O_CREAT | O_CLOEXEC, 0664, &attr);
  }
  return mqd;
}

// What the thread reads of a notice of the network manager (category 16):
// its two-letter command.
enum { kNoticeCmd, kNoticeSlots };
constexpr qvTlvPolicy kNoticePolicy[kNoticeSlots] = {{TLV_CMD, 2, 2}};

}  // namespace

QvcontrolCommandServer* QvcontrolCommandServer::getInstance() {
  // The pointer is plain, so creating and destroying the instance has to stay on one thread.
  if (s_instance == nullptr) {
    s_instance = new QvcontrolCommandServer();
  }
  return s_instance;
}

void QvcontrolCommandServer::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

QvcontrolCommandServer::QvcontrolCommandServer() {
  clearContext(&context_);
  // If this fails, stopEvent_ is -1 and its users skip it; a stop request is then noticed when the
  // receive wait runs out, within 500 ms. EFD_NONBLOCK lets interfaceOpen() drain the event
  // without hanging.
  stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

QvcontrolCommandServer::~QvcontrolCommandServer() {
  // The thread must be joined before the event it polls is closed.
  stop();
  if (stopEvent_ != -1) {
    close(stopEvent_);
  }
}

int QvcontrolCommandServer::interfaceOpen() {
  // A thread that ended through command 59 leaves the mailbox open, so this also forces a stop()
  // before reuse. Without its join, assigning a new std::thread over the old one would terminate
  // the process.
  if (commandMailbox_ != static_cast<mqd_t>(-1)) {
    QV_KLOG(UTIL_LOG_ERROR, "Interface must be closed before reuse!\n");
    QV_KLOG(UTIL_LOG_ERROR, "interfaceOpen failed %d", -1);
    return -1;
  }
  // Releases whatever was opened so far; interfaceClose() checks each item, so a half-finished
  // open can be undone at any step.
  auto fail = [this]() {
    interfaceClose();
    QV_KLOG(UTIL_LOG_ERROR, "interfaceOpen failed %d", -1);
    return -1;
  };

  // Opened before the subscription is sent, so that answers to it find an existing mailbox.
  commandMailbox_ = openInbox(QVMBOXtoQVCTLD);
  if (commandMailbox_ == static_cast<mqd_t>(-1)) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", QVMBOXtoQVCTLD, std::strerror(err));
    return fail();
  }

  // The network manager may not be up yet: a subscription that cannot be
  // sent now is sent again by the command thread until it goes out.
  subscriptionPending_ = !subscribeTranscodeStatus();
  lastSubscriptionTry_ = std::chrono::steady_clock::now();

  const mqd_t rx = openInbox(QVMBOXtoQVCTLD2);
  if (rx == static_cast<mqd_t>(-1)) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", QVMBOXtoQVCTLD2, std::strerror(err));
    return fail();
  }
  context_.rx_q = rx;
  context_.mbox_name = QVMBOXtoQVCTLD2;
  context_.iobuf.size = QVMSG_MAX;

  // The pass with left equal to 1 is the fifth and gives up, so code after the loop can rely on
  // send_q being open.
  for (int left = kQvnetOpenAttempts; left > 0; --left) {
    context_.send_q = mq_open(QVMBOXtoQVNET, O_WRONLY | O_CLOEXEC);
    if (context_.send_q != static_cast<mqd_t>(-1)) {
      break;
    }
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s, Retrying %d\n", QVMBOXtoQVNET, std::strerror(err),
            left);
    if (left == 1) {
      QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", QVMBOXtoQVNET, std::strerror(err));
      return fail();
    }
  }

  receiveBuffer_.reset(new uint8_t[QVMSG_MAX]);
  replyBuffer_.reset(new uint8_t[QVMSG_MAX]);

  uint8_t model = 0;
  // A failed read does not fail the open. The thread starts without an adapter and drops client
  // commands until a "JR" notice lets selectAdapter() succeed.
  const int rc = model_.get(&model);
  if (rc == QV_OK) {
    qvc_select_protocol_adapter(model);
    adapterSelected_ = true;
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to set protocol adapter - Cannot get CSI_MODEL_NUMBER, err %d", rc);
    QV_KLOG(UTIL_LOG_ERROR, "deferring select protocol adapter - using default");
  }
  QV_KLOG(UTIL_LOG_INFO, "Interface Opened");

  QV_KLOG(UTIL_LOG_INFO, "Creating main worker thread");
  stopRequested_ = false;
  started_ = false;
  // An earlier stop leaves the event readable. Undrained, it would make each poll() return at once
  // and the loop would spin. One read resets the counter, however many writes it holds.
  if (stopEvent_ != -1) {
    uint64_t pending = 0;
    ssize_t n = read(stopEvent_, &pending, sizeof pending);
    (void)n;
  }
  try {
    thread_ = std::thread(&QvcontrolCommandServer::commandThread, this);
  } catch (const std::system_error& e) {
    QV_KLOG(UTIL_LOG_ERROR, "pthread_create error, %d\n", e.code().value());
    return -1;
  }
  return 0;
}

// Frees buffers and descriptors the command thread uses, so that thread must have ended or not yet
// started. A second call finds everything reset and does nothing more to the mailboxes.
void QvcontrolCommandServer::interfaceClose() {
  if (commandMailbox_ != static_cast<mqd_t>(-1)) {
    mq_close(commandMailbox_);
    // Removing the name makes later senders fail to open it instead of filling a queue that is no
    // longer read.
    mq_unlink(QVMBOXtoQVCTLD);
    commandMailbox_ = static_cast<mqd_t>(-1);
  }
  // True only after a subscription went out, so an open that never reached the network manager
  // sends no unsubscribe.
  if (subscribed_) {
    subscribed_ = false;
    unsubscribeTranscodeStatus();
  }
  subscriptionPending_ = false;
  if (context_.rx_q != static_cast<mqd_t>(-1)) {
    mq_close(context_.rx_q);
    mq_unlink(QVMBOXtoQVCTLD2);
  }
  if (context_.send_q != static_cast<mqd_t>(-1)) {
    mq_close(context_.send_q);
  }
  clearContext(&context_);
  receiveBuffer_.reset();
  replyBuffer_.reset();
}

// Must not be called on the command thread, which would then try to join itself. Repeating it is
// harmless: there is nothing left to join and the later steps find nothing open.
void QvcontrolCommandServer::stop() {
  // The command thread reads only command 59; every other stop asks it
  // through this flag, so the wait below always ends.
  stopRequested_ = true;
  signalStop();
  if (thread_.joinable()) {
    thread_.join();
  }
  running_ = false;
  clients_.clear();
  interfaceClose();
}

void QvcontrolCommandServer::signalStop() {
  if (stopEvent_ != -1) {
    const uint64_t one = 1;
    // The event stays readable until it is drained, so a signal sent before the thread reaches
    // poll() is not lost.
    ssize_t n = write(stopEvent_, &one, sizeof one);
    (void)n;
  }
}

bool QvcontrolCommandServer::sendSubscription(uint8_t operation) {
  return qvcsi_send_subscription(QVMBOXtoQVCTLD, QVMBOXtoQVNET, operation, CSI_TRANSCODE_STATUS) == 0;
}

bool QvcontrolCommandServer::subscribeTranscodeStatus() {
  QV_KLOG(UTIL_LOG_INFO, "CSI subscribe for Transcode event messages");
  if (!sendSubscription(1)) {
    QV_KLOG(UTIL_LOG_ERROR, "CSI subscribe for Transcode event messages could not be sent, will retry");
    return false;
  }
  // Records that the request was sent, not that the network manager accepted it.
  subscribed_ = true;
  QV_KLOG(UTIL_LOG_INFO, "Subscribed for messages");
  return true;
}

bool QvcontrolCommandServer::unsubscribeTranscodeStatus() {
  QV_KLOG(UTIL_LOG_INFO, "CSI unsubscribe for Transcode event messages");
  const bool sent = sendSubscription(0);
  if (sent) {
    QV_KLOG(UTIL_LOG_INFO, "Unsubscribed for Transcode event messages");
  }
  return sent;
}

bool QvcontrolCommandServer::addClient(std::unique_ptr<NotificationClient>& client) {
  return clients_.add(client);
}

int QvcontrolCommandServer::setPushNotifications(const std::string& text) {
  return clients_.setPushNotifications(text);
}

bool QvcontrolCommandServer::updateTranscodeStatus(const std::string& text) {
  return transcodes_.update(text);
}

// Runs again on each "JR" notice, even with an adapter already chosen. A failed read leaves
// adapterSelected_ as it was, so an earlier selection stays in force.
bool QvcontrolCommandServer::selectAdapter() {
  uint8_t model = 0;
  const int rc = model_.get(&model);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR,
            "Unable to set protocol adapter - Cannot get CSI_MODEL_NUMBER, err %d - try again on next resume",
            rc);
    return false;
  }
  qvc_select_protocol_adapter(model);
  adapterSelected_ = true;
  return true;
}

int QvcontrolCommandServer::receiveOne() {
  struct pollfd fds[2] = {{commandMailbox_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
  // Without an event descriptor only the first entry is watched.
  const int ready = poll(fds, stopEvent_ != -1 ? 2 : 1, kReceiveWaitMs);
  if (ready <= 0 || (fds[0].revents & POLLIN) == 0) {
    // Timeout, interruption and a wake-up by the stop event alone all give 0, which sends the loop
    // back to its stop check; -1 is left for real poll() errors.
    return ready < 0 && errno != EINTR ? -1 : 0;
  }
  // Readable: take the message without waiting.
  const struct timespec now = qvMbox_deadline(0);
  const ssize_t n = mq_timedreceive(commandMailbox_, reinterpret_cast<char*>(receiveBuffer_.get()), QVMSG_MAX,
                                    nullptr, &now);
  if (n < 0) {
    return errno == ETIMEDOUT || errno == EINTR ? 0 : -1;
  }
  return static_cast<int>(n);
}

void QvcontrolCommandServer::commandThread() {
  // A restarted thread must not compare the camera with the state seen in an earlier run.
  poll_.reset();
  running_ = true;
  started_ = true;
  QV_KLOG(UTIL_LOG_DEBUG, "Command handling thread running!");
  // Two flags are needed: this thread sets running_ itself, so a stop() issued before it got going
  // would be overwritten, whereas stopRequested_ survives.
  while (running_ && !stopRequested_) {
    pollStatusSettingsAndNotify(this);
    // Checked once per pass, so a retry goes out on the first pass at least one second after the
    // last try.
    if (subscriptionPending_ &&
        std::chrono::steady_clock::now() - lastSubscriptionTry_ >= kSubscriptionRetry) {
      lastSubscriptionTry_ = std::chrono::steady_clock::now();
      subscriptionPending_ = !subscribeTranscodeStatus();
    }
    // The poll may have taken a while; a stop requested meanwhile ends the loop before another
    // message is taken.
    if (stopRequested_) {
      break;
    }
    const int received = receiveOne();
    if (received == 0) {
      continue;
    }
    if (received < 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Error receiving on daemon message queue");
      continue;
    }
    QV_KLOG(UTIL_LOG_INFO, "received %d bytes at server\n", received);
    handleMessage(receiveBuffer_.get(), received);
  }
  running_ = false;
  // Raised here as well, so the event also becomes readable when command 59 ended the loop without
  // a stop().
  signalStop();
  QV_KLOG(UTIL_LOG_DEBUG, "Command handling thread exiting!");
}

// Every message is checked whole, then read once: the network manager's
// messages through their policy tables, a client's command as the Msg the
// server keeps while it answers.
void QvcontrolCommandServer::handleMessage(const uint8_t* buffer, int length) {
  const int valid = sntlv_validate(buffer, length);
  if (valid != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Malformed message of %d bytes dropped (%d)", length, valid);
    return;
  }
  const uint8_t* arg = nullptr;
  int argLength = 0;
  // Notices and messages fully dealt with by qvcsi_read() end here; the rest is sorted by the
  // category byte, which may be read because the message passed validation.
  switch (qvcsi_read(buffer, &arg, &argLength)) {
    case QVCSI_NOTICE:
      handleCsiNotice(arg, argLength);
      return;
    case QVCSI_DONE:
      return;
    case QVCSI_OTHER:
      break;
  }
  switch (buffer[3]) {
    case CAT_PLT_CMD: {
      const qvTlvRead in(buffer, kNoticePolicy);
      const qvTlvSlot& slot = in[kNoticeCmd];
      // The two letters are copied by count, with no NUL expected. A missing command becomes an
      // empty string and ends up in the error log below.
      const std::string command =
          slot.value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(slot.value), 2);
      if (command == "JR") {
        selectAdapter();
      } else if (command != "JS") {
        QV_KLOG(UTIL_LOG_ERROR, "Unexpected Response type on CSI subscribe response [%s]",
                qvLogEscape(command).c_str());
      }
      return;
    }
    default:
      handleCommandMessage(buffer, length);
      return;
  }
}

void QvcontrolCommandServer::handleCsiNotice(const uint8_t* arg, int length) {
  CsiNotice notice;
  if (!ctld_parse_csi_notice(arg, static_cast<size_t>(length), &notice)) {
    QV_KLOG(UTIL_LOG_ERROR, "CSI notification of %d bytes is too short", length);
    return;
  }
  // The text names a file of the card.
  const std::string shown = qvLogEscape(notice.text);
  QV_KLOG(UTIL_LOG_DEBUG, "Got CSI notification string %s", shown.c_str());
  // Matching uses the raw text; the escaped copy is only for the log, where control characters in
  // a file name could break up lines.
  if (!updateTranscodeStatus(notice.text)) {
    QV_KLOG(UTIL_LOG_WARN, "Notification [%s] does not match any active transcode!", shown.c_str());
  }
}

void QvcontrolCommandServer::handleCommandMessage(const uint8_t* buffer, int length) {
  // No reply is sent for a command dropped here.
  if (!adapterSelected_) {
    QV_KLOG(UTIL_LOG_ERROR, "protocol adapter not set - throwing out command");
    return;
  }
  Msg request(CAT_QVCTRL_CMD);
  MemStream in(const_cast<uint8_t*>(buffer), static_cast<unsigned short>(length));
  in >> request;
  request.dump("Msg From Client");
  // handleMessage() passes on every category it does not know, so other categories are turned away
  // here.
  if (request.getCategory() != CAT_QVCTRL_CMD) {
    request.dump("Invalid expected category");
    QV_KLOG(UTIL_LOG_ERROR, "Invalid command category received: %d", request.getCategory());
    return;
  }
  const MsgElement* command = request.findElement(TLV_CMD);
  unsigned int id = 0;
  if (command == nullptr || !command->getDataAs(id)) {
    QV_KLOG(UTIL_LOG_ERROR, "No command specified in message. Skipping");
    return;
  }
  if (id == CTLD_STOP_SERVER) {
    // The loop ends only after this pass, so the reply below still goes out. Mailboxes and clients
    // stay until stop() runs.
    running_ = false;
    sendResponse(request, QV_OK, nullptr, 0);
    return;
  }
  QV_KLOG(UTIL_LOG_INFO, "Received message");
  handleCommand(request, id);
}

void QvcontrolCommandServer::handleCommand(const Msg& request, uint32_t id) {
  if (!adapterSelected_) {
    QV_KLOG(UTIL_LOG_ERROR, "protocol adapter not set - throwing out command");
    return;
  }
  // A command without an argument is still dispatched; present lets the dispatcher tell a missing
  // argument from an empty one.
  CommandArg arg;
  if (const MsgElement* element = request.findElement(TLV_CMDARG)) {
    arg.present = true;
    arg.data = element->getData();
    arg.length = element->getDataLength();
  }
  DispatchEnv env;
  env.context = &context_;
  env.model = &model_;
  env.transcodes = &transcodes_;
  env.clients = &clients_;
  const CommandReply reply = ctld_dispatch(env, id, arg);
  // The requester is answered before the result is logged, for failures as well as successes.
  sendResponse(request, reply.result, reply.payload.empty() ? nullptr : reply.payload.data(),
               static_cast<uint16_t>(reply.payload.size()), reply.why);
  if (ctld_log_result(id, reply.result)) {
    QV_KLOG(UTIL_LOG_ERROR, "Command:%d returned qvErrno:(%d=%s)", static_cast<int>(id), reply.result,
            qvErrno2Str(reply.result));
  }
}

bool QvcontrolCommandServer::sendResponse(const Msg& request, int result, const uint8_t* payload,
                                          uint16_t length, const std::string& why) {
  QV_KLOG(UTIL_LOG_DEBUG, "Sending response with err:%d", result);
  uint8_t local[QVMSG_MAX];
  // The stack buffer serves when the shared one does not exist, that is before interfaceOpen()
  // allocates it or after interfaceClose().
  uint8_t* out = replyBuffer_ ? replyBuffer_.get() : local;
  const int size = ctld_serialize_response(result, payload, length, out, QVMSG_MAX, why);
  if (size < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Reply with %u payload bytes does not fit a message, not sent",
            static_cast<unsigned>(length));
    return false;
  }
  const std::string source = ctld_request_source(request);
  if (source.empty()) {
    QV_KLOG(UTIL_LOG_ERROR, "No requester SRC in the message received.");
    return false;
  }
  // Opened for each reply, since requesters name their own mailboxes. Without O_CREAT, a requester
  // that has removed its mailbox gives an error instead of a new, unread queue.
  const mqd_t mqd = mq_open(source.c_str(), O_WRONLY | O_CLOEXEC);
  if (mqd == static_cast<mqd_t>(-1)) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", source.c_str(), std::strerror(err));
    return false;
  }
  // A requester that does not empty its mailbox is not waited for long.
  const struct timespec deadline = qvMbox_deadline(kReplyWaitMs);
  int rc;
  do {
    rc = mq_timedsend(mqd, reinterpret_cast<const char*>(out), static_cast<size_t>(size), 0, &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    QV_KLOG(UTIL_LOG_ERROR, "mq_send() failed for '%s': %s\n", source.c_str(), std::strerror(err));
  }
  mq_close(mqd);
  return rc == 0;
}

// Builds the environment afresh on each pass, so an adapter selected by the previous message
// counts at once. The pointers are borrowed for this call only, and poll_ has no lock, so call it
// only on the command thread.
int pollStatusSettingsAndNotify(QvcontrolCommandServer* server) {
  PollEnv env;
  env.context = &server->context_;
  env.clients = &server->clients_;
  env.state = &server->poll_;
  // Passed as a function so that the model number is looked up only when a poll really takes
  // place.
  env.model = [server]() { return server->model_.forTables(); };
  env.adapterSelected = server->adapterSelected_;
  return ctld_poll(env);
}
