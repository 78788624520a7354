// Suspend and resume with recording operations: the supervisor's event, the
// device manager's probe, pauses and stop, CSI_BV_STATE, and the resume
// steps. Every case answers {0}.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "plaCsi.h"
#include "plaPower.h"
#include "plaTest.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using platest::Bytes;
using platest::csi;
using platest::request;

// One case's plan and its record: the results are set before the handler runs, and calls then
// shows which operations ran and in what order.
struct World {
  int yvoResult = 0;
  int alive = 0;  // probes that still find the device manager
  bool probeFails = false;
  int stopResult = 0;
  int certResult = 0;
  int valuesResult = 0;
  std::string calls;  // one letter per call: y probe-p P(ause) k(ill) c(ert) v(alues)
};
// Global because the operations are plain function pointers and can't carry state of their own.
World g_world;

int yvo() {
  g_world.calls += 'y';
  return g_world.yvoResult;
}
int alive() {
  g_world.calls += 'p';
  if (g_world.probeFails) {
    return -1;
  }
  // Counts down, so alive = 2 answers 1, 1 and then 0.
  if (g_world.alive > 0) {
    --g_world.alive;
    return 1;
  }
  return 0;
}
int stop() {
  g_world.calls += 'k';
  return g_world.stopResult;
}
// Checks the length without sleeping, so the cases take no real time.
void pause(int ms) {
  EXPECT_EQ(ms, 200);
  g_world.calls += 'P';
}
int cert() {
  g_world.calls += 'c';
  return g_world.certResult;
}
int values() {
  g_world.calls += 'v';
  return g_world.valuesResult;
}
// Filled by position: five of the six share one signature, so a swapped pair would still compile.
const PlaPowerOps kOps = {yvo, alive, stop, pause, cert, values};

class PowerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_world = World();
    platest::csiReset();
    pla_power_set_ops(&kOps);
  }
  void TearDown() override { pla_power_set_ops(nullptr); }

  // Runs the handler; returns its TLV_RSPARG.
  Bytes run(int (*handler)(uint8_t*, int, int, int), const char* cmd) {
    Bytes m = request(16, cmd, {}, QVMBOXtoQVNET, QVMBOXtoPLA);
    m.resize(m.size() - 4);  // without the end element, as the dispatcher hands it
    const int len = static_cast<int>(m.size());
    // The length field, high byte first, has to match the message just shortened.
    m[0] = static_cast<uint8_t>(len >> 8);
    m[1] = static_cast<uint8_t>(len);
    // The handler appends its answer in place, so the buffer grows to full size before data() is
    // taken.
    m.resize(QVMSG_MAX);
    // The limit keeps four bytes back for the end element.
    int added = handler(m.data(), len, QVMSG_MAX - 4, 0);
    // A four-byte element head plus the single result byte.
    EXPECT_EQ(added, 5);
    const uint8_t* e = tlv_find(m.data(), TLV_RSPARG);
    return e != nullptr ? Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e)) : Bytes{};
  }
};

TEST_F(PowerTest, DeviceManagerProbes) {
  struct Case {
    const char* name;
    int yvoResult;
    int alive;
    bool probeFails;
    int stopResult;
    const char* calls;
  };
  // Each probe that finds the manager is followed by a pause, up to four rounds. With alive = 3
  // the fourth probe finds it gone and no k follows; with 4 the stop comes after the fourth pause.
  // A failed probe ends the loop without a stop, and the supervisor's result changes nothing.
  const Case cases[] = {
      {"already gone: one probe, no pause", 0, 0, false, 0, "yp"},
      {"gone after two probes", 0, 2, false, 0, "ypPpPp"},
      {"gone at the fourth probe", 0, 3, false, 0, "ypPpPpPp"},
      {"still alive: stopped after four probes", 0, 4, false, 0, "ypPpPpPpPk"},
      {"the stop fails: still answered", 0, 9, false, -1, "ypPpPpPpPk"},
      {"the probe fails", 0, 0, true, 0, "yp"},
      {"no supervisor mailbox", -3, 0, false, 0, "yp"},
      {"supervisor silent", -1, 0, false, 0, "yp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per row, so calls would otherwise pile up across rows.
    g_world = World();
    g_world.yvoResult = c.yvoResult;
    g_world.alive = c.alive;
    g_world.probeFails = c.probeFails;
    g_world.stopResult = c.stopResult;
    EXPECT_EQ(run(PLsetPS, "PS"), Bytes{0});
    EXPECT_EQ(g_world.calls, c.calls);
  }
}

TEST_F(PowerTest, BusyStateSettles) {
  struct Case {
    const char* name;
    int stored;  // -1: the read fails
    bool written;
    uint8_t after;
  };
  // 0x10 is the busy bit. When set it is cleared, and bit 0 is set if 0x08 is present: 0x1e
  // becomes 0x0f, while 0x16 without 0x08 becomes 0x06. A value that isn't busy stays as it is,
  // even with 0x08 set.
  const Case cases[] = {
      {"busy, sdcard, batt, new_media", 0x1e, true, 0x0f},
      {"busy, batt, new_media", 0x16, true, 0x06},
      {"busy alone", 0x10, true, 0x00},
      {"everything set", 0x3f, true, 0x2f},
      {"busy, bit 0 kept", 0x11, true, 0x01},
      {"not busy", 0x0e, false, 0x0e},
      {"zero", 0x00, false, 0x00},
      {"read fails", -1, false, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platest::csiReset();
    // For -1 the key stays missing, which makes csi_get return 1.
    if (c.stored >= 0) {
      csi().values[CSI_BV_STATE] = {static_cast<uint8_t>(c.stored)};
    }
    EXPECT_EQ(run(PLsetPS, "PS"), Bytes{0});
    if (c.written) {
      // Exactly one write is allowed, and a value that needs no change must not be written back.
      ASSERT_EQ(csi().writes.size(), 1u);
      EXPECT_EQ(csi().writes[0].first, CSI_BV_STATE);
      EXPECT_EQ(csi().writes[0].second, Bytes{c.after});
    } else {
      EXPECT_TRUE(csi().writes.empty());
    }
    EXPECT_EQ(pla_bv_settle(static_cast<uint8_t>(c.stored < 0 ? 0 : c.stored)), c.after);
  }
}

TEST_F(PowerTest, ResumeAlwaysAcknowledges) {
  struct Case {
    const char* name;
    int cert;
    int values;
  };
  for (const Case& c : {Case{"all well", 0, 0}, Case{"script fails", -1, 0}, Case{"unsupported model", 0, -1},
                        Case{"both fail", -1, -1}}) {
    SCOPED_TRACE(c.name);
    g_world = World();
    g_world.certResult = c.cert;
    g_world.valuesResult = c.values;
    EXPECT_EQ(run(PLsetPR, "PR"), Bytes{0});
    // The values step runs even after the script has failed, and always second.
    EXPECT_EQ(g_world.calls, "cv");
  }
}

TEST_F(PowerTest, ReplyBoxCarriesTheProcessId) {
  // The prefix takes 8 characters and the terminator one, leaving 17 for the process id.
  char box[26];
  pla_yvo_reply_box(box);
  EXPECT_EQ(std::string(box), "/to_yvo_" + std::to_string(getpid()));
}

}  // namespace
