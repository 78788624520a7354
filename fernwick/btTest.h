// The controller's test modes for production and radio certification:
// classic receive and transmit tests with vendor commands (group 0x3F), a
// continuous transmission, the LE receiver and transmitter tests, a reset
// that ends any test, and an audio loopback. The receive test counts the bit
// errors of the ACL data against the pattern 0x55. Blocks are the 52
// parameter bytes of a test-channel message.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

constexpr uint32_t BT_TEST_CONT_TX = 0;
constexpr uint32_t BT_TEST_TX = 1;
constexpr uint32_t BT_TEST_RX = 2;
constexpr uint32_t BT_TEST_LE_RX = 3;
constexpr uint32_t BT_TEST_LE_TX = 4;
constexpr uint32_t BT_TEST_NONE = 20;
constexpr int BT_TEST_BLOCK = 52;
constexpr int BT_TEST_NAME_OFFSET = 16;
constexpr uint8_t HCI_VS_OGF = 0x3F;
// The daemon's own log folder, the only place a receive test's capture file
// may go; the block names a plain file in it.
constexpr const char* BT_TEST_CAPTURE_DIR = "/tmp/fuse_b/fernwick_log";

struct BtTest {
  unsigned stack_id = 0;
  uint32_t mode = BT_TEST_NONE;
  // Updated by the ACL data callback on the stack's thread.
  std::atomic<uint32_t> bits{0};
  std::atomic<uint32_t> errors{0};
  std::atomic<uint32_t> packets{0};
  // The capture file is written on the stack's thread and closed by a
  // reset on the loop's thread.
  std::mutex capture_lock;
  FILE* capture = nullptr;
  std::string capture_dir = BT_TEST_CAPTURE_DIR;
  int acl_id = 0;
};

void bt_test_init(BtTest* t, unsigned stack_id);

int hci_vs_prepare_test(BtTest* t);
int hci_vs_tx_test(BtTest* t, const uint8_t* block);
int hci_vs_rx_test(BtTest* t, const uint8_t* block);
int hci_vs_cont_tx_test(BtTest* t, const uint8_t* block);

// 0 started; -6 null block; -1 callback or vendor command failed; else the reset's error.
int bt_rx_test(BtTest* t, const uint8_t* block);
int bt_tx_test(BtTest* t, const uint8_t* block);
int bt_cont_tx_test(BtTest* t, const uint8_t* block);
// 0 started; -6 null; -4 command or status error.
int bt_lert(BtTest* t, const uint8_t* block);
int bt_lett(BtTest* t, const uint8_t* block);
// Ends an LE test and writes the received packet count (u16, little-endian)
// at block offset 2; 0, -6 or -4.
int bt_lete(BtTest* t, uint8_t* block);
// Ends any test and resets the controller, first setting the public address
// (6 bytes) when given; 0, -11 address refused, -4 reset failed.
int bt_reset_test(BtTest* t, const uint8_t* addr);
// The reset's result, -6 for a null pointer; *ber 1 with the counters after
// a receive test.
int bt_stop_test(BtTest* t, int* ber, uint32_t* bits, uint32_t* errors);
// 0 or -4.
int bt_audio_loopback(BtTest* t);
// The stack's ACL data callback (param: the BtTest).
void HCI_ACLDataCallback(unsigned stack_id, uint16_t connection, uint16_t flags, uint16_t length,
                         const uint8_t* data, void* param);
