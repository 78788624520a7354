// The per-second traffic check: run counters, packet averages from the
// access point's counters (files of a test folder), the time-out table, the
// presence and focus decisions, the traffic time-out state and the reboot
// countdown. Each tick is one call of the tick duty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "accTest.h"
#include "identity.h"
#include "netConf.h"
#include "netCsi.h"
#include "netNotices.h"
#include "netStatus.h"
#include "netSteps.h"
#include "netTraffic.h"
#include "qvBrookvaleSM.h"
#include "trafficCheck.h"
#include "wifman.h"

namespace {

using nettest::acc_world;
using nettest::request;

std::vector<std::string> g_runs;

int recordRun(const char* const argv[]) {
  std::string line;
  for (int i = 0; argv[i] != nullptr; ++i) {
    line += (i > 0 ? " " : "") + std::string(argv[i]);
  }
  g_runs.push_back(line);
  return 0;
}

int csiByte(int key) {
  uint8_t v[8] = {};
  return csi_stored_value(key, v, sizeof v) >= 1 ? v[0] : -1;
}

class TrafficTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    traffic_reset();
    identity_reset();
    bv_reset();
    g_runs.clear();
    traffic_set_runner(recordRun);
    char dir[] = "/tmp/qvnet-traffic-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    traffic_set_stats_dir(dir_.c_str());
    rx_ = 0;
    tx_ = 0;
    writeCounters();
  }
  void TearDown() override {
    std::remove((dir_ + "/rx_packets").c_str());
    std::remove((dir_ + "/tx_packets").c_str());
    rmdir(dir_.c_str());
    traffic_set_stats_dir(nullptr);
    traffic_set_runner(nullptr);
    AccTest::TearDown();
  }
  void writeCounters() {
    std::ofstream(dir_ + "/rx_packets") << rx_ << "\n";
    std::ofstream(dir_ + "/tx_packets") << tx_ << "\n";
  }
  // One tick with rx and tx packets received and sent since the last.
  void tick(long rx = 0, long tx = 0) {
    rx_ += rx;
    tx_ += tx;
    writeCounters();
    traffic_tick();
  }

  std::string dir_;
  long rx_ = 0;
  long tx_ = 0;
};

TEST_F(TrafficTest, RunCounters) {
  set_status(STS_BT_ON);
  // From the start (0) the first active tick counts 1; after idling it is 0.
  const struct {
    bool active;
    int32_t counter;
  } steps[] = {{true, 1}, {false, -1}, {true, 0}, {true, 1}, {true, 2}, {false, -1}, {false, -2}, {true, 0}};
  for (const auto& s : steps) {
    if (s.active) {
      set_status(STS_BLE_ACTIVE);
    } else {
      clr_status(STS_BLE_ACTIVE);
    }
    tick();
    EXPECT_EQ(traffic_indicators().ble, s.counter);
  }
  EXPECT_EQ(get_since_resume(), 8u);
}

TEST_F(TrafficTest, NothingBeyondTheCountdownWithoutARadioOrWhileSuspended) {
  tick();
  EXPECT_EQ(get_since_resume(), 0u);
  set_status(STS_AP_UP);
  set_status(STS_SUSPENDED);
  tick();
  EXPECT_EQ(get_since_resume(), 0u);
  clr_status(STS_SUSPENDED);
  tick();
  EXPECT_EQ(get_since_resume(), 1u);
}

TEST_F(TrafficTest, PacketAveragesOverFourTicks) {
  set_status(STS_AP_UP);
  const struct {
    long perTick[4];
    int32_t average;
    bool active;
  } runs[] = {
      {{40, 60, 60, 60}, 55, true},
      {{40, 40, 60, 60}, 50, true},
      {{40, 40, 40, 60}, 45, false},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.average);
    for (long n : r.perTick) {
      tick(n, n * 2);
    }
    EXPECT_EQ(traffic_indicators().rx_average, r.average);
    EXPECT_EQ(traffic_indicators().rx >= 0, r.active);
    EXPECT_EQ(traffic_indicators().tx_average, r.average * 2);
    EXPECT_EQ(traffic_indicators().tx >= 0, r.average * 2 >= 90);
  }
}

TEST_F(TrafficTest, FirstTickSeesTheWholeCount) {
  set_status(STS_AP_UP);
  rx_ = 100000;
  writeCounters();
  tick();
  EXPECT_EQ(traffic_indicators().rx_average, 25000);
  for (int i = 0; i < 3; ++i) {
    tick(10);
  }
  EXPECT_EQ(traffic_indicators().rx_average, (100000 + 30) / 4);
  tick(10);
  EXPECT_EQ(traffic_indicators().rx_average, 10);
}

TEST_F(TrafficTest, MissingCountersReadAsNoTraffic) {
  set_status(STS_AP_UP);
  traffic_set_stats_dir("/nonexistent/statistics");
  g_debug_level = 0x1010;
  tick();
  EXPECT_EQ(traffic_indicators().rx_average, 0);
  EXPECT_TRUE(logged("read_ap0_traffic(): Can not read: /nonexistent/statistics/rx_packets\n")) << log();
  std::ofstream(dir_ + "/rx_packets") << "many\n";
  traffic_set_stats_dir(dir_.c_str());
  traffic_tick();
  EXPECT_TRUE(logged("read_ap0_traffic(): Can not convert num: " + dir_ + "/rx_packets\n")) << log();
}

TEST_F(TrafficTest, AppCommandsAfterALongPause) {
  set_status(STS_AP_UP);
  set_status(STS_APP_ASSOCIATED);
  for (int i = 0; i < 61; ++i) {
    tick();
  }
  ASSERT_LE(traffic_indicators().tcp, -60);
  // Exactly two messages a tick never count after a long pause.
  for (int i = 0; i < 3; ++i) {
    traffic_counts().app_msgs = 2;
    tick();
    EXPECT_LT(traffic_indicators().tcp, -60);
    EXPECT_EQ(traffic_counts().app_msgs, 0u);
  }
  traffic_counts().app_msgs = 3;
  tick();
  EXPECT_EQ(traffic_indicators().tcp, 0);
  // Once active, two are enough.
  traffic_counts().app_msgs = 2;
  tick();
  EXPECT_EQ(traffic_indicators().tcp, 1);
}

TEST_F(TrafficTest, TimeoutTableFromTheConfiguration) {
  conf_set(CONF_USER, "traffic_timeouts",
           "wake=99:noap=30:rc[scan=40:loss=50:warn=6:ok=2]app[scan=70:loss=80:warn=9:ok=3]");
  g_debug_level = 0x1020;
  const char* line =
      "           :TRAFFIC TIMEOUTS- "
      "wake=0:noap=30:rc[scan=40:loss=50:warn=6:ok=2]app[scan=70:loss=80:warn=9:ok=3]\n";
  struct Table {
    int32_t v[9];
  };
  auto read = [] {
    Table t{};
    get_traffic_timeouts(&t.v[0], &t.v[1], &t.v[2], &t.v[3], &t.v[4], &t.v[5], &t.v[6], &t.v[7], &t.v[8]);
    return t;
  };
  // A model with feature bit 10 keeps them.
  feat = 1u << FEAT_SHORT_TIMEOUTS_OFF;
  Table t = read();
  EXPECT_TRUE(logged(line)) << log();
  EXPECT_EQ(std::vector<int32_t>(t.v, t.v + 9), (std::vector<int32_t>{30, 40, 50, 6, 2, 70, 80, 9, 3}));
  t = read();
  EXPECT_EQ(std::vector<int32_t>(t.v, t.v + 9), (std::vector<int32_t>{30, 40, 50, 6, 2, 70, 80, 9, 3}));
  // Without it, five of them return to their fixed values from the second
  // call on.
  traffic_reset();
  feat = 0;
  clearLog();
  t = read();
  EXPECT_TRUE(logged(line)) << log();
  t = read();
  EXPECT_EQ(std::vector<int32_t>(t.v, t.v + 9), (std::vector<int32_t>{300, 300, 300, 6, 2, 290, 300, 9, 3}));
  // Fewer than ten numbers: ignored as a whole.
  traffic_reset();
  feat = 1u << FEAT_SHORT_TIMEOUTS_OFF;
  conf_set(CONF_USER, "traffic_timeouts", "wake=1:noap=30:rc[scan=40:loss=50]");
  t = read();
  EXPECT_EQ(std::vector<int32_t>(t.v, t.v + 9), (std::vector<int32_t>{600, 600, 600, 5, 1, 590, 600, 5, 1}));
  // The boot test's table.
  traffic_reset();
  conf_set(CONF_USER, "traffic_timeouts", nullptr);
  conf_set(CONF_USER, "boot_test", "1");
  t = read();
  EXPECT_EQ(std::vector<int32_t>(t.v, t.v + 9), (std::vector<int32_t>{20, 60, 30, 5, 1, 300, 30, 5, 1}));
  // Null outputs are allowed.
  get_traffic_timeouts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(TrafficTest, TrafficLine) {
  set_status(STS_AP_UP);
  g_debug_level = 0x2020;  // level 32, topic bit 13
  traffic_counts().app_msgs = 4;
  tick(8, 400);
  EXPECT_TRUE(
      logged("preview=  -1 TX=   1(100) ble=  -1 udp=  -1(  0) assoc=  -1 <RX:  -1(  2) tcp=  -1(  4) "
             "yy=  -1 extpwr=  -1> sinceResume=   1 GotTraffic=NN"
             "act sts=0x00000200\n"))
      << log();
}

TEST_F(TrafficTest, RemoteControlComesAndGoes) {
  set_status(STS_RC_MODE);
  conf_set(CONF_USER, "rcversion", "2");
  // Remote-control traffic in every sampled tick: present at once.
  for (int i = 0; i < 2; ++i) {
    traffic_counts().rc_msgs = 3;
    tick();
  }
  EXPECT_GE(traffic_indicators().udp, 1);
  EXPECT_EQ(if_status(STS_RC_IN_RANGE), 1);
  EXPECT_EQ(if_status(STS_RC_PRESENT), 1);
  EXPECT_EQ(if_status(STS_RC_TRAFFIC), 1);
  EXPECT_EQ(csiByte(11), 2);
  // Silence: gone after five idle ticks (the warn time).
  acc_world().menuEvents.clear();
  int ticks = 0;
  while (if_status(STS_RC_IN_RANGE) && ticks < 20) {
    tick();
    ++ticks;
  }
  EXPECT_EQ(traffic_indicators().udp, -5);
  EXPECT_EQ(csiByte(11), 0);
  EXPECT_FALSE(acc_world().menuEvents.empty());
  EXPECT_EQ(acc_world().menuEvents.back(), POKE_THE_LEDS);
}

TEST_F(TrafficTest, RecordingWithAFirstGenerationRemoteWaitsLonger) {
  set_status(STS_RC_MODE);
  set_status(STS_RC_TRAFFIC);
  set_status(STS_RC_IN_RANGE);
  conf_set(CONF_USER, "rcversion", "1");
  set_recording_flag(1);
  while (traffic_indicators().udp > -45) {
    ASSERT_EQ(if_status(STS_RC_IN_RANGE), 1) << traffic_indicators().udp;
    tick();
  }
  EXPECT_EQ(if_status(STS_RC_IN_RANGE), 0);
}

TEST_F(TrafficTest, AppFocus) {
  set_status(STS_AP_UP);
  set_status(STS_APP_ASSOCIATED);
  set_status(STS_APP_STREAMING);
  set_app_assoc_count(3);
  tick();  // the first two ticks after a resume do not count
  tick();
  EXPECT_EQ(traffic_indicators().preview, 0);
  EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 0);
  tick();
  EXPECT_EQ(traffic_indicators().preview, 1);
  EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 1);
  EXPECT_EQ(if_status(STS_APP_FOCUS_SEEN), 1);
  EXPECT_EQ(if_status(STS_APP_TRAFFIC), 1);
  EXPECT_EQ(csiByte(12), 3);
  // Preview stops: out of focus after 5 idle ticks (app traffic seen).
  clr_status(STS_APP_STREAMING);
  for (int i = 0; i < 4; ++i) {
    tick();
  }
  EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 1);
  tick();
  EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 0);
  EXPECT_EQ(csiByte(12), 0);
  // The access point goes down while the app is in focus.
  set_status(STS_APP_IN_FOCUS);
  clr_status(STS_AP_UP);
  set_status(STS_BT_ON);
  tick();
  EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 0);
}

TEST_F(TrafficTest, NoTrafficTimeoutAndTimeoutState) {
  feat = 1u << FEAT_SHORT_TIMEOUTS_OFF;
  conf_set(CONF_USER, "traffic_timeouts",
           "wake=0:noap=30:rc[scan=3:loss=3:warn=5:ok=1]app[scan=4:loss=4:warn=5:ok=1]");
  set_status(STS_AP_UP);
  set_status(STS_NO_TRAFFIC_AP_OFF);
  acc_world().nextTime = 0;  // raised to app scan + 10 = 14
  for (int i = 0; i < 14; ++i) {
    tick();
    const int32_t best = traffic_indicators().preview;
    const int32_t udp = traffic_indicators().udp;
    SCOPED_TRACE(std::to_string(i) + ": best " + std::to_string(best) + " udp " + std::to_string(udp));
    if (best < -4 && udp < -3) {
      EXPECT_EQ(csiByte(60), 1);
    }
  }
  // All idle for 14 ticks: the access point may go off, and the next power
  // step ran at 14 s.
  EXPECT_EQ(acc_world().resumeSteps, 1);
  int noTraffic = 0;
  for (uint32_t e : acc_world().menuEvents) {
    noTraffic += e == TIMEOUT_NO_TRAFFIC;
  }
  EXPECT_EQ(noTraffic, 1);
  EXPECT_EQ(csiByte(60), 1);
  EXPECT_EQ(bv_machine().ring.tail != bv_machine().ring.head, true);  // BV_EVT_TIMEOUT posted
  // A pairing in progress: 0.
  set_status(STS_APP_PAIRING);
  tick();
  EXPECT_EQ(csiByte(60), 0);
}

TEST_F(TrafficTest, ShortLimitState) {
  set_status(STS_BT_ON);
  for (int i = 0; i < 11; ++i) {
    tick();
  }
  // Idle beyond the short limit of 10 but not the time-outs: 2.
  EXPECT_EQ(csiByte(60), 2);
  set_status(STS_BLE_ACTIVE);
  tick();
  tick();
  EXPECT_EQ(csiByte(60), 0);
}

TEST_F(TrafficTest, RebootCountdownAfterAFactoryReset) {
  set_tick_since_reset(15);
  set_status(STS_SUSPENDED);  // the countdown runs even while suspended
  for (int i = 1; i <= 15; ++i) {
    SCOPED_TRACE(i);
    tick();
    EXPECT_EQ(tick_since_reset(), 15 - i);
    EXPECT_EQ(acc_world().ledModes.size(), i >= 5 ? 1u : 0u);
    EXPECT_EQ(sent().size(), i >= 10 ? 1u : 0u);
    EXPECT_EQ(g_runs.size(), i >= 15 ? 1u : 0u);
  }
  EXPECT_EQ(acc_world().ledModes[0], 8);
  // The power command to the daemon itself, as from the remote control.
  EXPECT_EQ(sent()[0].bytes, request(6, "PW", {0}, "/to_qvnet", "/to_qvnet"));
  EXPECT_EQ(g_runs[0], "/sbin/reboot");
  tick();
  EXPECT_EQ(g_runs.size(), 1u);
}

}  // namespace
