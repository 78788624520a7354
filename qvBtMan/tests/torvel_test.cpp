// The Torvel remote: start-up from the white list, pairing, forgetting, the
// BLE link, languages and narration, driven through the daemon's messages
// with the Bluetooth daemon, the network manager and the remote itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "btmHandlers.h"
#include "btmTest.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "torvelInternal.h"

namespace {

using namespace btmtest;

const Bytes kTorvel = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Bytes kNew = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
const Bytes kOther = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A white-list record: the address, then the attribute bits (LE).
Bytes whiteRecord(const Bytes& addr, uint16_t attrib) {
  return cat(addr, {static_cast<uint8_t>(attrib), static_cast<uint8_t>(attrib >> 8)});
}

struct ScanDevice {
  Bytes addr;
  int8_t rssi;
  uint8_t status = 0x04;
  uint8_t cap = 0x04;
  int serviceLen = 10;  // service data length (UUID included)
  bool inScanResponse = false;
  bool listsUuid = true;
};

// An 82-byte scan entry: UUID list at 20, advertising data at 24 (or the
// scan response), offsets counted from the entry's start.
Bytes scanEntry(const ScanDevice& s) {
  Bytes e(82, 0);
  std::copy(s.addr.begin(), s.addr.end(), e.begin());
  e[6] = 1;
  e[7] = static_cast<uint8_t>(s.rssi);
  const uint16_t uuid = s.listsUuid ? TORVEL_PEER_ADV_UUID : 0x180F;
  e[12] = 20;
  e[13] = 4;
  e[20] = 0x0F;  // a first, unrelated UUID
  e[21] = 0x18;
  e[22] = static_cast<uint8_t>(uuid);
  e[23] = static_cast<uint8_t>(uuid >> 8);
  // A flags structure first, then the service data.
  Bytes ad = {2,
              0x01,
              0x06,
              static_cast<uint8_t>(s.serviceLen + 1),
              0x16,
              static_cast<uint8_t>(TORVEL_PEER_ADV_UUID),
              static_cast<uint8_t>(TORVEL_PEER_ADV_UUID >> 8),
              s.status,
              s.cap};
  ad.resize(static_cast<size_t>(3 + 2 + s.serviceLen), 0xEE);
  std::copy(ad.begin(), ad.end(), e.begin() + 24);
  e[s.inScanResponse ? 18 : 16] = 24;
  e[s.inScanResponse ? 19 : 17] = static_cast<uint8_t>(ad.size());
  return e;
}

Bytes scanAnswer(const std::vector<Bytes>& entries, uint8_t status = 0) {
  Bytes rsp = {status, 1, static_cast<uint8_t>(entries.size()), 0, static_cast<uint8_t>(entries.size())};
  for (const Bytes& e : entries) {
    rsp = cat(rsp, e);
  }
  return rsp;
}

// A BL request of the camera through the network manager.
Bytes camBL(const Bytes& arg) {
  return Msg(10, "BL", arg, QVMBOXtoCAMERA, QVMBOXtoBLE);
}
Bytes camAnswer(const Bytes& arg, uint8_t status) {
  return Reply(10, "BL", arg, QVMBOXtoCAMERA, QVMBOXtoBLE, {}, {status});
}
Bytes fwkBM(uint8_t status) {
  return Msg(14, "BM", {status}, QVMBOXtoBLE, QVMBOXtoWIF);
}
Bytes fwkFK(const Bytes& arg) {
  return Msg(14, "FK", arg, QVMBOXtoBLE, QVMBOXtoBLE);
}

class Torvel : public BtmWorld {
 protected:
  tv_pr_ext_info* Ext() { return tv_ext(pBtMan->h_torvel->sm); }

  // From a white list without a Torvel to the scan list request.
  void ToCheckScan() {
    AnswerWhiteList({});
    Feed(camBL({0x15}));
    Feed(fwkBM(0));
    Advance(TV_SCAN_SECONDS);
    ASSERT_EQ(State(), TP_PR_ST_CHK_SCAN);
    Take();
  }
  // From a fresh start to the BLE pairing of kNew, the one remote seen.
  void RestartToBlePairing() {
    TearDown();
    SetUp();
    ToCheckScan();
    Feed(FwkAnswerBL({0x04, 0x00, 0x64}, scanAnswer({scanEntry({kNew, -40})})));
  }
  // Packets the daemon sent to the remote on connection `conn`.
  std::vector<Bytes> Packets(const std::vector<Sent>& sent) {
    std::vector<Bytes> out;
    for (const Sent& s : With(sent, "BQ")) {
      if (s.bytes[3] == 14) {
        out.push_back(PacketOfBQ(s.bytes));
      }
    }
    return out;
  }
  // With the white list `known`, a pairing of kNew (connection 7) through
  // both pairings up to the remote's confirmation; what was sent is taken.
  void PairNewUntilConfirmed(const std::vector<Bytes>& known) {
    AnswerWhiteList(known);
    Feed(camBL({0x15}));
    Feed(fwkBM(0));
    Advance(TV_SCAN_SECONDS);
    Feed(FwkAnswerBL({0x04, 0x00, 0x64}, scanAnswer({scanEntry({kNew, -40})})));
    Feed(FromFwkBQ(ConnRecord(7, kNew)));
    Feed(fwkFK(cat(cat({5, 0}, kNew), {0})));
    Feed(fwkFK(cat(cat({6, 0}, kNew), {0})));
    Feed(FromFwkBQ(DataRecord(7, Packet(1, 13, {}))));
    Take();
  }
  // The paired Torvel connects on connection 3 and reports Connect_On.
  void ConnectTorvel() {
    AnswerWhiteList({whiteRecord(kTorvel, 0x0140)});
    Feed(FromFwkBQ(ConnRecord(3, kTorvel)));
    Feed(FromFwkBQ(ConnOnRecord(3, kTorvel)));
    ASSERT_EQ(State(), TP_NR_ST_BLE_CONN);
    Take();
  }
};

TEST_F(Torvel, WhiteListFindsTheMarkedRecord) {
  EXPECT_EQ(State(), TP_ST_INIT);
  AnswerWhiteList({whiteRecord(kOther, 0x0040), whiteRecord(kNew, 0x0050), whiteRecord(kOther, 0x00FF),
                   whiteRecord(kTorvel, 0x0140)});
  EXPECT_EQ(State(), TP_PR_ST_IDLE);
  EXPECT_TRUE(Ext()->have_existing_torvel);
  EXPECT_EQ(Bytes(Ext()->torvel_addr, Ext()->torvel_addr + 6), kTorvel);
}

TEST_F(Torvel, WhiteListIsAskedFourTimesAtMost) {
  Take();
  const Bytes bad[] = {{1}, {}, {0, 1, 0}, {1, 0, 0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Feed(FwkAnswerBL({0x06, 0x00, 0xFF}, bad[i]));
    const std::vector<Bytes> bls = BLs(Take());
    if (i < 3) {
      EXPECT_EQ(State(), TP_ST_INIT);
      EXPECT_EQ(bls, (std::vector<Bytes>{{0x06, 0x00, 0xFF}}));
    } else {
      EXPECT_EQ(State(), TP_PR_ST_IDLE);
      EXPECT_TRUE(bls.empty());
    }
  }
  EXPECT_FALSE(Ext()->have_existing_torvel);
}

TEST_F(Torvel, WhiteListCountBeyondTheAnswerReadsOnlyWholeRecords) {
  // Nine records announced, one and a half present; the mark sits in the half.
  Bytes rsp = {0, 1, 9, 0, 9};
  rsp = cat(rsp, whiteRecord(kOther, 0));
  rsp.resize(5 + 41, 0);
  rsp = cat(rsp, whiteRecord(kTorvel, 0x0100));
  Feed(FwkAnswerBL({0x06, 0x00, 0xFF}, rsp));
  EXPECT_EQ(State(), TP_PR_ST_IDLE);
  EXPECT_FALSE(Ext()->have_existing_torvel);
}

TEST_F(Torvel, PairingANewTorvelEndToEnd) {
  AnswerWhiteList({});
  Take();
  // The camera asks to pair: answered at once, a sensor-pairing session opened.
  Feed(camBL({0x15}));
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mbox, "/to_qvnet");
  EXPECT_EQ(sent[0].bytes, camAnswer({0x15}, 0));
  EXPECT_EQ(sent[1].bytes, Msg(2, "PD", {0, 3}, "/to_ble", "/to_qvnet"));
  EXPECT_EQ(State(), TP_PR_ST_ENTER_PR);

  // The session started: the camera learns "pairing started", a scan runs.
  Feed(fwkBM(0));
  sent = Take();
  ASSERT_EQ(With(sent, "BM").size(), 1u);
  EXPECT_EQ(With(sent, "BM")[0].mbox, "/to_qvnet");
  EXPECT_EQ(With(sent, "BM")[0].bytes, fwkBM(4));
  EXPECT_EQ(BLs(sent), (std::vector<Bytes>{{0x01, 0x01}}));
  EXPECT_EQ(State(), TP_PR_ST_SCAN);

  Advance(TV_SCAN_SECONDS);
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{{0x01, 0x00}, {0x04, 0x00, 0x64}}));

  // Two pairing remotes: the stronger one is chosen.
  Feed(FwkAnswerBL({0x04, 0x00, 0x64}, scanAnswer({scanEntry({kOther, -60}), scanEntry({kNew, -40})})));
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{cat(cat({0x02}, kNew), {0x01, 0x03, 0x00})}));
  EXPECT_EQ(State(), TP_PR_ST_PR_BLE);

  // The candidate connects during the BLE pairing.
  Feed(FromFwkBQ(ConnRecord(7, kNew)));
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{{0x1C, 0x01}}));
  Feed(FromFwkBQ(ConnOnRecord(7, kNew)));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 14, {0x01, 0, 0, 0})}));

  // BLE pairing succeeded: the Torvel mark is set, classic pairing starts.
  Feed(fwkFK(cat(cat({5, 0}, kNew), {0})));
  sent = Take();
  EXPECT_EQ(sent.front().mbox, "/to_fwk");
  EXPECT_EQ(sent.front().bytes, Reply(14, "FK", cat(cat({5, 0}, kNew), {0}), "/to_ble", "/to_ble", {}, {0}));
  EXPECT_EQ(BLs(sent), (std::vector<Bytes>{cat(cat({0x07, 8, 1}, kNew), {}), cat(cat({0x0B}, kNew), {0})}));
  EXPECT_EQ(State(), TP_PR_ST_PR_BTC);

  // Classic pairing succeeded: the identity hash goes to the remote.
  Feed(FwkAnswerBL({0x1B}, {0, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}));
  Feed(fwkFK(cat(cat({6, 0}, kNew), {0})));
  sent = Take();
  EXPECT_TRUE(BLs(sent).empty());
  EXPECT_EQ(Packets(sent), (std::vector<Bytes>{Packet(1, 8, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x01, 0, 0, 0})}));
  EXPECT_EQ(State(), TP_PR_ST_SETUP_TRV);

  // The remote confirms; its language list is asked for and answered.
  Feed(FromFwkBQ(DataRecord(7, Packet(1, 13, {}))));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 9, {})}));
  EXPECT_EQ(State(), TP_PR_ST_SETUP_TRV);
  Feed(FromFwkBQ(DataRecord(7, Packet(1, 11, {0x03, 0x84, 0x0B}))));
  sent = Take();
  ASSERT_EQ(With(sent, "CI").size(), 1u);
  EXPECT_EQ(With(sent, "CI")[0].bytes, Msg(14, "CI", {121, 1, 0, 0, 0, 4}, "/to_ble", "/to_qvnet"));
  // Success, nothing old to remove: the session closes.
  EXPECT_EQ(BLs(sent), (std::vector<Bytes>{cat(cat({0x03}, kNew), {0x01})}));
  ASSERT_EQ(With(sent, "PX").size(), 1u);
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);

  Feed(fwkBM(1));
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, fwkBM(5));
  EXPECT_EQ(State(), TP_PR_ST_IDLE);
  EXPECT_TRUE(Ext()->have_existing_torvel);
  EXPECT_EQ(Bytes(Ext()->torvel_addr, Ext()->torvel_addr + 6), kNew);
  EXPECT_EQ(Ext()->torvel_voice_lang, 4u);
}

TEST_F(Torvel, ScanListChoices) {
  struct Case {
    const char* name;
    std::vector<Bytes> entries;
    Bytes chosen;  // empty: scan again
  };
  ScanDevice inResponse{kNew, -50};
  inResponse.inScanResponse = true;
  ScanDevice shortData{kNew, -50};
  shortData.serviceLen = 9;
  ScanDevice notPairing{kNew, -50};
  notPairing.status = 0;
  ScanDevice notTorvel{kNew, -50};
  notTorvel.cap = 0x01;
  ScanDevice noUuid{kNew, -50};
  noUuid.listsUuid = false;
  Bytes broken = scanEntry({kOther, -10});
  broken[12] = 80;  // UUID list beyond the entry
  broken[16] = 78;  // advertising data beyond the entry
  const Case cases[] = {
      {"higher RSSI wins", {scanEntry({kOther, -70}), scanEntry({kNew, -30})}, kNew},
      {"equal RSSI: the first", {scanEntry({kOther, -40}), scanEntry({kNew, -40})}, kOther},
      {"service data only in the scan response", {scanEntry(inResponse)}, kNew},
      {"service data of 9 bytes", {scanEntry(shortData)}, {}},
      {"a Torvel not in pairing", {scanEntry(notPairing)}, {}},
      {"not a Torvel", {scanEntry(notTorvel)}, {}},
      {"UUID not listed", {scanEntry(noUuid)}, {}},
      {"no entries", {}, {}},
      {"entry with offsets beyond itself, then a good one", {broken, scanEntry({kNew, -90})}, kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ToCheckScan();
    Feed(FwkAnswerBL({0x04, 0x00, 0x64}, scanAnswer(c.entries)));
    const std::vector<Bytes> bls = BLs(Take());
    if (c.chosen.empty()) {
      EXPECT_EQ(State(), TP_PR_ST_SCAN);
      EXPECT_EQ(bls, (std::vector<Bytes>{{0x01, 0x01}}));
    } else {
      EXPECT_EQ(State(), TP_PR_ST_PR_BLE);
      ASSERT_EQ(bls.size(), 1u);
      EXPECT_EQ(Bytes(bls[0].begin() + 1, bls[0].begin() + 7), c.chosen);
    }
  }
}

TEST_F(Torvel, ScanErrorsAndTheSeventyFifthMissAbort) {
  ToCheckScan();
  Feed(FwkAnswerBL({0x04, 0x00, 0x64}, {1}));
  std::vector<Sent> sent = Take();
  EXPECT_EQ(With(sent, "PX").size(), 1u);
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
  Feed(fwkBM(1));
  EXPECT_EQ(Take()[0].bytes, fwkBM(6)) << "the camera learns the pairing was aborted";
  EXPECT_EQ(State(), TP_PR_ST_IDLE);

  Feed(camBL({0x15}));
  Feed(fwkBM(0));
  int windows = 1;
  for (;;) {
    Advance(TV_SCAN_SECONDS);
    Feed(FwkAnswerBL({0x04, 0x00, 0x64}, scanAnswer({})));
    if (State() != TP_PR_ST_SCAN) {
      break;
    }
    ++windows;
    ASSERT_LT(windows, 100);
  }
  EXPECT_EQ(windows, 75);
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
}

TEST_F(Torvel, PairingFailuresAndTimeoutsCleanUp) {
  struct Case {
    const char* name;
    Bytes fk;                // the BLE pairing result, or empty for the timeout
    std::vector<Bytes> bls;  // BL sub-commands after the result
  };
  const Case cases[] = {
      {"BLE pairing failed", cat(cat({5, 3}, kNew), {0}), {cat(cat({0x03}, kNew), {0x01})}},
      {"BLE pairing timed out", {}, {cat(cat({0x03}, kNew), {0x01})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartToBlePairing();
    Take();
    if (c.fk.empty()) {
      Advance(TV_BLE_PAIR_SECONDS);
    } else {
      Feed(fwkFK(c.fk));
    }
    const std::vector<Sent> sent = Take();
    EXPECT_EQ(BLs(sent), c.bls);
    EXPECT_EQ(With(sent, "PX").size(), 1u);
    EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
  }

  // Classic pairing fails after BLE pairing: both entries are removed.
  RestartToBlePairing();
  Feed(fwkFK(cat(cat({5, 0}, kNew), {0})));
  Take();
  Feed(fwkFK(cat(cat({6, 1}, kNew), {0})));
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{cat(cat({0x07, 0, 0}, kNew), {}), cat(cat({0x0C}, kNew), {0}),
                                             cat(cat({0x03}, kNew), {0x01})}));
  // A classic time-out: the pending pairing is cancelled the same way.
  RestartToBlePairing();
  Feed(fwkFK(cat(cat({5, 0}, kNew), {0})));
  Take();
  Advance(TV_BTC_PAIR_SECONDS);
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{cat(cat({0x0C}, kNew), {0}), cat(cat({0x07, 0, 0}, kNew), {}),
                                             cat(cat({0x0C}, kNew), {0}), cat(cat({0x03}, kNew), {0x01})}));
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
}

TEST_F(Torvel, PairingAnotherTorvelRemovesTheOldOne) {
  PairNewUntilConfirmed({whiteRecord(kTorvel, 0x0100)});
  Feed(FromFwkBQ(DataRecord(7, Packet(1, 11, {0x80}))));
  std::vector<Sent> sent = Take();
  EXPECT_EQ(BLs(sent),
            (std::vector<Bytes>{cat(cat({0x0C}, kTorvel), {0}), cat(cat({0x07, 0, 0}, kTorvel), {})}));
  EXPECT_EQ(State(), TP_PR_ST_SUCCESS);
  // The removal's answer closes the session.
  Feed(FwkAnswerBL(cat({0x07, 0, 0}, kTorvel), {0}));
  sent = Take();
  EXPECT_EQ(With(sent, "PX").size(), 1u);
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
  EXPECT_EQ(Bytes(Ext()->torvel_addr, Ext()->torvel_addr + 6), kNew);
}

TEST_F(Torvel, CameraRequestsAreAlwaysAnswered) {
  AnswerWhiteList({});
  Take();
  struct Case {
    const char* name;
    Bytes arg;
    uint8_t status;
    int state;
  };
  const Case cases[] = {
      {"forget without a Torvel", {0x14}, 1, TP_PR_ST_IDLE},
      {"stop pairing while idle: default answer", {0x16}, 0, TP_PR_ST_IDLE},
      {"language list while idle: default answer", {0x1D}, 0, TP_PR_ST_IDLE},
      {"voice command id 14", {0x19, 0, 0, 0, 14}, 1, TP_PR_ST_IDLE},
      {"voice status without a connection", {0x1A, 0, 0, 0, 3, 0}, 1, TP_PR_ST_IDLE},
      {"voice request too short", {0x19, 0, 0}, 1, TP_PR_ST_IDLE},
      {"narration start", {0x10}, 0, TP_PR_ST_IDLE},
      {"start pairing", {0x15}, 0, TP_PR_ST_ENTER_PR},
      {"start pairing while pairing: default answer", {0x15}, 0, TP_PR_ST_ENTER_PR},
      {"forget while pairing: default answer", {0x14}, 0, TP_PR_ST_ENTER_PR},
      {"stop pairing", {0x16}, 0, TP_PR_ST_EXIT_PR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(camBL(c.arg));
    const std::vector<Sent> answers = With(Take(), "BL");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].mbox, "/to_qvnet");
    EXPECT_EQ(answers[0].bytes, camAnswer(c.arg, c.status));
    EXPECT_EQ(State(), c.state);
  }
}

TEST_F(Torvel, CameraDeletingTheTorvelsEntryIsTakenOverWithoutAnAnswer) {
  AnswerWhiteList({whiteRecord(kTorvel, 0x0100)});
  Take();
  // Another address, or another bit: passed to the Bluetooth daemon.
  const Bytes passOn[] = {cat({0x07, 0, 0}, kOther), cat({0x07, 4, 1}, kTorvel)};
  for (const Bytes& arg : passOn) {
    const Bytes in = Msg(2, "BL", arg, QVMBOXtoQVHTTP, QVMBOXtoBLE);
    Feed(in);
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mbox, "/to_fwk");
    EXPECT_EQ(sent[0].bytes, in);
  }
  const Bytes removal = cat({0x07, 0, 0}, kTorvel);
  const auto toRequester = [](const std::vector<Sent>& sent) {
    std::vector<Sent> out;
    for (const Sent& s : With(sent, "BL")) {
      if (s.mbox == "/to_qvnet") {
        out.push_back(s);
      }
    }
    return out;
  };
  // The removal is taken over: the machine forgets the Torvel (both its
  // entries go), and the requester gets no answer, neither now nor when
  // the Bluetooth daemon answers the removal, whatever its status.
  for (const uint8_t status : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(status);
    Ext()->have_existing_torvel = 1;
    std::copy(kTorvel.begin(), kTorvel.end(), Ext()->torvel_addr);
    Feed(Msg(2, "BL", removal, QVMBOXtoQVHTTP, QVMBOXtoBLE));
    const std::vector<Sent> sent = Take();
    EXPECT_EQ(BLs(sent), (std::vector<Bytes>{cat(cat({0x0C}, kTorvel), {0}), removal}));
    EXPECT_TRUE(toRequester(sent).empty());
    EXPECT_EQ(State(), TP_PR_ST_FORGET);
    EXPECT_FALSE(Ext()->have_existing_torvel);
    Feed(FwkAnswerBL(removal, {status}));
    EXPECT_EQ(State(), TP_PR_ST_IDLE);
    EXPECT_TRUE(toRequester(Take()).empty());
  }
  // While pairing the machine ignores the forget: nothing is removed, the
  // request does not reach the Bluetooth daemon and is not answered.
  Ext()->have_existing_torvel = 1;
  std::copy(kTorvel.begin(), kTorvel.end(), Ext()->torvel_addr);
  Feed(camBL({0x15}));
  Take();
  ASSERT_EQ(State(), TP_PR_ST_ENTER_PR);
  Feed(Msg(2, "BL", removal, QVMBOXtoQVHTTP, QVMBOXtoBLE));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(State(), TP_PR_ST_ENTER_PR);
  EXPECT_TRUE(Ext()->have_existing_torvel);
}

TEST_F(Torvel, LinkNarrationAndVoiceProgress) {
  AnswerWhiteList({whiteRecord(kTorvel, 0x0140)});
  Take();
  Feed(FromFwkBQ(ConnRecord(3, kTorvel)));
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{{0x1F, 3, 0, 0, 0, 1}, {0x1C, 0x01}}));
  EXPECT_EQ(State(), TP_NR_ST_BLE_CONN);
  // A second link from the same address only gets write-with-response.
  Feed(FromFwkBQ(ConnRecord(4, kTorvel)));
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{{0x1F, 4, 0, 0, 0, 1}}));
  // Other devices are not the Torvel.
  Feed(FromFwkBQ(ConnRecord(5, kOther)));
  EXPECT_TRUE(BLs(Take()).empty());

  // Narration is unsupported: from the remote, from the camera, from its capability word.
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 1, {}))));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 4, {2})}));
  EXPECT_EQ(State(), TP_NR_ST_BLE_CONN);
  Feed(camBL({0x10}));
  std::vector<Sent> sent = Take();
  EXPECT_EQ(With(sent, "BL")[0].bytes, camAnswer({0x10}, 0));
  EXPECT_EQ(Packets(sent), (std::vector<Bytes>{Packet(1, 4, {2})}));
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 15, {0, 0, 3, 0, 0, 0}))));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 4, {2})}));
  EXPECT_EQ(Ext()->torvel_cap, 3u);

  // Voice-recognition progress of the camera goes to the remote.
  Feed(camBL({0x1A, 0, 0, 0, 3, 1}));
  sent = Take();
  EXPECT_EQ(With(sent, "BL")[0].bytes, camAnswer({0x1A, 0, 0, 0, 3, 1}, 0));
  EXPECT_EQ(Packets(sent), (std::vector<Bytes>{Packet(1, 7, {3, 1})}));
  Feed(camBL({0x19, 0, 0, 0, 13}));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 6, {13})}));

  // The Torvel leaves: the wake vote is released.
  Feed(FromFwkBQ(DisconnRecord(3, kTorvel)));
  EXPECT_EQ(BLs(Take()), (std::vector<Bytes>{{0x1C, 0x00}}));
  EXPECT_EQ(State(), TP_PR_ST_IDLE);
}

TEST_F(Torvel, TheTorvelFollowsTheCamerasLanguage) {
  ConnectTorvel();
  auto cn = [](uint8_t key, uint8_t v) {
    return Msg(18, "CN", {key, 4, 0, 0, 0, v, 0, 0, 0}, QVMBOXtoQVNET, QVMBOXtoBLE);
  };
  Feed(cn(117, 3));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 10, {3})}));
  // A change during a change in flight is skipped.
  Feed(cn(117, 5));
  EXPECT_TRUE(Packets(Take()).empty());
  // The remote confirms: the camera's newest language is stored as the Torvel's.
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 12, {0}))));
  std::vector<Sent> sent = Take();
  ASSERT_EQ(With(sent, "BM").size(), 1u);
  EXPECT_EQ(With(sent, "BM")[0].bytes, Msg(14, "BM", {16}, "/to_ble", "/to_wif"));
  ASSERT_EQ(With(sent, "CI").size(), 1u);
  EXPECT_EQ(ElementOf(With(sent, "CI")[0].bytes, TLV_CMDARG), (Bytes{121, 1, 0, 0, 0, 5}));
  EXPECT_EQ(Ext()->set_lang_id, TV_LANG_NONE);

  // A refusal is reported and retried when the timer runs out.
  Feed(cn(117, 6));
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 10, {6})}));
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 12, {1}))));
  sent = Take();
  EXPECT_EQ(With(sent, "BM")[0].bytes, Msg(14, "BM", {17}, "/to_ble", "/to_wif"));
  Advance(TV_SET_LANG_SECONDS);
  EXPECT_EQ(Packets(Take()), (std::vector<Bytes>{Packet(1, 10, {6})}));

  // The camera sets the language through BL 0x1E: answered, change started.
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 12, {0}))));
  Take();
  Feed(camBL({0x1E, 9}));
  sent = Take();
  EXPECT_EQ(With(sent, "BL")[0].bytes, camAnswer({0x1E, 9}, 0));
  EXPECT_EQ(Packets(sent), (std::vector<Bytes>{Packet(1, 10, {9})}));
  // Leaving the link state ends the change in flight.
  Feed(FromFwkBQ(DisconnRecord(3, kTorvel)));
  EXPECT_EQ(Ext()->set_lang_id, TV_LANG_NONE);
  Take();
  Advance(10);
  EXPECT_TRUE(Take().empty());
}

TEST_F(Torvel, CapabilityAnswerWithAnotherLanguageIsStoredAndCorrected) {
  ConnectTorvel();
  Feed(Msg(18, "CN", {117, 1, 0, 0, 0, 3}, QVMBOXtoQVNET, QVMBOXtoBLE));
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 12, {0}))));
  Take();
  ASSERT_EQ(Ext()->torvel_voice_lang, 3u);
  Feed(FromFwkBQ(DataRecord(3, Packet(1, 15, {0, 5, 0, 0, 0, 0}))));
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(With(sent, "CI").size(), 1u);
  EXPECT_EQ(ElementOf(With(sent, "CI")[0].bytes, TLV_CMDARG), (Bytes{121, 1, 0, 0, 0, 5}));
  EXPECT_EQ(Packets(sent), (std::vector<Bytes>{Packet(1, 10, {3})}));

  // Answers the remote sends that are too short or refused change nothing.
  const Bytes ignored[] = {Packet(1, 15, {1, 7, 0, 0, 0, 0}),  Packet(1, 15, {0, 7}), Packet(1, 15, {}),
                           Packet(1, 11, {0x03, 0x04}),        Packet(1, 11, {}),     Packet(1, 12, {}),
                           Packet(1, 15, {0, 40, 0, 0, 0, 0}), Packet(1, 8, {}),      Packet(1, 2, {})};
  for (const Bytes& p : ignored) {
    Feed(FromFwkBQ(DataRecord(3, p)));
  }
  EXPECT_TRUE(With(Take(), "CI").empty());
  EXPECT_EQ(Ext()->torvel_voice_lang, 5u);
}

TEST_F(Torvel, BmMessagesWithoutARowPassThroughUnchanged) {
  AnswerWhiteList({});
  Take();
  struct Case {
    const char* name;
    Bytes msg;
    const char* to;
  };
  const Case cases[] = {
      {"progress while idle", fwkBM(0), QVMBOXtoQVNET},
      {"progress of the language procedure", fwkBM(16), QVMBOXtoQVNET},
      {"answer of the camera", Reply(14, "BM", {4}, QVMBOXtoBLE, QVMBOXtoWIF, {}, {0}), QVMBOXtoFWK},
      {"refusal of the camera", Reply(14, "BM", {5}, QVMBOXtoBLE, QVMBOXtoWIF, {}, {1}), QVMBOXtoFWK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPassedOn(c.msg, c.to);
  }
  // In a pairing state the progress 16 is passed on unchanged as well.
  Feed(camBL({0x15}));
  Take();
  Feed(fwkBM(16));
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, fwkBM(16));
  EXPECT_EQ(State(), TP_PR_ST_ENTER_PR);
}

TEST_F(Torvel, PairingTheKnownTorvelAgainRemovesNothing) {
  PairNewUntilConfirmed({whiteRecord(kNew, 0x0100)});
  Feed(FromFwkBQ(DataRecord(7, Packet(1, 11, {0x80}))));
  const std::vector<Sent> sent = Take();
  EXPECT_EQ(BLs(sent), (std::vector<Bytes>{cat(cat({0x03}, kNew), {0x01})})) << "only the session's own link";
  EXPECT_EQ(With(sent, "PX").size(), 1u);
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
}

TEST_F(Torvel, StopWhileClosingTheSessionClosesItAgain) {
  ToCheckScan();
  Feed(FwkAnswerBL({0x04, 0x00, 0x64}, scanAnswer({}, 1)));
  ASSERT_EQ(State(), TP_PR_ST_EXIT_PR);
  Take();
  Feed(camBL({0x16}));
  const std::vector<Sent> sent = Take();
  EXPECT_EQ(With(sent, "BL")[0].bytes, camAnswer({0x16}, 0));
  EXPECT_EQ(With(sent, "PX").size(), 1u) << "PX a second time";
  EXPECT_EQ(State(), TP_PR_ST_EXIT_PR);
}

TEST_F(Torvel, PairingFromTheLinkStateEndsALanguageChange) {
  ConnectTorvel();
  Feed(Msg(18, "CN", {117, 1, 0, 0, 0, 3}, QVMBOXtoQVNET, QVMBOXtoBLE));
  ASSERT_EQ(Ext()->set_lang_id, 3u);
  Take();
  Feed(camBL({0x15}));
  EXPECT_EQ(Ext()->set_lang_id, TV_LANG_NONE);
  EXPECT_EQ(State(), TP_PR_ST_ENTER_PR);
  std::vector<Sent> sent = Take();
  EXPECT_EQ(With(sent, "BL")[0].bytes, camAnswer({0x15}, 0));
  EXPECT_EQ(With(sent, "PD").size(), 1u);
  // The one timer slot is free again for the scan window.
  Feed(fwkBM(0));
  Take();
  Advance(TV_SCAN_SECONDS);
  EXPECT_EQ(State(), TP_PR_ST_CHK_SCAN);
}

TEST_F(Torvel, AnyConnectOnStartsTheCapabilityExchangeWithTheTorvel) {
  ConnectTorvel();
  Feed(FromFwkBQ(ConnRecord(9, kOther)));
  Take();
  Feed(FromFwkBQ(ConnOnRecord(9, kOther)));
  std::vector<Bytes> toRemote;
  for (const Sent& s : With(Take(), "BQ")) {
    if (s.bytes[3] == 14) {
      toRemote.push_back(ElementOf(s.bytes, TLV_CMDARG));
    }
  }
  // To the Torvel's connection (3), not to the device that reported.
  EXPECT_EQ(toRemote, (std::vector<Bytes>{{2, 3, 0, 0, 0, 23, 7, 6, 1, 14, 1, 0, 0, 0}}));
}

TEST_F(Torvel, LanguageNames) {
  EXPECT_STREQ(voice_lang_name(10), "Korean");
  EXPECT_STREQ(torvel_lang_name(10), "unknown");
  EXPECT_STREQ(voice_lang_name(13), "unknown");
  EXPECT_EQ(map_to_torvel_lang_id(12), 12);
  EXPECT_EQ(map_to_torvel_lang_id(13), -1);
  EXPECT_EQ(map_to_appc_voice_lang_id(0xFFFFFFFFu), -1);
}

}  // namespace
