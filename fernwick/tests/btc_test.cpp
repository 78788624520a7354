// Classic Bluetooth against the host-stack stand-in's hands-free units, in
// process: the test runs the posted indications as the control loop does.
// Pairing and re-pairing, the states that refuse a pairing, a unit without
// an RFCOMM channel, page time-outs, devices other than the one being
// paired, the audio codec, sleeping, the inquiry's 20 slots, and the lines
// the stack's service search, inquiry and hands-free events are logged with,
// and records too short for their fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bondStore.h"
#include "btc.h"
#include "btsim.h"
#include "btstack.h"
#include "qvLog.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Notices = std::vector<std::string>;

const uint8_t kUnit[6] = {0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6};
const uint8_t kStranger[6] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56};
const uint8_t kSecondUnit[6] = {0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6};

std::string Hex(const uint8_t* a) {
  char s[13];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

size_t CountCalls(const std::string& line) {
  size_t n = 0;
  for (const std::string& l : btsim::calls())
    n += l == line;
  return n;
}

class BtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/fwkbtcXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
    path_ = dir_ + "/fernwick.json";
    BtleServerData data{};
    ASSERT_EQ(0, btle_server_init(path_.c_str(), &data));
    ASSERT_EQ(0, btle_server_skav(path_.c_str(), &data));
    stack_ = static_cast<unsigned>(bts_open(1, 115200));
    btsim::classic_clear();
    b_.hooks.post = [this](uint32_t type, const void* p, uint32_t len) {
      std::lock_guard<std::mutex> l(m_);
      const auto* bytes = static_cast<const uint8_t*>(p);
      posted_.push_back({type, Bytes(bytes, bytes + len)});
      cv_.notify_all();
    };
    b_.hooks.pair_status = [this](const uint8_t* addr, uint8_t status) {
      Notice("paired " + Hex(addr) + " " + std::to_string(status));
    };
    b_.hooks.connect_status = [this](const uint8_t* addr, bool up) {
      Notice((up ? "connected " : "disconnected ") + Hex(addr));
    };
    btc_init(&b_, stack_, path_.c_str(), "Zelko 1234");
    btc_switch_state(&b_, e_bt_cn_mgr_st_on);
    btsim::clear();
  }

  void TearDown() override {
    Settle();
    bts_close(stack_);
    for (const std::string& f : {path_, path_ + ".bak", path_ + ".tmp", path_ + ".bak.tmp"})
      unlink(f.c_str());
    rmdir(dir_.c_str());
  }

  void Notice(const std::string& n) {
    std::lock_guard<std::mutex> l(m_);
    notices_.push_back(n);
    cv_.notify_all();
  }

  Notices Seen() {
    std::lock_guard<std::mutex> l(m_);
    return notices_;
  }

  // Runs the indications posted so far, waiting up to `wait` for one.
  void RunPosted(std::chrono::milliseconds wait) {
    std::deque<std::pair<uint32_t, Bytes>> batch;
    {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait_for(l, wait, [this] { return !posted_.empty(); });
      batch.swap(posted_);
    }
    for (auto& [type, data] : batch) {
      bt_post_btc_event(&b_, type, data.data(), static_cast<uint32_t>(data.size()));
      ++ran_;
    }
  }

  // Waits until the stand-in's thread is idle; it may wait for answers
  // meanwhile, so the indications keep running.
  // Done when a round ran no indication and left none behind.
  void Settle() {
    for (int round = 0; round < 100; ++round) {
      const size_t before = ran_;
      std::atomic<bool> stop{false};
      std::thread pump([&] {
        do
          RunPosted(10ms);
        while (!stop);
      });
      btsim::wait_idle();
      stop = true;
      pump.join();
      std::lock_guard<std::mutex> l(m_);
      if (posted_.empty() && ran_ == before)
        return;
    }
    ADD_FAILURE() << "the stand-in did not settle";
  }

  // Runs indications until the notice arrives, then settles; false after
  // 10 s.
  bool RunUntil(const std::string& notice) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& n : Seen()) {
        if (n == notice) {
          // What the notice's event set off runs to its end as well.
          Settle();
          return true;
        }
      }
      RunPosted(20ms);
    }
    return false;
  }

  std::vector<BtcBond> Bonds() {
    std::vector<BtcBond> list;
    btc_server_load_whitelist(path_.c_str(), &list);
    return list;
  }

  // A successful pairing of the unit, then its connection.
  void PairAndConnect() {
    ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
    ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
    ASSERT_EQ(0, btc_connect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
    ASSERT_TRUE(RunUntil("connected " + Hex(kUnit)));
  }

  std::string dir_, path_;
  unsigned stack_ = 0;
  Btc b_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<uint32_t, Bytes>> posted_;
  Notices notices_;
  std::atomic<size_t> ran_{0};
};

// A bonded unit paired again loses its bond first, then gets a new one.
TEST_F(BtcTest, PairingAgainRemovesTheOldBondFirst) {
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
  ASSERT_EQ(1u, Bonds().size());
  EXPECT_EQ(0, std::memcmp(kUnit, Bonds()[0].addr, 6));
  EXPECT_EQ(e_bt_cn_mgr_st_on, b_.state);

  ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  // Only this thread completes a pairing: the old bond is gone meanwhile.
  EXPECT_TRUE(Bonds().empty());
  {
    std::lock_guard<std::mutex> l(m_);
    notices_.clear();
  }
  ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
  ASSERT_EQ(1u, Bonds().size());
  EXPECT_EQ(3, Bonds()[0].hf_rfcomm);
  EXPECT_EQ(BTC_PROFILE_MASK_HF, Bonds()[0].profiles & BTC_PROFILE_MASK_HF);
}

// Pairing starts only from idle or on.
TEST_F(BtcTest, PairingRefusedWhileBusyOrAsleep) {
  for (BtcState state :
       {e_bt_cn_mgr_st_pend_conn, e_bt_cn_mgr_st_serv_disc, e_bt_cn_mgr_st_pair, e_bt_cn_mgr_st_sleep}) {
    SCOPED_TRACE(btc_state_name(state));
    btc_switch_state(&b_, state);
    EXPECT_EQ(-16, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  }
  btc_switch_state(&b_, e_bt_cn_mgr_st_idle);
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  EXPECT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  EXPECT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
}

// A unit whose service record has no RFCOMM channel: the pairing fails
// once, no bond is kept, and the manager can pair again.
TEST_F(BtcTest, UnitWithoutRfcommChannelFailsThePairing) {
  btsim::classic_add(kUnit, "HF-Unit", -1, 2);
  ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 1"));
  btsim::wait_idle();
  EXPECT_EQ((Notices{"paired " + Hex(kUnit) + " 1"}), Seen());
  EXPECT_TRUE(Bonds().empty());
  EXPECT_EQ(e_bt_cn_mgr_st_on, b_.state);
  EXPECT_FALSE(btc_pairing_window_open(&b_, kUnit));
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  EXPECT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  EXPECT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
}

// Service searches answered without data are asked again; the third such
// answer ends the pairing.
TEST_F(BtcTest, EmptyServiceSearchAnswersAreRetried) {
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  btsim::classic_empty_sdp_answers(kUnit, 2);
  ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
  EXPECT_EQ(3u, CountCalls("sdp " + Hex(kUnit)));
  ASSERT_EQ(0, btc_unpair(&b_, kUnit));
  btsim::classic_empty_sdp_answers(kUnit, 3);
  ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 1"));
  EXPECT_EQ(e_bt_cn_mgr_st_on, b_.state);
  EXPECT_TRUE(Bonds().empty());
}

Bytes AuthRecord(const uint8_t* addr, uint8_t status, uint8_t key_byte = 0) {
  Bytes r(BTC_IND_AUTH_LEN, 0);
  std::memcpy(r.data(), addr, 6);
  r[6] = status;
  std::fill(r.begin() + 7, r.end(), key_byte);
  return r;
}

// Page time-outs while pairing: the first three restart bonding, the fourth
// ends the pairing with a failure.
TEST_F(BtcTest, PageTimeoutsRestartBondingThreeTimes) {
  std::memcpy(b_.pair.addr, kUnit, 6);
  btc_switch_state(&b_, e_bt_cn_mgr_st_pair);
  const Bytes timeout = AuthRecord(kUnit, 4);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, bt_post_btc_event(&b_, BTC_IND_AUTH_STATUS, timeout.data(), BTC_IND_AUTH_LEN));
  EXPECT_EQ(3u, CountCalls("bonding " + Hex(kUnit)));
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(e_bt_cn_mgr_st_pair, b_.state);
  EXPECT_EQ(-50, bt_post_btc_event(&b_, BTC_IND_AUTH_STATUS, timeout.data(), BTC_IND_AUTH_LEN));
  EXPECT_EQ(3u, CountCalls("bonding " + Hex(kUnit)));
  EXPECT_EQ((Notices{"paired " + Hex(kUnit) + " 1"}), Seen());
  EXPECT_EQ(e_bt_cn_mgr_st_on, b_.state);
  // Outside pairing a page time-out is nothing.
  EXPECT_EQ(0, bt_post_btc_event(&b_, BTC_IND_AUTH_STATUS, timeout.data(), BTC_IND_AUTH_LEN));
  EXPECT_EQ(1u, Seen().size());
}

// While the unit pairs, another device's link key, time-out or failure
// neither moves the pairing to it nor ends it; the unit still pairs.
TEST_F(BtcTest, OtherDevicesCannotTakeOverThePairing) {
  std::memcpy(b_.pair.addr, kUnit, 6);
  btc_switch_state(&b_, e_bt_cn_mgr_st_pair);
  const Bytes key = AuthRecord(kStranger, 0, 0x77);
  EXPECT_EQ(-50, bt_post_btc_event(&b_, BTC_IND_LINK_KEY_CREATE, key.data(), BTC_IND_AUTH_LEN));
  EXPECT_TRUE(btc_pairing_window_open(&b_, kUnit));
  EXPECT_FALSE(btc_pairing_window_open(&b_, kStranger));
  for (uint8_t status : {4, 5, 0}) {
    const Bytes st = AuthRecord(kStranger, status);
    EXPECT_EQ(0, bt_post_btc_event(&b_, BTC_IND_AUTH_STATUS, st.data(), BTC_IND_AUTH_LEN));
  }
  EXPECT_EQ(0u, CountCalls("bonding " + Hex(kStranger)));
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(e_bt_cn_mgr_st_pair, b_.state);
  EXPECT_TRUE(btc_pairing_window_open(&b_, kUnit));
  // A PIN is refused to the stranger and given to the unit.
  btsim::clear();
  const Bytes pin_stranger = AuthRecord(kStranger, 0), pin_unit = AuthRecord(kUnit, 0);
  bt_post_btc_event(&b_, BTC_IND_PIN_REQ, pin_stranger.data(), BTC_IND_AUTH_LEN);
  bt_post_btc_event(&b_, BTC_IND_PIN_REQ, pin_unit.data(), BTC_IND_AUTH_LEN);
  const std::string pin = std::to_string(BTS_BAR_PIN);
  EXPECT_EQ(1u, CountCalls("btc_auth_rsp " + Hex(kStranger) + " " + pin + " 0 0"));
  EXPECT_EQ(1u, CountCalls("btc_auth_rsp " + Hex(kUnit) + " " + pin + " 4 0"));
}

// A unit that answers the codec selection with anything but mSBC is
// refused and reported disconnected; mSBC sets the audio connection up.
TEST_F(BtcTest, CodecSelectionAsATable) {
  struct Case {
    uint16_t codec;
    const char* result;
    bool disconnected;
  } const cases[] = {{2, "ok", false}, {1, "error", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    btsim::classic_add(kUnit, "HF-Unit", 3, c.codec);
    if (btc_wl_find(&b_, kUnit) != nullptr) {
      ASSERT_EQ(0, btc_unpair(&b_, kUnit));
    }
    {
      std::lock_guard<std::mutex> l(m_);
      notices_.clear();
    }
    PairAndConnect();
    btsim::clear();
    ASSERT_EQ(0, btc_audio_enable(&b_));
    btsim::wait_idle();
    uint32_t port = 0;
    for (const std::string& l : btsim::calls())
      if (l.rfind("hf_codec ", 0) == 0)
        port = static_cast<uint32_t>(std::stoul(l.substr(9)));
    EXPECT_EQ(1u, CountCalls("hf_codec " + std::to_string(port) + " 2"));
    EXPECT_EQ(1u, CountCalls("hf_result " + std::to_string(port) + " " + c.result));
    EXPECT_EQ(c.disconnected ? 0u : 1u, CountCalls("hf_audio " + std::to_string(port)));
    Notices seen = Seen();
    EXPECT_EQ(c.disconnected, seen.back() == "disconnected " + Hex(kUnit));
    EXPECT_EQ(c.disconnected, btc_conn_find(&b_, kUnit) == nullptr);
    EXPECT_EQ(c.disconnected ? -53 : 0, btc_audio_enable(&b_));
    btsim::wait_idle();
  }
}

// The hands-free port: a second open is refused. A unit's own open port is
// taken only while the camera holds a current connection, and only from a
// bonded unit: without one even the bonded unit is ignored.
TEST_F(BtcTest, HandsFreePortGuards) {
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  PairAndConnect();
  BtcConnection other;
  EXPECT_EQ(-54, btc_connect_hfr(&b_, kUnit, &other));
  btc_disconnect(&b_, kUnit, BTC_PROFILE_HANDSFREE);
  ASSERT_EQ(0u, b_.connections.size());
  BtsHfreEvent ev{};
  ev.type = BTS_HFRE_OPEN_PORT_INDICATION;
  ev.port = 77;
  for (const uint8_t* unit : {kStranger, kUnit}) {
    SCOPED_TRACE(Hex(unit));
    std::memcpy(ev.addr, unit, 6);
    HFRE_Event_Callback(stack_, &ev, &b_);
    EXPECT_EQ(0u, b_.connections.size());
    EXPECT_EQ(0u, b_.hf.port);
    EXPECT_EQ(nullptr, b_.hf.conn);
  }
  // With the unit connected: a stranger is still ignored, a second bonded
  // unit's port becomes the current connection.
  BtcBond second;
  std::memcpy(second.addr, kSecondUnit, 6);
  second.hf_rfcomm = 4;
  second.profiles = BTC_PROFILE_MASK_HF;
  b_.white_list.push_back(second);
  {
    std::lock_guard<std::mutex> l(m_);
    notices_.clear();
  }
  ASSERT_EQ(0, btc_connect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  ASSERT_TRUE(RunUntil("connected " + Hex(kUnit)));
  std::lock_guard<std::recursive_mutex> g(b_.lock);
  std::memcpy(ev.addr, kStranger, 6);
  HFRE_Event_Callback(stack_, &ev, &b_);
  EXPECT_EQ(1u, b_.connections.size());
  std::memcpy(ev.addr, kSecondUnit, 6);
  HFRE_Event_Callback(stack_, &ev, &b_);
  EXPECT_EQ(2u, b_.connections.size());
  EXPECT_EQ(77u, b_.hf.port);
  ASSERT_NE(nullptr, b_.hf.conn);
  EXPECT_EQ(0, std::memcmp(kSecondUnit, b_.hf.conn->addr, 6));
  EXPECT_EQ(e_bt_cn_mgr_st_on, b_.state);
}

// An authentication record too short for its address, status and key is
// refused with -6 after ending what it belongs to. While pairing, the
// pairing of the unit being paired ends, whatever the record names.
// Otherwise a link-key request or a status tells the manager the device it
// names is gone, a PIN request or a new key ends it as a pairing; a record
// without a whole address names nobody. Each but the new key leaves the
// manager on.
TEST_F(BtcTest, ShortAuthenticationRecordsEndWhatTheyBelongTo) {
  const std::string unit = Hex(kUnit), stranger = Hex(kStranger);
  struct Case {
    uint32_t type;
    bool pairing;
    uint32_t len;
    Notices notices;
    BtcState state;
  } const cases[] = {
      {BTC_IND_LINK_KEY_REQ, true, 10, {"paired " + unit + " 1"}, e_bt_cn_mgr_st_on},
      {BTC_IND_PIN_REQ, true, 22, {"paired " + unit + " 1"}, e_bt_cn_mgr_st_on},
      {BTC_IND_AUTH_STATUS, true, 3, {"paired " + unit + " 1"}, e_bt_cn_mgr_st_on},
      {BTC_IND_LINK_KEY_CREATE, true, 7, {"paired " + unit + " 1"}, e_bt_cn_mgr_st_on},
      {BTC_IND_LINK_KEY_REQ, false, 22, {"disconnected " + stranger}, e_bt_cn_mgr_st_on},
      {BTC_IND_AUTH_STATUS, false, 6, {"disconnected " + stranger}, e_bt_cn_mgr_st_on},
      {BTC_IND_PIN_REQ, false, 10, {"paired " + stranger + " 1"}, e_bt_cn_mgr_st_on},
      {BTC_IND_LINK_KEY_CREATE, false, 10, {"paired " + stranger + " 1"}, e_bt_cn_mgr_st_pend_conn},
      {BTC_IND_AUTH_STATUS, false, 5, {}, e_bt_cn_mgr_st_on},
      {BTC_IND_PIN_REQ, false, 0, {}, e_bt_cn_mgr_st_on},
      {BTC_IND_LINK_KEY_CREATE, false, 0, {}, e_bt_cn_mgr_st_pend_conn},
  };
  const Bytes record = AuthRecord(kStranger, 0, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.pairing ? " pairing, " : " connecting, ") +
                 std::to_string(c.len) + " bytes");
    btc_switch_state(&b_, e_bt_cn_mgr_st_on);
    if (c.pairing) {
      std::memcpy(b_.pair.addr, kUnit, 6);
      btc_switch_state(&b_, e_bt_cn_mgr_st_pair);
    } else {
      btc_switch_state(&b_, e_bt_cn_mgr_st_pend_conn);
    }
    {
      std::lock_guard<std::mutex> l(m_);
      notices_.clear();
    }
    // The record's bytes in a buffer of their own: a read past them is seen
    // by the sanitizers.
    std::vector<uint8_t> data(record.begin(), record.begin() + c.len);
    EXPECT_EQ(-6, bt_post_btc_event(&b_, c.type, c.len ? data.data() : nullptr, c.len));
    EXPECT_EQ(c.notices, Seen());
    EXPECT_EQ(c.state, b_.state);
    EXPECT_FALSE(btc_pairing_window_open(&b_, kUnit));
  }
}

// An authentication request of a kind nobody answers ends what it belongs
// to as a failed answer does: the manager back on first, then the pairing
// aborted, or the device told disconnected.
TEST_F(BtcTest, UnhandledAuthenticationRequestPutsTheManagerOnFirst) {
  const std::string unit = Hex(kUnit);
  struct Case {
    BtcState state;
    Notices notices;
  } const cases[] = {
      {e_bt_cn_mgr_st_pair, {"paired " + unit + " 1"}},
      {e_bt_cn_mgr_st_pend_conn, {"disconnected " + unit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    btc_switch_state(&b_, e_bt_cn_mgr_st_on);
    std::memcpy(b_.pair.addr, kUnit, 6);
    btc_switch_state(&b_, c.state);
    {
      std::lock_guard<std::mutex> l(m_);
      notices_.clear();
    }
    BtsBtcAuthEvent ev{};
    ev.type = static_cast<BtsBtcAuthType>(42);
    std::memcpy(ev.addr, kUnit, 6);
    GAP_Pair_Callback(stack_, &ev, &b_);
    EXPECT_EQ(c.notices, Seen());
    EXPECT_EQ(e_bt_cn_mgr_st_on, b_.state);
  }
}

// Events of a port other than the one the daemon holds (a late answer for a
// port it already gave up) change nothing: the connection stays and the
// manager hears of no disconnection.
TEST_F(BtcTest, HandsFreeEventsOfAnotherPortAreDropped) {
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  PairAndConnect();
  ASSERT_NE(0u, b_.hf.port);
  struct Case {
    BtsHfreEventType type;
    uint16_t status;
    uint16_t codec;
  } const cases[] = {{BTS_HFRE_OPEN_PORT_CONFIRMATION, 1, 0},
                     {BTS_HFRE_CLOSE_PORT_INDICATION, 0, 0},
                     {BTS_HFRE_CODEC_SELECT_CONFIRMATION, 0, 1},
                     {BTS_HFRE_SLC_INDICATION, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    size_t before = Seen().size();
    uint32_t port = b_.hf.port;
    BtsHfreEvent ev{};
    ev.type = c.type;
    ev.port = port + 100;
    ev.status = c.status;
    ev.codec = c.codec;
    std::memcpy(ev.addr, kUnit, 6);
    HFRE_Event_Callback(stack_, &ev, &b_);
    btsim::wait_idle();
    EXPECT_EQ(port, b_.hf.port);
    EXPECT_NE(nullptr, btc_conn_find(&b_, kUnit));
    EXPECT_EQ(before, Seen().size());
  }
}

// A disconnection while asleep tells the manager nothing; awake it does.
TEST_F(BtcTest, DisconnectingWhileAsleepSendsNoNotice) {
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  PairAndConnect();
  size_t before = Seen().size();
  btc_switch_state(&b_, e_bt_cn_mgr_st_sleep);
  EXPECT_EQ(0u, b_.connections.size());
  EXPECT_EQ(before, Seen().size());
  btc_switch_state(&b_, e_bt_cn_mgr_st_on);
  ASSERT_EQ(0, btc_connect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  ASSERT_TRUE(RunUntil("connected " + Hex(kUnit)));
  ASSERT_EQ(0, btc_disconnect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
  EXPECT_EQ("disconnected " + Hex(kUnit), Seen().back());
}

// An inquiry keeps at most 20 devices.
TEST_F(BtcTest, InquiryKeepsTwentyDevices) {
  for (uint8_t i = 0; i < 22; ++i) {
    const uint8_t a[6] = {0xa0, 0, 0, 0, 0, i};
    btsim::classic_add(a, "Unit " + std::to_string(i), 3, 2);
  }
  ASSERT_EQ(0, btc_scanner_start(&b_, 5));
  btsim::wait_idle();
  std::lock_guard<std::recursive_mutex> g(b_.lock);
  EXPECT_EQ(20, b_.scanner.count);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(i, b_.scanner.results[i].addr[5]);
}

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  std::lock_guard<std::mutex> l(g_lines_lock);
  g_lines.emplace_back(line);
  return true;
}

// What the stack's events carry reaches their lines: a service search's
// response size, time-out, connection error and error response, an inquiry
// answer's page scan modes (a unit that answers twice), the unit's call hold
// and multiparty support and its speaker gain.
TEST_F(BtcTest, StackEventsAreLoggedWithTheirFields) {
  const uint32_t level = g_debug_level;
  g_debug_level = 0x00285420;
  qvLogSetLineHook(KeepLine);
  btsim::classic_add(kUnit, "HF-Unit", 3, 2);
  auto pair = [this] {
    ASSERT_EQ(0, btc_pair(&b_, kUnit, BTC_PROFILE_HANDSFREE));
    ASSERT_TRUE(RunUntil("paired " + Hex(kUnit) + " 0"));
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string line;
    std::string before = "";  // a line that comes earlier
  };
  const Case cases[] = {
      // {{L2CAP}, {RFCOMM, 3}} and the hands-free class: 29 bytes of lists.
      {"attribute response", pair, " SDP Service Search Attribute Response Received (Size = 0x001D)\n"},
      {"time-out",
       [&] {
         btsim::classic_failed_sdp_answers(kUnit, 0, 0, 1);
         pair();
       },
       ": SDP Timeout Received (Size = 0x0000).\n"},
      {"connection error",
       [&] {
         btsim::classic_failed_sdp_answers(kUnit, 1, 0x3e, 1);
         pair();
       },
       ": SDP Connection Error Received error code 3e\n"},
      {"error response",
       [&] {
         btsim::classic_failed_sdp_answers(kUnit, 2, 3, 2);
         pair();
       },
       ": SDP Error Response Received (Size = 0x0002) - Error Code: 3.\n"},
      {"inquiry",
       [&] {
         btsim::classic_inquiry_answer(kUnit, BtsInquiryData{2, 0, 1}, 2);
         ASSERT_EQ(0, btc_scanner_start(&b_, 5));
       },
       " found GAP_Inquiry_Event_Data[1] c1:c2:c3:c4:c5:c6\n\trepetition mode 2 page scan mode 0 page scan "
       "period 1\n"},
      {"inquiry callback without event", [&] { GAP_Inquiry_Callback(stack_, nullptr, &b_); },
       "GAP_Inquiry_Callback: error in callback\n", "Entering GAP_Inquiry_Callback inquiry_running 1\n"},
      {"service level connection",
       [&] {
         btsim::classic_call_hold_support(kUnit, 0x1f);
         ASSERT_EQ(0, btc_connect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
         ASSERT_TRUE(RunUntil("connected " + Hex(kUnit)));
       },
       ": HFRE Open Service Level Conn. Ind., ID={port}, Remote: FeatureValid=TRUE, "
       "SupportedFeatures=0x0000003F, "
       "CH/MPSupport=0x0000001F\n"},
      {"speaker gain", [&] { ASSERT_EQ(0, btsim::classic_speaker_gain(kUnit, 11)); },
       ": HFRE Speaker Gain Indication, ID: {port}, Speaker Gain 0x000B\n"},
      {"disconnect without connection",
       [&] {
         ASSERT_EQ(0, btc_disconnect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
         ASSERT_EQ(0, btc_disconnect(&b_, kUnit, BTC_PROFILE_HANDSFREE));
       },
       "btc_disconnect: Can't find a valid connection for c1:c2:c3:c4:c5:c6 in {list}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> l(m_);
      notices_.clear();
    }
    {
      std::lock_guard<std::mutex> l(g_lines_lock);
      g_lines.clear();
    }
    c.run();
    Settle();
    // The port the unit's hands-free events name.
    std::string want = c.line;
    if (size_t at = want.find("{port}"); at != std::string::npos) {
      char port[8];
      std::snprintf(port, sizeof port, "0x%04X", b_.hf.port);
      want.replace(at, 6, port);
    }
    // The list of connections the search went through.
    if (size_t at = want.find("{list}"); at != std::string::npos) {
      char list[32];
      std::snprintf(list, sizeof list, "%p", static_cast<void*>(&b_.connections));
      want.replace(at, 6, list);
    }
    auto ends_with = [](const std::string& line, const std::string& end) {
      return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    std::lock_guard<std::mutex> l(g_lines_lock);
    size_t from = 0;
    if (!c.before.empty()) {
      while (from < g_lines.size() && !ends_with(g_lines[from], c.before))
        ++from;
      EXPECT_LT(from, g_lines.size()) << c.before;
    }
    bool found = false;
    for (size_t i = from; i < g_lines.size(); ++i)
      found = found || ends_with(g_lines[i], want);
    EXPECT_TRUE(found) << want;
  }
  qvLogSetLineHook(nullptr);
  g_debug_level = level;
}

}  // namespace
