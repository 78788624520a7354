/*
 * Drives the radio test modes from command message to controller command, against a simulated
 * stack that records what it is sent. A message goes through fernwick_cli_handle to a hook, the
 * hook calls a bt_* function on one shared BtTest, and the answer's byte 4 carries the outcome.
 * Expectations compare the recorded commands, the mode left in BtTest and the bit counters fed by
 * simulated data packets. Forced controller answers and the recorded calls belong to the
 * simulator, not to the fixture, so they have to be cleared between cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btTest.h"
#include "btsim.h"
#include "btstack.h"
#include "fwkCli.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Each entry is the command group, the command and its parameter bytes, in hex. A command without
// parameters keeps the blank at its end, and the comparison is exact.
const Lines kReset = {"hci 03 0003 ", "hci 04 0009 "};
const Lines kPrepare = {"hci 02 000f 0500", "hci 03 001a 03",     "hci 06 0003 ",
                        "hci 03 0005 00",   "hci 03 0005 020003", "hci 3f 0018 00"};

Lines cat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copying the four bytes avoids an unaligned read and takes the number in the host's byte order.
uint32_t u32(const Bytes& m, int at) {
  uint32_t v;
  std::memcpy(&v, m.data() + at, 4);
  return v;
}

class BtTestModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stack is opened first because bt_test_init takes its handle. The record is cleared last,
    // so a test never sees calls made during set-up.
    stack = static_cast<unsigned>(bts_open(1, 115200));
    btsim::clear_hci_answers();
    bt_test_init(&t, stack);
    h.cont_tx = [this](uint8_t* p) { return bt_cont_tx_test(&t, p); };
    h.tx = [this](uint8_t* p) { return bt_tx_test(&t, p); };
    h.rx = [this](uint8_t* p) { return bt_rx_test(&t, p); };
    h.lert = [this](uint8_t* p) { return bt_lert(&t, p); };
    h.lett = [this](uint8_t* p) { return bt_lett(&t, p); };
    h.lete = [this](uint8_t* p) { return bt_lete(&t, p); };
    h.reset = [this](uint8_t* a) { return bt_reset_test(&t, a); };
    // Two results are folded into one number: a negative failure code wins, otherwise the
    // error-data flag is returned. Byte 4 of the answer then reads 1 after a receive test, 0 after
    // a transmit test and 255 on failure.
    h.stop = [this](uint32_t* bits, uint32_t* errors) {
      int ber = 0;
      int r = bt_stop_test(&t, &ber, bits, errors);
      return r < 0 ? r : ber;
    };
    h.audio_loopback = [this] { return bt_audio_loopback(&t); };
    btsim::clear();
  }
  void TearDown() override {
    // A running test is ended while the stack handle is still open; closing comes last.
    bt_reset_test(&t, nullptr);
    btsim::clear_hci_answers();
    bts_close(stack);
  }
  // One command through the test channel; its single answer.
  Bytes command(uint32_t id, const Bytes& params = {}) {
    // The id fills bytes 0-3 and the parameters start at byte 4; what they do not cover stays
    // zero. They must fit in FWK_CLI_MSG minus 4 bytes.
    Bytes m(FWK_CLI_MSG, 0);
    std::memcpy(m.data(), &id, 4);
    std::copy(params.begin(), params.end(), m.begin() + 4);
    std::vector<Bytes> answers;
    fernwick_cli_handle(h, m.data(), FWK_CLI_MSG, &answers);
    EXPECT_EQ(1u, answers.size());
    // EXPECT_EQ does not stop the test, so a missing answer becomes a zeroed message and the
    // callers' reads stay in bounds.
    return answers.empty() ? Bytes(FWK_CLI_MSG) : answers[0];
  }
  // Reading also empties the record, so each call returns just the commands sent since the
  // previous one.
  Lines calls() {
    Lines c = btsim::calls();
    btsim::clear();
    return c;
  }
  // A test block: bytes 0-15 are 0x10 + index, the address 18..1d inside.
  static Bytes block(bool short_form = false) {
    Bytes b(16);
    for (int i = 0; i < 16; ++i)
      b[i] = static_cast<uint8_t>(0x10 + i);
    // Byte 14 selects the form and is not sent itself. With 0 the command carries bytes 0-13 and
    // then byte 15, ending in 1d1f; with 1 it carries bytes 0-7 alone, ending in 17.
    b[14] = short_form ? 1 : 0;
    return b;
  }

  unsigned stack = 0;
  BtTest t;
  CliHooks h;
};

TEST_F(BtTestModes, CommandsSendExactBytes) {
  const std::string addr = "public_address 18191a1b1c1d";
  struct Row {
    const char* name;
    uint32_t id;
    Bytes params;
    Lines want;
    uint32_t mode;
  } rows[] = {
      {"tx", 1, block(), cat({{addr}, kReset, kPrepare, {"hci 3f 001b 101112131415161718191a1b1c1d1f"}}), 1},
      {"tx short", 1, block(true), cat({{addr}, kReset, kPrepare, {"hci 3f 001b 1011121314151617"}}), 1},
      {"rx", 2, block(),
       cat({{addr}, kReset, {"acl_register 1"}, kPrepare, {"hci 3f 005b 0a1012131415161718191a1b1c1d1f"}}),
       2},
      {"rx short", 2, block(true), cat({{addr}, kReset, kPrepare, {"hci 3f 005b 0a10121314151617"}}), 2},
      {"continuous tx", 0, block(),
       cat({{addr},
            kReset,
            kPrepare,
            {"hci 3f 0023 101112131415161718191a1b1c1d", "hci 3f 0006 14290200040000200000002000"}}),
       0},
      {"reset", 6, {}, cat({{"hci 3f 0023 ff00000000000000000000000000"}, kReset}), 20},
      {"reset with address",
       8,
       {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 1},
       cat({{"public_address a1a2a3a4a5a6"}, kReset}),
       20},
      {"reset without address", 8, {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0}, kReset, 20},
      {"le receiver", 3, {0x27, 0x25, 0x02}, {"hci 08 001d 27"}, 3},
      {"le end", 5, {}, {"hci 08 001f "}, 20},
      {"le transmitter", 4, {0x27, 0x25, 0x02}, {"hci 08 001e 272502"}, 4},
      {"audio loopback", 21, {}, {"hci 3f 0067 00000018000f0f000001"}, 4},
  };
  // The rows share one BtTest and depend on their order. Only the first receive row registers the
  // data callback, since it stays registered. The plain reset sends the extra 3f 0023 command
  // because continuous transmit ran just before it. Audio loopback leaves the mode at 4, set by
  // the LE transmitter row, and that running LE test is what the reset after the loop has to end.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes a = command(r.id, r.params);
    EXPECT_EQ(r.id, u32(a, 0));
    EXPECT_EQ(0, a[4]);
    EXPECT_EQ(r.want, calls());
    EXPECT_EQ(r.mode, t.mode);
  }
  // A reset ends the running LE test.
  command(6);
  EXPECT_EQ(cat({kReset, {"hci 08 001f "}}), calls());
  EXPECT_EQ(BT_TEST_NONE, t.mode);
}

// Forces one step to fail per row and counts how far the sequence got. A full transmit start is 1
// address call, 2 reset commands, 6 prepare commands and 1 vendor command, which makes 10; a first
// receive start adds the callback registration and makes 11. A failure in the third prepare
// command therefore stops at 1 + 2 + 3 = 6.
TEST_F(BtTestModes, FailuresAnswer255AndStop) {
  struct Row {
    const char* name;
    uint32_t id;
    Bytes params;
    void (*arm)();
    size_t calls;  // commands sent before stopping
  } rows[] = {
      {"vendor status", 1, block(), [] { btsim::set_hci_answer(0x3f, 0x1b, 0, 0x12); }, 10},
      {"vendor call", 2, block(), [] { btsim::set_hci_answer(0x3f, 0x5b, -3, 0); }, 11},
      {"prepare step", 1, block(), [] { btsim::set_hci_answer(0x06, 0x03, 0, 0x0c); }, 6},
      {"first continuous", 0, block(), [] { btsim::set_hci_answer(0x3f, 0x23, 0, 1); }, 10},
      {"address refused", 1, block(), [] { btsim::set_public_address_refused(true); }, 1},
      {"reset status", 6, {}, [] { btsim::set_hci_answer(0x03, 0x03, 0, 0x1f); }, 1},
      {"acl callback", 2, block(), [] { btsim::set_acl_register_fails(true); }, 3},
      {"le receiver", 3, {1}, [] { btsim::set_hci_answer(0x08, 0x1d, 0, 0x12); }, 1},
      {"le transmitter", 4, {1, 2, 3}, [] { btsim::set_hci_answer(0x08, 0x1e, -1, 0); }, 1},
      {"le end", 5, {}, [] { btsim::set_hci_answer(0x08, 0x1f, 0, 0x0c); }, 1},
      {"audio loopback", 21, {}, [] { btsim::set_hci_answer(0x3f, 0x67, 0, 0x01); }, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The previous row's forced answer has to go before the reset, or the reset would fail too.
    // The new one is armed only after the record is cleared, so it can hit nothing but the command
    // under test.
    btsim::clear_hci_answers();
    bt_reset_test(&t, nullptr);
    // Zero makes the next receive test register its callback again. Without it the vendor call row
    // would count 10 calls, and the failing registration would not be reached.
    t.acl_id = 0;
    btsim::clear();
    r.arm();
    Bytes a = command(r.id, r.params);
    EXPECT_EQ(255, a[4]);
    EXPECT_EQ(r.calls, calls().size());
    EXPECT_NE(r.id, t.mode);
  }
  btsim::clear_hci_answers();
  uint8_t b[BT_TEST_BLOCK] = {};
  EXPECT_EQ(-6, bt_rx_test(&t, nullptr));
  EXPECT_EQ(-6, bt_tx_test(&t, nullptr));
  EXPECT_EQ(-6, bt_cont_tx_test(&t, nullptr));
  EXPECT_EQ(-6, bt_lert(&t, nullptr));
  EXPECT_EQ(-6, bt_lete(&t, nullptr));
  // The lower-level sender answers a null block with -1, where the mode functions above return -6.
  EXPECT_EQ(-1, hci_vs_tx_test(&t, nullptr));
  int ber;
  uint32_t n;
  EXPECT_EQ(-6, bt_stop_test(&t, &ber, nullptr, &n));
  EXPECT_EQ(0, bt_lete(&t, b));
}

TEST_F(BtTestModes, LeEndReportsPacketCount) {
  // The controller's two reply bytes reach the answer unchanged at bytes 6 and 7, low byte first:
  // 0x34, 0x12 is 0x1234, or 4,660 packets.
  btsim::set_hci_answer(0x08, 0x1f, 0, 0, {0x34, 0x12});
  command(3, {5});
  Bytes a = command(5);
  EXPECT_EQ(0, a[4]);
  EXPECT_EQ(0x34, a[6]);
  EXPECT_EQ(0x12, a[7]);
  EXPECT_EQ(BT_TEST_NONE, t.mode);
}

TEST_F(BtTestModes, ReceiveTestCountsBitErrors) {
  command(2, block());
  ASSERT_EQ(BT_TEST_RX, t.mode);
  struct Row {
    Bytes data;
    uint32_t bits, errors;
  } rows[] = {{Bytes(10, 0x55), 80, 0}, {{0xAA}, 8, 8}, {{0x54, 0x57, 0x00}, 24, 1 + 1 + 4}, {{}, 0, 0}};
  uint32_t bits = 0, errors = 0;
  for (const Row& r : rows) {
    btsim::acl_data(1, r.data);
    bits += r.bits;
    errors += r.errors;
  }
  // A null data pointer must add nothing: the total stays at 112 bits.
  HCI_ACLDataCallback(stack, 1, 0, 4, nullptr, &t);
  EXPECT_EQ(bits, t.bits.load());
  Bytes a = command(7);
  EXPECT_EQ(1, a[4]);
  EXPECT_EQ(bits, u32(a, 8));
  EXPECT_EQ(errors, u32(a, 12));
  // Stopping hands the counters over and clears them, so the next test does not inherit old
  // errors.
  EXPECT_EQ(0u, t.bits.load());
  EXPECT_EQ(0u, t.errors.load());
  // A second receive test keeps the registered callback and starts from zero.
  btsim::clear();
  command(2, block());
  for (const std::string& c : calls())
    EXPECT_EQ(std::string::npos, c.find("acl_register"));
  btsim::acl_data(1, {0x00});
  a = command(7);
  EXPECT_EQ(1, a[4]);
  EXPECT_EQ(8u, u32(a, 8));
  EXPECT_EQ(4u, u32(a, 12));
}

TEST_F(BtTestModes, StopAfterTransmitHasNoBerData) {
  command(1, block());
  // Data that arrives outside a receive test is not counted, although 0xAA would be 8 errors.
  btsim::acl_data(1, {0xAA});
  Bytes a = command(7);
  EXPECT_EQ(0, a[4]);
  EXPECT_EQ(0u, u32(a, 8));
  EXPECT_EQ(0u, u32(a, 12));
  EXPECT_EQ(0u, t.bits.load());
  // Stopping sends a reset of its own even when no test runs, so a failing reset turns the answer
  // into 255.
  btsim::set_hci_answer(0x03, 0x03, -1, 0);
  a = command(7);
  EXPECT_EQ(255, a[4]);
}

// A receive test's capture file: a plain name, created in the daemon's log
// folder. Any other name, a link or a file that is already there is refused
// ("fopen failed") and the test runs on without a capture, leaving every
// existing file as it was.
TEST_F(BtTestModes, CaptureFileOfReceiveTest) {
  // The process id keeps parallel runs apart. The file "keep" lies one level above the log folder,
  // where the absolute path, "../keep" and the link all lead.
  std::string base = ::testing::TempDir() + "fwkcap" + std::to_string(getpid());
  std::string dir = base + "/log";
  std::string outside = base + "/keep";
  ASSERT_EQ(0, mkdir(base.c_str(), 0755));
  t.capture_dir = dir;
  auto write_file = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  auto read_file = [](const std::string& path) -> std::string {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
      return "(none)";
    char buf[64];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
  };
  write_file(outside, "precious");

  struct Row {
    std::string name;
    bool captured;
  } rows[] = {
      {"rx.bin", true},  {outside, false}, {"../keep", false}, {"..", false},   {".", false},
      {"sub/rx", false}, {"", false},      {"exists", false},  {"link", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The folder is rebuilt for each row, so a capture left by one row cannot make the next row's
    // name count as already there.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    write_file(dir + "/exists", "old");
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/link").c_str()));
    Bytes p = block();
    p.resize(BT_TEST_BLOCK, 0);
    // The strict comparison leaves at least one zero after the name inside the block.
    ASSERT_LT(r.name.size(), static_cast<size_t>(BT_TEST_BLOCK - BT_TEST_NAME_OFFSET));
    std::copy(r.name.begin(), r.name.end(), p.begin() + BT_TEST_NAME_OFFSET);
    EXPECT_EQ(0, command(2, p)[4]);
    EXPECT_EQ(r.captured, t.capture != nullptr);
    btsim::acl_data(1, {0x55, 0xAA});
    // The reset ends the receive test, and the capture must be readable in full from then on.
    command(6);
    EXPECT_EQ(r.captured ? std::string("\x55\xAA") : "(none)", read_file(dir + "/rx.bin"));
    EXPECT_EQ("precious", read_file(outside));
    EXPECT_EQ("old", read_file(dir + "/exists"));
  }
  // A name filling the block without its zero is no file name.
  Bytes p = block();
  // Only bytes from 16 on become 'a'; byte 14 stays 0, so this is still a valid long-form start
  // and just the name is refused.
  p.resize(BT_TEST_BLOCK, 'a');
  EXPECT_EQ(0, command(2, p)[4]);
  EXPECT_EQ(nullptr, t.capture);
  std::string cmd = "rm -rf '" + base + "'";
  EXPECT_EQ(0, std::system(cmd.c_str()));
}

}  // namespace
