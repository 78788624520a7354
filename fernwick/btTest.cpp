/*
 * Drives the Bluetooth controller's radio tests over HCI and measures bit errors in what it
 * receives. The classic tests first go through bt_reset_test, then the shared preparation steps,
 * then their vendor command; the LE tests send their single command directly. A successful start
 * records its mode, which tells a later reset what still has to be ended. During a receive test
 * HCI_ACLDataCallback adds to the bit and error counters and writes the capture file, and
 * bt_stop_test hands the counters out. The capture pointer is shared with that callback and is
 * used under capture_lock.
 */
#include "btTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "btstack.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

constexpr uint16_t OCF_VS_SEQN_TRACKING = 0x18;
constexpr uint16_t OCF_VS_TX_TEST = 0x1B;
constexpr uint16_t OCF_VS_RX_TEST = 0x5B;
constexpr uint16_t OCF_VS_CONT_TX = 0x23;
constexpr uint16_t OCF_VS_CONT_TX_2 = 0x06;
constexpr uint16_t OCF_VS_AUDIO_LOOPBACK = 0x67;
// Length sent when block[14] is non-zero. It ends just before the address at block + 8, so only
// the long form carries those bytes.
constexpr int SHORT_FORM_LEN = 8;
constexpr int VS_TEST_LEN = 15;
constexpr int CONT_TX_LEN = 14;
constexpr uint8_t RX_PATTERN = 0x55;

struct HciOp {
  uint8_t ogf;
  uint16_t ocf;
};
constexpr HciOp WRITE_DEFAULT_LINK_POLICY{0x02, 0x000F};
constexpr HciOp SET_EVENT_FILTER{0x03, 0x0005};
constexpr HciOp HCI_RESET{0x03, 0x0003};
constexpr HciOp WRITE_SCAN_ENABLE{0x03, 0x001A};
constexpr HciOp READ_BD_ADDR{0x04, 0x0009};
constexpr HciOp ENABLE_DUT{0x06, 0x0003};
constexpr HciOp LE_RECEIVER_TEST{0x08, 0x001D};
constexpr HciOp LE_TRANSMITTER_TEST{0x08, 0x001E};
constexpr HciOp LE_TEST_END{0x08, 0x001F};

// Two results come back: the return value tells whether the call worked, *status what the
// controller answered. Status is cleared first, so a call that never fills it leaves 0; callers
// must therefore check both.
int hci(BtTest* t, HciOp op, const uint8_t* p, uint8_t len, uint8_t* status, uint8_t* ret = nullptr,
        uint8_t ret_size = 0) {
  *status = 0;
  return bts_hci_command(t->stack_id, op.ogf, op.ocf, len, p, status, ret, ret_size);
}

// A vendor command: the controller's status when it is non-zero, else the call's result.
int vs(BtTest* t, uint16_t ocf, const uint8_t* p, uint8_t len) {
  uint8_t status = 0;
  int r = hci(t, HciOp{HCI_VS_OGF, ocf}, p, len, &status);
  return status != 0 ? status : r;
}

// The capture file of a receive test, named in the block: a plain file name
// (no folder, no "." or "..") created in the daemon's log folder. It never
// follows a link and never opens a file that already exists, so a test
// command cannot truncate or append to anything the daemon did not create.
FILE* open_capture(const BtTest* t, const uint8_t* block) {
  const char* name = reinterpret_cast<const char*>(block + BT_TEST_NAME_OFFSET);
  size_t len = strnlen(name, BT_TEST_BLOCK - BT_TEST_NAME_OFFSET);
  std::string file(name, len);
  // A length equal to the whole field means no terminator was found, so the name may be cut off
  // and is refused like an empty one.
  if (len == 0 || len == BT_TEST_BLOCK - BT_TEST_NAME_OFFSET || file == "." || file == ".." ||
      file.find('/') != std::string::npos) {
    QV_DMSG(FWK_ERR, "fopen failed\n");
    return nullptr;
  }
  // The result is ignored because the folder usually exists already; if it could not be made, the
  // open below fails instead.
  mkdir(t->capture_dir.c_str(), 0755);
  int dir = open(t->capture_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Opening relative to the folder's descriptor ties the file to the folder just checked, even if
  // the path is renamed in between. O_EXCL makes a reused name fail, so each capture needs a new
  // one.
  int fd =
      dir >= 0 ? openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
  if (dir >= 0)
    close(dir);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  // After a successful fdopen the stream owns fd and fclose closes it; only when fdopen fails must
  // fd be closed here.
  if (f == nullptr) {
    if (fd >= 0)
      close(fd);
    QV_DMSG(FWK_ERR, "fopen failed\n");
  }
  return f;
}

// Takes capture_lock itself, so a caller must not already hold it. The pointer is cleared even
// when fclose fails, since the stream may not be used again either way.
void close_capture(BtTest* t) {
  std::lock_guard<std::mutex> l(t->capture_lock);
  if (t->capture != nullptr && fclose(t->capture) != 0)
    QV_DMSG(FWK_ERR, "fclose failed\n");
  t->capture = nullptr;
}

int le_result(int r, uint8_t status, const char* what) {
  if (r != 0 || status != 0) {
    QV_DMSG(FWK_ERR, "%s returned error: %d, and status %d\n", what, r, status);
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  QV_DMSG(FWK_INFO, "%s ACTIVE\n", what);
  return 0;
}

}  // namespace

void bt_test_init(BtTest* t, unsigned stack_id) {
  t->stack_id = stack_id;
  t->mode = BT_TEST_NONE;
}

// Sends the steps in table order and stops at the first that fails, without undoing earlier ones.
// The event filter appears twice on purpose: the one-byte form clears existing filters before the
// three-byte form sets the new one. Returns the call's error if there is one, else the
// controller's status.
int hci_vs_prepare_test(BtTest* t) {
  struct Step {
    HciOp op;
    uint8_t len;
    uint8_t params[3];
    const char* fail;
  };
  static const Step steps[] = {
      {WRITE_DEFAULT_LINK_POLICY, 2, {5, 0}, "Write default Link Policy failed due to reason 0x%X\r\n"},
      {WRITE_SCAN_ENABLE, 1, {3}, "Write scan mode command failed due to reason 0x%X\r\n"},
      {ENABLE_DUT, 0, {}, "DUT mode command failed due to reason 0x%X\r\n"},
      {SET_EVENT_FILTER, 1, {0}, "Set Event Filter failed due to reason 0x%X\r\n"},
      {SET_EVENT_FILTER, 3, {2, 0, 3}, "Set Event Filter failed due to reason 0x%X\r\n"},
      {{HCI_VS_OGF, OCF_VS_SEQN_TRACKING}, 1, {0}, "Test Mode seqn Tracking failed due to reason 0x%X\r\n"},
  };
  for (const Step& s : steps) {
    uint8_t status = 0;
    int r = hci(t, s.op, s.len ? s.params : nullptr, s.len, &status);
    if (r != 0 || status != 0) {
      std::printf(s.fail, status);
      std::fflush(stdout);
      return r != 0 ? r : status;
    }
  }
  return 0;
}

int hci_vs_tx_test(BtTest* t, const uint8_t* block) {
  if (block == nullptr) {
    std::printf("%s failed, NULL parameters\n", __func__);
    return -1;
  }
  int r = hci_vs_prepare_test(t);
  if (r != 0)
    return r;
  uint8_t p[VS_TEST_LEN];
  // block[14] only selects the length and is not sent, so block[15] moves down into p[14]. With
  // block[14] = 1 the controller gets p[0] to p[7]; with 0 it gets all 15 bytes.
  std::memcpy(p, block, 14);
  p[14] = block[15];
  return vs(t, OCF_VS_TX_TEST, p, block[14] ? SHORT_FORM_LEN : VS_TEST_LEN);
}

int hci_vs_rx_test(BtTest* t, const uint8_t* block) {
  if (block == nullptr) {
    std::printf("%s failed, NULL parameters\n", __func__);
    return -1;
  }
  int r = hci_vs_prepare_test(t);
  if (r != 0)
    return r;
  uint8_t p[VS_TEST_LEN];
  // The receive command has a fixed first byte, so block[0] moves to p[1] and block[1] is not
  // sent. Bytes 2 to 13 keep their positions.
  p[0] = 0x0A;
  p[1] = block[0];
  std::memcpy(p + 2, block + 2, 12);
  p[14] = block[15];
  return vs(t, OCF_VS_RX_TEST, p, block[14] ? SHORT_FORM_LEN : VS_TEST_LEN);
}

int hci_vs_cont_tx_test(BtTest* t, const uint8_t* block) {
  if (block == nullptr)
    return -1;
  int r = hci_vs_prepare_test(t);
  if (r != 0)
    return r;
  r = vs(t, OCF_VS_CONT_TX, block, CONT_TX_LEN);
  if (r != 0)
    return r;
  static const uint8_t second[13] = {0x14, 0x29, 0x02, 0x00, 0x04, 0x00, 0x00,
                                     0x20, 0x00, 0x00, 0x00, 0x20, 0x00};
  return vs(t, OCF_VS_CONT_TX_2, second, sizeof second);
}

// The order matters: continuous transmission is stopped while mode still names it, and the address
// is set before the HCI reset. A null addr leaves the address alone. If setting the address or
// resetting fails, the function returns early with the mode and the capture file unchanged.
int bt_reset_test(BtTest* t, const uint8_t* addr) {
  if (t->mode == BT_TEST_CONT_TX) {
    uint8_t stop[CONT_TX_LEN] = {0xFF};
    vs(t, OCF_VS_CONT_TX, stop, sizeof stop);
  }
  if (addr != nullptr && bts_set_public_address(t->stack_id, addr) != 0) {
    QV_DMSG(FWK_ERR, "unable to set the MAC address\n");
    return FERNWICK_ERROR_SET_ADDRESS;
  }
  uint8_t status = 0;
  int r = hci(t, HCI_RESET, nullptr, 0, &status);
  if (r != 0 || status != 0) {
    QV_DMSG(FWK_ERR, "\nHCI Reset failed due to reason 0x%X\n",
            status != 0 ? status : static_cast<unsigned>(r));
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  QV_DMSG(FWK_INFO, "HCI Reset DONE! 0x%X\n", status);
  // The read-back serves the log only and its result is not checked; the zeroed buffer gives
  // defined text if nothing is returned. The address arrives lowest byte first, hence the printing
  // from a[5] down.
  uint8_t a[6] = {};
  hci(t, READ_BD_ADDR, nullptr, 0, &status, a, sizeof a);
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
  QV_DMSG(FWK_INFO, "read back bt mac address: %s\n", text);
  close_capture(t);
  if (t->mode == BT_TEST_LE_RX || t->mode == BT_TEST_LE_TX) {
    // bt_lete writes the packet count into the block it is given; here nobody wants the count, so
    // a scratch block takes it.
    uint8_t scratch[BT_TEST_BLOCK] = {};
    bt_lete(t, scratch);
  }
  t->mode = BT_TEST_NONE;
  return 0;
}

int bt_rx_test(BtTest* t, const uint8_t* block) {
  t->bits = 0;
  t->errors = 0;
  if (block == nullptr) {
    QV_DMSG(FWK_ERR, "%s error, NULL parameters\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  int r = bt_reset_test(t, block + 8);
  if (r != 0)
    return r;
  {
    // Must follow bt_reset_test, which closes the previous capture. A failed open leaves the
    // pointer null and the test still runs, counting errors without a file.
    std::lock_guard<std::mutex> l(t->capture_lock);
    if (t->capture == nullptr)
      t->capture = open_capture(t, block);
  }
  // The callback is registered once and kept for later tests, with acl_id 0 meaning not
  // registered. It is in place before the test starts so early packets are counted. It receives t
  // itself, so t must outlive the registration.
  if (t->acl_id == 0) {
    QV_DMSG(FWK_INFO, "REGISTER CALLBACK\n");
    int id = bts_register_acl_data(t->stack_id, HCI_ACLDataCallback, t);
    if (id <= 0) {
      QV_DMSG(FWK_ERR, "%s error, HCI_Register_ACL_Data_Callback failed: %d\n", __func__, id);
      t->acl_id = 0;
      return -1;
    }
    t->acl_id = id;
  }
  r = hci_vs_rx_test(t, block);
  if (r != 0) {
    QV_DMSG(FWK_ERR, "%s error, hci_vs_rx_test failed with: %d\n", __func__, r);
    return -1;
  }
  QV_DMSG(FWK_INFO, "RX TEST STARTED OK\n");
  t->mode = BT_TEST_RX;
  return 0;
}

namespace {

// The two transmit tests: reset the controller for the test, then start it.
int start_tx_test(BtTest* t, const uint8_t* block, const char* caller, const char* vsName,
                  int (*vsTest)(BtTest*, const uint8_t*), uint32_t mode) {
  if (block == nullptr) {
    QV_DMSG(FWK_ERR, "%s error, NULL parameters\n", caller);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  int r = bt_reset_test(t, block + 8);
  if (r != 0)
    return r;
  r = vsTest(t, block);
  if (r != 0) {
    QV_DMSG(FWK_ERR, "%s error, %s failed with: %d\n", caller, vsName, r);
    return -1;
  }
  // Set only after the command succeeded; the reset above left the mode at BT_TEST_NONE, so a
  // failed start stays there.
  t->mode = mode;
  return 0;
}

}  // namespace

int bt_tx_test(BtTest* t, const uint8_t* block) {
  return start_tx_test(t, block, __func__, "hci_vs_tx_test", hci_vs_tx_test, BT_TEST_TX);
}

int bt_cont_tx_test(BtTest* t, const uint8_t* block) {
  return start_tx_test(t, block, __func__, "hci_vs_cont_tx_test", hci_vs_cont_tx_test, BT_TEST_CONT_TX);
}

int bt_lert(BtTest* t, const uint8_t* block) {
  if (block == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  uint8_t status = 0;
  int r = hci(t, LE_RECEIVER_TEST, block, 1, &status);
  if (le_result(r, status, "HCI_LE_Receiver_Test") != 0)
    return FERNWICK_ERROR_COMMAND_FAILED;
  t->mode = BT_TEST_LE_RX;
  return 0;
}

int bt_lett(BtTest* t, const uint8_t* block) {
  if (block == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  uint8_t status = 0;
  // Sends block[0] to block[2], whereas the receiver test sends block[0] alone.
  int r = hci(t, LE_TRANSMITTER_TEST, block, 3, &status);
  if (le_result(r, status, "HCI_LE_Transmitter_Test") != 0)
    return FERNWICK_ERROR_COMMAND_FAILED;
  t->mode = BT_TEST_LE_TX;
  return 0;
}

int bt_lete(BtTest* t, uint8_t* block) {
  if (block == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  uint8_t status = 0;
  uint8_t count[2] = {};
  int r = hci(t, LE_TEST_END, nullptr, 0, &status, count, sizeof count);
  if (r != 0 || status != 0) {
    QV_DMSG(FWK_ERR, "HCI_LE_Test_End returned error: %d, and status %d\n", r, status);
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  // The count is passed on in HCI byte order, low byte first: 0x34 in block[2] and 0x12 in
  // block[3] mean 0x1234, or 4660 packets.
  block[2] = count[0];
  block[3] = count[1];
  // Other modes are kept, so ending an LE test does not make bt_stop_test forget a running receive
  // test.
  if (t->mode == BT_TEST_LE_RX || t->mode == BT_TEST_LE_TX)
    t->mode = BT_TEST_NONE;
  return 0;
}

int bt_stop_test(BtTest* t, int* ber, uint32_t* bits, uint32_t* errors) {
  if (ber == nullptr || bits == nullptr || errors == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  *ber = t->mode == BT_TEST_RX ? 1 : 0;
  // *ber had to be taken from the mode before this call, because a successful reset clears it. The
  // outputs bits and errors are written only when *ber is 1. The mode and counters are cleared
  // even if the reset fails, and its error is returned.
  int r = bt_reset_test(t, nullptr);
  if (*ber) {
    *bits = t->bits;
    *errors = t->errors;
  }
  t->mode = BT_TEST_NONE;
  t->bits = 0;
  t->errors = 0;
  return r;
}

int bt_audio_loopback(BtTest* t) {
  static const uint8_t p[10] = {0x00, 0x00, 0x00, 0x18, 0x00, 0x0F, 0x0F, 0x00, 0x00, 0x01};
  if (vs(t, OCF_VS_AUDIO_LOOPBACK, p, sizeof p) != 0) {
    QV_DMSG(FWK_ERR, "\nHCI audio loopback failed\n");
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  QV_DMSG(FWK_INFO, "\nHCI audio loopback success\n");
  return 0;
}

void HCI_ACLDataCallback(unsigned, uint16_t, uint16_t, uint16_t length, const uint8_t* data, void* param) {
  auto* t = static_cast<BtTest*>(param);
  if (t == nullptr)
    return;
  if (data == nullptr) {
    QV_DMSG(FWK_ERR, "bt_rx_test received HCI_ACLDataCallback with NULL data\n");
    return;
  }
  // Logs packets 1, 101, 201 and so on: at 100 the count drops to 0 and the increment below makes
  // it 1. It is therefore a log throttle, not a total.
  uint32_t n = t->packets;
  if (n == 0 || n > 99) {
    QV_DMSG(FWK_VERBOSE, "bt_rx_test received %d bytes with first byte 0x%x\n", length, length ? data[0] : 0);
    t->packets = 0;
  }
  ++t->packets;
  {
    // Holding the lock during the write keeps close_capture from closing the stream halfway
    // through it.
    std::lock_guard<std::mutex> l(t->capture_lock);
    if (t->capture != nullptr && fwrite(data, 1, length, t->capture) != length)
      QV_DMSG(FWK_ERR, "%s failed\n", __func__);
  }
  // XOR leaves a 1 for each bit that differs from the pattern: 0x54 against 0x55 gives 0x01, one
  // error, and 0xAA gives 0xFF, eight errors.
  uint32_t errs = 0;
  for (uint16_t i = 0; i < length; ++i)
    errs += static_cast<uint32_t>(__builtin_popcount(static_cast<unsigned>(data[i] ^ RX_PATTERN)));
  t->bits += 8u * length;
  t->errors += errs;
}
