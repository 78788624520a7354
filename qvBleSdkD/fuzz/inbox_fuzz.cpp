// The BLE command daemon's inboxes, whole: records of the Bluetooth daemon
// on "/Mq_to_BleSdk" (connections, data packets, subscriptions, debug
// events), CSI notices on "/to_blesdk" and settings and status pushes on
// "/to_qvBleD", each received and handled as the command thread does. The
// control daemon is a stand-in that answers every command with success;
// what the daemon sends back to the Bluetooth daemon is read and dropped.
//
// Input: byte 0 picks the inbox (modulo 3: records, CSI, pushes); then
// messages {u16 little-endian length, bytes}, each sent and handled in turn.
// A record is cut to 88 bytes as the receive cuts it.
//
// The mailboxes are the system's own names, in an IPC namespace of the
// process (a target without the privilege for one does nothing).
#include <fcntl.h>
#include <mqueue.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qvBleServer.h"
#include "qvMailboxes.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/mailbox.h"
#include "qvtest/private_ipc.h"
#include "qvtest/quiet_log.h"

namespace {

constexpr long kMessageMax = 1500;

struct World {
  fakectld::FakeControlDaemon control;
  qvtest::Mailbox toBluetooth{QVMQtoFERNWICK, 10};
  mqd_t records = mqd_t(-1);
  mqd_t csi = mqd_t(-1);
  mqd_t pushes = mqd_t(-1);
  QvBleServer* server = nullptr;

  World() {
    struct mq_attr attr = {};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = kMessageMax;
    records = mq_open(QVMQtoBLESDK, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &attr);
    server = QvBleServer::get();
    if (!control.ok() || !toBluetooth.ok() || records == mqd_t(-1) || server->interfaceOpen() != 0)
      std::abort();
    csi = mq_open(QVMBOXtoBLESDK, O_WRONLY | O_NONBLOCK);
    pushes = mq_open(QVMBOXtoQVBLED, O_WRONLY | O_NONBLOCK);
    if (csi == mqd_t(-1) || pushes == mqd_t(-1))
      std::abort();
  }

  void drain() {
    qvtest::Bytes out;
    while (toBluetooth.Receive(&out, std::chrono::milliseconds(0))) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qvtest::PrivateIpcNamespace())
    return 0;
  static World* world = [] {
    qvtest::QuietLogs();
    return new World();
  }();
  if (size < 1)
    return 0;
  const int inbox = data[0] % 3;
  const mqd_t queue = inbox == 0 ? world->records : inbox == 1 ? world->csi : world->pushes;
  size_t pos = 1;
  for (int count = 0; pos + 2 <= size && count < 16; ++count) {
    size_t length = data[pos] | (size_t(data[pos + 1]) << 8);
    pos += 2;
    if (length > size - pos)
      length = size - pos;
    if (length > static_cast<size_t>(kMessageMax))
      length = kMessageMax;
    if (mq_send(queue, reinterpret_cast<const char*>(data + pos), length, 0) != 0)
      break;
    pos += length;
    if (inbox == 0)
      world->server->handleRecord();
    else if (inbox == 1)
      world->server->handleCsiMessage();
    else
      world->server->handlePushMessage();
    world->drain();
  }
  return 0;
}
