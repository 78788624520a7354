// The logged notification "CN": the key's name, a text or the first byte,
// never more than arrived, and never a secret.
#include <gtest/gtest.h>

#include "plaCommands.h"
#include "plaTest.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

using platest::Bytes;
using platest::request;
using platest::Text;

// What PLsetCN writes for the record, with lines copied to standard output.
std::string logged(const Bytes& record) {
  // The message is built first and then padded to QVMSG_MAX, because PLsetCN is told that the
  // buffer holds that many bytes. The padding adds bytes behind the message, not to the record, so
  // a length claimed too large must still print no more than the record's own bytes.
  Bytes m = request(18, "CN", record, QVMBOXtoQVNET, QVMBOXtoPLA);
  m.resize(QVMSG_MAX);
  const uint32_t level = g_debug_level;
  g_debug_level = QV_DBG_STDOUT | 0x1000 | 32;
  testing::internal::CaptureStdout();
  int rc = PLsetCN(m.data(), 0, QVMSG_MAX, 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The level is global to the process, so it is put back before the result is checked and later
  // tests start from the old value.
  g_debug_level = level;
  EXPECT_EQ(rc, MSG_DROP);
  return out;
}

// The claimed length goes in low byte first and is independent of the value's size, which lets a
// case claim more than it carries. 4000 is 0x0fa0 and becomes a0 0f 00 00, while the value "xy"
// adds just two bytes.
Bytes record(uint8_t key, uint32_t claimed, const Bytes& value) {
  Bytes r = {key, static_cast<uint8_t>(claimed), static_cast<uint8_t>(claimed >> 8),
             static_cast<uint8_t>(claimed >> 16), static_cast<uint8_t>(claimed >> 24)};
  for (uint8_t b : value) {
    r.push_back(b);
  }
  return r;
}

TEST(CommandsTest, NotificationLines) {
  struct Case {
    const char* name;
    Bytes record;
    const char* line;
  };
  const Case cases[] = {
      {"numeric key", record(13, 1, {1}),
       "/to_pla    :CN subscription CSI_WLAN_INRANGE_ASSOC(0x0d) -> len=1 [0x01...]\n"},
      {"numeric key without value", record(13, 0, {}),
       "/to_pla    :CN subscription CSI_WLAN_INRANGE_ASSOC(0x0d) -> len=0 [0x00...]\n"},
      {"text key", record(14, 6, Text("camera")),
       "/to_pla    :CN subscription CSI_APP_SSID(0x0e) -> \"camera\"\n"},
      {"text with its terminator", record(14, 4, {'a', 'b', 0, 'c'}),
       "/to_pla    :CN subscription CSI_APP_SSID(0x0e) -> \"ab\"\n"},
      {"length beyond what arrived", record(14, 4000, Text("xy")),
       "/to_pla    :CN subscription CSI_APP_SSID(0x0e) -> \"xy\"\n"},
      {"numeric length beyond what arrived", record(13, 70000, {}),
       "/to_pla    :CN subscription CSI_WLAN_INRANGE_ASSOC(0x0d) -> len=0 [0x00...]\n"},
      {"secret key", record(51, 8, Text("hunter22")),
       "/to_pla    :CN subscription CSI_HTTP_PASSWORD(0x33) -> \"<password>\"\n"},
      {"key outside the table", record(200, 1, {9}),
       "/to_pla    :CN subscription UNKNOWN(0xc8) -> len=1 [0x09...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = logged(c.record);
    // Each line starts with its time stamp and a blank.
    size_t at = out.find(QVMBOXtoPLA);
    // The check must stop the test here: with no mailbox name in the output, substr would get npos
    // as its start and throw.
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at), c.line);
    EXPECT_EQ(out.find("hunter22"), std::string::npos);
  }
}

// The record is the one that prints a line in the first case above. Only the 0x1000 bit is absent
// from the level, so the empty output shows that this bit decides.
TEST(CommandsTest, NotificationQuietBelowTraceLevel) {
  Bytes m = request(18, "CN", record(13, 1, {1}), QVMBOXtoQVNET, QVMBOXtoPLA);
  m.resize(QVMSG_MAX);
  const uint32_t level = g_debug_level;
  g_debug_level = QV_DBG_STDOUT | 32;  // no trace bit
  testing::internal::CaptureStdout();
  PLsetCN(m.data(), 0, QVMSG_MAX, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  g_debug_level = level;
}

}  // namespace
