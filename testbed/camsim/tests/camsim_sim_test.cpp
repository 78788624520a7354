// The simulator with a send function that records: requests as the network
// manager forwards them in, the exact bytes of answers and notices out, each
// scripted fault, delayed work on a test clock, the control mailbox and the
// log lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "camsimSim.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvtest/bytes.h"

namespace camsim {
namespace {

using qvtest::Api;
using qvtest::Bytes;
using qvtest::Message;
using qvtest::Text;

// One call the simulator made to the outside. Tests that install a CSI function record its writes
// here too, with "CSI <key>" in place of the mailbox, so messages and key writes share one order.
struct Sent {
  std::string mailbox;
  Bytes msg;
};

// A "YY" request as the network manager forwards it to "/to_camera": the
// requester's reply mailbox as source, the analytics source appended.
Bytes yy(const Bytes& request, const std::string& from = QVMBOXtoQVCTLD2) {
  // The category is the fourth byte of a message. Requests carry an even one, here 4, and the
  // matching answer carries that number plus one.
  return Message(4, {{TLV_CMD, Text("YY")},
                     {TLV_CMDARG, request},
                     {TLV_SRC, Text(from)},
                     {TLV_DST, Text(QVMBOXtoCAMERA)},
                     {TLV_ANALYTICS_SOURCE, {1}}});
}

// The answer the camera must send for that request and TLV_RSPARG value.
Bytes answerTo(const Bytes& request, const Bytes& rsp, const std::string& from = QVMBOXtoQVCTLD2) {
  // Tests compare whole messages byte for byte, so the order of the elements counts: the request's
  // argument and analytics source are echoed, destination comes before source with the two
  // mailboxes swapped, and the result goes last.
  return Message(5, {{TLV_CMD, Text("YY")},
                     {TLV_CMDARG, request},
                     {TLV_DST, Text(from)},
                     {TLV_SRC, Text(QVMBOXtoCAMERA)},
                     {TLV_ANALYTICS_SOURCE, {1}},
                     {TLV_RSPARG, rsp}});
}

// TLV_RSPARG of a sent message.
Bytes rsparg(const Bytes& msg) {
  // tlv_find is given no length, so the search runs on a copy padded with zeros to the full
  // message size instead of on the exact bytes that were sent.
  Bytes copy(msg);
  copy.resize(QVMSG_MAX, 0);
  const uint8_t* e = tlv_find(copy.data(), TLV_RSPARG);
  // A message without the element and one whose element is empty both give an empty result; a test
  // that must tell them apart has to compare the whole message.
  if (e == nullptr) {
    return {};
  }
  return Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

class SimTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so accept_ and now_ are already set when the first
  // simulator is built. Each test therefore starts with a Talvik camera of model 19 in its initial
  // state.
  SimTest() { reset({}); }

  // Swaps in a new simulator and forgets what was recorded, so fault rules, delayed work and
  // camera state do not leak from one case of a table to the next. It leaves accept_ and now_
  // alone, and a CSI function, observer or settings file must be set again afterwards.
  void reset(SimConfig config, int model = 19, bool brennfield = false) {
    sent_.clear();
    logs_.clear();
    sim_ = std::make_unique<Simulator>(
        brennfield ? makeBrennfield() : makeTalvik(), makeState(model),
        [this](const std::string& mbox, const uint8_t* m, int len) {
          // The message is recorded before the verdict is returned, so sent_ also holds messages
          // that were refused while accept_ is false.
          sent_.push_back({mbox, Bytes(m, m + len)});
          return accept_;
        },
        config, [this](const std::string& line) { logs_.push_back(line); });
  }

  void receive(const Bytes& msg, const std::string& mailbox = QVMBOXtoCAMERA) {
    sim_->receive(mailbox, msg.data(), static_cast<int>(msg.size()), now_);
  }

  void script(const std::string& text) {
    std::string out;
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // statement.
    ASSERT_TRUE(sim_->runScript(text, now_, &out)) << out;
  }

  // TLV_RSPARG of the one answer sent for a request; fails unless exactly one.
  Bytes ask(const Bytes& request) {
    // Counting from the current size lets ask() be used after other traffic. On a wrong count it
    // returns nothing, so an older answer is not mistaken for the new one.
    size_t before = sent_.size();
    receive(yy(request));
    EXPECT_EQ(before + 1, sent_.size());
    return sent_.size() == before + 1 ? rsparg(sent_.back().msg) : Bytes();
  }

  bool logged(const std::string& part) const {
    for (const std::string& l : logs_) {
      if (l.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<Simulator> sim_;
  std::vector<Sent> sent_;
  std::vector<std::string> logs_;
  bool accept_ = true;
  // The test clock in milliseconds. It stands still: a test lets time pass by handing runDue() a
  // later value such as now_ + 300, and messages received after that still arrive at 1000.
  int64_t now_ = 1000;
};

TEST_F(SimTest, AnswerGoesToTheRouterAddressedToTheRequester) {
  Bytes req = Api(2, 2);
  receive(yy(req));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/to_qvnet", sent_[0].mailbox);
  // Seven bytes come before the payload: 0 for accepted or 1 for NAK, group, action, a zero, the
  // error, and two bytes of payload length with the low one last. Here the length is 3 and the
  // payload is 12, 8, 0.
  EXPECT_EQ(answerTo(req, {0, 2, 2, 0, 0, 0, 3, 12, 8, 0}), sent_[0].msg);
}

TEST_F(SimTest, DirectAnswersGoStraightToTheRequester) {
  SimConfig direct;
  // With no router named, the answer goes to the mailbox given as the request's source. The other
  // sender name shows that the mailbox comes from the message and is not fixed.
  direct.router.clear();
  reset(direct);
  receive(yy(Api(8, 11), "/to_other"));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/to_other", sent_[0].mailbox);
}

TEST_F(SimTest, SetterThenSettingsBlob) {
  // A setter's answer has no payload, so it is the bare seven bytes with length 0. The blob read
  // next proves that the value was stored and not just acknowledged.
  EXPECT_EQ((Bytes{0, 7, 9, 0, 0, 0, 0}), ask(Api(7, 9, {1})));
  Bytes blob = ask(Api(7, 30));
  ASSERT_EQ(7u + 186u, blob.size());
  EXPECT_EQ(1, blob[7 + 11]) << "orientation at offset 11";
}

TEST_F(SimTest, EachFault) {
  struct Case {
    const char* fault;
    Bytes request;
    bool answered;
    Bytes rsp;
  };
  // The cut counts from the start of the whole result, not of the payload: "short 5" ends after
  // the error byte, and "short 8" keeps the header and one payload byte while the length field
  // still says 3. "off" replaces the result with the single byte 2.
  const Case cases[] = {
      {"fault 2,2 nak", Api(2, 2), true, {1, 2, 2, 0, 0, 0, 0}},
      {"fault 2,2 error -2", Api(2, 2), true, {0, 2, 2, 0, 0xfe, 0, 0}},
      {"fault 2,2 short 5", Api(2, 2), true, {0, 2, 2, 0, 0}},
      {"fault 2,2 short 8", Api(2, 2), true, {0, 2, 2, 0, 0, 0, 3, 12}},
      {"fault 2,2 off", Api(2, 2), true, {2}},
      {"fault 2,2 none", Api(2, 2), false, {}},
      {"fault next nak", Api(8, 11), true, {1, 8, 11, 0, 0, 0, 0}},
      {"fault any error 7", Api(9, 9), true, {0, 9, 9, 0, 7, 0, 0}},
      {"fault 8,11 nak", Api(2, 2), true, {0, 2, 2, 0, 0, 0, 3, 12, 8, 0}},  // other requests untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A rule without a count stays in force, so each case needs a simulator of its own.
    reset({});
    script(c.fault);
    receive(yy(c.request));
    if (!c.answered) {
      EXPECT_TRUE(sent_.empty());
    } else {
      ASSERT_EQ(1u, sent_.size());
      EXPECT_EQ(answerTo(c.request, c.rsp), sent_[0].msg);
    }
    // The last case sets a rule for a request that is not sent, so there is no fault line to
    // expect.
    if (std::string(c.fault) != "fault 8,11 nak") {
      EXPECT_TRUE(logged("camsim FAULT /to_camera YY"));
    }
  }
}

TEST_F(SimTest, RefusingFaultsLeaveTheStateAlone) {
  // Both rules fit the first request, but "next" is taken first and is then used up. The first
  // setter gets silence and the second gets the NAK of the 2,3 rule.
  script("fault 2,3 nak; fault next none");
  receive(yy(Api(2, 3, {13, 10, 2})));  // no answer, not carried out
  EXPECT_EQ((Bytes{1, 2, 3, 0, 0, 0, 0}), ask(Api(2, 3, {13, 10, 2})));
  // The old values 12, 8, 0 are still there after two attempts to write 13, 10, 2, so neither
  // refusal carried the setter out.
  EXPECT_EQ((Bytes{0, 2, 2, 0, 0, 0, 3, 12, 8, 0}), ask(Api(2, 2)));
  // The 2,3 rule has no count and would refuse for good, so it has to be cleared before the same
  // setter can succeed.
  script("clear 2,3");
  EXPECT_EQ((Bytes{0, 2, 3, 0, 0, 0, 0}), ask(Api(2, 3, {13, 10, 2})));
  EXPECT_EQ((Bytes{0, 2, 2, 0, 0, 0, 3, 13, 10, 2}), ask(Api(2, 2)));
}

TEST_F(SimTest, NextCountAndDelay) {
  // A "next" rule is not tied to one request: its two uses go to different actions, and the third
  // request is answered normally.
  script("fault next nak count 2");
  EXPECT_EQ(1, ask(Api(8, 11))[0]);
  EXPECT_EQ(1, ask(Api(7, 30))[0]);
  EXPECT_EQ(0, ask(Api(7, 30))[0]);

  script("fault 8,11 delay 300 count 1");
  receive(yy(Api(8, 11)));
  EXPECT_EQ(3u, sent_.size()) << "held back";
  // runDue() sends what is due and returns the milliseconds until the next piece of work, or -1
  // when none is left. The answer is due at 1300, so a call at 1000 gives 300 and one at 1299
  // gives 1 without sending.
  EXPECT_EQ(300, sim_->runDue(now_));
  EXPECT_EQ(1, sim_->runDue(now_ + 299));
  EXPECT_EQ(3u, sent_.size());
  EXPECT_EQ(-1, sim_->runDue(now_ + 300));
  ASSERT_EQ(4u, sent_.size());
  EXPECT_EQ(7u + 353u, rsparg(sent_.back().msg).size());
  EXPECT_EQ(360u, ask(Api(8, 11)).size()) << "count used up: answered at once";
}

TEST_F(SimTest, DelayedAnswersKeepTheirOrder) {
  script("fault 8,11 delay 100; fault 7,30 delay 100");
  receive(yy(Api(8, 11)));
  receive(yy(Api(7, 30)));
  // Both answers fall due at the same moment, 1100, so only the order in which the requests came
  // can decide which goes first. The third result byte, the action, tells them apart.
  sim_->runDue(now_ + 100);
  ASSERT_EQ(2u, sent_.size());
  EXPECT_EQ(11, rsparg(sent_[0].msg)[2]);
  EXPECT_EQ(30, rsparg(sent_[1].msg)[2]);
}

TEST_F(SimTest, NoticeInjection) {
  script("notice SU");
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/to_qvnet", sent_[0].mailbox);
  // A notice without an argument still carries an empty argument element; leaving the element out
  // would change the bytes.
  EXPECT_EQ(Message(10, {{TLV_CMD, Text("SU")},
                         {TLV_CMDARG, {}},
                         {TLV_SRC, Text("/to_wif")},
                         {TLV_DST, Text("/to_qvnet")}}),
            sent_[0].msg);
  script("notice HR hex:0003");
  EXPECT_EQ(Message(10, {{TLV_CMD, Text("HR")},
                         {TLV_CMDARG, {0, 3}},
                         {TLV_SRC, Text("/to_wif")},
                         {TLV_DST, Text("/to_qvnet")}}),
            sent_[1].msg);

  // When the send function refuses a message, the script command itself fails and the loss is
  // logged, so a notice that went nowhere does not pass for a success.
  accept_ = false;
  std::string out;
  EXPECT_FALSE(sim_->runScript("notice SO", now_, &out));
  EXPECT_TRUE(logged("camsim LOST /to_qvnet"));
}

TEST_F(SimTest, StateChangesOnItsOwn) {
  // Setting and status ids are not offsets: setting 2 lies at byte 34 of its blob and status 8 at
  // byte 188. "poke" takes the offset itself, and "mode 1 2" shows in status bytes 0 and 1. The 7
  // added below skips the result header.
  script("setting 2 9; status 8 1; mode 1 2; poke status 265 hex:fd");
  Bytes settings = ask(Api(7, 30));
  EXPECT_EQ(9, settings[7 + 34]);
  Bytes status = ask(Api(8, 11));
  EXPECT_EQ(1, status[7 + 188]) << "system busy";
  EXPECT_EQ(1, status[7 + 0]);
  EXPECT_EQ(2, status[7 + 1]);
  EXPECT_EQ(0xfd, status[7 + 265]);

  // Everything after "after 500" waits, including the part behind the semicolon, so the status
  // still reads 1 before the time is up and both changes show after it.
  script("after 500 status 8 0; setting 2 12");
  EXPECT_EQ(1, ask(Api(8, 11))[7 + 188]);
  EXPECT_EQ(500, sim_->runDue(now_));
  sim_->runDue(now_ + 500);
  EXPECT_EQ(0, ask(Api(8, 11))[7 + 188]);
  EXPECT_EQ(12, ask(Api(7, 30))[7 + 34]);

  std::string out;
  EXPECT_FALSE(sim_->runScript("setting 199 1", now_, &out)) << "no such setting";
  // The settings blob has 186 bytes. Offset 185 is the last one, so two bytes from there would end
  // one past it.
  EXPECT_FALSE(sim_->runScript("poke settings 185 hex:0102", now_, &out));
  EXPECT_NE(std::string::npos, out.find("past the end"));
  reset({}, 12);
  EXPECT_FALSE(sim_->runScript("setting 83 1", now_, &out)) << "model 12 has no GPS setting";
}

// The camera's CSI writes, scripted and after an accepted transcode request,
// recorded as "CSI <key>" among the messages sent, so their order shows.
TEST_F(SimTest, CsiWritesFollowTheirAnswer) {
  std::string out;
  EXPECT_FALSE(sim_->runScript("csi 79 text:1:1:0", now_, &out)) << "no CSI function";
  // The value is logged as hex of its characters, "1:1:0" being 31 3a 31 3a 30, even though
  // nothing took the write.
  EXPECT_TRUE(logged("camsim CSI key 79 = 313a313a30 not set: camsim writes no CSI keys"));

  int rc = 0;
  // The function returns rc by reference, so the test can make later writes fail without
  // installing another one.
  sim_->setCsi([this, &rc](uint32_t key, const uint8_t* value, uint32_t len) {
    sent_.push_back({"CSI " + std::to_string(key), Bytes(value, value + len)});
    return rc;
  });
  const std::string done = "7:2:100:100ZELKO\\ZELK0001_T.MP4";
  script("csi 79 text:" + done);
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("CSI 79", sent_[0].mailbox);
  EXPECT_EQ(Text(done), sent_[0].msg);
  EXPECT_TRUE(
      logged("camsim CSI key 79 = " + hexOf(sent_[0].msg.data(), static_cast<int>(done.size())) + " set"));

  // Accepted: the answer, then the job reports itself running at 0 %.
  const Bytes video = Api(12, 5, qvtest::Concat({Text("100ZELKO\\ZELK0001.MP4"), Bytes(30, 0)}));
  receive(yy(video));
  ASSERT_EQ(3u, sent_.size());
  EXPECT_EQ("/to_qvnet", sent_[1].mailbox);
  EXPECT_EQ("CSI 79", sent_[2].mailbox);
  // The first field counts accepted jobs. The NAKed photo request below takes no number, which is
  // why the delayed one after it reports as 2.
  EXPECT_EQ(Text("1:1:0"), sent_[2].msg);

  // Refused: no job, no report. Delayed: the report waits for its answer.
  const Bytes photo = Api(12, 6, qvtest::Concat({Text("100ZELKO\\ZELK0002.JPG"), Bytes(7, 0)}));
  script("fault 12,6 nak count 1");
  receive(yy(photo));
  // Just the NAK was added. Had a job been started, its CSI write would have been a fifth entry.
  EXPECT_EQ(4u, sent_.size());
  script("fault 12,6 delay 200 count 1");
  receive(yy(photo));
  EXPECT_EQ(4u, sent_.size());
  sim_->runDue(now_ + 200);
  ASSERT_EQ(6u, sent_.size());
  EXPECT_EQ("/to_qvnet", sent_[4].mailbox);
  EXPECT_EQ(Text("2:1:0"), sent_[5].msg);

  rc = -5;
  EXPECT_FALSE(sim_->runScript("csi 79 text:x", now_, &out));
  EXPECT_NE(std::string::npos, out.find("csi_set failed (-5)")) << out;
}

TEST_F(SimTest, ControlMailboxAnswersItsSender) {
  // The script travels as the argument of an "SC" message of category 0, and the source element
  // names the mailbox that gets the result.
  auto ctl = [](const std::string& script) {
    return Message(0, {{TLV_CMD, Text("SC")},
                       {TLV_CMDARG, Text(script)},
                       {TLV_SRC, Text("/to_test_ctl")},
                       {TLV_DST, Text(QVMBOX_CAMSIM_CONTROL)}});
  };
  receive(ctl("setting 2 7; get setting 2"), QVMBOX_CAMSIM_CONTROL);
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/to_test_ctl", sent_[0].mailbox);
  // The first result byte is 0 for success or 1 for failure, and the text follows it: the value
  // read by "get", or the reason for the refusal. The answer goes straight to the sender and not
  // by way of the router.
  EXPECT_EQ((Bytes{0, '7'}), rsparg(sent_[0].msg));
  EXPECT_EQ(1, sent_[0].msg[3]) << "category + 1";

  receive(ctl("fault 7,30 explode"), QVMBOX_CAMSIM_CONTROL);
  ASSERT_EQ(2u, sent_.size());
  Bytes rsp = rsparg(sent_[1].msg);
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(1, rsp[0]);
  EXPECT_NE(std::string::npos, std::string(rsp.begin(), rsp.end()).find("bad fault action explode"));
  EXPECT_EQ(0u, sim_->faults().size());

  // Without a sender the script still runs.
  receive(Message(0, {{TLV_CMD, Text("SC")}, {TLV_CMDARG, Text("fault 7,30 nak")}}), QVMBOX_CAMSIM_CONTROL);
  EXPECT_EQ(2u, sent_.size());
  EXPECT_EQ(1u, sim_->faults().size());
}

TEST_F(SimTest, NoticesOfTheNetworkManager) {
  auto notice = [](const char* code, const Bytes& arg, int category) {
    return Message(category, {{TLV_CMD, Text(code)},
                              {TLV_CMDARG, arg},
                              {TLV_SRC, Text(QVMBOXtoQVNET)},
                              {TLV_DST, Text(QVMBOXtoWIF)}});
  };
  // This rule is armed before any notice arrives and must outlast all of them; the request at the
  // end of the test is what finally uses it up.
  script("fault next nak");
  receive(notice("HS", {}, 10), QVMBOXtoWIF);
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ((Bytes{0}), rsparg(sent_[0].msg));
  EXPECT_EQ(11, sent_[0].msg[3]);
  receive(notice("WU", {2, 2, 20, 0, 0, 0}, 10), QVMBOXtoWIF);
  EXPECT_EQ(1u, sent_.size()) << "the wake-up notice is not answered";
  // Category 11 is the notice category 10 plus one, which marks an answer. Answering an answer
  // could keep two sides going without end, so it is only noted in the log.
  receive(notice("SU", {}, 11), QVMBOXtoWIF);
  EXPECT_EQ(1u, sent_.size()) << "the SU acknowledgement is an answer";
  EXPECT_TRUE(logged("camsim NOTE /to_wif SU"));
  EXPECT_EQ(1, ask(Api(8, 11))[0]) << "the fault waited for a request on /to_camera";
}

TEST_F(SimTest, MalformedMessagesAreLoggedAndDropped) {
  struct Case {
    const char* what;
    Bytes msg;
    const char* log;
  };
  Bytes truncated = yy(Api(8, 11));
  // The header still gives the old length, so the message is refused because the two disagree; the
  // next case makes them disagree the other way round.
  truncated.resize(truncated.size() - 3);
  Bytes badLength = yy(Api(8, 11));
  badLength[1] += 20;
  const Case cases[] = {
      {"three bytes", {0, 3, 0}, "camsim DROP /to_camera: not a valid message"},
      {"truncated", truncated, "camsim DROP /to_camera: not a valid message"},
      {"header claims more", badLength, "camsim DROP /to_camera: not a valid message"},
      {"no command", Message(4, {{TLV_SRC, Text("/to_x")}, {TLV_DST, Text(QVMBOXtoCAMERA)}}),
       "no two-letter command"},
      {"no source",
       Message(4, {{TLV_CMD, Text("YY")}, {TLV_CMDARG, Api(8, 11)}, {TLV_DST, Text(QVMBOXtoCAMERA)}}),
       "no source and destination"},
      {"empty source",
       Message(
           4,
           {{TLV_CMD, Text("YY")}, {TLV_CMDARG, Api(8, 11)}, {TLV_SRC, {}}, {TLV_DST, Text(QVMBOXtoCAMERA)}}),
       "no source and destination"},
      {"an answer",
       Message(5, {{TLV_CMD, Text("YY")}, {TLV_SRC, Text("/to_x")}, {TLV_DST, Text(QVMBOXtoCAMERA)}}),
       "camsim NOTE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    receive(c.msg);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(logged(c.log));
  }
  // One byte more than QVMSG_MAX, which is 1500. The size is refused on its own, whatever the
  // bytes hold.
  Bytes huge(QVMSG_MAX + 1, 0);
  receive(huge);
  EXPECT_TRUE(logged("1501 bytes do not make a message"));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(SimTest, AnAnswerThatDoesNotFitIsDropped) {
  // A request so long that the status blob cannot ride back with it.
  Bytes req = Api(8, 11, Bytes(1300, 0));
  receive(yy(req));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(logged("does not fit"));
}

// A stop is the camera switched off: a recording in progress (a video, a
// multi-shot series while the shutter is held) ends as the release of the
// shutter that started it ends it, whatever mode the camera was put in
// since (the mode changes and the recording goes on), and the observer
// sees it end with what the recording makes; in any other state the
// camera is left as it is. No answer and no CSI key goes out.
TEST_F(SimTest, PowerOffEndsARecordingAsTheReleaseDoes) {
  // Offset in the status blob of the byte that is 1 while a recording runs and 0 otherwise.
  constexpr int kEncoding = 190;
  constexpr int kNoChange = -1;
  enum class Press { kNone, kShutter, kVideoOn };
  // One course of events: the mode at the start, what is pressed, an optional mode change while it
  // is held, and what kind of recording the observer must find in the state before the stop.
  struct Case {
    const char* name;
    bool brennfield;
    uint8_t mode;
    Press press;
    int modeSince;  // the mode the camera is put in after the press
    Recording made;
  };
  const Case cases[] = {
      {"a video recording", false, 0, Press::kShutter, kNoChange, Recording::kVideo},
      {"a multi-shot series, the shutter held", false, 2, Press::kShutter, kNoChange, Recording::kSeries},
      {"video mode, not recording", false, 0, Press::kNone, kNoChange, Recording::kNone},
      {"a photo taken", false, 1, Press::kShutter, kNoChange, Recording::kNone},
      {"a video recording, Brennfield generation", true, 0, Press::kShutter, kNoChange, Recording::kVideo},
      {"a video recording, photo mode since", false, 0, Press::kShutter, 1, Recording::kVideo},
      {"a video recording, multi-shot mode since", false, 0, Press::kShutter, 2, Recording::kVideo},
      {"a multi-shot series, video mode since", false, 2, Press::kShutter, 0, Recording::kSeries},
      {"the remote API's video-on in photo mode", false, 1, Press::kVideoOn, kNoChange, Recording::kVideo},
      {"the remote API's video-on in multi-shot mode, photo mode since", false, 2, Press::kVideoOn, 1,
       Recording::kVideo},
      {"a video recording, Brennfield generation, photo mode since", true, 0, Press::kShutter, 1,
       Recording::kVideo},
  };
  auto shutter = [](uint8_t on) {
    return Message(4, {{TLV_CMD, Text("SH")},
                       {TLV_CMDARG, {on}},
                       {TLV_SRC, Text(QVMBOXtoQVCTLD2)},
                       {TLV_DST, Text(QVMBOXtoCAMERA)}});
  };
  // Releasing mirrors the press: 2,28 ends what 2,27 began, and "SH" 0 follows "SH" 1. With
  // nothing pressed, the press sends nothing but the release is still sent, so the reference run
  // of an idle camera includes a release as well.
  auto press = [&](const Case& c, bool on) {
    if (c.press == Press::kVideoOn) {
      receive(yy(Api(2, on ? 27 : 28)));
    } else if (c.press == Press::kShutter || !on) {
      receive(shutter(on ? 1 : 0));
    }
  };
  auto modeSince = [&](const Case& c) {
    if (c.modeSince != kNoChange) {
      script("mode " + std::to_string(c.modeSince));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int model = c.brennfield ? 16 : 19;
    // A photo is pressed for but leaves no recording running, so it counts with the idle cases:
    // powerOff() must return false and change nothing.
    const bool ends = c.press != Press::kNone && c.made != Recording::kNone;
    // What the release of the shutter that started the recording leaves,
    // then the mode change.
    reset({}, model, c.brennfield);
    script("mode " + std::to_string(c.mode));
    press(c, true);
    press(c, false);
    modeSince(c);
    const CameraState released = sim_->state();

    reset({}, model, c.brennfield);
    script("mode " + std::to_string(c.mode));
    press(c, true);
    modeSince(c);
    ASSERT_EQ(ends, sim_->state().status[kEncoding] != 0) << "the mode change ends no recording";
    std::vector<std::pair<CameraState, CameraState>> seen;
    // Set only now, so that the press and the mode change are not among the changes seen. It
    // returns a CSI value on purpose: the zero count at the end shows that powerOff() does not
    // write what the observer hands back.
    sim_->setObserver([&seen](const CameraState& before, const CameraState& after, int64_t) {
      seen.emplace_back(before, after);
      return std::vector<CsiValue>{{CSI_RECORDING, {0, 0, 0, 0}}};
    });
    int csiWrites = 0;
    sim_->setCsi([&csiWrites](uint32_t, const uint8_t*, uint32_t) { return ++csiWrites, 0; });
    const size_t sent = sent_.size();
    EXPECT_EQ(ends, sim_->powerOff(now_ + 2000));
    // Both blobs are compared whole, so a side effect of the stop on an unrelated byte fails the
    // case too.
    EXPECT_EQ(released.status, sim_->state().status);
    EXPECT_EQ(released.settings, sim_->state().settings);
    EXPECT_EQ(ends ? 1u : 0u, seen.size());
    // The count above is only an EXPECT, so the size is tested again before the first entry is
    // read.
    if (ends && seen.size() == 1) {
      EXPECT_EQ(1, seen[0].first.status[kEncoding]);
      EXPECT_EQ(c.made, recordingOf(seen[0].first)) << "what the recording makes";
      EXPECT_EQ(released.status, seen[0].second.status);
    }
    EXPECT_EQ(sent, sent_.size());
    EXPECT_EQ(0, csiWrites);
  }
}

TEST_F(SimTest, EveryReceivedMessageIsLoggedWithItsBytes) {
  Bytes m = yy(Api(7, 30));
  receive(m);
  ASSERT_FALSE(logs_.empty());
  EXPECT_EQ("camsim RX /to_camera len=" + std::to_string(m.size()) +
                " cat=4 cmd=YY api=7,30 hex=" + hexOf(m.data(), static_cast<int>(m.size())),
            logs_[0]);
  // The received line must come before the line of its answer; a find() result of 0 means that the
  // log line starts with this text.
  EXPECT_EQ(0u, logs_[1].find("camsim TX /to_qvnet len="));
  receive({1, 2, 3});
  EXPECT_TRUE(logged("camsim RX /to_camera len=3 invalid hex=010203"));
}

// A folder of the test's own for the settings file, and its bytes.
class SettingsFile : public SimTest {
 protected:
  // Runs after the base constructor, so the simulator exists by then but keeps no settings file. A
  // test has to call keepSettings() itself, and again after each reset().
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/camsim_settings_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    file_ = dir_ + "/settings.bin";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before anything reads it.
  void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string read() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& path) const {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  std::string dir_;
  std::string file_;
};

// What the camera reads at start: the kept blob, or the factory's when the
// file cannot be one.
TEST_F(SettingsFile, ReadAtStartOrTheFactorySettings) {
  const CameraState factory = makeState(19);
  std::string kept(186, '\0');
  // Byte 185 is the last of the blob, so a loader that stops short of the end is noticed as well
  // as one that ignores the file.
  kept[34] = 9;
  kept[185] = 7;
  struct Case {
    const char* what;
    bool file;
    std::string bytes;
    bool taken;
  };
  const Case cases[] = {
      {"the kept blob", true, kept, true},      {"no file (a first start)", false, "", false},
      {"an empty file", true, "", false},       {"a byte short", true, kept.substr(0, 185), false},
      {"a byte more", true, kept + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(file_.c_str());
    if (c.file) {
      write(c.bytes);
    }
    CameraState s = makeState(19);
    std::string why;
    EXPECT_EQ(c.taken, loadSettings(file_, &s, &why)) << why;
    if (c.taken) {
      EXPECT_EQ(c.bytes, std::string(s.settings.begin(), s.settings.end()));
    } else {
      // A refused file leaves the state that was passed in untouched, and the reason names the
      // file. A blob of the wrong length is not taken in part.
      EXPECT_EQ(factory.settings, s.settings);
      EXPECT_NE(std::string::npos, why.find(file_)) << why;
    }
    EXPECT_EQ(factory.status, s.status) << "the status is not kept";
  }
  unlink(file_.c_str());
  ASSERT_EQ(0, mkdir(file_.c_str(), 0755));
  CameraState s = makeState(19);
  std::string why;
  EXPECT_FALSE(loadSettings(file_, &s, &why)) << "a folder is no blob";
  EXPECT_EQ(factory.settings, s.settings);
}

// Every way a setting changes is kept at once: a request from the system,
// the camera's own menus (a script, the control mailbox, delayed work) and
// a mode change (the mode's current sub mode is a setting). A change of
// the status alone writes nothing.
TEST_F(SettingsFile, EveryChangeOfASettingIsKept) {
  // The change is a closure over the fixture, not over a simulator, so it works on the one that
  // reset() builds just before it is called.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool kept;
  };
  const Case cases[] = {
      {"a setter",
       [this] {
         receive(yy(Api(2, 3, {13, 10, 2})));
       },
       true},
      {"a script", [this] { script("setting 2 9"); }, true},
      {"the control mailbox",
       [this] {
         receive(Message(0, {{TLV_CMD, Text("SC")},
                             {TLV_CMDARG, Text("setting 2 9")},
                             {TLV_SRC, Text("/to_me")},
                             {TLV_DST, Text(QVMBOX_CAMSIM_CONTROL)}}),
                 QVMBOX_CAMSIM_CONTROL);
       },
       true},
      {"delayed work",
       [this] {
         script("after 100 setting 2 9");
         EXPECT_FALSE(exists(file_)) << "not before it runs";
         sim_->runDue(now_ + 100);
       },
       true},
      {"a mode and sub mode", [this] { script("mode 1 2"); }, true},
      {"the status", [this] { script("status 70 20; status 8 1"); }, false},
      {"a refused setter", [this] { receive(yy(Api(2, 3))); }, false},
  };
  const CameraState factory = makeState(19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(file_.c_str());
    reset({});
    // Naming the file writes nothing by itself; the cases that expect no file depend on that.
    sim_->keepSettings(file_);
    c.change();
    ASSERT_EQ(c.kept, exists(file_));
    EXPECT_FALSE(exists(file_ + ".new")) << "renamed into place";
    if (c.kept) {
      // Without this check a change that had no effect would pass, since the factory's settings
      // would match on both sides.
      EXPECT_NE(factory.settings, sim_->state().settings);
      CameraState next = makeState(19);
      std::string why;
      ASSERT_TRUE(loadSettings(file_, &next, &why)) << why;
      EXPECT_EQ(sim_->state().settings, next.settings) << "the next start reads what the camera had";
    }
  }
}

// A new file that cannot be written leaves the kept one as it was, and is
// said once; the next change is kept once it can be.
TEST_F(SettingsFile, AFailedWriteLeavesTheKeptSettings) {
  sim_->keepSettings(file_);
  script("setting 2 9");
  const std::string before = read();
  ASSERT_EQ(186u, before.size());
  // A folder in the place of the temporary file makes it impossible to open for writing, whatever
  // rights the test runs with.
  ASSERT_EQ(0, mkdir((file_ + ".new").c_str(), 0755));
  script("setting 2 13");
  // A status request changes no setting but gives the simulator another occasion to write; the
  // failure must still be reported only once.
  receive(yy(Api(8, 11)));
  EXPECT_EQ(before, read());
  int said = 0;
  for (const std::string& l : logs_) {
    said += l.find("camsim SETTINGS not kept: " + file_ + ".new") == 0 ? 1 : 0;
  }
  EXPECT_EQ(1, said);
  ASSERT_EQ(0, rmdir((file_ + ".new").c_str()));
  // The whole blob is written each time, so this change also brings the 13 that could not be kept
  // before into the file.
  script("setting 3 10");
  CameraState next = makeState(19);
  std::string why;
  ASSERT_TRUE(loadSettings(file_, &next, &why)) << why;
  EXPECT_EQ(sim_->state().settings, next.settings);
}

// A factory reset (8, 4) {reset type}, of any type: the answer, the
// settings and their kept copy back to the factory's, then the access
// point's factory reset asked of the network manager ("AP" {0, 2} from
// "/to_wif"), whose acknowledgement is taken, once. A request of another
// length is refused and resets nothing.
TEST_F(SettingsFile, FactoryResetRestoresTheSettingsAndAsksForTheAccessPointsReset) {
  const CameraState factory = makeState(19);
  const Bytes apRequest = Message(10, {{TLV_CMD, Text("AP")},
                                       {TLV_CMDARG, {0, 2}},
                                       {TLV_SRC, Text(QVMBOXtoWIF)},
                                       {TLV_DST, Text(QVMBOXtoQVNET)}});
  const Bytes apAck = Message(11, {{TLV_CMD, Text("AP")},
                                   {TLV_CMDARG, {}},
                                   {TLV_SRC, Text(QVMBOXtoQVNET)},
                                   {TLV_DST, Text(QVMBOXtoWIF)},
                                   {TLV_RSPARG, {0}}});
  // The type is not looked at: each value, known or not, must give the same answer, the same reset
  // and the same notice.
  for (uint8_t type : {0, 1, 2, 255}) {
    SCOPED_TRACE("reset type " + std::to_string(type));
    reset({});
    sim_->keepSettings(file_);
    // Two settings are moved away from their factory values first; otherwise the comparison after
    // the reset would prove nothing.
    script("setting 2 9; setting 3 10");
    ASSERT_NE(factory.settings, sim_->state().settings);
    const Bytes req = Api(8, 4, {type});
    receive(yy(req));
    ASSERT_EQ(2u, sent_.size());
    EXPECT_EQ(answerTo(req, {0, 8, 4, 0, 0, 0, 0}), sent_[0].msg);
    EXPECT_EQ(factory.settings, sim_->state().settings);
    EXPECT_EQ(std::string(factory.settings.begin(), factory.settings.end()), read()) << "the kept copy too";
    EXPECT_EQ(QVMBOXtoQVNET, sent_[1].mailbox);
    EXPECT_EQ(apRequest, sent_[1].msg);

    // The acknowledgement is matched to the pending request once. The second copy finds nothing
    // pending and is noted like an unexpected answer, and neither of them causes another message.
    receive(apAck, QVMBOXtoWIF);
    EXPECT_TRUE(logged("camsim ANSWER /to_wif AP: factory reset acknowledged"));
    EXPECT_FALSE(logged("camsim NOTE /to_wif AP"));
    receive(apAck, QVMBOXtoWIF);
    EXPECT_TRUE(logged("camsim NOTE /to_wif AP")) << "a second acknowledgement was not asked for";
    EXPECT_EQ(2u, sent_.size());
  }

  // One byte too few and one too many. The changed setting must survive, so the length is checked
  // before anything is reset.
  for (const Bytes& payload : {Bytes{}, Bytes{1, 2}}) {
    SCOPED_TRACE(payload.size());
    reset({});
    script("setting 2 9");
    const CameraState before = sim_->state();
    EXPECT_EQ(1, ask(Api(8, 4, payload))[0]) << "NAK";
    EXPECT_EQ(before.settings, sim_->state().settings);
  }
}

}  // namespace
}  // namespace camsim
