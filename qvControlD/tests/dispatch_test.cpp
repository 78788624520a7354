// The dispatcher against the network manager and camera played by the test.
// The world: a scripted relay owns "/to_qvnet" and answers each request on
// the daemon's remote-API mailbox "/to_qvCtlD2" (remote-API requests as the
// camera, two-letter commands as the network manager or the Wi-Fi manager);
// the CSI store is in memory (model 19). Each case runs one command through
// ctld_dispatch and checks its reply and the requests that went out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera_interface.h"
#include "ctldDispatch.h"
#include "ctldPoll.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvc_commands.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fakecam::Answer;
using fakecam::Request;

// The CSI key under which the fixture stores the model number, one raw byte: '\x13' is 19.
constexpr uint32_t kModelKey = 20;

// Host order, as CommandArg::u32At reads it; on a little-endian machine u32(3) is {3, 0, 0, 0}.
Bytes u32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Adds no NUL. A case that needs the terminator appends Bytes{0} itself, so both forms of a name
// can be tested.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Builds the 108-byte client record: SSID at 0 with room for 33 bytes, password at 33 with room
// for 65, two zero bytes, then the two numbers at 100 and 104. Longer texts are cut to their room,
// and a text that fills its room has no NUL behind it.
Bytes ssidRecord(const std::string& ssid, const std::string& password, uint32_t auth = 0,
                 uint32_t noBounce = 0) {
  Bytes r(108, 0);
  std::memcpy(r.data(), ssid.data(), std::min<size_t>(ssid.size(), 33));
  std::memcpy(r.data() + 33, password.data(), std::min<size_t>(password.size(), 65));
  std::memcpy(r.data() + 100, &auth, 4);
  std::memcpy(r.data() + 104, &noBounce, 4);
  return r;
}

// Each test gets a fresh fixture, so transcode records and push clients start empty. The log level
// is a global of the process and outlives the fixture, which is why tests that raise it put it
// back.
class CtldDispatch : public ::testing::Test {
 protected:
  // The model number has to be in the store before the first command asks for it, and the adapter
  // is chosen for the same model, 19. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    csidouble::Reset();
    csidouble::Set(kModelKey, std::string(1, '\x13'));
    ASSERT_TRUE(relay_.ok());
    ASSERT_EQ(0, qvc_init_context(&context_, QVMBOXtoQVCTLD2));
    qvc_select_protocol_adapter(19);
    env_.context = &context_;
    env_.model = &model_;
    env_.transcodes = &transcodes_;
    env_.clients = &clients_;
  }
  void TearDown() override { qvc_close_context(&context_); }

  // Runs one command. Clearing first means that relay_.Requests() afterwards holds just what this
  // command sent. No argument gives present == false, while an empty Bytes gives an argument that
  // is present with length 0; the dispatcher tells the two apart.
  CommandReply run(uint32_t id, std::optional<Bytes> arg = std::nullopt) {
    relay_.ClearRequests();
    CommandArg a;
    if (arg) {
      // CommandArg only points at its bytes, so they are kept in the fixture for the length of the
      // call.
      arg_ = *arg;
      a.present = true;
      a.data = arg_.data();
      a.length = arg_.size();
    }
    return ctld_dispatch(env_, id, a);
  }

  // A camera that answers the blob and identity requests the operations make.
  void cameraAnswers(Bytes status, Bytes settings) {
    // The answers are captured by value because the relay keeps calling this function after
    // cameraAnswers has returned. Group 8 action 11 reads the status blob, group 7 action 30 the
    // settings blob; other requests get an empty acknowledgement.
    relay_.SetResponder([status, settings](const Request& r) {
      if (r.group == 8 && r.action == 11) {
        return fakecam::Talvik(status);
      }
      if (r.group == 7 && r.action == 30) {
        return fakecam::Talvik(settings);
      }
      return fakecam::Talvik();
    });
  }

  fakecam::FakeCameraRelay relay_;
  qvc_msg_q_context_t context_;
  ModelCache model_;
  TranscodeRecords transcodes_;
  PushClients clients_;
  // Holds pointers to the members above. A test that points env_.model at a local cache sets it
  // back before that cache goes out of scope.
  DispatchEnv env_;
  Bytes arg_;
};

// Commands that become exactly one camera request and answer 0 without a payload. Commands 34 and
// 35 share group 8 action 2 and differ only in the byte sent, 1 or 0. Command 50 with mode 0 goes
// straight to group 13 action 2, without the orientation read that its other modes make.
TEST_F(CtldDispatch, RemoteApiRequests) {
  struct Case {
    uint32_t id;
    std::optional<Bytes> arg;
    int group;
    int action;
    Bytes payload;
  } cases[] = {
      {6, Bytes{0x07, 0xE1, 6, 15, 12, 0, 0}, 7, 27, {0x07, 0xE1, 6, 15, 12, 0, 0}},
      {7, std::nullopt, 9, 12, {}},
      {10, std::nullopt, 9, 9, {}},
      {12, std::nullopt, 9, 10, {}},
      {26, std::nullopt, 2, 26, {}},
      {27, std::nullopt, 3, 22, {}},
      {28, std::nullopt, 4, 26, {}},
      {34, std::nullopt, 8, 2, {1}},
      {35, std::nullopt, 8, 2, {0}},
      {36, Bytes{1}, 8, 13, {1}},
      {37, Bytes{3}, 8, 4, {3}},
      {39, std::nullopt, 8, 20, {}},
      {51, std::nullopt, 15, 0, {}},
      {52, std::nullopt, 15, 1, {}},
      {53, std::nullopt, 15, 2, {}},
      {54, std::nullopt, 15, 3, {}},
      {55, std::nullopt, 15, 4, {}},
      {56, std::nullopt, 15, 5, {}},
      {57, std::nullopt, 15, 6, {}},
      {58, Bytes{2}, 15, 9, {2}},
      {50, cat({u32(0), u32(0), u32(0)}), 13, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CommandReply reply = run(c.id, c.arg);
    EXPECT_EQ(0, reply.result);
    EXPECT_TRUE(reply.payload.empty());
    const std::vector<Request> requests = relay_.Requests();
    // An ASSERT, since the lines below index the first request.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(4, requests[0].category);
    EXPECT_EQ("YY", requests[0].command);
    // The source is the mailbox the context was opened on; the camera's answer comes back there.
    EXPECT_EQ("/to_qvCtlD2", requests[0].src);
    EXPECT_EQ(c.group, requests[0].group);
    EXPECT_EQ(c.action, requests[0].action);
    EXPECT_EQ(c.payload, requests[0].payload);
  }
}

// Two kinds of refusal stay distinct for the client: a request that is not acknowledged gives
// -101, the relay's refusal while the camera is suspended gives -103.
TEST_F(CtldDispatch, CameraErrorsAreTheAnswer) {
  relay_.Script(fakecam::Talvik({}, 1));  // not acknowledged
  EXPECT_EQ(-101, run(7).result);
  relay_.Script(fakecam::NakOff());
  EXPECT_EQ(-103, run(10).result);
}

// Wrong arguments are answered with -3 before anything is sent. Many lengths stop one byte short:
// command 8 takes a 4-byte flag, a 260-byte name and a 4-byte offset, 268 in all, so 267 is
// refused. Command 31 takes no argument, and even one of length 0 is refused.
TEST_F(CtldDispatch, ArgumentsAreChecked) {
  struct Case {
    const char* name;
    uint32_t id;
    std::optional<Bytes> arg;
  } cases[] = {
      {"no argument allowed", 7, Bytes{1}},
      {"empty argument still an argument", 31, Bytes{}},
      {"missing", 3, std::nullopt},
      {"missing transcode arguments", 45, std::nullopt},
      {"missing transcode id", 48, std::nullopt},
      {"empty", 3, Bytes{}},
      {"short mode", 4, Bytes{0, 0}},
      {"short mode and sub mode", 5, u32(0)},
      {"short tag", 8, Bytes(267, 0)},
      {"short setting", 29, u32(2)},
      {"short video transcode", 45, Bytes(303, 0)},
      {"short photo transcode", 46, Bytes(271, 0)},
      {"short to-photo transcode", 47, Bytes(271, 0)},
      {"short transcode id", 48, Bytes(7, 0)},
      {"short cancel id", 49, Bytes(7, 0)},
      {"short live view", 50, Bytes(8, 0)},
      {"short ssid record for 17", 17, Bytes(104, 0)},
      {"short ssid record for 21", 21, Bytes(100, 0)},
      {"short ssid record for 20", 20, Bytes(97, 0)},
      {"short ssid record for 22", 22, Bytes(32, 0)},
      {"short log level", 41, Bytes{1, 0, 0}},
      {"short push register", 0, Bytes{1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-3, run(c.id, c.arg).result);
    EXPECT_TRUE(relay_.Requests().empty());
  }
}

// A delete reaches the camera only for a name below the card's DCIM: the
// path the daemon puts "DCIM" in front of cannot climb out. Its shape is the
// camera's to judge.
TEST_F(CtldDispatch, DeleteOnlyOfAFileBelowDcim) {
  // The argument carries no NUL, yet the request does: the payload is a byte 1, "DCIM", the name
  // and a closing zero.
  const CommandReply good = run(9, text("\\100ZELKO\\ZELK0042.MP4"));
  EXPECT_EQ(0, good.result);
  const std::vector<Request> requests = relay_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(9, requests[0].group);
  EXPECT_EQ(14, requests[0].action);
  EXPECT_EQ(cat({Bytes{1}, text("DCIM\\100ZELKO\\ZELK0042.MP4"), Bytes{0}}), requests[0].payload);
  const CommandReply deeper = run(9, text("\\100ZELKO\\sub\\A LONG NAME.MP4"));
  EXPECT_EQ(0, deeper.result);
  ASSERT_EQ(1u, relay_.Requests().size());
  EXPECT_EQ(cat({Bytes{1}, text("DCIM\\100ZELKO\\sub\\A LONG NAME.MP4"), Bytes{0}}),
            relay_.Requests()[0].payload);
  // Refused with -3 and no request: a ".." component anywhere, a name without its leading
  // separator, a doubled separator and a drive letter.
  for (const char* bad : {"\\..\\..\\etc\\passwd", "\\100ZELKO\\..\\x.MP4", "\\100ZELKO\\..",
                          "..\\100ZELKO\\ZELK0042.MP4", "\\\\100ZELKO\\ZELK0042.MP4", "C:\\x.MP4"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-3, run(9, text(bad)).result);
    EXPECT_TRUE(relay_.Requests().empty());
  }
  // A name ends at its zero: what follows is not read.
  EXPECT_EQ(0, run(9, cat({text("\\100ZELKO\\ZELK0042.MP4"), Bytes{0}, text("\\..")})).result);
  ASSERT_EQ(1u, relay_.Requests().size());
  EXPECT_EQ(cat({Bytes{1}, text("DCIM\\100ZELKO\\ZELK0042.MP4"), Bytes{0}}), relay_.Requests()[0].payload);
}

TEST_F(CtldDispatch, UnhandledIds) {
  // Ids without a handler give -104. The stop command 59 is among them: ending the daemon is not
  // the dispatcher's work.
  for (uint32_t id : {1u, 2u, 44u, 59u, 60u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(-104, run(id).result);
  }
  EXPECT_TRUE(relay_.Requests().empty());
  // Commands 30 and 40 are accepted and answer 0, but send nothing to the camera.
  EXPECT_EQ(0, run(30, Bytes{1, 2}).result);
  EXPECT_EQ(0, run(40).result);
  EXPECT_TRUE(relay_.Requests().empty());
}

// The function says whether a result deserves a log line. Success does not; a failure does, except
// -103 on the status read 32, which is just a camera that is off.
TEST_F(CtldDispatch, ResultsLoggedAfterTheReply) {
  EXPECT_FALSE(ctld_log_result(7, 0));
  EXPECT_TRUE(ctld_log_result(7, -103));
  EXPECT_FALSE(ctld_log_result(32, -103));
  EXPECT_TRUE(ctld_log_result(32, -1));
}

// The two-letter commands of the Wi-Fi and pairing commands, in category 2.
TEST_F(CtldDispatch, WifiCommands) {
  // The longest SSID that still leaves a NUL in its 33-byte room.
  const std::string ssid32(32, 'S');
  struct Case {
    const char* name;
    uint32_t id;
    Bytes arg;
    std::string command;
    Bytes sent;
  } cases[] = {
      {"ap off", 16, u32(0), "AP", {3, 0}},
      {"ap on", 16, u32(1), "AP", {1, 0}},
      {"ap 2", 16, u32(2), "AP", {6, 0}},
      {"ap config",
       17,
       ssidRecord("cam", "pw12", 0, 1),
       "AP",
       {0, 1, 4, 'p', 'w', '1', '2', 3, 'c', 'a', 'm'}},
      {"save without password", 20, ssidRecord("net", ""), "CQ", {'n', 'e', 't', 0}},
      {"save 32-character password", 20, ssidRecord("n", std::string(32, 'p')), "CQ",
       cat({text("n"), Bytes{0}, text(std::string(32, 'p')), Bytes{0}})},
      {"select with password", 21, ssidRecord(ssid32, "secret12", 3), "CT",
       [&] {
         // The record has the authentication type at 2, the SSID at 4 and the password at 37. The
         // 32 characters of the SSID end at byte 35, so byte 36 stays its NUL.
         Bytes r(97, 0);
         r[0] = 1;
         r[1] = 96;
         r[2] = 3;
         std::memcpy(&r[4], ssid32.data(), 32);
         std::memcpy(&r[37], "secret12", 8);
         return r;
       }()},
      {"select without password", 21, ssidRecord("open", "", 0), "CL",
       [] {
         // An empty password turns the command from "CT" into "CL"; the password area of the
         // record stays zero.
         Bytes r(97, 0);
         r[0] = 1;
         r[1] = 96;
         std::memcpy(&r[4], "open", 4);
         return r;
       }()},
      {"delete", 22, ssidRecord("gone", "ignored"), "CD",
       [] {
         // Byte 0 stays 0 to delete the one network named at 4; the password the client sent along
         // is dropped.
         Bytes r(97, 0);
         r[1] = 96;
         std::memcpy(&r[4], "gone", 4);
         return r;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, run(c.id, c.arg).result);
    const std::vector<Request> requests = relay_.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(2, requests[0].category);
    EXPECT_EQ(c.command, requests[0].command);
    EXPECT_EQ(c.sent, requests[0].arg);
  }
  struct NoArg {
    uint32_t id;
    std::string command;
    Bytes sent;
  } noArgs[] = {
      {23, "CD",
       [] {
         // The same "CD" record with byte 0 set to 1 and no name deletes all networks.
         Bytes r(97, 0);
         r[0] = 1;
         r[1] = 96;
         return r;
       }()},
      {24, "PD", {1, 2}},
  };
  for (const NoArg& c : noArgs) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(0, run(c.id).result);
    const std::vector<Request> requests = relay_.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(c.command, requests[0].command);
    EXPECT_EQ(c.sent, requests[0].arg);
  }
}

// The network manager's or the Wi-Fi manager's refusal (status byte not 0)
// reaches the client as a failure.
TEST_F(CtldDispatch, RefusedTwoLetterCommandsFail) {
  struct Case {
    const char* name;
    uint32_t id;
    std::optional<Bytes> arg;
  } cases[] = {
      {"ap control", 16, u32(1)},
      {"ap config", 17, ssidRecord("cam", "pw12")},
      {"save", 20, ssidRecord("net", "")},
      {"select", 21, ssidRecord("net", "pw", 1)},
      {"delete", 22, ssidRecord("net", "")},
      {"delete all", 23, std::nullopt},
      {"pair", 24, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each command runs twice with the same argument, first against status 1 and then against
    // status 0, so the failure can only come from the status byte.
    relay_.Script(fakecam::RspArg({1}));
    EXPECT_EQ(-1, run(c.id, c.arg).result);
    relay_.Script(fakecam::RspArg({0}));
    EXPECT_EQ(0, run(c.id, c.arg).result);
  }
  relay_.Script(fakecam::RspArg({1}));
  // A refused scan still carries its 4-byte payload, a scan id of 0.
  const CommandReply scan = run(18, Bytes{1});
  EXPECT_EQ(-1, scan.result);
  EXPECT_EQ(u32(0), scan.payload);
}

// Contents that cannot be sent are refused with -3 before any request. The limits meet the
// accepted cases of WifiCommands: 32 password characters pass and 33 do not, and an authentication
// type of 256 does not fit the single byte it has in the record.
TEST_F(CtldDispatch, WifiRefusals) {
  struct Case {
    const char* name;
    uint32_t id;
    Bytes arg;
  } cases[] = {
      {"ap action 3", 16, u32(3)},
      {"ap config empty password", 17, ssidRecord("cam", "")},
      {"ap config empty ssid", 17, ssidRecord("", "pw")},
      {"save empty ssid", 20, ssidRecord("", "pw")},
      {"save 33-character password", 20, ssidRecord("n", std::string(33, 'p'))},
      {"select empty ssid", 21, ssidRecord("", "pw", 1)},
      {"select auth 256", 21, ssidRecord("n", "pw", 256)},
      {"select 33-character password", 21, ssidRecord("n", std::string(33, 'p'), 1)},
      {"select ssid without its nul", 21,
       [] {
         // Fills all 33 bytes of the SSID's room, so that no NUL is left inside it.
         Bytes r = ssidRecord("", "", 1);
         std::memset(r.data(), 'a', 33);
         return r;
       }()},
      {"delete empty ssid", 22, ssidRecord("", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-3, run(c.id, c.arg).result);
    EXPECT_TRUE(relay_.Requests().empty());
  }
}

// Runs the three commands that carry a password at trace level, the most talkative one, and
// searches the log written since the mark.
TEST_F(CtldDispatch, PasswordsAreNotLogged) {
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_TRACE;
  const std::string password = "do-not-log-me-42";
  const size_t mark = qvtest::SyslogMark();
  run(17, ssidRecord("cam", password));
  run(20, ssidRecord("cam", password));
  run(21, ssidRecord("cam", password, 3));
  g_logLevel = level;
  // The last line written shows the others have reached the log too.
  ASSERT_TRUE(
      qvtest::WaitForSyslog("QVCONTROL_WIFI_SSID_SELECT: ssid[cam] password[********] auth_type:3", mark));
  // Searching from the mark keeps text of earlier tests out of the check.
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find(password, mark));
}

TEST_F(CtldDispatch, ScanStartAndList) {
  // An argument of 0 does not start a scan: -104, though the 4-byte payload is still there, all
  // zero.
  CommandReply reply = run(18, Bytes{0});
  EXPECT_EQ(-104, reply.result);
  EXPECT_EQ(Bytes(4, 0), reply.payload);
  EXPECT_TRUE(relay_.Requests().empty());

  // The answer is the status byte followed by the scan id, which comes back to the client widened
  // to 32 bits.
  relay_.Script(fakecam::RspArg({0, 7}));
  reply = run(18, Bytes{1});
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(u32(7), reply.payload);
  ASSERT_EQ(1u, relay_.Requests().size());
  EXPECT_EQ("NI", relay_.Requests()[0].command);
  EXPECT_EQ((Bytes{1, 1}), relay_.Requests()[0].arg);

  relay_.Script(fakecam::RspArg({0}));  // no scan id in it
  reply = run(18, Bytes{1});
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(u32(0), reply.payload);

  // An answer with one network: six bytes in front, the status first, then a 96-byte entry with
  // the name at its offset 3. In the page made for the client that name stands at offset 12. The
  // page is 492 bytes long even for a single network.
  Bytes al = {0, 1, 96, 0, 1, 9};
  Bytes entry(96, 0);
  entry[1] = 2;
  entry[2] = 3;
  std::memcpy(&entry[3], "home", 4);
  al.insert(al.end(), entry.begin(), entry.end());
  relay_.Script(fakecam::RspArg(al));
  reply = run(19, Bytes{0});
  EXPECT_EQ(0, reply.result);
  ASSERT_EQ(492u, reply.payload.size());
  EXPECT_EQ("home", std::string(reinterpret_cast<const char*>(&reply.payload[12])));
  EXPECT_EQ("al", relay_.Requests()[0].command);
  EXPECT_EQ((Bytes{0, 10, 0xFF, 0xFF, 1}), relay_.Requests()[0].arg);

  // When the list is refused, the client still gets a page of full size, its first byte repeating
  // the argument it sent.
  relay_.Script(fakecam::RspArg({1}));
  reply = run(19, Bytes{3});
  EXPECT_EQ(-1, reply.result);
  ASSERT_EQ(492u, reply.payload.size());
  EXPECT_EQ(3, reply.payload[0]);
}

// Only an answer of exactly one zero byte counts as success. A status of 1 fails, and so does {0,
// 0}, whose status is 0 but which is one byte too long.
TEST_F(CtldDispatch, PairCancel) {
  relay_.Script(fakecam::RspArg({0}));
  EXPECT_EQ(0, run(25).result);
  EXPECT_EQ("PX", relay_.Requests()[0].command);
  EXPECT_TRUE(relay_.Requests()[0].arg.empty());
  relay_.Script(fakecam::RspArg({1}));
  EXPECT_EQ(-1, run(25).result);
  relay_.Script(fakecam::RspArg({0, 0}));
  EXPECT_EQ(-1, run(25).result);
}

// Command 31 returns the settings blob, 32 the status blob and 33 both, status first: 353 + 186 =
// 539 bytes, made from two requests.
TEST_F(CtldDispatch, Blobs) {
  Bytes status(353, 0x11);
  Bytes settings(186, 0x22);
  cameraAnswers(status, settings);
  CommandReply reply = run(31);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(settings, reply.payload);
  reply = run(32);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(status, reply.payload);
  reply = run(33);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(cat({status, settings}), reply.payload);
  EXPECT_EQ(2u, relay_.Requests().size());
}

// A client finds the settings at offset 353, so longer blobs are cut to size: of 400 status bytes
// 353 are kept, of 250 settings bytes 186. Without the cut the settings would start at 400.
TEST_F(CtldDispatch, LongBlobsStayInTheirPlace) {
  cameraAnswers(Bytes(400, 0x11), Bytes(250, 0x22));
  const CommandReply reply = run(33);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(cat({Bytes(353, 0x11), Bytes(186, 0x22)}), reply.payload);
}

// No part of a blob is returned on failure. For command 33 a refused status read ends the work, so
// the settings are not asked for and one request is counted.
TEST_F(CtldDispatch, CameraOff) {
  for (uint32_t id : {31u, 32u, 33u}) {
    SCOPED_TRACE(id);
    relay_.Script(fakecam::NakOff());
    const CommandReply reply = run(id);
    EXPECT_EQ(-103, reply.result);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(1u, relay_.Requests().size());
  }
  // The settings read of 33 refused after the status read.
  relay_.Script(fakecam::Talvik(Bytes(353, 1)));
  relay_.Script(fakecam::NakOff());
  EXPECT_EQ(-103, run(33).result);
  // An error code of the camera itself, here -5, reaches the client as plain -1.
  relay_.Script(fakecam::Talvik({}, 0, -5));
  EXPECT_EQ(-1, run(32).result);
}

// The camera names the file with '\\' separators; the client gets it below /tmp/fuse_a with '/'
// instead. The payload is 257 bytes whatever happens, all zero when the request fails.
TEST_F(CtldDispatch, AnalyticsPath) {
  const std::string name = "analytics\\camera.bin";
  relay_.Script(fakecam::Talvik(cat({text(name), Bytes{0}})));
  CommandReply reply = run(38);
  EXPECT_EQ(0, reply.result);
  ASSERT_EQ(257u, reply.payload.size());
  EXPECT_EQ("/tmp/fuse_a/analytics/camera.bin",
            std::string(reinterpret_cast<const char*>(reply.payload.data())));

  relay_.Script(fakecam::Talvik({}, 1));
  reply = run(38);
  EXPECT_EQ(-101, reply.result);
  EXPECT_EQ(Bytes(257, 0), reply.payload);

  relay_.Script(fakecam::Talvik(Bytes(400, 'a')));  // no NUL, too long
  reply = run(38);
  EXPECT_EQ(0, reply.result);
  // The 400 bytes are cut so that the path has 255 characters and its NUL still lies inside the
  // payload.
  EXPECT_EQ(255u, strnlen(reinterpret_cast<const char*>(reply.payload.data()), 257));
}

// A level of 9 is ignored but not reported: the result is 0 and the level stays at 5.
TEST_F(CtldDispatch, LogLevel) {
  const uint32_t level = g_logLevel;
  EXPECT_EQ(0, run(41, u32(5)).result);
  EXPECT_EQ(5u, g_logLevel);
  EXPECT_EQ(0, run(41, u32(9)).result);
  EXPECT_EQ(5u, g_logLevel);
  g_logLevel = level;
}

// A video request of the smallest length accepted, 304 bytes, with the source path at its start.
// The path must be shorter than that, as the copy is not bounded here.
Bytes videoRequest(const std::string& source) {
  Bytes r(304, 0);
  std::memcpy(r.data(), source.data(), source.size());
  return r;
}

// The camera's answer to a transcode request, 12 bytes big-endian: an 8-byte id, then a 4-byte
// estimate. Id 1 with estimate 31 gives seven zeros, 1, three zeros, 31.
Bytes idAnswer(uint64_t id, uint32_t estimate) {
  Bytes b;
  for (int i = 7; i >= 0; --i) {
    b.push_back(static_cast<uint8_t>(id >> (8 * i)));
  }
  for (int i = 3; i >= 0; --i) {
    b.push_back(static_cast<uint8_t>(estimate >> (8 * i)));
  }
  return b;
}

// Reads a host-order number out of a payload. It copies the bytes because an offset into a byte
// vector need not be aligned for T; the caller makes sure that the payload is long enough.
template <typename T>
T at(const Bytes& b, size_t offset) {
  T v;
  std::memcpy(&v, &b[offset], sizeof v);
  return v;
}

// The texts a client sends (an SSID, a file name, push settings, a
// transcode's source) are outside text: at the trace level each is shown
// on its command's line, escaped, and none starts a line of its own or
// brings a raw carriage return or escape.
TEST_F(CtldDispatch, TextsFromOutsideStartNoLineOfTheirOwn) {
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_TRACE;
  // Puts a line feed right before the marker and a carriage return and an escape after it. Logged
  // raw, the marker would begin a line of its own.
  const auto forged = [](const std::string& marker) { return "a\n" + marker + "\r\x1bz"; };
  const size_t mark = qvtest::SyslogMark();
  run(17, ssidRecord(forged("MkApSsid"), "appass12"));
  run(20, ssidRecord(forged("MkSave"), "pass1234"));
  run(21, ssidRecord(forged("MkSelect"), "pass1234", 3));
  run(22, ssidRecord(forged("MkDelete"), ""));
  run(9, text(forged("MkFile")));
  run(11, text(forged("MkGroup")));
  Bytes tag = cat({u32(1), text(forged("MkTag"))});
  tag.resize(268, 0);  // flag, 260-byte name, offset
  run(8, tag);
  run(42, text(forged("MkPush")));
  // The refusal makes the dispatcher write its "FAILED" line, the one that shows the transcode's
  // source.
  relay_.Script(fakecam::Talvik({}, 0, -7));
  run(45, videoRequest(forged("MkSource")));
  g_logLevel = level;
  const std::vector<std::string> lines = {
      "QVCONTROL_WIFI_AP_SSID_CONFIG: ssid[a\\x0aMkApSsid\\x0d\\x1bz]",
      "QVCONTROL_WIFI_SSID_SAVE: ssid[a\\x0aMkSave\\x0d\\x1bz]",
      "QVCONTROL_WIFI_SSID_SELECT: ssid[a\\x0aMkSelect\\x0d\\x1bz]",
      "QVCONTROL_WIFI_SSID_DELETE: ssid[a\\x0aMkDelete\\x0d\\x1bz]",
      "QVCONTROL_DELETE: filename[a\\x0aMkFile\\x0d\\x1bz]",
      "QVCONTROL_DELETE_GROUP: filename[a\\x0aMkGroup\\x0d\\x1bz]",
      "QVCONTROL_KEYMARK_TAG_PLAYBACK: filename[a\\x0aMkTag\\x0d\\x1bz]",
      "QVCONTROL_PUSH_NOTIFICATIONS: a\\x0aMkPush\\x0d\\x1bz",
      "Transcode on a\\x0aMkSource\\x0d\\x1bz FAILED",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(qvtest::WaitForSyslog(line, mark)) << line;
  }
  const std::string log = qvtest::Syslog().substr(mark);
  for (const char* marker :
       {"MkApSsid", "MkSave", "MkSelect", "MkDelete", "MkFile", "MkGroup", "MkTag", "MkPush", "MkSource"}) {
    // Looks at every place a marker appears, not just at the expected lines: the byte before must
    // not be a line feed, the byte after neither a carriage return nor an escape.
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      const size_t end = at + std::strlen(marker);
      EXPECT_TRUE(at > 0 && log[at - 1] != '\n') << log.substr(at, 80);
      EXPECT_TRUE(end >= log.size() || (log[end] != '\r' && log[end] != '\x1b')) << log.substr(at, 80);
    }
  }
}

// The push-notifications line shows the request's query as it came, the
// value of a password in it masked in whichever spelling it was sent.
TEST_F(CtldDispatch, PushNotificationsLineMasksAPassword) {
  const uint32_t level = g_logLevel;
  // The line is written at trace level, so the level is raised for the commands and put back
  // before the log is examined.
  g_logLevel = UTIL_LOG_TRACE;
  const struct {
    std::string query;
    std::string shown;
  } cases[] = {
      {"status=0&pw=Zq7Au9xW", "status=0&pw=<password>"},
      {"status=0&PW%0a=Zq7Au9xW&t=1", "status=0&PW%0a=<password>&t=1"},
      {"status=0&pw[]=Zq7Au9xW", "status=0&pw[]=<password>"},
      {"status=0&ssid=homeS%26pw=1", "status=0&ssid=homeS%26pw=1"},
  };
  const size_t mark = qvtest::SyslogMark();
  for (const auto& c : cases) {
    run(42, text(c.query));
  }
  g_logLevel = level;
  for (const auto& c : cases) {
    // The " @" that follows the text in the log line proves that the shown text ends there, with
    // nothing left over after the mask.
    EXPECT_TRUE(qvtest::WaitForSyslog("QVCONTROL_PUSH_NOTIFICATIONS: " + c.shown + " @", mark)) << c.shown;
  }
  EXPECT_EQ(qvtest::Syslog().substr(mark).find("Zq7Au9xW"), std::string::npos);
}

// A card path as the share service and the camera write it, with '\'
// separators, shows on the delete and transcode lines as it came; only the
// bytes that would end a line or drive a terminal are escaped.
TEST_F(CtldDispatch, CardPathsShowAsTheyCame) {
  const std::string path = "\\100ZELKO\\ZELK0042.MP4";
  const std::string forged = "\\100ZELKO\\a\nMkPath\r\x1b[2J";
  // A name that also climbs with "..", so the delete is refused and the text shows on a second
  // line, that of the refusal.
  const std::string forgedUp = "\\100ZELKO\\..\\a\nMkPath\r\x1b[2J";
  Bytes tag = cat({u32(1), text(path)});
  tag.resize(268, 0);  // flag, 260-byte name, offset
  Bytes forgedTag = cat({u32(1), text(forged)});
  forgedTag.resize(268, 0);
  const struct {
    uint32_t id;
    Bytes arg;
    std::vector<std::string> lines;
  } cases[] = {
      {9, text(path), {"QVCONTROL_DELETE: filename[\\100ZELKO\\ZELK0042.MP4] @"}},
      {9, text(forged), {"QVCONTROL_DELETE: filename[\\100ZELKO\\a\\x0aMkPath\\x0d\\x1b[2J] @"}},
      {9,
       text(forgedUp),
       {"QVCONTROL_DELETE: filename[\\100ZELKO\\..\\a\\x0aMkPath\\x0d\\x1b[2J] @",
        "QVCONTROL_DELETE: refused, not a file below DCIM: [\\100ZELKO\\..\\a\\x0aMkPath\\x0d\\x1b[2J] @"}},
      {11, text(path), {"QVCONTROL_DELETE_GROUP: filename[\\100ZELKO\\ZELK0042.MP4] @"}},
      {11, text(forged), {"QVCONTROL_DELETE_GROUP: filename[\\100ZELKO\\a\\x0aMkPath\\x0d\\x1b[2J] @"}},
      {8,
       tag,
       {"QVCONTROL_KEYMARK_TAG_PLAYBACK: filename[\\100ZELKO\\ZELK0042.MP4] offset:0 @",
        "TAGGING PLAYBACK file[DCIM\\100ZELKO\\ZELK0042.MP4] offset:0, enable:1 @"}},
      {8,
       forgedTag,
       {"QVCONTROL_KEYMARK_TAG_PLAYBACK: filename[\\100ZELKO\\a\\x0aMkPath\\x0d\\x1b[2J] offset:0 @"}},
      {45,
       videoRequest("DCIM" + path),
       {"Transcode on DCIM\\100ZELKO\\ZELK0042.MP4 FAILED. Failure reason:-1 @"}},
      {45,
       videoRequest("DCIM" + forged),
       {"Transcode on DCIM\\100ZELKO\\a\\x0aMkPath\\x0d\\x1b[2J FAILED. Failure reason:-1 @"}},
  };
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_TRACE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const size_t mark = qvtest::SyslogMark();
    // Transcodes need a scripted error for their "FAILED" line to appear; camera error -7 is the
    // reason -1 in the expected text.
    if (c.id == 45) {
      relay_.Script(fakecam::Talvik({}, 0, -7));
    }
    run(c.id, c.arg);
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(qvtest::WaitForSyslog(line, mark)) << line << "\n" << qvtest::Syslog().substr(mark);
    }
    // Covers all lines written for this case, including those not listed in its row.
    const std::string log = qvtest::Syslog().substr(mark);
    EXPECT_EQ(log.find("\nMkPath"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  }
  g_logLevel = level;
}

// Follows three transcodes through the record store. A record is 552 bytes with the id at 264, the
// state at 272 and the estimate at 280. Command 43 returns two records, 1104 bytes, zero where
// there is none.
TEST_F(CtldDispatch, TranscodeRequests) {
  // No records yet.
  CommandReply reply = run(43);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(Bytes(1104, 0), reply.payload);

  for (uint64_t id = 1; id <= 3; ++id) {
    relay_.Script(fakecam::Talvik(idAnswer(id, 30 + static_cast<uint32_t>(id))));
    reply = run(45, videoRequest("DCIM\\100ZELKO\\ZELK000" + std::to_string(id) + ".MP4"));
    EXPECT_EQ(0, reply.result);
    ASSERT_EQ(552u, reply.payload.size());
    EXPECT_EQ(id, at<uint64_t>(reply.payload, 264));
    EXPECT_EQ(0, at<int32_t>(reply.payload, 272));
    EXPECT_EQ(30 + id, at<uint32_t>(reply.payload, 280));
    ASSERT_EQ(1u, relay_.Requests().size());
    EXPECT_EQ(12, relay_.Requests()[0].group);
    EXPECT_EQ(5, relay_.Requests()[0].action);
  }
  // Of the ids 1, 2 and 3 the two newest are left, the older one first: id 2 in the first record
  // and id 3 in the one at offset 552.
  reply = run(43);
  EXPECT_EQ(2u, at<uint64_t>(reply.payload, 264));
  EXPECT_EQ(3u, at<uint64_t>(reply.payload, 552 + 264));

  reply = run(48, Bytes(reinterpret_cast<const uint8_t*>("\x02\0\0\0\0\0\0\0"),
                        reinterpret_cast<const uint8_t*>("\x02\0\0\0\0\0\0\0") + 8));
  EXPECT_EQ(-3, reply.result);  // the older record is never found
  EXPECT_EQ(Bytes(552, 0), reply.payload);
  uint64_t three = 3;
  Bytes id3(8);
  // The client sends the id in host order.
  std::memcpy(id3.data(), &three, 8);
  reply = run(48, id3);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(3u, at<uint64_t>(reply.payload, 264));

  reply = run(49, id3);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(3u, at<uint64_t>(reply.payload, 264));
  ASSERT_EQ(1u, relay_.Requests().size());
  EXPECT_EQ(12, relay_.Requests()[0].group);
  EXPECT_EQ(3, relay_.Requests()[0].action);
  // Towards the camera the id is turned big-endian, so 3 becomes seven zeros and a 3.
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 3}), relay_.Requests()[0].payload);

  // No record has id 9. The camera is still asked to cancel it and the result is 0, but the record
  // returned is all zero.
  Bytes id9(8, 0);
  id9[0] = 9;
  reply = run(49, id9);  // cancel is sent whatever the comparison gives
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(Bytes(552, 0), reply.payload);
  EXPECT_EQ(1u, relay_.Requests().size());
}

// The camera's errors -7 to -10 become the reasons -1 to -4, another error such as -3 becomes
// -256. The client gets -1 with a record in state 4 and the reason at 276, and a refused request
// leaves nothing in the record store.
TEST_F(CtldDispatch, TranscodeRefused) {
  struct Case {
    int8_t error;
    int32_t reason;
  } cases[] = {{-7, -1}, {-8, -2}, {-9, -3}, {-10, -4}, {-3, -256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    relay_.Script(fakecam::Talvik({}, 0, c.error));
    const CommandReply reply = run(46, Bytes(272, 'p'));
    EXPECT_EQ(-1, reply.result);
    ASSERT_EQ(552u, reply.payload.size());
    EXPECT_EQ(4, at<int32_t>(reply.payload, 272));
    EXPECT_EQ(c.reason, at<int32_t>(reply.payload, 276));
  }
  EXPECT_EQ(0u, transcodes_.size());
}

// Three bytes instead of 12 hold no usable id. The request still counts as made: result 0, and a
// record with id 0 is kept.
TEST_F(CtldDispatch, TranscodeAnswerOfAnotherSize) {
  relay_.Script(fakecam::Talvik({1, 2, 3}));
  const CommandReply reply = run(47, Bytes(272, 0));
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(0u, at<uint64_t>(reply.payload, 264));
  EXPECT_EQ(1u, transcodes_.size());
  EXPECT_EQ(6, relay_.Requests()[0].action);
}

// The argument is a mode and two coordinates. A coordinate of 101 is refused before anything is
// sent.
TEST_F(CtldDispatch, ExposureSelect) {
  EXPECT_EQ(-1, run(50, cat({u32(1), u32(101), u32(5)})).result);
  EXPECT_TRUE(relay_.Requests().empty());

  // Group 10 action 14 reads the orientation. The answer 0 here turns the point around: 30 and 40
  // go out as 100 - 30 = 70 and 100 - 40 = 60. The byte in front is the mode less one, so mode 2
  // sends 1.
  relay_.SetResponder([](const Request& r) {
    return r.group == 10 && r.action == 14 ? fakecam::Talvik({0}) : fakecam::Talvik();
  });
  EXPECT_EQ(0, run(50, cat({u32(2), u32(30), u32(40)})).result);
  std::vector<Request> requests = relay_.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(13, requests[1].group);
  EXPECT_EQ(0, requests[1].action);
  EXPECT_EQ((Bytes{1, 70, 60}), requests[1].payload);

  EXPECT_EQ(-1, run(50, cat({u32(3), u32(30), u32(40)})).result);
  EXPECT_EQ(1u, relay_.Requests().size());  // the orientation only

  // With orientation 1 the coordinates go out as they came, 30 and 40, and mode 1 sends 0.
  relay_.SetResponder([](const Request& r) {
    return r.group == 10 && r.action == 14 ? fakecam::Talvik({1}) : fakecam::Talvik();
  });
  EXPECT_EQ(0, run(50, cat({u32(1), u32(30), u32(40)})).result);
  EXPECT_EQ((Bytes{0, 30, 40}), relay_.Requests()[1].payload);
}

// The mode command of the flat-mode models reads the camera's selection.
TEST_F(CtldDispatch, FlatModeOverride) {
  // Bytes 2, 3 and 4 of the status blob hold the selections for modes 0, 1 and 2.
  Bytes status(353, 0);
  status[2] = 13;  // video flat mode
  status[3] = 18;  // photo flat mode
  status[4] = 0;   // no time-lapse flat mode: defaulted
  cameraAnswers(status, Bytes(186, 0));
  struct Case {
    uint8_t model;
    uint32_t mode;
    int statusReads;
    uint8_t sent;
  } cases[] = {
      {19, 0, 1, 13}, {19, 1, 1, 18}, {21, 2, 1, 12}, {19, 5, 1, 5}, {18, 0, 0, 0}, {18, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.mode));
    // A new cache for each row, so that the number stored for this row is used and not one
    // remembered from the row before.
    ModelCache model;
    csidouble::Set(kModelKey, std::string(1, static_cast<char>(c.model)));
    env_.model = &model;
    run(4, u32(c.mode));
    // The local cache ends with this iteration; env_ must not keep pointing at it.
    env_.model = &model_;
    const std::vector<Request> requests = relay_.Requests();
    int statusReads = 0;
    // Points into the local copy of the requests, which lives until the checks below are done.
    const Request* setMode = nullptr;
    for (const Request& r : requests) {
      statusReads += r.group == 8 && r.action == 11;
      if (r.group == 1 && r.action == 1 && setMode == nullptr) {
        setMode = &r;
      }
    }
    EXPECT_EQ(c.statusReads, statusReads);
    ASSERT_NE(nullptr, setMode);
    EXPECT_EQ((Bytes{c.sent}), setMode->payload);
  }
}

// A refused status read does not stop the mode command: the mode request still goes out as the
// second one, with the default.
TEST_F(CtldDispatch, FlatModeWhileTheCameraIsOff) {
  relay_.Script(fakecam::NakOff());
  run(4, u32(0));
  const std::vector<Request> requests = relay_.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(1, requests[1].group);
  EXPECT_EQ((Bytes{12}), requests[1].payload);  // defaulted to video video
}

// The id a client sends is not always the row of the settings table: 55 is mapped to row 91, and
// that row supplies the group and action of the request.
TEST_F(CtldDispatch, SetSettingById) {
  int count = 0;
  const camera_settings_id_entry* table = camera_settings_id_table(19, &count);
  ASSERT_NE(nullptr, table);
  // Id 55 sets setting 91.
  EXPECT_EQ(0, run(29, cat({u32(55), u32(1)})).result);
  std::vector<Request> requests = relay_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(table[91].group, requests[0].group);
  EXPECT_EQ(table[91].action, requests[0].action);
  EXPECT_EQ((Bytes{1}), requests[0].payload);

  // The table's row count is the first id past its end. 0xFFFFFFFF would be -1 if taken as a
  // signed number, and has to be refused just the same.
  EXPECT_EQ(-3, run(29, cat({u32(static_cast<uint32_t>(count)), u32(1)})).result);
  EXPECT_EQ(-3, run(29, cat({u32(0xFFFFFFFF), u32(1)})).result);
  EXPECT_TRUE(relay_.Requests().empty());
}

// Without a model number there is no table to choose. The store is made to fail and an empty cache
// is used, so no number from earlier can stand in; the command fails and sends nothing.
TEST_F(CtldDispatch, SetSettingWithoutModelNumber) {
  csidouble::Fail(kModelKey, 5);
  ModelCache unknown;
  env_.model = &unknown;
  EXPECT_NE(0, run(29, cat({u32(91), u32(1)})).result);
  EXPECT_TRUE(relay_.Requests().empty());
  env_.model = &model_;
}

// A refused setting of the video resolution keeps its error: the shutter
// check that follows a made setting does not turn it into success.
TEST_F(CtldDispatch, RefusedVideoSettingKeepsItsError) {
  // Group 2 action 2 reads the current video setting and action 3 sets it. Only the set is
  // refused; other requests succeed with 200 zero bytes, so an error in the reply comes from the
  // refused set.
  relay_.SetResponder([](const Request& r) {
    if (r.group == 2 && r.action == 2) {
      return fakecam::Talvik({12, 8, 0});
    }
    if (r.group == 2 && r.action == 3) {
      return fakecam::Talvik({}, 1);  // refused
    }
    return fakecam::Talvik(Bytes(200, 0));
  });
  const CommandReply reply = run(29, cat({u32(3), u32(5)}));
  EXPECT_NE(0, reply.result);
}

// The argument is a 32-bit flag, 1 to add and 0 to remove, then the mailbox name with its NUL.
// Adding a name twice keeps one entry, and removing an unknown name succeeds without touching the
// others.
TEST_F(CtldDispatch, PushRegistration) {
  const Bytes name = cat({text("/to_ctld_box"), Bytes{0}});
  EXPECT_EQ(0, run(0, cat({u32(1), name})).result);
  EXPECT_EQ(0, run(0, cat({u32(1), name})).result);
  EXPECT_EQ(1u, clients_.size());
  EXPECT_EQ(0, run(0, cat({u32(0), text("/to_other"), Bytes{0}})).result);
  EXPECT_EQ(1u, clients_.size());
  EXPECT_EQ(0, run(0, cat({u32(0), name})).result);
  EXPECT_EQ(0u, clients_.size());
  // Any name is taken: one no mailbox can have fails its first push.
  EXPECT_EQ(0, run(0, cat({u32(1), text("to_x"), Bytes{0}})).result);
  EXPECT_EQ(1u, clients_.size());
  EXPECT_EQ(0, run(0, cat({u32(0), text("to_x"), Bytes{0}})).result);
  EXPECT_EQ(0u, clients_.size());
  // Ten clients fill the list. The eleventh gets -1 and the ten stay registered.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(0, run(0, cat({u32(1), text("/to_box" + std::to_string(i)), Bytes{0}})).result);
  }
  EXPECT_EQ(-1, run(0, cat({u32(1), text("/to_box_eleven"), Bytes{0}})).result);
  EXPECT_EQ(10u, clients_.size());
  EXPECT_TRUE(relay_.Requests().empty());
}

// Only the result is checked here. The query needs a status with a known value: 1 is accepted, 7
// is refused with -3, and so is a text without any status.
TEST_F(CtldDispatch, PushPauseAndResume) {
  EXPECT_EQ(0, run(42, cat({text("status=1"), Bytes{0}})).result);
  EXPECT_EQ(-3, run(42, cat({text("status=7"), Bytes{0}})).result);
  EXPECT_EQ(-3, run(42, text("nothing")).result);
}

}  // namespace
