/*
 * Test fixture and message builders that run the manager inside the test process, without
 * mailboxes or real time. SetUp puts a recorder in place of the send function and a settable clock
 * under the timers, then starts the modules; Feed hands in a message as if received, and Take
 * returns what was sent because of it. The free functions build the messages, records and packets
 * to feed and take apart those that come out. The recorder and the clock are shared globals, which
 * SetUp resets for each test.
 */
#include "btmTest.h"

#include <unistd.h>

#include <cstring>

#include "bleDevHandler.h"
#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMain.h"
#include "btmMsgs.h"
#include "camMgrCarriage.h"
#include "qvLogSinks.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "sm_helper.h"
#include "torvelInternal.h"

namespace btmtest {

namespace {

std::vector<Sent> g_sent;
// Fake time in whole seconds. It moves only through Advance and Tick.
long g_now = 1000;

int record(const char* mbox, const uint8_t* msg, int len) {
  g_sent.push_back({mbox, Bytes(msg, msg + len)});
  return 0;
}

int clock(struct timespec* now) {
  now->tv_sec = g_now;
  now->tv_nsec = 0;
  return 0;
}

void quietSyslog(int, const char*) {}

// The types of the two address elements are parameters, so that Reply can exchange them while
// their positions stay the same.
std::vector<Elem> elems(const std::string& code, const Bytes& arg, const std::vector<Elem>& more, int srcType,
                        const std::string& src, int dstType, const std::string& dst) {
  std::vector<Elem> e = {{TLV_CMD, Text(code)}, {TLV_CMDARG, arg}};
  e.insert(e.end(), more.begin(), more.end());
  e.push_back({srcType, Text(src)});
  e.push_back({dstType, Text(dst)});
  return e;
}

}  // namespace

Bytes Msg(int category, const std::string& code, const Bytes& arg, const std::string& src,
          const std::string& dst, const std::vector<Elem>& more) {
  return qvtest::Message(category, elems(code, arg, more, TLV_SRC, src, TLV_DST, dst));
}

// Takes category, src and dst of the original command. The types of the addresses are swapped in
// place and the category goes up by one, so 14 becomes 15, as in a reply the router makes.
Bytes Reply(int category, const std::string& code, const Bytes& arg, const std::string& src,
            const std::string& dst, const std::vector<Elem>& more, const Bytes& rsp) {
  std::vector<Elem> e = elems(code, arg, more, TLV_DST, src, TLV_SRC, dst);
  e.push_back({TLV_RSPARG, rsp});
  return qvtest::Message(category + 1, e);
}

bool HasElement(const Bytes& m, int type) {
  // Elements start after the 4-byte message header. Each has a 4-byte head with a big-endian
  // length in bytes 1 and 2 and the type in byte 3, so one with 2 value bytes takes 6.
  for (size_t at = 4; at + 4 <= m.size();) {
    const size_t n = static_cast<size_t>(m[at + 1] << 8 | m[at + 2]);
    if (m[at + 3] == type) {
      return true;
    }
    at += 4 + n;
  }
  return false;
}

Bytes FromFwkBQ(const Bytes& record) {
  return Msg(14, "BQ", record, QVMBOXtoBLE, QVMBOXtoBLE);
}

// Carries 16 bits of the connection id and a one-byte length, so the packet may have at most 255
// bytes.
Bytes DataRecord(int connID, const Bytes& packet) {
  Bytes r = {2,  static_cast<uint8_t>(connID),       static_cast<uint8_t>(connID >> 8), 0, 0,
             21, static_cast<uint8_t>(packet.size())};
  r.insert(r.end(), packet.begin(), packet.end());
  return r;
}

// Only the low byte of the id is stored here and in the two builders below, so tests should use
// ids from 0 to 255.
Bytes ConnRecord(int connID, const Bytes& addr) {
  Bytes r = {0, static_cast<uint8_t>(connID), 0, 0, 0};
  r.insert(r.end(), addr.begin(), addr.end());
  r.push_back(0);  // address type
  r.push_back(1);  // device type
  return r;
}

Bytes DisconnRecord(int connID, const Bytes& addr) {
  Bytes r = {1, static_cast<uint8_t>(connID), 0, 0, 0};
  r.insert(r.end(), addr.begin(), addr.end());
  return r;
}

Bytes ConnOnRecord(int connID, const Bytes& addr) {
  Bytes r = {5, static_cast<uint8_t>(connID), 0, 0, 0};
  r.insert(r.end(), addr.begin(), addr.end());
  // Zero-fills the record to a fixed 45 bytes, whatever the address length.
  r.resize(45, 0);
  return r;
}

// Builds the general form only, so the payload may have at most 29 bytes: with 30, L is 32 (0x20),
// which sets a form bit and makes the packet read as extended.
Bytes Packet(uint8_t feature, uint8_t cmd, const Bytes& payload) {
  Bytes p = {static_cast<uint8_t>(payload.size() + 2), feature, cmd};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes PacketOfBQ(const Bytes& msg) {
  const Bytes rec = ElementOf(msg, TLV_CMDARG);
  if (rec.size() < 7) {
    return {};
  }
  const size_t head = rec[0] == 4 ? 8 : 7;
  return Bytes(rec.begin() + static_cast<long>(head), rec.end());
}

Bytes FwkAnswerBL(const Bytes& arg, const Bytes& rsp) {
  return Reply(14, "BL", arg, QVMBOXtoBLE, QVMBOXtoFWK, {}, rsp);
}

void BtmWorld::SetUp() {
  qvLogSetSyslogSink(quietSyslog);
  g_debug_level = BTM_DEBUG_START;
  g_debug = 0;
  g_sent.clear();
  g_now = 1000;
  // Recorder and clock go in before the modules start, so that whatever they send or time during
  // start-up is already caught.
  btm_set_send(record);
  sm_timer_set_clock(clock);
  ASSERT_EQ(btm_init_devices(), 0);
  ASSERT_EQ(init_modules(), 0);
  state_machines_run();
}

void BtmWorld::TearDown() {
  // Releases what SetUp made while the recorder and the fake clock are still in place, and
  // restores the defaults last. The timer is deleted before its descriptor is closed.
  deinit_torvel(pBtMan->h_torvel);
  DeinitBLEDevHandler(btm_devices());
  sm_timer_delete(pBtMan->sm_timer_fd);
  close(pBtMan->sm_timer_fd);
  sm_timer_set_clock(nullptr);
  btm_set_send(nullptr);
  qvLogSetSyslogSink(nullptr);
}

void BtmWorld::Feed(const Bytes& msg) {
  // A full-size buffer, because the router refuses smaller ones and edits the message in place;
  // the caller's bytes stay unchanged.
  uint8_t buf[QVMSG_MAX] = {};
  ASSERT_LE(msg.size(), sizeof buf);
  std::memcpy(buf, msg.data(), msg.size());
  btm_handle_message(buf, static_cast<int>(msg.size()), sizeof buf);
}

// Expects exactly one message, identical byte for byte, so anything sent earlier must be taken
// first.
void BtmWorld::ExpectPassedOn(const Bytes& msg, const std::string& to) {
  Feed(msg);
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mbox, to);
  EXPECT_EQ(sent[0].bytes, msg);
}

// Moves the clock and runs the timer handler, so timers that are due can fire. Tick moves the
// clock alone.
void BtmWorld::Advance(int seconds) {
  g_now += seconds;
  btm_handle_timer();
}

void BtmWorld::Tick(int seconds) {
  g_now += seconds;
}

// Empties the record as well, so each call returns only what was sent since the last one.
std::vector<Sent> BtmWorld::Take() {
  std::vector<Sent> out;
  out.swap(g_sent);
  return out;
}

std::vector<Bytes> BtmWorld::BLs(const std::vector<Sent>& sent) {
  std::vector<Bytes> out;
  for (const Sent& s : sent) {
    // Category 14 keeps commands only; a "BL" reply has 15.
    if (s.mbox == QVMBOXtoFWK && ElementOf(s.bytes, TLV_CMD) == Text("BL") && s.bytes[3] == 14) {
      out.push_back(ElementOf(s.bytes, TLV_CMDARG));
    }
  }
  return out;
}

std::vector<Sent> BtmWorld::With(const std::vector<Sent>& sent, const std::string& code) {
  std::vector<Sent> out;
  for (const Sent& s : sent) {
    if (ElementOf(s.bytes, TLV_CMD) == Text(code)) {
      out.push_back(s);
    }
  }
  return out;
}

// Answers with a 5-byte head holding the record count twice, then the records, each padded or cut
// to 41 bytes. Two records give 5 + 82 = 87 bytes.
void BtmWorld::AnswerWhiteList(const std::vector<Bytes>& records) {
  Bytes rsp = {0, 1, static_cast<uint8_t>(records.size()), 0, static_cast<uint8_t>(records.size())};
  for (const Bytes& r : records) {
    Bytes e = r;
    e.resize(41, 0);
    rsp.insert(rsp.end(), e.begin(), e.end());
  }
  Feed(FwkAnswerBL({0x06, 0x00, 0xFF}, rsp));
}

int BtmWorld::State() const {
  return sm_get_curr_state(pBtMan->h_torvel->sm);
}

}  // namespace btmtest
