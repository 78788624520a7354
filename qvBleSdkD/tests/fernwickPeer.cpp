/*
 * Drives the daemon under test through two POSIX message queues of fixed-size records. The
 * constructor creates both queues and the destructor removes them, so the peer has to exist before
 * the other side opens them without creating them. The senders build a zeroed GattRecord, with the
 * type in byte 0, and pass it to send(). In the other direction receive() takes one record and
 * response() joins several into a message.
 */
#include "fernwickPeer.h"

#include <fcntl.h>
#include <time.h>

#include <cstring>

#include "blePacketHeader.h"
#include "qvMailboxes.h"

namespace {
mqd_t create(const char* name) {
  // O_CREAT ignores the attributes of a queue that already exists, so a leftover one would keep
  // its old sizes and records.
  mq_unlink(name);
  struct mq_attr attr = {};
  attr.mq_maxmsg = 100;
  attr.mq_msgsize = kGattRecordSize;
  // Read and write access lets fill() write to the same queue that receive() reads. A failure
  // gives -1, which ok() reports.
  return mq_open(name, O_RDWR | O_CREAT, 0664, &attr);
}
}  // namespace

FernwickPeer::FernwickPeer() : m_to_sdk(create(QVMQtoBLESDK)), m_from_sdk(create(QVMQtoFERNWICK)) {}

FernwickPeer::~FernwickPeer() {
  mq_close(m_to_sdk);
  mq_close(m_from_sdk);
  mq_unlink(QVMQtoBLESDK);
  mq_unlink(QVMQtoFERNWICK);
}

bool FernwickPeer::send(const GattRecord& record) {
  return mq_send(m_to_sdk, reinterpret_cast<const char*>(record.data()), record.size(), 0) == 0;
}

bool FernwickPeer::fill(const GattRecord& record) {
  return mq_send(m_from_sdk, reinterpret_cast<const char*>(record.data()), record.size(), 0) == 0;
}

bool FernwickPeer::connect(int32_t conn, const uint8_t (&address)[6], uint8_t kind) {
  GattRecord r{};
  r[0] = kGattConnect;
  gattSetConnectionId(r, conn);
  std::memcpy(r.data() + 5, address, 6);
  r[12] = kind;
  return send(r);
}

bool FernwickPeer::disconnect(int32_t conn) {
  return event(kGattDisconnect, conn);
}

bool FernwickPeer::event(uint8_t type, int32_t conn) {
  GattRecord r{};
  r[0] = type;
  gattSetConnectionId(r, conn);
  return send(r);
}

bool FernwickPeer::ccc(int32_t conn, uint8_t cccStream, uint8_t value) {
  GattRecord r{};
  r[0] = kGattCcc;
  gattSetConnectionId(r, conn);
  r[5] = cccStream;
  r[6] = value;
  return send(r);
}

bool FernwickPeer::debug(int32_t command, int32_t level) {
  GattRecord r{};
  r[0] = kGattDebug;
  // Both numbers go in low byte first: level 0x0102 puts 2 in byte 8 and 1 in byte 9.
  for (int i = 0; i < 4; ++i) {
    r[size_t(4 + i)] = uint8_t(uint32_t(command) >> (8 * i));
    r[size_t(8 + i)] = uint8_t(uint32_t(level) >> (8 * i));
  }
  return send(r);
}

bool FernwickPeer::request(int32_t conn, uint8_t stream, const std::vector<uint8_t>& message) {
  return bleSplitMessage(message.data(), int(message.size()), bleResponseHeader(int(message.size())),
                         [&](const uint8_t* packet, int n) {
                           GattRecord r{};
                           r[0] = kGattData;
                           gattSetConnectionId(r, conn);
                           r[5] = stream;
                           r[6] = uint8_t(n);
                           std::memcpy(r.data() + kGattDataOffset, packet, size_t(n));
                           return send(r);
                         });
}

bool FernwickPeer::receive(GattRecord* record, std::chrono::milliseconds timeout) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  // mq_timedreceive wants an absolute CLOCK_REALTIME time with tv_nsec below one second, so the
  // excess is carried. With 700000000 ns on the clock and a time-out of 1500 ms, ns is 1200000000:
  // two seconds are added and 200000000 ns remain.
  long long ns = deadline.tv_nsec + (long long)(timeout.count() % 1000) * 1000000;
  deadline.tv_sec += time_t(timeout.count() / 1000 + ns / 1000000000);
  deadline.tv_nsec = long(ns % 1000000000);
  char buf[kGattRecordSize];
  ssize_t got = mq_timedreceive(m_from_sdk, buf, sizeof buf, nullptr, &deadline);
  if (got != kGattRecordSize)
    return false;
  std::memcpy(record->data(), buf, kGattRecordSize);
  return true;
}

bool FernwickPeer::response(int32_t conn, uint8_t stream, std::vector<uint8_t>* message,
                            std::chrono::milliseconds timeout) {
  message->clear();
  size_t expected = 0;
  bool started = false;
  GattRecord r;
  // The time-out applies to each record, not to the whole message.
  while (receive(&r, timeout)) {
    if (r[0] != kGattData || gattConnectionId(r) != conn || r[5] != stream || r[6] == 0 ||
        r[6] > kGattMaxData)
      return false;
    const uint8_t* p = r.data() + kGattDataOffset;
    int n = r[6];
    if (!started) {
      uint8_t copy[kGattMaxData] = {};
      std::memcpy(copy, p, size_t(n));
      MemoryStream s(copy, uint16_t(n));
      BlePacketHeader h;
      s >> h;
      if (!h.start)
        return false;
      expected = h.length;
      started = true;
      message->insert(message->end(), p + h.headerLength, p + n);
    } else {
      // Later packets have a single header byte, unlike the first, whose header length varies.
      message->insert(message->end(), p + 1, p + n);
    }
    if (message->size() >= expected)
      return message->size() == expected;
  }
  return false;
}
