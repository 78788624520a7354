// The offload state machine as tables of (state, event) -> (state, actions).
// Actions, in order: status-key writes "key:value hex" (the blank write that
// opens each analytics record left out), messages "send <mailbox> <category>
// <command> <argument hex>", child operations and "drop_caches".
#include <gtest/gtest.h>

#include <cstdio>

#include "fakeCsi.h"
#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/temp_dir.h"
#include "yvoSupervisor.h"

namespace {

using yvotest::Act;
using yvotest::Actions;
using yvotest::Csi;
using yvotest::Num;
using namespace YVO;
using Strings = std::vector<std::string>;

// Elements of a sent message, decoded here independently of the code under test.
std::string describe(const Bytes& m, const std::string& mailbox) {
  // An element that is absent leaves its string empty and so shows up as a blank in the line.
  std::string cmd;
  std::string arg;
  std::string dst;
  // Elements start after the four-byte header.
  size_t at = 4;
  while (at + 4 <= m.size()) {
    // The length is big-endian and covers the value alone: 00 07 before a mailbox name means seven
    // bytes, and the next element starts eleven bytes on.
    const size_t len = static_cast<size_t>(m[at + 1] << 8 | m[at + 2]);
    const uint8_t type = m[at + 3];
    const Bytes value(m.begin() + static_cast<long>(at + 4), m.begin() + static_cast<long>(at + 4 + len));
    if (type == 0x41) {
      cmd.assign(value.begin(), value.end());
    } else if (type == 0x42) {
      arg = yvotest::Hex(value);
    } else if (type == 0x43) {
      dst.assign(value.begin(), value.end());
    }
    // The end marker 00 00 00 EE reads as an element of type 0xEE with length 0; no branch takes
    // it, and the step of four ends the loop.
    at += 4 + len;
  }
  // The category is printed from the header's last byte. Subscribing to key 84 gives "send
  // /to_qvnet 16 CR 0154".
  std::string s = "send " + mailbox + " " + std::to_string(m[3]) + " " + cmd + " " + arg;
  // The destination is printed just when it differs from the mailbox used, so a plain expected
  // line also proves that the two agree.
  if (dst != mailbox) {
    s += " (destination " + dst + ")";
  }
  return s;
}

// Stands in for the child processes: it logs each operation as an action and keeps a running flag
// per child. It sends no events by itself, so a test delivers what a real program would report,
// such as kYvoEvent_Pause after pause().
class FakeChildren : public ChildControl {
 public:
  int start(Child c) override {
    Act(c == kUploader ? "xevStart" : "mcStart");
    // The attempt is logged before this check, so a failed start still shows "mcStart" or
    // "xevStart" in the expected actions, and the child is not marked as running.
    if (failStart) {
      return 1;
    }
    run[c] = true;
    return 0;
  }
  // Logged whether or not the child runs, which is why cancel rows list "mcStop" and "xevStop"
  // with no child set up.
  int stop(Child c) override {
    Act(c == kUploader ? "xevStop" : "mcStop");
    run[c] = false;
    return 0;
  }
  int pause() override {
    Act("xevPause");
    return 0;
  }
  int resume() override {
    Act("xevResume");
    return 0;
  }
  void killAll() override {
    Act("killAll");
    run[0] = run[1] = false;
  }
  // An ended child is reported once: the first poll clears the running flag and returns
  // kChildEnded, later ones return kChildNone.
  ChildPoll poll(Child c) override {
    if (!run[c]) {
      return kChildNone;
    }
    if (ended[c]) {
      run[c] = false;
      return kChildEnded;
    }
    return kChildRunning;
  }
  bool running(Child c) const override { return run[c]; }

  // Both arrays are indexed by the Child value.
  bool run[2] = {false, false};
  bool ended[2] = {false, false};
  // Applies to both children; a row that sets it attempts a single start.
  bool failStart = false;
};

// The test framework builds a new fixture for each test, so state and counters do not carry over
// between tests. Within one test the same supervisor is reused, and what is not set again stays.
class Machine : public ::testing::Test {
 protected:
  // Runs after the members are built, so a test starts with an empty action log.
  void SetUp() override { yvotest::Reset(); }

  // Declared before the supervisor, which holds a pointer to it: members are destroyed in reverse
  // order, so the pointer stays valid to the end.
  FakeChildren children_;
  // Sending and dropping caches are replaced by logging, so messages, child operations and key
  // writes land in one list and their relative order can be checked. No record file is passed
  // here; the Leftovers tests do that.
  Supervisor yvo_{[](const Bytes& m, const std::string& box) { Act(describe(m, box)); }, &children_,
                  [] { Act("drop_caches"); }};
};

// Handle 7 is the one runRows gives to setNetwork, so the release must return the stored handle.
constexpr const char* kNR = "send /to_qvnet 18 NR 07";
// The argument is the same nine bytes the intake test expects from nraAllocateMessage: 120 is 0x78
// and "YVO" is 59 56 4f.
constexpr const char* kNA = "send /to_qvnet 18 NA 020000780059564f00";
// Key 103 is the access mode: set to 1 when new media is found, and back to 0 when a run gives up
// what it holds.
constexpr const char* kOff = "103:00000000";

// A suspend of the platform daemon from its reply box.
Bytes suspendFrom(const std::string& box) {
  using qvtest::Text;
  // The source element carries the box, because that is where the acknowledgement must go; the
  // destination stays the supervisor's own mailbox.
  return qvtest::Message(
      24, {{0x41, Text("EV")}, {0x42, {33, 0, 0, 0}}, {0x44, Text(box)}, {0x43, Text(QVMBOXtoYVO)}});
}

// One step of the machine: starting state and event, then the state and the complete action list
// that must follow. Rows are filled by position, so a new field belongs at the end with a default,
// or the existing rows shift.
struct Row {
  const char* name;
  YvoState state;
  uint32_t event;
  YvoState next;
  Strings actions;
  // Set-up beyond the defaults: no child runs, no network, empty store.
  bool network = false;
  bool uploader = false;
  bool checker = false;
  // Keys preset in the status store. Numbers are stored lowest byte first, so Num(0x01020304)
  // appears in an action as 04030201.
  std::map<uint32_t, Bytes> csi = {};
  // Decides how a completed upload ends: 0 stays on, 1 turns off.
  uint32_t triggerType = 0;
  bool failStart = false;
  // Keys whose read fails. That differs from a key that is merely absent: without key 102 the
  // feature counts as off, while a failed read of it is an error with its own status writes.
  std::vector<uint32_t> failGet = {};
};

// Runs the rows on one supervisor and sets up state, network, trigger type and children again for
// each, so the order of the rows does not matter. The children's ended flags are left alone
// because no row sends a tick.
void runRows(Machine* t, FakeChildren* children, Supervisor* yvo, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Comes before the set-up, so the row's keys are not lost and the previous row's actions do
    // not count.
    yvotest::Reset();
    Csi().values = r.csi;
    for (uint32_t k : r.failGet) {
      Csi().failGet.insert(k);
    }
    children->run[kUploader] = r.uploader;
    children->run[kChecker] = r.checker;
    children->failStart = r.failStart;
    // Places the machine in the state without its entry actions. Rows that expect an empty list
    // depend on this, as the log is not cleared again before the comparison.
    yvo->setState(r.state);
    // The handle is passed even when no network is held; the flag decides whether a release is
    // sent.
    yvo->setNetwork(r.network, 7);
    yvo->setTriggerType(r.triggerType);
    // Each row is the first failure of its evaluation.
    yvo->status().clearStickyRecorded();
    // The one step under test; what is logged from here on is the row's result.
    yvo->onEvent(r.event);
    // Names are compared instead of numbers, so a failure prints readable states.
    EXPECT_EQ(stateName(r.next).text, std::string(stateName(yvo->state()).text));
    // Compares the whole list in order, so an extra, missing or swapped action fails the row.
    EXPECT_EQ(r.actions, Actions());
  }
  (void)t;
}

// In a key 98 write the first byte is the state it was made in and the last byte the error number,
// 0 on plain entry to a state. "98:0602030e" is error 14 raised in Eval, state 6, and the
// "98:08010300" that ends the row is the entry to NotEntered, state 8.
TEST_F(Machine, Evaluation) {
  // Key 102 set to 1 turns the feature on; the rows without it end in NotEntered before the
  // checker is started.
  const std::map<uint32_t, Bytes> enabled = {{102, Num(1)}};
  // The feature is read first, then the card state, then the checker starts, and a failure at one
  // step leaves out the later ones. With key 62 at 0xFFFFFFFF there is no "mcStart" but error 14
  // and result 4 in key 96. An unreadable trigger type is the exception: it is logged and the
  // checker starts anyway. When the checker does not start, key 100 receives the status last
  // written to key 98.
  std::vector<Row> rows = {
      {"trigger while subscribing is kept for later",
       kYvoState_CSISubscribe,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_CSISubscribe,
       {}},
      {"trigger with the feature on starts the checker",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_Eval,
       {"74:0b000000", "98:06010300", "mcStart"},
       false,
       false,
       false,
       enabled},
      {"card not usable",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_NotEntered,
       {"74:0b000000", "98:06010300", "98:0602030e", "96:04000000", "122:0602030e", "74:0c000000",
        "98:08010300"},
       false,
       false,
       false,
       {{102, Num(1)}, {62, Num(0xFFFFFFFF)}}},
      {"card state unreadable",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_NotEntered,
       {"74:0b000000", "98:06010300", "87:77020019", "98:06040305", "98:06040305", "96:04000000",
        "122:06040305", "74:0c000000", "98:08010300"},
       false,
       false,
       false,
       enabled,
       0,
       false,
       {62}},
      {"feature off",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_NotEntered,
       {"74:0b000000", "98:06010300", "96:00000000", "100:00000000", "74:0c000000", "98:08010300"}},
      {"feature unreadable",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_NotEntered,
       {"74:0b000000", "98:06010300", "98:06040305", "98:06040305", "100:06040305", "96:08000000",
        "122:06040305", "74:0c000000", "98:08010300"},
       false,
       false,
       false,
       {},
       0,
       false,
       {102}},
      {"checker does not start",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_NotEntered,
       {"74:0b000000", "98:06010300", "mcStart", "100:06010300", "96:08000000", "122:06010300", "74:0c000000",
        "98:08010300"},
       false,
       false,
       false,
       enabled,
       0,
       true},
      {"trigger type unreadable: logged, the evaluation goes on",
       kYvoState_NotTriggered,
       kYvoEvent_WMSRequestTrigger,
       kYvoState_Eval,
       {"87:77020016", "98:05040305", "74:0b000000", "98:06010300", "mcStart"},
       false,
       false,
       false,
       enabled,
       0,
       false,
       {72}},
      {"trigger in another state", kYvoState_Eval, kYvoEvent_WMSRequestTrigger, kYvoState_Eval, {}},
      {"new media",
       kYvoState_Eval,
       kYvoEvent_NewMedia,
       kYvoState_Entered,
       {"mcStop", "103:01000000", "74:01000000", "98:07010300", kNA},
       false,
       false,
       true},
      {"new media out of turn only collects the checker",
       kYvoState_NotTriggered,
       kYvoEvent_NewMedia,
       kYvoState_NotTriggered,
       {"mcStop"}},
      {"no new media",
       kYvoState_Eval,
       kYvoEvent_NoNewMedia,
       kYvoState_NotEntered,
       {"mcStop", "98:06020310", "96:01000000", "74:0c000000", "98:08010300"},
       false,
       false,
       true},
      {"check failed",
       kYvoState_Eval,
       kYvoEvent_NewMediaCheckFailed,
       kYvoState_NotEntered,
       {"mcStop", "98:06040312", "100:06040312", "96:08000000", "122:06040312", "74:0c000000", "98:08010300"},
       false,
       false,
       true,
       {{98, Num(0x12030406)}}},
  };
  runRows(this, &children_, &yvo_, rows);
}

TEST_F(Machine, Network) {
  // Owner 2 is the supervisor itself, and owner state 1 means the network is still searching.
  const std::map<uint32_t, Bytes> searching = {{83, {2}}, {84, {1}}};
  // After a grant the machine reads keys 83 and 84 itself instead of waiting for notices. State 1
  // leads to ConnectingToSink and state 2 passes through it to ConnectingToCloud and starts the
  // uploader, hence both "98:0b010300" and "98:12010300". With nothing in key 84 it waits in
  // NraAcked. If key 83 names owner 3, the grant is given back at once. Searching again during an
  // upload stops the uploader but keeps the network, so that row has no release.
  std::vector<Row> rows = {
      {"granted while searching",
       kYvoState_Entered,
       kYvoEvent_NraAck,
       kYvoState_ConnectingToSink,
       {"98:09010300", "xevStop", "74:02000000", "98:0b010300"},
       true,
       false,
       false,
       searching},
      {"granted and already connected",
       kYvoState_Entered,
       kYvoEvent_NraAck,
       kYvoState_ConnectingToCloud,
       {"98:09010300", "74:02000000", "98:0b010300", "87:740002ff", "87:750000ff", "xevStart", "74:0e000000",
        "98:12010300"},
       true,
       false,
       false,
       {{83, {2}}, {84, {2}}}},
      {"granted, owner state 0: wait",
       kYvoState_Entered,
       kYvoEvent_NraAck,
       kYvoState_NraAcked,
       {"98:09010300"},
       true,
       false,
       false,
       {{83, {2}}}},
      {"granted to another owner",
       kYvoState_Entered,
       kYvoEvent_NraAck,
       kYvoState_NotEntered,
       {"98:09010300", kNR, kOff, "98:0903030a", "96:02000000", "122:0903030a", "74:0c000000", "98:08010300"},
       true,
       false,
       false,
       {{83, {3}}, {84, {1}}}},
      {"granted, owner state unreadable: error exit",
       kYvoState_Entered,
       kYvoEvent_NraAck,
       kYvoState_CSIUnsubscribe,
       {"98:09010300", "87:77020018", "98:09040305", kNR, kOff, "98:01010300", "send /to_qvnet 16 CR 0054",
        "98:04010300"},
       true,
       false,
       false,
       {{83, {2}}},
       0,
       false,
       {84}},
      {"grant out of turn", kYvoState_NotTriggered, kYvoEvent_NraAck, kYvoState_NotTriggered, {}},
      {"refused",
       kYvoState_Entered,
       kYvoEvent_NraNack,
       kYvoState_NotEntered,
       {"87:720201ff", "98:07030309", "96:02000000", "122:07030309", kOff, "74:0c000000", "98:08010300"}},
      {"searching again while uploading",
       kYvoState_OffloadingXEV,
       kYvoEvent_NetworkSearchingProvisioning,
       kYvoState_ConnectingToSink,
       {"87:720202ff", "xevStop", "98:0d02030c", "74:02000000", "98:0b010300"},
       true,
       true},
      {"connected, the upload program does not start",
       kYvoState_ConnectingToSink,
       kYvoEvent_NetworkConnected,
       kYvoState_FailedStayOn,
       {"87:740002ff", "87:750000ff", "xevStart", "100:0b010300", "96:08000000", "122:0b010300", kNR, kOff,
        "74:07000000", "98:0c010300"},
       true,
       false,
       false,
       {{98, Num(0x0003010b)}},
       0,
       true},
      {"connected in another state", kYvoState_Entered, kYvoEvent_NetworkConnected, kYvoState_Entered, {}},
      {"time-out while connecting",
       kYvoState_ConnectingToSink,
       kYvoEvent_NetworkTimeout,
       kYvoState_FailedStayOn,
       {"87:720203ff", kNR, kOff, "98:0b03030b", "96:02000000", "122:0b03030b", "74:07000000", "98:0c010300"},
       true},
      {"time-out before the grant was read",
       kYvoState_NraAcked,
       kYvoEvent_NetworkTimeout,
       kYvoState_NraAcked,
       {}},
      {"other owner while uploading",
       kYvoState_EnumeratingMedia,
       kYvoEvent_NetworkOwnerNotMe,
       kYvoState_FailedStayOn,
       {"87:720200ff", "xevStop", kNR, kOff, "98:1303030a", "96:02000000", "122:1303030a", "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"other owner while idle",
       kYvoState_NotTriggered,
       kYvoEvent_NetworkOwnerNotMe,
       kYvoState_NotTriggered,
       {}},
  };
  runRows(this, &children_, &yvo_, rows);
}

TEST_F(Machine, Upload) {
  // When the uploader reports a failure, the error is recorded first, then the uploader is
  // stopped, the network released and the access mode reset, and the new state is entered last.
  // For kYvoEvent_XEVFailed the detail comes from key 99: 0x01020304 there becomes "100:04030201"
  // and is repeated in key 122. A pause or resume request only calls the child; the state changes
  // when the child's own event arrives.
  std::vector<Row> rows = {
      {"cloud reached",
       kYvoState_ConnectingToCloud,
       kYvoEvent_XEVConnected,
       kYvoState_EnumeratingMedia,
       {"74:0f000000", "98:13010300"},
       true,
       true},
      {"cloud reached twice",
       kYvoState_EnumeratingMedia,
       kYvoEvent_XEVConnected,
       kYvoState_EnumeratingMedia,
       {},
       true,
       true},
      {"offloading",
       kYvoState_EnumeratingMedia,
       kYvoEvent_XEVOffloading,
       kYvoState_OffloadingXEV,
       {"74:03000000", "98:0d010300"},
       true,
       true},
      {"complete, stay on",
       kYvoState_OffloadingXEV,
       kYvoEvent_XEVComplete,
       kYvoState_CompleteStayOn,
       {"87:7002ffff", "xevStop", kNR, kOff, "74:05000000", "98:0f010300"},
       true,
       true},
      {"complete, turn off",
       kYvoState_OffloadingXEV,
       kYvoEvent_XEVComplete,
       kYvoState_CompleteTurnOff,
       {"87:7002ffff", "xevStop", kNR, kOff, "74:06000000", "98:10010300"},
       true,
       true,
       false,
       {},
       1},
      {"complete while paused changes nothing",
       kYvoState_Paused,
       kYvoEvent_XEVComplete,
       kYvoState_Paused,
       {},
       true,
       true},
      {"cloud connect failed",
       kYvoState_ConnectingToCloud,
       kYvoEvent_XEVConnectFailed,
       kYvoState_FailedStayOn,
       {"87:7305ffff", "98:12030313", "96:03000000", "122:12030313", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"delinked",
       kYvoState_OffloadingXEV,
       kYvoEvent_XEVDelinked,
       kYvoState_FailedStayOn,
       {"87:7307ffff", "98:0d030315", "96:07000000", "122:0d030315", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"failed while enumerating",
       kYvoState_EnumeratingMedia,
       kYvoEvent_XEVFailed,
       kYvoState_FailedStayOn,
       {"87:7303ffff", "100:04030201", "96:08000000", "122:04030201", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true,
       false,
       {{99, Num(0x01020304)}}},
      {"failed while offloading",
       kYvoState_OffloadingXEV,
       kYvoEvent_XEVFailed,
       kYvoState_FailedStayOn,
       {"87:7302ffff", "100:00000000", "96:08000000", "122:00000000", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"failed while connecting",
       kYvoState_ConnectingToCloud,
       kYvoEvent_XEVFailed,
       kYvoState_FailedStayOn,
       {"87:7304ffff", "100:00000000", "96:08000000", "122:00000000", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"cloud full",
       kYvoState_OffloadingXEV,
       kYvoEvent_XEVCloudFull,
       kYvoState_FailedStayOn,
       {"87:7308ffff", "98:0d030316", "96:09000000", "122:0d030316", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"network failure",
       kYvoState_OffloadingXEV,
       kYvoEvent_XEVNetworkFail,
       kYvoState_FailedStayOn,
       {"87:7200ffff", "98:0d03030d", "96:02000000", "122:0d03030d", "xevStop", kNR, kOff, "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"pause request",
       kYvoState_OffloadingXEV,
       kYvoEvent_RequestPause,
       kYvoState_OffloadingXEV,
       {"xevPause"},
       true,
       true},
      {"paused", kYvoState_OffloadingXEV, kYvoEvent_Pause, kYvoState_Paused, {"98:11010300"}, true, true},
      {"pause request while paused",
       kYvoState_Paused,
       kYvoEvent_RequestPause,
       kYvoState_Paused,
       {},
       true,
       true},
      {"resume request",
       kYvoState_Paused,
       kYvoEvent_RequestResume,
       kYvoState_Paused,
       {"xevResume"},
       true,
       true},
      {"resumed",
       kYvoState_Paused,
       kYvoEvent_Resume,
       kYvoState_OffloadingXEV,
       {"74:03000000", "98:0d010300"},
       true,
       true},
      {"card gone while uploading",
       kYvoState_Paused,
       kYvoEvent_SDNotOk,
       kYvoState_FailedStayOn,
       {"drop_caches", "xevStop", kNR, kOff, "98:1102030e", "96:04000000", "122:1102030e", "74:07000000",
        "98:0c010300"},
       true,
       true},
      {"card gone while waiting for the network",
       kYvoState_Entered,
       kYvoEvent_SDNotOk,
       kYvoState_FailedStayOn,
       {"drop_caches", "xevStop", kNR, kOff, "98:0702030e", "96:04000000", "122:0702030e", "74:07000000",
        "98:0c010300"},
       true},
      {"card gone while idle only drops the caches",
       kYvoState_NotTriggered,
       kYvoEvent_SDNotOk,
       kYvoState_NotTriggered,
       {"drop_caches"}},
  };
  runRows(this, &children_, &yvo_, rows);
}

TEST_F(Machine, RequestsAndEndings) {
  // Shared by the rows that cancel without a network held: there is no release message, yet the
  // access mode is still reset. Cancelling a second time gives the same list.
  const Strings cancelled = {"87:720500ff", "mcStop",       "xevStop",     kOff,
                             "96:00000000", "100:00000000", "74:09000000", "98:0a010300"};
  // Cancel and power-off clean up in a running state; idle, failed and completed states ignore a
  // cancel. In the error exit they clean up too but keep the state, so no state entry closes the
  // list. A receive failure passes through the error state, seen as "98:01010300", while a
  // terminate goes straight to unsubscribing. Unknown event numbers record error 6 and change
  // nothing else.
  std::vector<Row> rows = {
      {"cancel while evaluating", kYvoState_Eval, kYvoEvent_WMSRequestUXCancel, kYvoState_CancelOkStayOn,
       cancelled, false, false, true},
      {"cancel while subscribing", kYvoState_CSISubscribe, kYvoEvent_WMSRequestUXCancel,
       kYvoState_CancelOkStayOn, cancelled},
      {"cancel when cancelled", kYvoState_CancelOkStayOn, kYvoEvent_WMSRequestUXCancel,
       kYvoState_CancelOkStayOn, cancelled},
      {"cancel while idle", kYvoState_NotTriggered, kYvoEvent_WMSRequestUXCancel, kYvoState_NotTriggered, {}},
      {"cancel after a failure",
       kYvoState_FailedStayOn,
       kYvoEvent_WMSRequestUXCancel,
       kYvoState_FailedStayOn,
       {}},
      {"cancel when complete",
       kYvoState_CompleteTurnOff,
       kYvoEvent_WMSRequestUXCancel,
       kYvoState_CompleteTurnOff,
       {}},
      // The exit goes on; what still runs is stopped and the network given
      // back.
      {"cancel during the error exit",
       kYvoState_CSIUnsubscribe,
       kYvoEvent_WMSRequestUXCancel,
       kYvoState_CSIUnsubscribe,
       {"87:720500ff", "mcStop", "xevStop", kNR, kOff, "96:00000000", "100:00000000"},
       true,
       true,
       true},
      {"power-off during the error exit",
       kYvoState_CSIUnsubscribe,
       kYvoEvent_WMSRequestPOff,
       kYvoState_CSIUnsubscribe,
       {"87:720501ff", "mcStop", "xevStop", kNR, kOff, "96:00000000", "100:00000000"},
       true,
       true},
      {"cancel in the error state",
       kYvoState_Error,
       kYvoEvent_WMSRequestUXCancel,
       kYvoState_Error,
       {"87:720500ff", "mcStop", "xevStop", kOff, "96:00000000", "100:00000000"}},
      {"power-off while uploading",
       kYvoState_OffloadingXEV,
       kYvoEvent_WMSRequestPOff,
       kYvoState_NotTriggered,
       {"87:720501ff", "mcStop", "xevStop", kNR, kOff, "96:00000000", "100:00000000", "74:00000000",
        "98:05010300"},
       true,
       true},
      {"exit request after a failure",
       kYvoState_FailedStayOn,
       kYvoEvent_WMSRequestExit,
       kYvoState_NotTriggered,
       {"96:00000000", "100:00000000", "74:00000000", "98:05010300"}},
      {"exit request while evaluating", kYvoState_Eval, kYvoEvent_WMSRequestExit, kYvoState_Eval, {}},
      {"receive failure",
       kYvoState_NotTriggered,
       kYvoEvent_MsgReceiveFailed,
       kYvoState_CSIUnsubscribe,
       {"98:05040303", "98:01010300", "send /to_qvnet 16 CR 0054", "98:04010300"}},
      {"terminate while uploading",
       kYvoState_OffloadingXEV,
       kYvoEvent_Terminate,
       kYvoState_CSIUnsubscribe,
       {"xevStop", kNR, kOff, "send /to_qvnet 16 CR 0054", "98:04010300"},
       true,
       true},
      {"event 34", kYvoState_NotTriggered, kYvoEvent_Invalid, kYvoState_NotTriggered, {"98:05020306"}},
      {"event 15", kYvoState_Eval, 15, kYvoState_Eval, {"98:06020306"}},
      {"event 0xffffffff", kYvoState_Eval, 0xFFFFFFFF, kYvoState_Eval, {"98:06020306"}},
      {"nothing to do", kYvoState_OffloadingXEV, kYvoEvent_NOP, kYvoState_OffloadingXEV, {}, true, true},
      {"acknowledgement out of turn",
       kYvoState_NotTriggered,
       kYvoEvent_CSIRegisterAck,
       kYvoState_NotTriggered,
       {}},
      {"refused subscription",
       kYvoState_CSISubscribe,
       kYvoEvent_CSIRegisterNack,
       kYvoState_CSIUnsubscribe,
       {"98:01010300", "send /to_qvnet 16 CR 0054", "98:04010300"}},
  };
  runRows(this, &children_, &yvo_, rows);
}

TEST_F(Machine, SuspendIsAlwaysAcknowledged) {
  struct Case {
    YvoState state;
    YvoState next;
    Strings actions;
  };
  const std::string ack = "send /to_yvo_42 25 EV 00";
  // In the upload case the acknowledgement comes last, after the children are killed, the network
  // is released and the status keys are cleared. A sender that got it earlier could go on while
  // the network was still held.
  const Case cases[] = {
      {kYvoState_NotTriggered, kYvoState_NotTriggered, {ack}},
      {kYvoState_CSISubscribe, kYvoState_CSISubscribe, {ack}},
      {kYvoState_OffloadingXEV,
       kYvoState_NotTriggered,
       {"killAll", kNR, kOff, "96:00000000", "100:00000000", "73:00000000", "74:00000000", "98:05010300",
        ack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(stateName(c.state).text);
    yvotest::Reset();
    yvo_.setState(c.state);
    // The network is marked as held in each case, but just the upload state gives it back.
    yvo_.setNetwork(true, 7);
    const Bytes m = suspendFrom("/to_yvo_42");
    // Goes in as raw bytes rather than through onEvent, because the reply box comes from parsing
    // the message.
    yvo_.onMessage(m.data(), static_cast<int>(m.size()));
    EXPECT_EQ(c.next, yvo_.state());
    EXPECT_EQ(c.actions, Actions());
  }
  // A suspend from any other mailbox is acknowledged there.
  yvotest::Reset();
  yvo_.setState(kYvoState_NotTriggered);
  const Bytes other = suspendFrom(QVMBOXtoQVNET);
  yvo_.onMessage(other.data(), static_cast<int>(other.size()));
  EXPECT_EQ(Strings{"send /to_qvnet 25 EV 00"}, Actions());
}

TEST_F(Machine, SubscriptionsWithADeferredTrigger) {
  // Starting sends the first subscription and enters CSISubscribe; the other keys follow one at a
  // time as replies arrive.
  yvo_.start();
  EXPECT_EQ(kYvoState_CSISubscribe, yvo_.state());
  // A trigger cannot be evaluated before the subscriptions are complete, so it is remembered and
  // not dropped.
  yvo_.onEvent(kYvoEvent_WMSRequestTrigger);
  EXPECT_TRUE(yvo_.triggerDeferred());
  // One acknowledgement for each of the keys 84, 83, 62 and 73, or 54, 53, 3e and 49 in hex. The
  // fourth leads to NotTriggered.
  for (int i = 0; i < 4; ++i) {
    yvo_.onEvent(kYvoEvent_CSIRegisterAck);
  }
  // The kept trigger goes out last, as a message to the supervisor's own mailbox, after the entry
  // to NotTriggered has cleared the status keys. The test does not deliver that message, so the
  // machine stays in NotTriggered.
  const Strings expected = {"send /to_qvnet 16 CR 0154",
                            "98:03010300",
                            "send /to_qvnet 16 CR 0153",
                            "send /to_qvnet 16 CR 013e",
                            "send /to_qvnet 16 CR 0149",
                            "96:00000000",
                            "100:00000000",
                            "74:00000000",
                            "98:05010300",
                            "send /to_yvo 24 EV 02000000"};
  EXPECT_EQ(expected, Actions());
  EXPECT_EQ(kYvoState_NotTriggered, yvo_.state());
  EXPECT_FALSE(yvo_.triggerDeferred());
}

TEST_F(Machine, UnsubscriptionGoesOnPastRefusalsToTheExit) {
  yvo_.setState(kYvoState_NotTriggered);
  // With no network held there is no release, but the uploader stop and the access-mode reset
  // still happen before the first unsubscription.
  yvo_.onEvent(kYvoEvent_Terminate);
  // A refusal moves on to the next key just as an acknowledgement does; otherwise a refusal could
  // keep the process from ending.
  yvo_.onEvent(kYvoEvent_CSIRegisterNack);
  yvo_.onEvent(kYvoEvent_CSIRegisterAck);
  yvo_.onEvent(kYvoEvent_CSIRegisterAck);
  // Three of the four replies are in, and the last key is still outstanding.
  EXPECT_FALSE(yvo_.exited());
  yvo_.onEvent(kYvoEvent_CSIRegisterAck);
  EXPECT_TRUE(yvo_.exited());
  // The keys go in the order in which they were subscribed, with 0 as the first argument byte. The
  // last line is the entry to state 2, after the fourth reply.
  const Strings expected = {"xevStop",
                            kOff,
                            "send /to_qvnet 16 CR 0054",
                            "98:04010300",
                            "send /to_qvnet 16 CR 0053",
                            "send /to_qvnet 16 CR 003e",
                            "send /to_qvnet 16 CR 0049",
                            "98:02010300"};
  EXPECT_EQ(expected, Actions());
}

TEST_F(Machine, FailedStateKeyStartsTheErrorExitOnce) {
  // CSI_WMS_STATE cannot be written: the new state's entry gives way to the
  // unsubscription, and the handler's later steps do not replace it.
  yvo_.setState(kYvoState_Eval);
  // Key 74 is written on entry to a new state, so the failure strikes in the middle of the change
  // to Entered.
  Csi().failSet.insert(74);
  children_.run[kChecker] = true;
  yvo_.onEvent(kYvoEvent_NewMedia);
  EXPECT_EQ(kYvoState_CSIUnsubscribe, yvo_.state());
  // The failed write is recorded as error 5 in state 7, Entered, and the first unsubscription goes
  // out. The handler then still sends its network request, which is why kNA comes after the
  // unsubscription.
  const Strings expected = {
      "mcStop", "103:01000000", "87:7702000c", "98:07040305", "send /to_qvnet 16 CR 0054", kNA};
  EXPECT_EQ(expected, Actions());
  // The next event runs normally again: the unsubscription goes on.
  Actions().clear();
  // Key 74 still cannot be written, but this step does not touch it: the reply brings the next
  // unsubscription and no second error exit.
  yvo_.onEvent(kYvoEvent_CSIRegisterAck);
  EXPECT_EQ(Strings{"send /to_qvnet 16 CR 0053"}, Actions());
}

TEST_F(Machine, TicksNoticeEndedChildrenAndTimeOuts) {
  // The upload program ended by itself.
  yvo_.setState(kYvoState_OffloadingXEV);
  yvo_.setNetwork(true, 7);
  children_.run[kUploader] = true;
  // The next poll reports the end of a program that nobody stopped and that sent no final event.
  children_.ended[kUploader] = true;
  yvo_.onEvent(kYvoEvent_Tick);
  EXPECT_EQ(kYvoState_FailedStayOn, yvo_.state());
  // There is no "xevStop", as the program is already gone. Error 8 is written in state 0x0d,
  // OffloadingXEV, and repeated in keys 100 and 122.
  Strings expected = {"87:7702001c",  kNR,           kOff,           "98:0d020308",
                      "100:0d020308", "96:08000000", "122:0d020308", "74:07000000",
                      "98:0c010300"};
  EXPECT_EQ(expected, Actions());

  // The checker ended before its event.
  yvotest::Reset();
  // The same supervisor goes on from the first half; resetting the fakes does not clear its memory
  // that a failure was recorded.
  yvo_.setState(kYvoState_Eval);
  children_.run[kChecker] = true;
  children_.ended[kChecker] = true;
  yvo_.onEvent(kYvoEvent_Tick);
  EXPECT_EQ(kYvoState_NotEntered, yvo_.state());
  // The same ending as the "check failed" row of the evaluation table, but without the key 122
  // write: that key takes the first failure, and the uploader's end above already used it up.
  expected = {"87:7702001d", "98:06040312", "100:06040312", "96:08000000", "74:0c000000", "98:08010300"};
  EXPECT_EQ(expected, Actions());
}

TEST_F(Machine, PauseThatIsNeverAcknowledgedEndsAfterTheEleventhTick) {
  yvo_.setState(kYvoState_OffloadingXEV);
  yvo_.setNetwork(true, 7);
  children_.run[kUploader] = true;
  // Starts the wait for kYvoEvent_Pause, which this test never sends.
  yvo_.onEvent(kYvoEvent_RequestPause);
  // Ten ticks are still within the limit, so the state must not have changed after them.
  for (int i = 0; i < 10; ++i) {
    yvo_.onEvent(kYvoEvent_Tick);
  }
  EXPECT_EQ(kYvoState_OffloadingXEV, yvo_.state());
  // Removes the "xevPause" of the request, so that the list below holds the eleventh tick alone.
  Actions().clear();
  yvo_.onEvent(kYvoEvent_Tick);
  EXPECT_EQ(kYvoState_FailedStayOn, yvo_.state());
  // The last byte of the status, 0x18, is error 24. This ending writes no key 96, 100 or 122,
  // unlike the failures the uploader reports.
  const Strings expected = {"87:7301ffff", "98:0d020318", "xevStop", kNR, kOff, "74:07000000", "98:0c010300"};
  EXPECT_EQ(expected, Actions());
}

TEST_F(Machine, ResumeTimeOutIsError23) {
  yvo_.setState(kYvoState_Paused);
  children_.run[kUploader] = true;
  yvo_.onEvent(kYvoEvent_RequestResume);
  // The same limit as for the pause, run through in one go.
  for (int i = 0; i < 11; ++i) {
    yvo_.onEvent(kYvoEvent_Tick);
  }
  EXPECT_EQ(kYvoState_FailedStayOn, yvo_.state());
  // Looks for the error alone, not for the whole list: 0x11 is state 17, Paused, and 0x17 is 23.
  EXPECT_NE(Actions().end(), std::find(Actions().begin(), Actions().end(), "98:11020317"));
}

TEST_F(Machine, WaitingStatesGiveUpAfter240QuietTicks) {
  // In NraAcked the grant has been received but the network has not yet reported its progress, so
  // silence has to end at some point.
  yvo_.setState(kYvoState_NraAcked);
  yvo_.setNetwork(true, 7);
  // One tick short of the limit; the wait up to here must not write or send anything.
  for (int i = 0; i < 239; ++i) {
    yvo_.onEvent(kYvoEvent_Tick);
  }
  EXPECT_EQ(kYvoState_NraAcked, yvo_.state());
  EXPECT_TRUE(Actions().empty());
  yvo_.onEvent(kYvoEvent_Tick);
  EXPECT_EQ(kYvoState_FailedStayOn, yvo_.state());
  // Ends with error 0x0b, the same number as a time-out reported by the network manager, so both
  // look alike in the status key. The network is released before the error is written.
  const Strings expected = {"87:7702001e",  kNR,           kOff,         "98:0903030b", "96:02000000",
                            "122:0903030b", "74:07000000", "98:0c010300"};
  EXPECT_EQ(expected, Actions());
}

TEST_F(Machine, ConnectingToCloudAndEnumeratingWaitForTheUploadProgram) {
  // Only the network states count quiet ticks: while the upload program
  // connects to the cloud or walks the media, the supervisor waits for its
  // events (or a cancel) however long it takes.
  for (YvoState state : {kYvoState_ConnectingToCloud, kYvoState_EnumeratingMedia}) {
    SCOPED_TRACE(stateName(state).text);
    yvo_.setState(state);
    yvo_.setNetwork(true, 7);
    // The uploader has to count as running, so that the ticks find it alive and the wait is the
    // thing tested.
    children_.run[kUploader] = true;
    Actions().clear();
    // Far beyond the 240 ticks that end a network wait.
    for (int i = 0; i < 5000; ++i) {
      yvo_.onEvent(kYvoEvent_Tick);
    }
    EXPECT_EQ(state, yvo_.state());
    EXPECT_TRUE(yvo_.networkAllocated());
    EXPECT_TRUE(Actions().empty());
  }
}

TEST_F(Machine, ReceiveDeadline) {
  struct Case {
    YvoState state;
    bool child;
    int seconds;
  };
  // The network states get one second even with no child, since they count ticks. Eval gets one
  // second because its checker runs. States with nothing to watch wait 60.
  const Case cases[] = {{kYvoState_NotTriggered, false, 60}, {kYvoState_Entered, false, 1},
                        {kYvoState_NraAcked, false, 1},      {kYvoState_ConnectingToSink, false, 1},
                        {kYvoState_Eval, true, 1},           {kYvoState_FailedStayOn, false, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(stateName(c.state).text);
    yvo_.setState(c.state);
    // Set in each case, as the flag would otherwise carry over: FailedStayOn follows a case with
    // the checker running and must not inherit it.
    children_.run[kChecker] = c.child;
    EXPECT_EQ(c.seconds, yvo_.receiveSeconds());
  }
}

TEST_F(Machine, LateGrantAfterACancelIsGivenBack) {
  using qvtest::Text;
  // Entered means the network was asked for and the answer is still on its way.
  yvo_.setState(kYvoState_Entered);
  // Nothing is held yet, so the cancel has no handle to release.
  yvo_.onEvent(kYvoEvent_WMSRequestUXCancel);
  EXPECT_EQ(kYvoState_CancelOkStayOn, yvo_.state());
  Actions().clear();
  const Bytes m = qvtest::Message(19, {{0x41, Text("NA")}, {0x45, {0, 0x22}}, {0x44, Text(QVMBOXtoQVNET)}});
  yvo_.onMessage(m.data(), static_cast<int>(m.size()));
  // The handle 0x22 comes from the late message itself. Without this release the network would
  // stay allocated to a run that is over.
  EXPECT_EQ((Strings{"send /to_qvnet 18 NR 22", kOff}), Actions());
  EXPECT_EQ(kYvoState_CancelOkStayOn, yvo_.state());
  EXPECT_FALSE(yvo_.networkAllocated());
}

TEST_F(Machine, GrantIsRememberedForTheRelease) {
  using qvtest::Text;
  yvo_.setState(kYvoState_Entered);
  // Key 84 is absent, so the grant is accepted and the machine waits in NraAcked instead of moving
  // on.
  Csi().values = {{83, {2}}};
  const Bytes m = qvtest::Message(19, {{0x41, Text("NA")}, {0x45, {0, 0x21}}, {0x44, Text(QVMBOXtoQVNET)}});
  yvo_.onMessage(m.data(), static_cast<int>(m.size()));
  EXPECT_TRUE(yvo_.networkAllocated());
  Actions().clear();
  yvo_.onEvent(kYvoEvent_WMSRequestPOff);
  // The handle comes from the message this time, not from setNetwork, so this covers the way from
  // parsing to release.
  EXPECT_NE(Actions().end(), std::find(Actions().begin(), Actions().end(), "send /to_qvnet 18 NR 21"));
  EXPECT_FALSE(yvo_.networkAllocated());
}

// A supervisor that ended at some point of a run (its object gone, as a
// killed process's memory), then a new one started with the same record:
// the new one gives back what the first left held, before its first
// subscription, and nothing when the first ended its run whole.
TEST(Leftovers, AStartGivesBackWhatAnEarlierSupervisorLeftHeld) {
  using qvtest::Text;
  // The handle 0x21 must reappear in the release that the second supervisor sends.
  const Bytes grant =
      qvtest::Message(19, {{0x41, Text("NA")}, {0x45, {0, 0x21}}, {0x44, Text(QVMBOXtoQVNET)}});
  const std::string subscribe = "send /to_qvnet 16 CR 0154";
  const std::string subscribing = "98:03010300";
  // The order matters: the set-up compares with >= kGranted, so a run that ended whole also went
  // through the grant.
  enum Point { kNothing, kAccessModeSet, kGranted, kRunEnded };
  struct Case {
    const char* name;
    Point endedAt;
    uint32_t ownerAtStart;  // key 83 when the second starts
    Strings actions;        // the second's start
  };
  // A leftover network is released only if key 83 still names the supervisor, owner 2. With owner
  // 1 a release could hit someone else's allocation, so just the access mode is reset. A
  // supervisor that ended before the grant left the access mode alone behind.
  const Case cases[] = {
      {"killed while uploading", kGranted, 2, {"send /to_qvnet 18 NR 21", kOff, subscribe, subscribing}},
      {"killed while uploading; the network went to another owner since",
       kGranted,
       1,
       {kOff, subscribe, subscribing}},
      {"killed before the grant came", kAccessModeSet, 2, {kOff, subscribe, subscribing}},
      // The ordinary starts: nothing to the network manager but the
      // subscription, no access mode written.
      {"after a run that ended whole", kRunEnded, 2, {subscribe, subscribing}},
      {"with no supervisor before", kNothing, 2, {subscribe, subscribing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so a record from one cannot influence the next.
    TempDir dir;
    const std::string record = dir.file("yvodaemon.held");
    yvotest::Reset();
    FakeChildren children;
    auto send = [](const Bytes& m, const std::string& box) { Act(describe(m, box)); };
    if (c.endedAt != kNothing) {
      // The network manager's keys once it granted the network.
      Csi().values = {{83, {2}}, {84, {1}}};
      // Lives in this block only. It is destroyed at the closing brace without a terminate event,
      // so the record file is all that passes to the second one.
      Supervisor first(send, &children, nullptr, record);
      first.setState(kYvoState_Eval);
      // Sets the access mode and asks for the network, so from here on there is something to give
      // back.
      first.onEvent(kYvoEvent_NewMedia);
      if (c.endedAt >= kGranted) {
        first.onMessage(grant.data(), static_cast<int>(grant.size()));
        ASSERT_TRUE(first.networkAllocated());
      }
      // The upload completes normally, which releases the network, resets the access mode and
      // leaves nothing in the record.
      if (c.endedAt == kRunEnded) {
        first.setState(kYvoState_OffloadingXEV);
        first.onEvent(kYvoEvent_XEVComplete);
        ASSERT_EQ(kYvoState_CompleteStayOn, first.state());
      }
    }
    yvotest::Reset();
    // Key 103 is 1 in every case but the completed run, even with no supervisor before. That case
    // still expects no write to it, so the decision must come from the record and not from the
    // key.
    Csi().values = {{83, {static_cast<uint8_t>(c.ownerAtStart)}}, {103, Num(c.endedAt == kRunEnded ? 0 : 1)}};
    Supervisor second(send, &children, nullptr, record);
    second.start();
    // The clean-up lines come before the subscription, so leftovers are gone before the new run
    // can receive anything.
    EXPECT_EQ(c.actions, Actions());
    EXPECT_EQ(kYvoState_CSISubscribe, second.state());
    // The old grant is given back, not taken over.
    EXPECT_FALSE(second.networkAllocated());
    EXPECT_NE(0, access(record.c_str(), F_OK)) << "the record is gone";

    // A third start finds nothing left.
    yvotest::Reset();
    // Uses the same path, so a record that was not removed would show up here as a second release.
    Supervisor third(send, &children, nullptr, record);
    third.start();
    EXPECT_EQ((Strings{subscribe, subscribing}), Actions());
  }
}

// The record follows what is held through a run: the access mode from the
// moment it is set, the grant's handle, and nothing once the run ends.
TEST(Leftovers, TheRecordFollowsWhatIsHeld) {
  using qvtest::Text;
  TempDir dir;
  const std::string record = dir.file("yvodaemon.held");
  yvotest::Reset();
  FakeChildren children;
  // Messages are discarded, as this test looks at the file alone.
  Supervisor yvo([](const Bytes&, const std::string&) {}, &children, nullptr, record);
  Csi().values = {{83, {2}}, {84, {1}}};
  yvo.setState(kYvoState_Eval);
  yvo.onEvent(kYvoEvent_NewMedia);
  // Written before the answer about the network: if the process ended now, a successor would have
  // the access mode to reset but no handle to release.
  EXPECT_EQ("access_mode=1 network=0 handle=0\n", TempDir::get(record));
  const Bytes grant =
      qvtest::Message(19, {{0x41, Text("NA")}, {0x45, {0, 0x21}}, {0x44, Text(QVMBOXtoQVNET)}});
  yvo.onMessage(grant.data(), static_cast<int>(grant.size()));
  // The record holds the handle in decimal: 0x21 is 33.
  EXPECT_EQ("access_mode=1 network=1 handle=33\n", TempDir::get(record));
  // A refused access-mode write keeps the mode in the record.
  Csi().failSet.insert(103);
  yvo.setState(kYvoState_OffloadingXEV);
  yvo.onEvent(kYvoEvent_XEVComplete);
  // The release went through, so network and handle are 0, but the access mode is still set in the
  // store and has to stay on record for a later attempt.
  EXPECT_EQ("access_mode=1 network=0 handle=0\n", TempDir::get(record));
  Csi().failSet.clear();
  // Brings the machine back from the completed state, so that a second run can begin.
  yvo.onEvent(kYvoEvent_WMSRequestExit);
  yvo.setState(kYvoState_Eval);
  yvo.onEvent(kYvoEvent_NewMedia);
  // The refusal ends the run, and this time the access mode can be reset. With neither mode nor
  // network held, the file is removed rather than written with zeros.
  yvo.onEvent(kYvoEvent_NraNack);
  EXPECT_EQ(kYvoState_NotEntered, yvo.state());
  EXPECT_NE(0, access(record.c_str(), F_OK));
}

}  // namespace
