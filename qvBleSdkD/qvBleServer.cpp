/*
 * Runs the daemon's single worker thread, which waits in select on three mailboxes and a timer and
 * hands each ready one to its handler. A data record goes to its client's packet handler, which
 * leaves a response in m_buffer; that is split into packets and put on the transmit queue, or
 * stored for an idle tick when the queue is too full. The same buffer receives messages and holds
 * built responses, so input needed later is copied out first. start() opens the queues before the
 * thread exists, and stop() joins the thread before closing them.
 */
#include "qvBleServer.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "bleSDK.h"
#include "csi.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvCsiSub.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvcontrol_if.h"
#include "qvipc.h"
#include "qvmfWriter.h"

namespace {
// Created by get() on first use and cleared by destroy(). Neither takes a lock, so calls from
// several threads must not overlap.
QvBleServer* s_server = nullptr;
// An all-zero setting disarms a timerfd; the one below expires first after 200 ms and then every
// 200 ms.
const struct itimerspec g_timerspec = {};
const struct itimerspec g_metadata_timerspec = {{0, 200000000}, {0, 200000000}};

constexpr uint32_t kMetadataResolution = 1000;
// Compared with the payload alone. The four sequence bytes come on top, so a message can be 1404
// bytes long.
constexpr uint32_t kMetadataIpcMax = 1400;
// Sequence numbers of the metadata messages: 49 to 64, then 48 onwards.
uint32_t s_metadata_sequence = 49;

constexpr long kRxDropThreshold = 90;
// The size of m_buffer and of the messages in the two inboxes. It must not be below the message
// size of a queue read into the buffer, because mq_receive fails with EMSGSIZE then.
constexpr int kWorkBufferSize = 1500;
constexpr uint32_t kPushBlockSize = 264;
constexpr uint8_t kCallerBleSensor = 12;
constexpr int kStatusIdUnknown = 33;

// Depth and size matter only when O_CREAT makes a new queue. For a queue that exists, mq_open
// ignores them and the mode, which is why the callers that merely open one pass 0.
mqd_t openMailbox(const char* name, int flags, long depth, long size) {
  struct mq_attr attr = {};
  attr.mq_maxmsg = depth;
  attr.mq_msgsize = size;
  mqd_t q = mq_open(name, flags, 0664, &attr);
  if (q == mqd_t(-1))
    QV_KLOG(UTIL_LOG_ERROR, "mq_open() failed for '%s': %s\n", name, strerror(errno));
  return q;
}

// The descriptor is set back to -1, so closing twice does nothing. A name is passed for the
// inboxes this daemon creates and null for queues it merely opens. A queue that was not opened
// here is not unlinked either, because the early return comes first.
void closeMailbox(mqd_t& q, const char* unlinkName) {
  if (q == mqd_t(-1))
    return;
  mq_close(q);
  if (unlinkName)
    mq_unlink(unlinkName);
  q = mqd_t(-1);
}

// The block holds the flag in its first four bytes, in host order, and the mailbox name from byte
// 4. The block starts zeroed and at most 255 name bytes are copied, so the name stays terminated.
int sendPushRegistration(uint32_t flag) {
  uint8_t block[kPushBlockSize] = {};
  std::memcpy(block, &flag, sizeof flag);
  std::strncpy(reinterpret_cast<char*>(block + 4), QVMBOXtoQVBLED, 255);
  return qvcontrol_send_command_param_response(QVCONTROL_PUSH_REGISTER, block, sizeof block, nullptr, 0);
}

}  // namespace

// The 1 subscribes and the 0 below unsubscribes. The first mailbox named is the CSI inbox that
// interfaceOpen() creates, so main() subscribes after start() has succeeded.
void subscribeCsiKey(uint8_t key) {
  qvcsi_send_subscription(QVMBOXtoBLESDK, QVMBOXtoQVNET, 1, key);
}
void unsubscribeCsiKey(uint8_t key) {
  qvcsi_send_subscription(QVMBOXtoBLESDK, QVMBOXtoQVNET, 0, key);
}

// The argument is the key byte, the value's length as four little-endian bytes, and the value
// itself: a 4-byte value makes 9 bytes and a 1-byte value makes 6.
int sendCsiSet(uint8_t key, const void* value, uint32_t length) {
  uint8_t arg[QVMSG_MAX / 2];
  // Five bytes go to the key and the length. A value that does not fit in the rest is not sent,
  // and the result is 0 in that case too.
  if (length > sizeof arg - 5)
    return 0;
  arg[0] = key;
  qv_store_le32(arg + 1, length);
  std::memcpy(arg + 5, value, length);
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "CI", arg, int(5 + length), CAT_QVNET_CMD);
  qvmsg_send(&io, QVMBOXtoQVNET, QVMBOXtoQVNET, QVMBOXtoQVNET, 0);
  return 0;
}

// Holds the server mutex for the life of the object, so early returns and breaks release it. A
// failing lock call is logged and does not stop the caller.
QvBleServer::Lock::Lock(QvBleServer& server) : m_mutex(server.m_mutex) {
  int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0)
    QV_KLOG(UTIL_LOG_ERROR, "LOCK failed %d, %s", rc, strerror(rc));
}

QvBleServer::Lock::~Lock() {
  int rc = pthread_mutex_unlock(&m_mutex);
  if (rc != 0)
    QV_KLOG(UTIL_LOG_ERROR, "UNLOCK failed %d, %s", rc, strerror(rc));
}

QvBleServer* QvBleServer::get() {
  if (!s_server)
    s_server = new QvBleServer();
  return s_server;
}

// Stopping first matters because the worker thread uses the object until it is joined. A later
// get() builds a new server.
void QvBleServer::destroy() {
  if (!s_server)
    return;
  s_server->stop();
  delete s_server;
  s_server = nullptr;
}

// Default attributes give a mutex that is not recursive. Code that holds the lock must therefore
// not call a method that takes it, such as clientCount() or dumpClients(), or the thread would
// wait for itself.
QvBleServer::QvBleServer() {
  if (pthread_mutex_init(&m_mutex, nullptr) != 0)
    QV_KLOG(UTIL_LOG_ERROR, "\n mutex init failed\n");
}

QvBleServer::~QvBleServer() {
  pthread_mutex_destroy(&m_mutex);
}

// The queues and the settings mapping have to be there before the thread starts, since its
// handlers use them at once. After a failure the earlier steps stay in place; main() then calls
// destroy(), whose stop() undoes them.
int QvBleServer::start() {
  if (interfaceOpen() != 0)
    return -1;
  m_sdk = BleSdk::get();
  if (!m_sdk->mapping()) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to start BLESDK Daemon because could not parse settings.json file!");
    return -1;
  }
  int rc = pthread_create(&m_thread, nullptr, sThreadLoop, this);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "pthread_create error, %d\n", rc);
    return -1;
  }
  // Tells stop() that there is a thread to join. This is separate from m_started, which the thread
  // sets once it runs.
  m_thread_started = true;
  return 0;
}

// The loop looks at the flag between passes, so the join can take up to the half-second select
// wait plus the handler at work. The SDK object and the queues go after the join because the
// handlers still use them until then.
int QvBleServer::stop() {
  m_running.store(false);
  if (m_thread_started) {
    pthread_join(m_thread, nullptr);
    m_thread_started = false;
  }
  BleSdk::destroy();
  m_sdk = nullptr;
  return interfaceClose();
}

int QvBleServer::interfaceOpen() {
  if (m_push_mq != mqd_t(-1) || m_csi_mq != mqd_t(-1)) {
    QV_KLOG(UTIL_LOG_ERROR, "Interface must be closed before reuse!\n");
    return -1;
  }
  // O_EXCL makes the open fail when a queue of that name exists, so interfaceClose() unlinks both
  // inboxes. O_NONBLOCK makes a receive on an empty queue return an error instead of holding up
  // the thread.
  const int inboxFlags = O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK;
  m_push_mq = openMailbox(QVMBOXtoQVBLED, inboxFlags, 2, kWorkBufferSize);
  if (m_push_mq != mqd_t(-1))
    m_csi_mq = openMailbox(QVMBOXtoBLESDK, inboxFlags, 40, kWorkBufferSize);
  // Catches a failure of either open. interfaceClose() then removes only the inbox that was really
  // created.
  if (m_push_mq == mqd_t(-1) || m_csi_mq == mqd_t(-1)) {
    interfaceClose();
    return -1;
  }
  // The receive queue is created by another process, so it is given time: 12 attempts with a
  // second after each failure, about 12 seconds in all.
  for (int attempt = 0; attempt < 12 && m_rx_mq == mqd_t(-1); ++attempt) {
    m_rx_mq = openMailbox(QVMQtoBLESDK, O_RDONLY | O_NONBLOCK, 0, 0);
    if (m_rx_mq == mqd_t(-1))
      sleep(1);
  }
  if (m_rx_mq == mqd_t(-1)) {
    interfaceClose();
    return -1;
  }
  // This wait has no limit: start() does not return until the transmit queue exists. The queue is
  // opened in blocking mode, so mq_send on a full queue would stall the worker thread, and senders
  // look at txFreeSlots() first.
  while ((m_tx_mq = openMailbox(QVMQtoFERNWICK, O_WRONLY, 0, 0)) == mqd_t(-1))
    sleep(1);
  m_buffer = new uint8_t[kWorkBufferSize]();
  if (qvcontrol_interface_open() != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to open interface to qvControl Daemon\n");
    interfaceClose();
    return -1;
  }
  // Set last, so that interfaceClose() talks to the control daemon only if that connection was
  // opened.
  m_interface_open = true;
  return 0;
}

// Works from any half-opened state, since each step checks what it has to release, and a second
// call does nothing.
int QvBleServer::interfaceClose() {
  if (m_interface_open) {
    // Has to come before the control interface closes, because the unregister command travels over
    // it.
    unregisterForPushes();
    qvcontrol_interface_close();
    m_interface_open = false;
  }
  closeMailbox(m_push_mq, QVMBOXtoQVBLED);
  closeMailbox(m_csi_mq, QVMBOXtoBLESDK);
  closeMailbox(m_rx_mq, nullptr);
  closeMailbox(m_tx_mq, nullptr);
  delete[] m_buffer;
  m_buffer = nullptr;
  return 0;
}

// pthread_create takes a plain function, so the object is passed as its argument.
void* QvBleServer::sThreadLoop(void* arg) {
  static_cast<QvBleServer*>(arg)->threadLoop();
  return nullptr;
}

void QvBleServer::threadLoop() {
  // Running is set before started. main() waits for the second flag and then loops on the first;
  // in the other order it could see a started thread that is not running and shut the daemon down.
  m_running.store(true);
  m_started.store(true);
  QV_KLOG(UTIL_LOG_DEBUG, "Command handling thread running!");
  QV_ASSERT((m_timer_fd = timerfd_create(CLOCK_MONOTONIC, 0)) != -1);
  // The timer starts disarmed. A notice that recording began arms it, and one that recording ended
  // disarms it again.
  QV_ASSERT(timerfd_settime(m_timer_fd, 0, &g_timerspec, NULL) != -1);
  // A handler earlier in the same pass can disarm the timer after select has reported it. A
  // blocking read would then hang the thread.
  fcntl(m_timer_fd, F_SETFL, fcntl(m_timer_fd, F_GETFL) | O_NONBLOCK);

  struct timeval budget = {0, 500000};
  while (m_running.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    int top = -1;
    // On Linux a message queue descriptor is a file descriptor, so select can wait on it.
    // Descriptors of -1 are left out, because FD_SET must not be given a negative number.
    for (int fd : {int(m_push_mq), int(m_rx_mq), int(m_csi_mq), m_timer_fd}) {
      if (fd >= 0) {
        FD_SET(fd, &readable);
        top = fd > top ? fd : top;
      }
    }
    // select lowers the budget by the time waited; it is renewed only when
    // a wait runs out, so the tick keeps its pace under steady input.
    int n = select(top + 1, &readable, nullptr, nullptr, &budget);
    // After an error, an interrupting signal included, the set does not say what is ready. The
    // next pass builds it again.
    if (n < 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Select failed and not handled");
      continue;
    }
    if (n == 0) {
      idleTick();
      budget = {0, 500000};
      continue;
    }
    // One message is taken from each ready queue per pass, so a busy queue cannot shut out the
    // others. Whatever is left makes the next select return at once.
    if (m_push_mq != mqd_t(-1) && FD_ISSET(int(m_push_mq), &readable))
      handlePushMessage();
    if (m_rx_mq != mqd_t(-1) && FD_ISSET(int(m_rx_mq), &readable))
      handleRecord();
    if (m_csi_mq != mqd_t(-1) && FD_ISSET(int(m_csi_mq), &readable))
      handleCsiMessage();
    if (FD_ISSET(m_timer_fd, &readable)) {
      // The count is not used. A recording's end served above in this pass
      // disarmed the timer and left nothing to read: the samples collected
      // since the last expiry still go.
      uint64_t expiries = 0;
      const ssize_t got = read(m_timer_fd, &expiries, sizeof expiries);
      (void)got;
      sendMetadata();
    }
  }
  close(m_timer_fd);
  m_timer_fd = -1;
  QV_KLOG(UTIL_LOG_DEBUG, "Command handling thread exiting!");
}

// Also records the highest fill seen on each queue, which logQueueFullness() prints. The marks are
// updated on every call, while the result is true at most on every third tick, so that a lasting
// backlog does not flood the log.
bool QvBleServer::queuesBackedUp() {
  bool backedUp = false;
  struct Queue {
    mqd_t q;
    long* max;
  };
  for (Queue queue : {Queue{m_rx_mq, &m_rx_max}, Queue{m_tx_mq, &m_tx_max}}) {
    struct mq_attr attr;
    if (queue.q == mqd_t(-1) || mq_getattr(queue.q, &attr) != 0)
      continue;
    if (attr.mq_curmsgs > *queue.max)
      *queue.max = attr.mq_curmsgs;
    // The zero test prevents a division by zero. The division is in integers: with a depth of 100,
    // 34 queued messages give 2 and count as backed up, while 33 give 3 and do not.
    if (attr.mq_curmsgs != 0 && attr.mq_maxmsg / attr.mq_curmsgs <= 2)
      backedUp = true;
  }
  return backedUp && m_ticks % 3 == 0;
}

// Runs when half a second of waiting has been used up. Stored responses go before file packets, so
// they get the first claim on free transmit slots.
void QvBleServer::idleTick() {
  ++m_ticks;
  if (queuesBackedUp())
    logQueueFullness();
  retryStoredResponses();
  serviceFileTransfers();
  // Every fourth tick, about two seconds of waiting, the battery and busy state is fetched. A
  // nonzero value under this key suspends that.
  if (m_ticks % 4 == 0 && m_csi_values[CSI_FS_UNSAFE_TO_WRITE] == 0)
    updateBvState();
}

// A queue that is closed or cannot be queried counts as full, which keeps callers from sending.
// The depth is not written in that case, so callers set it beforehand.
int QvBleServer::txFreeSlots(long* depth) {
  struct mq_attr attr;
  if (m_tx_mq == mqd_t(-1) || mq_getattr(m_tx_mq, &attr) != 0)
    return 0;
  if (depth)
    *depth = attr.mq_maxmsg;
  return int(attr.mq_maxmsg - attr.mq_curmsgs);
}

// The max values date from the last idle tick, so the current count can be above them.
void QvBleServer::logQueueFullness() {
  struct mq_attr attr;
  if (m_rx_mq != mqd_t(-1) && mq_getattr(m_rx_mq, &attr) == 0)
    QV_KLOG(UTIL_LOG_WARN, "ble rx message queue fullness %ld of %ld, max:%ld", long(attr.mq_curmsgs),
            long(attr.mq_maxmsg), m_rx_max);
  if (m_tx_mq != mqd_t(-1) && mq_getattr(m_tx_mq, &attr) == 0)
    QV_KLOG(UTIL_LOG_WARN, "ble tx message queue fullness %ld of %ld, max:%ld", long(attr.mq_curmsgs),
            long(attr.mq_maxmsg), m_tx_max);
}

void QvBleServer::dumpClients() {
  logQueueFullness();
  Lock lock(*this);
  for (const BleNotificationClient& c : m_clients)
    c.dumpDeviceInfo();
}

int QvBleServer::clientCount() {
  Lock lock(*this);
  return int(m_clients.size());
}

// The caller must hold the lock, and the index is valid only while it does, because a disconnect
// erases entries and moves later ones. A miss gives -1 and logs the whole list.
int QvBleServer::findClient(int32_t connectionId) {
  for (size_t i = 0; i < m_clients.size(); ++i)
    if (int32_t(m_clients[i].connectionId()) == connectionId)
      return int(i);
  QV_KLOG(UTIL_LOG_ERROR, "Couldn't find connectionID:%d in list of size %d", connectionId,
          int(m_clients.size()));
  for (const BleNotificationClient& c : m_clients)
    QV_KLOG(UTIL_LOG_ERROR, "Client:%d , id:%d", int(c.connectionId()), c.deviceId());
  return -1;
}

// The command is read at byte 4 and its argument, used here for the log level, at byte 8.
void QvBleServer::handleDebugEvent(const GattRecord& record) {
  switch (gattLe32(record, 4)) {
    case 1:
      QV_KLOG(UTIL_LOG_DEBUG, "Dumping device status at server");
      dumpClients();
      break;
    case 2:
      QV_KLOG(UTIL_LOG_DEBUG, "Shutting down Server");
      // The thread leaves its loop after the current pass; main() sees the flag, unsubscribes the
      // CSI keys and destroys the server.
      m_running.store(false);
      break;
    case 0: {
      int level = gattLe32(record, 8);
      QV_KLOG(UTIL_LOG_DEBUG, "QVBLE_SET_LOG_LEVEL: level:%d", level);
      qvUtilSetLogLevel(uint32_t(level));
      break;
    }
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unrecognized command on debug event");
      break;
  }
}

bool QvBleServer::handleRecord() {
  GattRecord record{};
  ssize_t got = mq_receive(m_rx_mq, reinterpret_cast<char*>(m_buffer), kWorkBufferSize, nullptr);
  if (got < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error receiving on daemon message queue");
    return false;
  }
  QV_KLOG(UTIL_LOG_INFO, "received %d bytes at server from fernwick\n", int(got));
  // A short record reads as zeros past its end; a longer one is cut to 88.
  std::memcpy(record.data(), m_buffer, size_t(got < kGattRecordSize ? got : kGattRecordSize));
  int error = 0;
  bool ok = true;
  int32_t conn = gattConnectionId(record);
  switch (record[0]) {
    case kGattConnect:
      QV_KLOG(UTIL_LOG_DEBUG, "Received QVBLE_SDK_EVENT_Conn message for connection_id:%d", conn);
      if (!(ok = handleDeviceEvent(record)))
        QV_KLOG(UTIL_LOG_ERROR, "Unable to update SDK device state");
      // Runs on every connect record, also one that was refused while other clients are present. A
      // registration already made is not repeated.
      if (clientCount() > 0)
        registerForPushes();
      break;
    case kGattDisconnect:
      QV_KLOG(UTIL_LOG_DEBUG, "Received QVBLE_SDK_EVENT_Disconn message for connection_id:%d", conn);
      if (!(ok = handleDeviceEvent(record)))
        QV_KLOG(UTIL_LOG_ERROR, "Unable to update SDK device state");
      // With the last client gone nobody is left to receive pushes, so the registration is given
      // up until the next connect.
      if (clientCount() == 0) {
        QV_KLOG(UTIL_LOG_DEBUG, "No devices connected, unregistering for push notifications from qvControlD");
        unregisterForPushes();
        if (m_sdk && m_sdk->mapping())
          m_sdk->mapping()->resetUnknownStatus(kStatusIdUnknown);
      }
      break;
    case kGattData: {
      QV_KLOG(UTIL_LOG_DEBUG, "Received QVBLE_SDK_MESSAGE_Data");
      struct mq_attr attr = {};
      mq_getattr(m_rx_mq, &attr);
      QV_KLOG(UTIL_LOG_DEBUG, "mq_curmsgs = %d", int(attr.mq_curmsgs));
      // The count is what still waits after this record was taken. At 91 or more the data record
      // is dropped to catch up, while 90 is still served. Connects, disconnects and the other
      // events are not subject to this. If the query fails, the zeroed count lets the record
      // through.
      if (attr.mq_curmsgs > kRxDropThreshold)
        return true;
      if ((ok = handleDataRecord(record, &error)))
        QV_KLOG(UTIL_LOG_DEBUG, "Response Generated for BLE Client");
      break;
    }
    case kGattCcc:
    case kGattCccCentral:
      QV_KLOG(UTIL_LOG_DEBUG, "Received QVBLE_SDK_EVENT_CCC message for connection_id:%d", conn);
      if (!(ok = handleDeviceEvent(record)))
        QV_KLOG(UTIL_LOG_ERROR, "Unable to update SDK device state");
      break;
    case kGattDebug:
      handleDebugEvent(record);
      break;
    default:
      error = -104;
      QV_KLOG(UTIL_LOG_ERROR, "Unhandled event_type %d", record[0]);
      ok = false;
      break;
  }
  if (error != 0)
    QV_KLOG(UTIL_LOG_ERROR, "event_type:%d returned qvErrno:(%d)", record[0], error);
  return ok;
}

// A known connection handles its event inside the locked block and returns there. An unknown one
// gets past it and is accepted only if the event is a connect. The block ends before clientCount()
// is called, which takes the same lock.
bool QvBleServer::handleDeviceEvent(const GattRecord& record) {
  int32_t conn = gattConnectionId(record);
  uint8_t event = record[0];
  {
    Lock lock(*this);
    int index = -1;
    // Searched by hand because findClient() logs an error and the whole list on a miss, and for a
    // new connection a miss is normal.
    for (size_t i = 0; i < m_clients.size(); ++i)
      if (int32_t(m_clients[i].connectionId()) == conn)
        index = int(i);
    if (index >= 0) {
      BleNotificationClient& client = m_clients[size_t(index)];
      switch (event) {
        case kGattDisconnect:
          client.RemoveStreams();
          // The slot has to be given back before the client is erased. Otherwise it would stay
          // taken and no later transfer could start.
          if (client.isFileTransferActive()) {
            QV_KLOG(UTIL_LOG_DEBUG, "A client with active file transfer disconnected.");
            client.setFileTransfer(false);
            releaseFileSlot();
          }
          m_clients.erase(m_clients.begin() + index);
          break;
        case kGattCcc:
          QV_KLOG(UTIL_LOG_DEBUG, "Set CCC enabled Zelko as peripheral");
          client.setNotifyEnabled(record[5], record[6]);
          break;
        case kGattCccCentral:
          QV_KLOG(UTIL_LOG_DEBUG, "Set CCC enabled Zelko as central");
          client.enableAllNotify();
          break;
        default:
          QV_KLOG(UTIL_LOG_WARN, "Received event %d for already connected BLE client on connection_id %d",
                  event, conn);
          break;
      }
      return true;
    }
  }
  if (event != kGattConnect) {
    QV_KLOG(UTIL_LOG_ERROR, "Unhandled device conenction event_type:%d", event);
    return false;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "QV_GATT_STREAM_EVENT_TYPE_Conn");
  // The six address bytes start at byte 5. The history ties an address to a device id, so a device
  // that connects again gets its earlier id under a new connection id.
  const uint8_t* address = record.data() + 5;
  int deviceId = -1;
  for (const DeviceHistoryEntry& e : m_device_history) {
    QV_KLOG(UTIL_LOG_DEBUG, "History devId= %d addr = %02X%02X%02X%02X%02X%02X", e.deviceId, e.address[0],
            e.address[1], e.address[2], e.address[3], e.address[4], e.address[5]);
    if (std::memcmp(e.address, address, 6) == 0) {
      deviceId = e.deviceId;
      break;
    }
  }
  if (deviceId < 0) {
    DeviceHistoryEntry e;
    e.deviceId = ++m_next_device_id;
    std::memcpy(e.address, address, 6);
    m_device_history.push_back(e);
    deviceId = e.deviceId;
  }
  // Checked after the history lookup, so a device refused here already has its id and keeps it for
  // the next attempt.
  if (clientCount() >= kBleMaxClients) {
    QV_KLOG(UTIL_LOG_ERROR, "Client limit %d reached, connection_id:%d will not be serviced", kBleMaxClients,
            conn);
    return false;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Add Client connId=%d deviceId=%d", conn, deviceId);
  BleNotificationClient client(uint32_t(conn), uint8_t(deviceId), record[12]);
  m_clients.push_back(client);
  if (record[12] == kCallerBleSensor) {
    QV_KLOG(UTIL_LOG_DEBUG, "Developer Program Analytics - QV_CALLER_BLE_SENSOR");
    const uint8_t analytics[4] = {0x76, 0x10, 0xFF, 0xFF};
    sendCsiSet(CSI_WIRELESS_ANALYTICS_EVENT, analytics, sizeof analytics);
  }
  return true;
}

// The lock is held from the lookup to the end, because the client reference points into m_clients.
// True means the record was dealt with, also when its connection is unknown or its response was
// dropped or stored.
bool QvBleServer::handleDataRecord(GattRecord& record, int* error) {
  Lock lock(*this);
  int32_t conn = gattConnectionId(record);
  int index = findClient(conn);
  if (index < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Received SDK message for non tracked connection_id:%d", conn);
    return true;
  }
  BleNotificationClient& client = m_clients[size_t(index)];
  client.countInMessage();
  uint8_t stream = record[5];
  if (record[6] > kGattMaxData)
    QV_KLOG(UTIL_LOG_ERROR, "Connection id:%d stream_id:%d Received data packet with %d > %d bytes of data",
            conn, stream, record[6], kGattMaxData);
  // Handlers are given kGattMaxData bytes whatever record[6] says; a larger count there is only
  // logged.
  const uint8_t* packet = record.data() + kGattDataOffset;
  // Goes in as the room in m_buffer and comes back as the length of the response.
  uint16_t length = kWorkBufferSize;
  bool ready = false;
  switch (stream) {
    case 2:
      QV_KLOG(UTIL_LOG_DEBUG, "Received message on Command Interface");
      ready = client.handleCommandPacket(*this, packet, kGattMaxData, m_buffer, length, *error);
      break;
    case 7:
      QV_KLOG(UTIL_LOG_DEBUG, "Received message on Settings Interface");
      ready = client.handleSettingsPacket(*this, packet, kGattMaxData, m_buffer, length, *error);
      break;
    case 12:
      QV_KLOG(UTIL_LOG_DEBUG, "Received message on Query Interface");
      ready = client.handleQueryPacket(*this, packet, kGattMaxData, m_buffer, length, *error);
      break;
    case 17:
      QV_KLOG(UTIL_LOG_DEBUG, "Received message on Sensor Interface 0714");
      ready = client.handleMetadataPacket(packet, kGattMaxData, m_buffer, length, *error);
      break;
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unhandled stream type:%d in BLE SDK Message.", stream);
      return false;
  }
  if (!ready)
    return false;
  // Asks with the request's stream number, so it must come before the record is switched to the
  // response stream.
  if (!client.isNotifyEnabled(stream)) {
    if (stream == 2)
      QV_KLOG(UTIL_LOG_DEBUG,
              "Response dropped because notify disabled on conn_id %d stream_id:%d for response:%d", conn,
              stream, 4);
    else
      QV_KLOG(UTIL_LOG_DEBUG, "Response dropped because notify disabled on conn_id %d stream_id:%d", conn,
              stream);
    return true;
  }
  // A response leaves on the stream two above its request: 2 answers on 4, 7 on 9, 12 on 14 and 17
  // on 19. The local variable keeps the request's number for the storing below.
  record[5] = uint8_t(stream + 2);
  if (sendResponse(record, m_buffer, length)) {
    QV_KLOG(UTIL_LOG_DEBUG, "Response sent to client %d stream_id:%d", conn, record[5]);
    return true;
  }
  QV_KLOG(UTIL_LOG_ERROR, "Failed to send a response of length %d to connection_id:%d", length, conn);
  // Reached when the transmit queue had too few free slots and nothing went out. The whole
  // response is stored under its request stream, and retryStoredResponses() adds the 2 again.
  switch (stream) {
    case 2:
      client.storeCommandResponse(m_buffer, length);
      break;
    case 7:
      client.storeSettingsResponse(m_buffer, length);
      break;
    case 12:
      client.storeQueryResponse(m_buffer, length);
      break;
    default:
      client.storeMetadataResponse(m_buffer, length);
      break;
  }
  return true;
}

// The template supplies the connection id and the stream, and is copied so that the caller's
// record stays as it was. Nothing to send counts as success.
bool QvBleServer::sendResponse(const GattRecord& templ, const uint8_t* bytes, int length) {
  if (length <= 0)
    return true;
  int packets = blePacketCount(length);
  // Room for the whole response is required up front, so false means that no packet went out and
  // the caller can store and resend it all.
  if (txFreeSlots() < packets) {
    QV_KLOG(UTIL_LOG_ERROR, "GATT Message queue is backed up, buffering response for later attempt");
    return false;
  }
  GattRecord record = templ;
  record[0] = kGattData;
  bleSplitMessage(bytes, length, bleResponseHeader(length), [&](const uint8_t* packet, int n) {
    QV_KLOG(UTIL_LOG_DEBUG, "->GATT type:%d conn_id:%d str_id:%d data_len:%d", record[0],
            gattConnectionId(record), record[5], n);
    if (!sendPacket(record, packet, n)) {
      QV_KLOG(UTIL_LOG_ERROR, "Failed to send packet to ble client. Response remainder will be dropped!!");
      // Stops the splitting, but the method still returns true: some packets may be out already,
      // and a retry would send the beginning of the message again.
      return false;
    }
    return true;
  });
  QV_KLOG(UTIL_LOG_DEBUG, "Sent %d packets to GATT for connection_id:%d stream_id:%d", packets,
          gattConnectionId(record), record[5]);
  return true;
}

bool QvBleServer::sendPacket(GattRecord& record, const uint8_t* bytes, int length) {
  int n = length < kGattMaxData ? length : kGattMaxData;
  record[6] = uint8_t(n);
  // The record is reused for all packets of a message, so the data area is cleared to keep a
  // longer packet's bytes out of a shorter one.
  std::memset(record.data() + kGattDataOffset, 0, kGattMaxData);
  std::memcpy(record.data() + kGattDataOffset, bytes, size_t(n));
  return sendRecord(record);
}

bool QvBleServer::sendRecord(const GattRecord& record) {
  // The level is tested before the loop, so that normal running does not go through the dump for
  // every packet.
  if (g_logLevel >= UTIL_LOG_TRACE) {
    QV_KLOG(UTIL_LOG_TRACE, "First 24 bytes of message (BLE Data starts at 5th byte)");
    for (int row = 0; row < 3; ++row) {
      const uint8_t* b = record.data() + row * 8;
      QV_KLOG(UTIL_LOG_TRACE, "%02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4], b[5],
              b[6], b[7]);
    }
  }
  // The full record size is sent even for a short packet; byte 6 tells how many data bytes count.
  if (m_tx_mq == mqd_t(-1) ||
      mq_send(m_tx_mq, reinterpret_cast<const char*>(record.data()), kGattRecordSize, 0) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to send packet to ble client.");
    return false;
  }
  QV_KLOG(UTIL_LOG_TRACE, "Sent 1 packet to GATT MQ for connection_id:%d stream_id:%d",
          gattConnectionId(record), record[5]);
  return true;
}

// Tries at most one stored response per client on each call, so one client with several does not
// use up the slots before the others have had a turn.
bool QvBleServer::retryStoredResponses() {
  if (txFreeSlots() < 1)
    return false;
  bool sent = false;
  Lock lock(*this);
  for (BleNotificationClient& client : m_clients) {
    if (txFreeSlots() < 1)
      break;
    BleNotificationClient::StoredResponse* pending = client.nextPendingResponse();
    if (!pending)
      continue;
    // The record that carried the request is gone by now, so a new one is made from the client's
    // connection id and the stored stream.
    GattRecord templ{};
    templ[0] = kGattData;
    gattSetConnectionId(templ, int32_t(client.connectionId()));
    templ[5] = uint8_t(pending->streamId + 2);
    if (sendResponse(templ, pending->bytes.data(), int(pending->bytes.size()))) {
      // Cleared after a successful send only. A response that does not fit yet is kept for a later
      // tick.
      pending->bytes.clear();
      sent = true;
    }
  }
  return sent;
}

// The flag makes repeated connects register once. It is set after the command succeeds, so a
// failure is tried again at the next connect.
int QvBleServer::registerForPushes() {
  if (m_push_registered)
    return 0;
  if (sendPushRegistration(1) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to register with qvControl for push notifications");
    return -1;
  }
  m_push_registered = true;
  return 0;
}

int QvBleServer::unregisterForPushes() {
  if (!m_push_registered)
    return 0;
  // On failure the flag stays set, so a later disconnect or the closing of the interface tries
  // again.
  if (sendPushRegistration(0) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to unregister with qvControl for push notifications");
    return -1;
  }
  m_push_registered = false;
  return 0;
}

void QvBleServer::handleCsiMessage() {
  ssize_t got = mq_receive(m_csi_mq, reinterpret_cast<char*>(m_buffer), kWorkBufferSize, nullptr);
  if (got < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error receiving on daemon message queue");
    return;
  }
  QV_KLOG(UTIL_LOG_INFO, "received %d bytes at server\n", int(got));
  // The structure is checked before qvcsi_read() looks inside. A valid message that is not a
  // notice is ignored without a log line.
  if (sntlv_validate(m_buffer, int(got)) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Dropped a malformed message on %s", QVMBOXtoBLESDK);
    return;
  }
  const uint8_t* arg = nullptr;
  int length = 0;
  if (qvcsi_read(m_buffer, &arg, &length) == QVCSI_NOTICE) {
    // The value is copied out: pushes are built over the same buffer.
    std::vector<uint8_t> csi(arg, arg + length);
    notifyClientsOfCsiChange(csi.data(), int(csi.size()));
  }
}

void QvBleServer::sendMetadata() {
  Lock lock(*this);
  uint8_t* payload = nullptr;
  uint32_t size = 0;
  // The message starts with the sequence number, so the payload is built
  // four bytes in.
  if (metadataGetPayloads(m_metadata_buffer.data() + 4, uint32_t(m_metadata_buffer.size() - 4), nullptr,
                          nullptr, &payload, &size, kMetadataResolution) == kMetadataNoRoom) {
    // Left in place, the samples would only grow and no payload would ever
    // fit again while the camera records: they are dropped instead.
    QV_KLOG(UTIL_LOG_ERROR, "Metadata payload above %d bytes, collected samples dropped",
            int(m_metadata_buffer.size() - 4));
    metadataDropData();
  }
  QV_KLOG(UTIL_LOG_DEBUG, "IPC size = %d", int(size));
  // Leaves before the sequence number is taken, so an oversized payload makes no gap in the
  // numbering.
  if (size > kMetadataIpcMax) {
    QV_KLOG(UTIL_LOG_ERROR, "IPC write size exceeded");
    return;
  }
  if (size == 0 || !payload)
    return;
  // Steps back into the four bytes reserved in front of the payload, so number and payload go out
  // as one block without a copy.
  uint8_t* message = payload - 4;
  const uint32_t sequence = s_metadata_sequence;
  // Least significant byte first: 49 is written as 31 00 00 00 in hex.
  for (int i = 0; i < 4; ++i)
    message[i] = uint8_t(sequence >> (8 * i));
  // After 64 comes 48 and then 49 again, a cycle of 17 numbers. It moves on before the send, so a
  // message lost to an IPC error still uses up its number.
  s_metadata_sequence = sequence >= 64 ? 48 : sequence + 1;
  qvIpcHandle handle = {};
  int rc = qvIpcInit("metadata", &handle);
  if (rc < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "IPC Failed to Init IPC %d", rc);
    return;
  }
  if (qvIpcSend(&handle, message, int(size + 4)) < 0)
    QV_KLOG(UTIL_LOG_ERROR, "IPC Failed to send IPC data");
  qvIpcDestroy(&handle);
}

// The notice is the key byte, a little-endian length and the value. The new value is remembered
// first; then keys that concern the daemon's own state are served and return false, while the
// upload keys go on to a push. The result says whether a push was built for some client.
bool QvBleServer::notifyClientsOfCsiChange(const uint8_t* csi, int length) {
  if (length < 5) {
    QV_KLOG(UTIL_LOG_ERROR, "CSI notification of %d bytes dropped", length);
    return false;
  }
  const uint8_t key = csi[0];
  const uint32_t declared = qv_load_le32(csi + 1);
  // The value is what the message holds, never more than it declares.
  const uint32_t n = std::min<uint32_t>(declared, uint32_t(length - 5));
  Lock lock(*this);
  uint8_t slot[4];
  // The old value is loaded first, so a notice with fewer than four bytes replaces just the
  // leading ones. On a little-endian machine, 0x00000105 with the single byte 02 becomes
  // 0x00000102. Of longer values the first four bytes are kept.
  std::memcpy(slot, &m_csi_values[key], 4);
  std::memcpy(slot, csi + 5, std::min<uint32_t>(n, 4));
  std::memcpy(&m_csi_values[key], slot, 4);
  const uint32_t value = m_csi_values[key];
  uint32_t field = 0;
  switch (key) {
    case CSI_RECORDING:
      if (value) {
        QV_KLOG(UTIL_LOG_DEBUG, "CSI_RECORDING STARTED - start metadata timer");
        // The streams are reset before the timer is armed, so the first expiry of a new recording
        // finds them fresh.
        for (BleNotificationClient& client : m_clients)
          client.ResetAllMetadataStreams();
        if (m_timer_fd >= 0)
          QV_ASSERT(timerfd_settime(m_timer_fd, 0, &g_metadata_timerspec, NULL) != -1);
      } else {
        QV_KLOG(UTIL_LOG_DEBUG, "CSI_RECORDING STOPPED - stop metdata timer");
        if (m_timer_fd >= 0)
          QV_ASSERT(timerfd_settime(m_timer_fd, 0, &g_timerspec, NULL) != -1);
      }
      return false;
    case CSI_MODEL_NUMBER:
      m_model_number = uint8_t(value);
      QV_KLOG(UTIL_LOG_DEBUG, "model number %d", m_model_number);
      return false;
    case CSI_BV_PAUSED:
      m_paused = uint8_t(value);
      recomputeBvState();
      return false;
    case CSI_SD_CARD_STATE:
      // States 0 and 1 count as a usable card, and any higher value does not.
      m_sd_card_ok = value <= 1 ? 1 : 0;
      return false;
    case CSI_NEW_MEDIA_AVAIL: {
      m_new_media = uint8_t(value);
      recomputeBvState();
      const uint8_t zero[4] = {0, 0, 0, 0};
      // New media also asks for the pause to be lifted. m_paused is not touched here; it follows
      // when a notice for that key arrives.
      sendCsiSet(CSI_BV_PAUSED, zero, sizeof zero);
      return false;
    }
    case CSI_XEV_DEV_MGR_STAER:
      field = kUploadGroupDeviceMgr;
      break;
    case CSI_XEV_YVO_STAER:
      field = kUploadGroupYvo;
      break;
    case CSI_XEV_XEVA_STAER:
      field = kUploadGroupXeva;
      break;
    case CSI_XEV_FEATURE_ENABLE:
      field = kUploadGroupFeatureEnable;
      break;
    case CSI_XEV_ACTIVE:
      field = kUploadGroupXevActive;
      break;
    case CSI_XEV_AUTHORIZED:
      field = kUploadGroupAuthState;
      break;
    default:
      return false;
  }
  const std::vector<uint32_t> changed{field};
  bool any = false;
  for (BleNotificationClient& client : m_clients) {
    QV_KLOG(UTIL_LOG_TRACE, "Pushing notification to client connection_id %d", int(client.connectionId()));
    // Set again for each client, because the call below takes it as the room in the buffer and
    // returns the message's length in it.
    uint16_t pushLength = kWorkBufferSize;
    if (!client.buildPushNotification(kNotifyUpload, changed, mapping(), m_csi_values.data(), m_buffer,
                                      pushLength))
      continue;
    GattRecord record{};
    record[0] = kGattData;
    gattSetConnectionId(record, int32_t(client.connectionId()));
    record[5] = 14;
    // Notification is kept under the request stream 12, while the push itself goes out on its
    // response stream 14.
    if (client.isNotifyEnabled(12)) {
      if (sendResponse(record, m_buffer, pushLength)) {
        QV_KLOG(UTIL_LOG_DEBUG, "Response sent to client %d stream_id:%d", int(client.connectionId()), 14);
      } else {
        QV_KLOG(UTIL_LOG_ERROR, "Failed to send a response of length %d to connection_id:%d, will buffer.",
                pushLength, int(client.connectionId()));
        client.queuePushNotification(kNotifyStatus, m_buffer, pushLength);
      }
    } else {
      QV_KLOG(UTIL_LOG_DEBUG, "Status Push dropped because notify disabled on conn_id %d stream_id:%d",
              int(client.connectionId()), 14);
    }
    // Counts a push that was built, whether it was sent, queued or dropped because notifications
    // are off.
    client.countPush();
    any = true;
  }
  return any;
}

bool QvBleServer::updateBvState() {
  // Starts zeroed, so bytes the command does not fill read as 0, which gives a battery level that
  // is not enough.
  uint8_t blob[353] = {};
  qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, blob, sizeof blob);
  // Read as signed, so a byte above 127 becomes negative and fails the battery tests below.
  const int percent = int8_t(blob[177]);
  const int bars = int8_t(blob[179]);
  QV_KLOG(UTIL_LOG_DEBUG, "battery %d%% bars %d charging %d", percent, bars, blob[178]);
  m_busy = blob[188];
  // The value 1 here passes the battery whatever its level. Otherwise model 21 is judged by its
  // bars, where one is enough, and other models by percentage, where 20 is too low and 21 passes.
  if (blob[178] == 1) {
    m_battery_ok = 1;
  } else if (m_model_number == 21) {
    m_battery_ok = bars > 0;
    QV_KLOG(UTIL_LOG_DEBUG, "battery bars %d", bars);
  } else {
    m_battery_ok = percent > 20;
    QV_KLOG(UTIL_LOG_DEBUG, "battery percentage %d", percent);
  }
  recomputeBvState();
  return true;
}

// Ready needs new media, battery and card, and no busy flag. A pause does not enter into it and
// shows only as its own bit in the state.
bool QvBleServer::recomputeBvState() {
  m_bv_ready = (m_new_media == 1 && m_battery_ok == 1 && m_sd_card_ok == 1 && m_busy == 0) ? 1 : 0;
  // One bit per condition: ready with nothing else set gives 1 + 2 + 4 + 8 = 0x0f, and the same
  // while busy gives 2 + 4 + 8 + 16 = 0x1e, since busy takes ready away.
  const uint8_t state = uint8_t(m_bv_ready + 2 * m_new_media + 4 * m_battery_ok + 8 * m_sd_card_ok +
                                16 * m_busy + 32 * m_paused);
  // Called on every status fetch and on several notices, so the two keys are written only when the
  // combined state has changed.
  if (state == m_bv_state_written)
    return false;
  m_bv_state_written = state;
  QV_KLOG(UTIL_LOG_ERROR, "BV state 0x%02x: paused %d busy %d sdcard %d battery %d newmedia %d ready %d",
          state, m_paused, m_busy, m_sd_card_ok, m_battery_ok, m_new_media, m_bv_ready);
  sendCsiSet(CSI_BV_STATE, &state, 1);
  sendCsiSet(CSI_BV_ENABLE_BEACON, &m_bv_ready, 1);
  return true;
}

void QvBleServer::handlePushMessage() {
  ssize_t got = mq_receive(m_push_mq, reinterpret_cast<char*>(m_buffer), kWorkBufferSize, nullptr);
  if (got < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error receiving on daemon message queue");
    return;
  }
  enum { kJson, kSlots };
  // Accepts the response argument with any length from 0 to the maximum. The enum ties each policy
  // entry to its result slot, so both must keep the same order.
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_RSPARG, 0, TLV_VALUE_MAX}};
  qvTlvSlot slots[kSlots];
  if (sntlv_parse(m_buffer, int(got), kPolicy, kSlots, slots) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Dropped a malformed message on %s", QVMBOXtoQVBLED);
    return;
  }
  // Looked at after the parse, which has by then rejected messages that are malformed.
  if (m_buffer[3] != CAT_QVCTRL_EVENT_CMD) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid command category received: %d", m_buffer[3]);
    return;
  }
  if (!slots[kJson].value || !mapping())
    return;
  // The text is copied out: the pushes are built over the same buffer.
  std::string text(reinterpret_cast<const char*>(slots[kJson].value), size_t(slots[kJson].len));
  QV_KLOG(UTIL_LOG_TRACE, "%s", qvLogEscape(text).c_str());
  SettingsStatusMapping& map = *mapping();
  // The same text is offered to the settings and then to the status part of the mapping, so one
  // message can cause up to three pushes. The capabilities flag is filled in by the settings call.
  bool capabilitiesChanged = false;
  if (map.processSettingsPush(text.c_str(), capabilitiesChanged)) {
    QV_KLOG(UTIL_LOG_TRACE, "Got Settings changes pushed");
    pushSettings();
  }
  if (capabilitiesChanged) {
    QV_KLOG(UTIL_LOG_TRACE, "Got Settings capabilities changes because of a push");
    pushCapabilities();
  }
  if (map.processStatusPush(text.c_str())) {
    QV_KLOG(UTIL_LOG_TRACE, "Got Status changes pushed");
    pushStatus();
  }
}

// Takes the changed ids from the mapping once and then builds a separate message for each client
// in the shared buffer. A type other than status or settings is handled as capabilities.
bool QvBleServer::pushChanges(int type) {
  SettingsStatusMapping* map = mapping();
  if (!map) {
    QV_KLOG(UTIL_LOG_ERROR, "No Database!!");
    return false;
  }
  std::vector<int> changed;
  if (type == kNotifyStatus)
    map->getChangedStatusIds(changed);
  else if (type == kNotifySettings)
    map->getChangedSettingIds(changed);
  else
    map->getChangedCapabilityIds(changed);
  const std::vector<uint32_t> ids(changed.begin(), changed.end());
  const char* dropped = type == kNotifyStatus     ? "Status"
                        : type == kNotifySettings ? "Settings"
                                                  : "Capabilities";
  bool any = false;
  Lock lock(*this);
  for (BleNotificationClient& client : m_clients) {
    if (type == kNotifyStatus)
      QV_KLOG(UTIL_LOG_TRACE, "Pushing notification to client connection_id %d", int(client.connectionId()));
    uint16_t length = kWorkBufferSize;
    // False means there is nothing to send to this client, and it is not counted as pushed.
    if (!client.buildPushNotification(type, ids, map, m_csi_values.data(), m_buffer, length))
      continue;
    if (type == kNotifySettings)
      QV_KLOG(UTIL_LOG_DEBUG, "Client provided data for push response, length:%d", length);
    GattRecord record{};
    record[0] = kGattData;
    gattSetConnectionId(record, int32_t(client.connectionId()));
    record[5] = 14;
    if (client.isNotifyEnabled(12)) {
      if (sendResponse(record, m_buffer, length)) {
        QV_KLOG(UTIL_LOG_DEBUG, "Response sent to client %d stream_id:%d", int(client.connectionId()), 14);
      } else {
        QV_KLOG(UTIL_LOG_ERROR, "Failed to send a response of length %d to connection_id:%d, will buffer.",
                length, int(client.connectionId()));
        client.queuePushNotification(type, m_buffer, length);
      }
    } else {
      QV_KLOG(UTIL_LOG_DEBUG, "%s Push dropped because notify disabled on conn_id %d stream_id:%d", dropped,
              int(client.connectionId()), 14);
    }
    client.countPush();
    any = true;
  }
  return any;
}

int QvBleServer::controlCommand(int command, const void* param, uint16_t paramLength, void* reply,
                                uint16_t replySize) {
  return qvcontrol_send_command_param_response(command, param, paramLength, reply, replySize);
}

int QvBleServer::csiSet(uint32_t key, const void* value, uint32_t length) {
  return csi_set(key, value, length);
}

int QvBleServer::csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) {
  return csi_get(key, size, length, buffer);
}

int QvBleServer::cameraInfo(camera_info_t* info) {
  return qvcontrol_get_camera_info(info);
}

std::string QvBleServer::settingsJsonVersion() {
  return m_sdk && m_sdk->mapping() ? m_sdk->mapping()->jsonVersion() : std::string("unknown");
}

// Null before start() has fetched the SDK object and after stop() has released it, so callers test
// the result.
SettingsStatusMapping* QvBleServer::mapping() {
  return m_sdk ? m_sdk->mapping() : nullptr;
}

// m_file_slots counts the slots taken, and there is one for all clients together: a transfer can
// start only when the count is 0.
bool QvBleServer::fileSlotAvailable() {
  if (m_file_slots == 0)
    return true;
  QV_KLOG(UTIL_LOG_ERROR, "No slots available current count = %d", int(m_file_slots));
  return false;
}

bool QvBleServer::startSettingsFileTransfer(BleNotificationClient& client) {
  if (m_file_slots != 0)
    return false;
  const std::string path = m_sdk ? m_sdk->settingsJsonPath() + ".gz" : std::string();
  // The slot is taken only after the client has accepted the file, so a failed start leaves it
  // free for the next request.
  if (!client.setFileTransfer(true, path)) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to start a settings file transfer");
    return false;
  }
  m_file_slots = 1;
  QV_KLOG(UTIL_LOG_DEBUG, "Consuming a file transfer slot, count = %d", int(m_file_slots));
  return true;
}

bool QvBleServer::releaseFileSlot() {
  if (m_file_slots == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Attempt to Release file slot when none taken");
    return false;
  }
  --m_file_slots;
  return true;
}

// Feeds an active transfer a few packets per idle tick, so that a large file does not fill the
// transmit queue and crowd out responses.
bool QvBleServer::serviceFileTransfers() {
  if (txFreeSlots() < 1)
    return false;
  bool sent = false;
  Lock lock(*this);
  for (BleNotificationClient& client : m_clients) {
    if (!client.isFileTransferActive())
      continue;
    long depth = 0;
    const int free = txFreeSlots(&depth);
    if (free < 1)
      continue;
    const long queued = depth - free;
    // Fills the queue up to half, and beyond that adds one packet while more than a quarter is
    // free. With a depth of 100, 30 queued gives 20 packets, 60 queued gives 1 and 80 queued gives
    // none.
    int packets = queued < depth / 2 ? int(depth / 2 - queued) : (free > depth / 4 ? 1 : 0);
    QV_KLOG(UTIL_LOG_DEBUG, "%d slots available for file transfer, using %d", free, packets);
    bool done = false;
    for (int i = 0; i < packets && !done; ++i) {
      BleNotificationClient::StoredResponse packet;
      // False from the read marks the last packet, which is still sent before the loop ends.
      done = !client.readFilePacket(packet);
      GattRecord record{};
      record[0] = kGattData;
      gattSetConnectionId(record, int32_t(client.connectionId()));
      // File packets use the response stream of the command interface.
      record[5] = 4;
      if (!sendPacket(record, packet.bytes.data(), int(packet.bytes.size()))) {
        QV_KLOG(UTIL_LOG_ERROR, "Failed to send some data for file. Transfer aborted!");
        done = true;
        break;
      }
      sent = true;
    }
    // The end of the file and a failed send finish the same way: the client's transfer is closed
    // and the slot is free again.
    if (done) {
      client.setFileTransfer(false);
      releaseFileSlot();
    }
  }
  return sent;
}

namespace {
// Runs a program with an argument vector, no shell. With `wait` the caller
// waits for its end; without, a second fork detaches it so that nothing is
// left to reap. -1 when it could not be started.
int runProgram(const char* const argv[], bool wait) {
  pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    // The process in between exits at once, so the waitpid below returns without delay. The
    // program itself is then an orphan, which the system reaps when it ends.
    if (!wait && fork() != 0)
      _exit(0);
    execv(argv[0], const_cast<char* const*>(argv));
    // Reached only if execv failed. _exit skips the exit handlers and buffered output that the
    // child inherited from the daemon.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A program ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// The kill is waited for, so the signal has gone out before the new copy starts. The new copy
// keeps running, so it is detached instead of waited for.
void QvBleServer::restartDeviceManager() {
  const char* const kill[] = {"/usr/bin/killall", "-9", "qvDeviceManager", nullptr};
  if (runProgram(kill, true) < 0)
    QV_KLOG(UTIL_LOG_ERROR, "killall: system errno %d \n", errno);
  const char* const start[] = {"/usr/local/zelko/bin/qvDeviceManager", "-p", "-l", "0", nullptr};
  if (runProgram(start, false) < 0)
    QV_KLOG(UTIL_LOG_ERROR, "start: system errno %d \n", errno);
}
