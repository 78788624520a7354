/*
 * Builds and sends the daemon's short two-letter messages to the other mailboxes and to its own
 * inbox, and keeps a few values that go with them. The senders pass code, argument and category to
 * sendNotice(), which builds the request and leaves addressing, validation and sending to
 * net_send_request(). RTsendAPack() is the exception: it assembles a response by hand and needs a
 * requester recorded beforehand with set_reset_requester(). The version getters read the user
 * configuration at every call and also fill the shared reply_buf.
 */
#include "netNotices.h"

#include <cstdlib>
#include <cstring>

#include "csiRedact.h"
#include "netConf.h"
#include "netIo.h"
#include "netReply.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"

// Read here only for the resume number in the "WU" log line.
int g_hello_ready_count = 0;

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr int kTagPlain = 0;
constexpr int kTagSent = 14;

// An empty text means that no requester is recorded.
char g_requester[256] = "";
uint8_t g_appAssocCount = 0;
uint8_t g_btRole = 0;

// The built length must match exactly, which is how a left-out argument is noticed: "IT" with its
// 1-byte argument needs the message header, two element headers and 2 + 1 bytes. A command without
// an argument still carries an empty argument element.
int sendNotice(const char* code, const void* arg, int arglen, int category, const char* to, int tag) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  // An argument that does not fit is left out by the build; such a request
  // is not sent at all.
  if (qvmsg_build(&io, code, arg, arglen, category) != TLV_HDR_LEN + 2 * TLV_ELEM_HDR + 2 + arglen) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(iobuf->buf)");
    return NET_REFUSED;
  }
  return net_send_request(&io, QVMBOXtoQVNET, to, tag);
}

// Needs room for 8 bytes at out. The words are sent little-endian, level first, unlike the
// big-endian words that KQsetDB() receives.
int debugWords(uint8_t* out) {
  qv_store_le32(out, g_debug_level);
  qv_store_le32(out + 4, g_debug);
  return 8;
}

// Besides returning the byte, it leaves it in reply_buf as a one-byte reply followed by a NUL,
// overwriting what was there. The text is read as hex and cut to its low byte: "1f" gives 0x1f,
// "123" gives 0x23, and a missing item gives 0.
uint8_t confHexByte(const char* name) {
  const char* text = conf_get(CONF_USER, name);
  unsigned long value = text != nullptr ? std::strtoul(text, nullptr, 16) : 0;
  reply_buf[0] = static_cast<uint8_t>(value & 0xff);
  reply_buf[1] = 0;
  reply_len = 1;
  return reply_buf[0];
}

}  // namespace

int PLsendPS() {
  return sendNotice("PS", nullptr, 0, CAT_PLT_CMD, QVMBOXtoPLA, kTagSent);
}

int PLsendPR() {
  return sendNotice("PR", nullptr, 0, CAT_PLT_CMD, QVMBOXtoPLA, kTagSent);
}

int PLsendFB() {
  return sendNotice("FB", nullptr, 0, CAT_PLT_CMD, QVMBOXtoPLA, kTagSent);
}

int PLsendET() {
  return sendNotice("et", nullptr, 0, CAT_PLT_CMD, QVMBOXtoPLA, kTagSent);
}

int PLsendDB() {
  uint8_t arg[8];
  // debugWords() fills arg while the call's arguments are evaluated, so the bytes are in place
  // before sendNotice() reads them.
  return sendNotice("DB", arg, debugWords(arg), CAT_PLT_CMD, QVMBOXtoPLA, kTagSent);
}

int CTLsendJS() {
  return sendNotice("JS", nullptr, 0, CAT_PLT_CMD, QVMBOXtoQVCTLD, kTagSent);
}

int CTLsendJR() {
  return sendNotice("JR", nullptr, 0, CAT_PLT_CMD, QVMBOXtoQVCTLD, kTagSent);
}

int RTsendHS() {
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoWIF, "HS Hello Set (Indicate Wireless is ready)\n");
  return sendNotice("HS", nullptr, 0, CAT_RTOS_CMD, QVMBOXtoWIF, kTagSent);
}

int RTsendWU(uint8_t a, uint8_t b, uint32_t seconds) {
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoWIF, "WU %02x,%02x,%d sec Wake Up (Resume #%d)\n", a, b,
                static_cast<int>(seconds), g_hello_ready_count);
  uint8_t arg[6] = {a, b, 0, 0, 0, 0};
  // The seconds follow a and b lowest byte first: 300 is sent as 2c 01 00 00.
  qv_store_le32(arg + 2, seconds);
  return sendNotice("WU", arg, sizeof arg, CAT_RTOS_CMD, QVMBOXtoWIF, kTagSent);
}

int RTsendIT(uint8_t a, uint8_t b) {
  // Both values must be 0 to 15 to stay apart: a = 2 and b = 1 give 0x21. A larger a loses its
  // upper bits, and a larger b runs into the bits of a.
  uint8_t arg = static_cast<uint8_t>((a << 4) | b);
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoWIF, "IT%%%02x Traffic Indicator\n", arg);
  return sendNotice("IT", &arg, 1, CAT_RTOS_CMD, QVMBOXtoWIF, kTagSent);
}

int RTsendDB() {
  uint8_t arg[8];
  return sendNotice("DB", arg, debugWords(arg), CAT_RTOS_CMD, QVMBOXtoCAMERA, kTagPlain);
}

// Null forgets the requester. A name is copied, so the caller's buffer need not last, and is cut
// to 255 characters.
void set_reset_requester(const char* mbox) {
  if (mbox == nullptr) {
    g_requester[0] = '\0';
    return;
  }
  std::strncpy(g_requester, mbox, sizeof g_requester - 1);
  // strncpy adds no NUL when the name fills the space.
  g_requester[sizeof g_requester - 1] = '\0';
}

// Returns the shared buffer itself, so the text changes with the next set_reset_requester().
const char* reset_requester() {
  return g_requester;
}

// The requester stays recorded after the answer, so a second call answers the same mailbox again.
int RTsendAPack() {
  if (g_requester[0] == '\0') {
    QV_DMSG(16, "AP reset acknowledgement without a recorded requester: not sent\n");
    return -1;
  }
  QV_DMSG_TAG_T(32, kTopic, g_requester, "AP Send Reset Request ACK\n");
  uint8_t obuf[QVMSG_MAX];
  int len = sntlv_msg_init(obuf, sizeof obuf, CAT_RTOS_RSP);
  len += sntlv_add_bin(obuf, sizeof obuf, TLV_CMD, 2, "AP");
  // The empty argument keeps the element order of the requests, with the argument directly after
  // the command.
  len += sntlv_add_bin(obuf, sizeof obuf, TLV_CMDARG, 0, nullptr);
  len +=
      sntlv_add_bin(obuf, sizeof obuf, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoQVNET)), QVMBOXtoQVNET);
  len += sntlv_add_bin(obuf, sizeof obuf, TLV_DST, static_cast<int>(std::strlen(g_requester)), g_requester);
  len += sntlv_add_dat(obuf, sizeof obuf, TLV_RSPARG, 1, 0);
  len += sntlv_add_dat(obuf, sizeof obuf, TLV_EE, 0, 0);
  if (!QV_CHECK(0 == tlv_validate(obuf))) {
    return -1;
  }
  if (qvDebugDumpOn(kTagSent)) {
    csi_hexprint(s_dmsgstr[kTagSent], 0, obuf, len);
  }
  int rc = net_send(g_requester, obuf, len);
  // A missing mailbox gives -1, like a missing requester, while a refused send stays NET_REFUSED
  // (-2).
  return rc == NET_NO_MAILBOX ? -1 : rc;
}

int KQspoofPW(uint8_t arg) {
  return sendNotice("PW", &arg, 1, CAT_UDP_KQ_CMD, QVMBOXtoQVNET, kTagPlain);
}

int KQspoofSH(uint8_t arg) {
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoWIF, "SH%%%02x Spoof the SHutter\n", arg);
  return sendNotice("SH", &arg, 1, CAT_QVNET_CMD, QVMBOXtoQVNET, kTagPlain);
}

// A null record is accepted only with length 0. A record too long for a message is refused later
// by the length check in sendNotice().
int QVsendCR(int len, const uint8_t* record) {
  if (len < 0 || (record == nullptr && len > 0)) {
    return -1;
  }
  return sendNotice("CR", record, len, CAT_QVNET_CMD, QVMBOXtoQVNET, kTagPlain);
}

int QVsendCI(uint8_t key, uint32_t len, const void* value) {
  // The 5 bytes are the key and the 32-bit length put before the value: key 75 with 4 bytes
  // becomes 4b 04 00 00 00 and the value, 9 bytes in all. This limit protects the copy into arg; a
  // value just below it can still be refused by sendNotice(), as the message headers need room
  // too.
  constexpr uint32_t kValueMax = QVMSG_MAX - 5;
  if (len > kValueMax || (value == nullptr && len > 0)) {
    QV_DMSG(16, "CI of %u bytes for key %d refused\n", len, key);
    return -1;
  }
  uint8_t arg[QVMSG_MAX];
  arg[0] = key;
  qv_store_le32(arg + 1, len);
  if (len > 0) {
    std::memcpy(arg + 5, value, len);
  }
  return sendNotice("CI", arg, static_cast<int>(len + 5), CAT_QVNET_CMD, QVMBOXtoQVNET, kTagPlain);
}

// Success means only that the record was put in the daemon's own inbox, not that it has been
// handled.
int subscribe_self() {
  static const uint8_t kRecord[] = {2,  61, 3,   69,  64,  81, 85, 91,  93, 125, 92,  120,
                                    43, 84, 127, 102, 129, 30, 38, 128, 47, 130, 131, 132};
  return QVsendCR(sizeof kRecord, kRecord);
}

uint8_t get_rcversion() {
  return confHexByte("rcversion");
}

uint8_t get_remote_suspend_version() {
  return confHexByte("remote_suspend_version");
}

uint8_t get_remote_suspend_version2() {
  // Only the returned value loses bit 0; reply_buf keeps the configured byte, so "05" returns 4
  // and leaves 5 there.
  return static_cast<uint8_t>(confHexByte("remote_suspend_version2") & ~1u);
}

uint8_t get_app_assoc_count() {
  return g_appAssocCount;
}

uint8_t get_bt_role() {
  return g_btRole;
}

void set_app_assoc_count(uint8_t count) {
  g_appAssocCount = count;
}

void set_bt_role(uint8_t role) {
  g_btRole = role;
}

void err_blink() {
  QV_DMSG(16, "%s: FAST Blue LED BLINK! Just pretend that the Blue LED is flashing rapidly...\n",
          "err_blink");
}

void boot_test_tick() {
  // Kept between calls and raised after each "WU", so successive wake-ups ask for 20, 21, 22
  // seconds and so on.
  static uint32_t counter = 20;
  const char* text = conf_get(CONF_USER, "boot_test");
  // The item is read again at each call, so a change takes effect at the next tick. A missing or
  // non-numeric text gives 0, which sends nothing.
  long mode = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (mode == 1) {
    RTsendWU(2, 2, counter);
    ++counter;
  } else if (mode == 2) {
    KQspoofPW(0);
  }
}
