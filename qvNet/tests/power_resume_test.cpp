// Hello Ready and the resume: the boot classification, the answer to "HR",
// the resume acknowledgements, the completion, the late wake reason and the
// messages that go out, byte for byte. The menu machines, the wireless
// settings and the operating system are recorders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "analytics.h"
#include "configuration.h"
#include "csiStore.h"
#include "identity.h"
#include "netConf.h"
#include "netCsi.h"
#include "netIo.h"
#include "netNotices.h"
#include "netRouter.h"
#include "netStatus.h"
#include "powerResume.h"
#include "powerRun.h"
#include "powerSuspend.h"
#include "powerTest.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wifman.h"
#include "yysyWait.h"

// The wireless settings and the Wi-Fi manager link, as the tests set them.
namespace {
// The four globals below outlive a single test, so ResumeTest::SetUp puts them back to zero before
// the next one.
uint8_t g_enable = 0;
uint8_t g_mode = 0;
// Holds the arguments of set_netenable in call order, so a test can tell a missing call from a
// call with 0. The elements are int so that they compare with plain number lists.
std::vector<int> g_netenable;
int g_md = 0;
}  // namespace
// This and the three functions below must stay outside the unnamed namespace. Inside it they would
// have internal linkage, and the power code in other translation units could not bind to them.
uint8_t get_wifi_enable() {
  return g_enable;
}
uint8_t get_wifi_mode() {
  return g_mode;
}
void set_netenable(uint8_t value) {
  g_netenable.push_back(value);
}
// Counts the call and puts nothing in a mailbox, which is why a test can see g_md at 1 while
// sent() is still empty.
int ATsendMD() {
  ++g_md;
  return 0;
}

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::reply;
using nettest::request;
using nettest::Text;
using powertest::osCalls;
using powertest::Posted;
using powertest::PowerTest;
using powertest::setNow;

constexpr qvTLcmd kRows[] = {
    {KQsetHR, 2, 0, 0}, {ATrspWR, 1, 0, 0}, {BTrspBR, 2, 2, 0}, {PLrspPR, 1, 0, 0}, {stubDrop, 1500, 0, 0},
};
// The 5 must equal the number of rows and of letter pairs: ten letters make five commands.
const qvTLcmdTable kTable = {"HRWRBRPR??", kRows, 5};

// Builds a Hello Ready from the Wi-Fi side to the daemon. The second byte of arg is the wake
// reason. An argument of fewer than two bytes gives the same result as reason 0, as the boot table
// below shows.
Bytes hr(const Bytes& arg) {
  return request(10, "HR", arg, QVMBOXtoWIF, QVMBOXtoQVNET);
}
// A peer's answer to one of the daemon's commands, by the reply rule.
Bytes answer(int category, const char* cmd, const Bytes& arg, const char* peer) {
  // The source is the peer and the destination the daemon, the reverse of the command it answers.
  // The command's own argument is repeated, and the one-byte response argument of 0 goes last.
  return Message(category, {{TLV_CMD, Text(cmd)},
                            {TLV_CMDARG, arg},
                            {TLV_DST, Text(QVMBOXtoQVNET)},
                            {TLV_SRC, Text(peer)},
                            {TLV_RSPARG, {0}}});
}
// Reads a stored value back as bytes. A negative length becomes an empty vector, so a value that
// cannot be read fails the comparison with the expected bytes instead of passing leftover buffer
// content.
Bytes stored(int key) {
  uint8_t v[256];
  int n = csi_stored_value(key, v, sizeof v);
  return n < 0 ? Bytes{} : Bytes(v, v + n);
}

// Runs Hello Ready messages through route() with the real handlers and checks the answer, the
// status bits, the posted events and the log. The base class supplies the recorders, and this
// class adds the state of the resume and of the globals above.
class ResumeTest : public PowerTest {
 protected:
  void SetUp() override {
    PowerTest::SetUp();
    // The number of Hello Readys seen decides between a first boot and a resume, so it has to go
    // back to 0 here. Otherwise the order of the tests would change their results.
    resume_reset();
    g_enable = 0;
    g_mode = 0;
    g_netenable.clear();
    g_md = 0;
  }
  // Puts the daemon where a suspend leaves it: one Hello Ready handled and
  // the acknowledgement sent.
  void suspended() {
    // The first Hello Ready raises the count to 1, without which the next one would be classed as
    // a cold boot. A failed ASSERT here leaves this helper, not the test that called it.
    ASSERT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
    // Set after the Hello Ready because its handling clears both bits. Without STS_SUSPENDED the
    // next Hello Ready would count as a failed suspend.
    set_status(STS_SUSPENDED);
    set_status(STS_SUSPEND_REQUESTED);
    // Drops what the preparation sent, logged and posted, so that the tests see just the effects
    // of their own steps.
    clearSent();
    clearLog();
    takePosted();
  }
};

TEST_F(ResumeTest, FirstHelloReadyIsAColdBoot) {
  // The off time in the log comes from this clock: 1300 s is 21 * 60 + 40, logged as 21m:40s. The
  // same value is kept as the time of the Hello Ready.
  setNow(1300);
  EXPECT_EQ(route(hr({0x00, 0x03}), kTable), MSG_RESPOND);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, QVMBOXtoWIF);
  // The answer repeats the argument and carries a 13-byte response, here zero throughout because
  // the count, the settings and the status are still zero.
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(reply(10, "HR", {0x00, 0x03}, QVMBOXtoWIF, "/to_qvnet",
                                            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(get_boot_type(), BOOT_COLD);
  // The count goes up after the answer is made: the answer and the log still show 0 for this first
  // message, and the variable is 1 afterwards.
  EXPECT_EQ(g_hello_ready_count, 1);
  EXPECT_EQ(get_suspend_state(), SS_RESUMING);
  EXPECT_EQ(suspend_t_hr(), 1300);
  EXPECT_STREQ(hello_source(), QVMBOXtoWIF);
  // A cold boot posts one event to the "run" machine. The actual preparation is left to that
  // machine, which is a recorder here.
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"run", PREPARE_COLD_BOOT}}));
  EXPECT_TRUE(logged("/fr_wif    :HR ================================ compiled:"));
  EXPECT_TRUE(
      logged("/fr_wif    :HR Hello Ready (Cold boot) ACK (OFFtime=21m:40s) br=0x00 HR_cnt=0 st=00000000 "
             "pair=NONE menu=Classic\n"));
  EXPECT_TRUE(logged("/fr_wif    :HR Shutton button pressed.(FRW_POWER_BOOT_REASON_SHUTTER_BUTTON)\n"));
  EXPECT_TRUE(logged("SUSP       :   set_suspend_state: SS_RESUMING\n"));
  const Bytes report = stored(CSI_LINUX_PRINT_TO_RTOS);
  // rfind with start position 0 can match at the beginning only, so this is a prefix test that
  // leaves the text after "compiled:" open.
  EXPECT_EQ(std::string(report.begin(), report.end()).rfind("Linux reports: Cold boot #0 compiled:", 0), 0u);
  EXPECT_EQ(stored(CSI_WIFI_TRAFFIC_TIMEOUT), Bytes{255});
  EXPECT_EQ(stored(CSI_WLAN_INRANGE_ASSOC), (Bytes{0, 0, 0, 0}));
  // The wake reason 3 is stored as four bytes with the low byte first, whereas the count in the
  // answer to "HR" goes out with the high byte first.
  EXPECT_EQ(stored(CSI_CAMERA_WAKE_REASON), (Bytes{3, 0, 0, 0}));
  for (int key : {CSI_CNT_THIS_BOOT_BT, CSI_CNT_THIS_BOOT_RC, CSI_CNT_THIS_BOOT_AP}) {
    EXPECT_EQ(stored(key), (Bytes{0, 0, 0, 0}));
  }
}

TEST_F(ResumeTest, AnswerCarriesTheCountTheSettingsAndTheStatus) {
  // Four different bytes show the order in which the count goes out: 1, 2, 3, 4 after the leading
  // 0. Then come enable 1 and mode 7, and the status bits 1 and 9 make 0x0202, seen as the bytes
  // 2, 2.
  g_hello_ready_count = 0x01020304;
  g_enable = 1;
  g_mode = 7;
  set_status(STS_SUSPENDED);
  set_status(STS_APP_PAIRED);
  set_status(STS_AP_UP);
  EXPECT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  ASSERT_EQ(sent().size(), 1u);
  // Status bits 1 and 9 survive the Hello Ready; 33 and 34 are cleared.
  EXPECT_EQ(Hex(sent()[0].bytes),
            Hex(reply(10, "HR", {0, 2}, QVMBOXtoWIF, "/to_qvnet", {0, 1, 2, 3, 4, 1, 7, 0, 0, 2, 2, 0, 0})));
  EXPECT_FALSE(if_status(STS_SUSPENDED));
  EXPECT_FALSE(if_status(STS_SUSPEND_REQUESTED));
  // A count that is not zero together with STS_SUSPENDED makes this a resume, and reason 2 makes
  // it a warm one.
  EXPECT_EQ(get_boot_type(), BOOT_WARM);
}

// Walks the wake reasons through the classification, first as first boot and then as resume. The
// same reason can differ between the two: 4 is a cold boot at first and a warm resume later, while
// 6 is silent in both.
TEST_F(ResumeTest, BootTypesAndTheirPreparation) {
  struct Case {
    // True for a Hello Ready that finds the count at 0, false for one that follows a suspend.
    bool first;
    Bytes arg;
    bool external;
    // Written as numbers so that the table also pins the values of the boot types: 2 is BOOT_COLD
    // and 4 is BOOT_WARM.
    uint8_t boot;
    const char* label;
    std::vector<uint32_t> events;
  };
  // The lists are compared in order. A warm resume posts the preparation and then the wake-up, a
  // silent one stops after the preparation, and a cold boot has its own single event.
  const std::vector<uint32_t> cold = {PREPARE_COLD_BOOT};
  const std::vector<uint32_t> warm = {PREPARE_TO_RESUME1, WAKE_FR_SUSPEND};
  const std::vector<uint32_t> silent = {PREPARE_TO_RESUME1};
  // Reason 10 needs care. On a first boot it gives type 2 although its label says silent. On a
  // resume it depends on STS_EXTERNAL_POWER: with the bit set it reads as USB removal and stays
  // silent, without it as USB insertion and the resume is warm. Reason 5 on a first boot differs
  // from 0 in the label alone.
  const Case cases[] = {
      {true, {}, false, 7, "Silent Cold boot prevent wireless", cold},
      {true, {5}, false, 7, "Silent Cold boot prevent wireless", cold},
      {true, {0, 1}, false, 2, "Cold boot", cold},
      {true, {0, 4}, false, 2, "Cold boot", cold},
      {true, {0, 10}, false, 2, "Silent Cold boot allow wireless", cold},
      {true, {0, 0}, false, 7, "Silent Cold boot prevent wireless", cold},
      {true, {0, 6}, false, 7, "Silent Cold boot prevent wireless", cold},
      {true, {0, 7}, false, 7, "Silent Cold boot prevent wireless", cold},
      {true, {0, 17}, false, 7, "Silent Cold boot prevent wireless", cold},
      {true, {0, 5}, false, 7, "Unexpected Silent Cold boot prevent wireless", cold},
      {false, {}, false, 4, "Resume", warm},
      {false, {9}, false, 4, "Resume", warm},
      {false, {0, 0}, false, 4, "Resume", warm},
      {false, {0, 4}, false, 4, "Resume", warm},
      {false, {0, 6}, false, 5, "Silent Resume(RTC)", silent},
      {false, {0, 7}, false, 6, "Silent Resume(SDcard)", silent},
      {false, {0, 10}, true, 6, "Silent Resume(USB remove)", silent},
      {false, {0, 10}, false, 4, "Resume(USB insert)", warm},
      {false, {0, 17}, false, 6, "Silent Resume(EOC)", silent},
      {false, {0, 5}, false, 6, "Silent Resume(unknown)", silent},
      {false, {0, 23}, false, 6, "Silent Resume(unknown)", silent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + Hex(c.arg));
    // Count, status bits, events and log all carry over from the case before, so they are emptied
    // before the new message goes in.
    resume_reset();
    status_reset();
    takePosted();
    clearLog();
    // Both the count and the status bit are needed for a resume. With the count alone the message
    // would be taken for a failed suspend.
    if (!c.first) {
      g_hello_ready_count = 1;
      set_status(STS_SUSPENDED);
    }
    if (c.external) {
      set_status(STS_EXTERNAL_POWER);
    }
    // Starts from a requester other than the camera, so that the check at the end of the loop can
    // see whether the handling changed it.
    set_suspend_requester(SUSPEND_BY_APP);
    EXPECT_EQ(route(hr(c.arg), kTable), MSG_RESPOND);
    EXPECT_EQ(get_boot_type(), c.boot);
    EXPECT_TRUE(logged(std::string("HR Hello Ready (") + c.label + ") ACK"));
    std::vector<Posted> want;
    for (uint32_t e : c.events) {
      want.push_back({"run", e});
    }
    EXPECT_EQ(takePosted(), want);
    // A warm resume makes the camera the requester. Cold and silent boots leave the earlier
    // requester in place.
    EXPECT_EQ(suspend_requester(), c.boot == BOOT_WARM ? SUSPEND_BY_CAMERA : SUSPEND_BY_APP);
  }
}

TEST_F(ResumeTest, WakeOnWirelessIsActivity) {
  suspended();
  // Reason 8 is wake on wireless. It marks activity in the status and adds one to its analytics
  // counter, besides the ordinary resume.
  EXPECT_EQ(route(hr({0, 8}), kTable), MSG_RESPOND);
  EXPECT_TRUE(if_status(STS_ACTIVITY));
  EXPECT_EQ(anal_get_count(ANL_WOW_RESUME), 1);
  EXPECT_TRUE(
      logged("/fr_wif    :HR Wake-on-Wireless event occurred.(FRW_POWER_BOOT_REASON_WIRELESS_WAKE)\n"));
  // A later Hello Ready forgets it again.
  set_status(STS_SUSPENDED);
  EXPECT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  EXPECT_FALSE(if_status(STS_ACTIVITY));
}

TEST_F(ResumeTest, HelloReadyWithoutASuspendIsAFailedSuspend) {
  EXPECT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  takePosted();
  // No STS_SUSPENDED was set since the first message, so reason 6 does not become the silent RTC
  // resume it would be after a suspend. The boot type is cold, the cold-boot event is posted again
  // and the count still goes up to 2.
  EXPECT_EQ(route(hr({0, 6}), kTable), MSG_RESPOND);
  EXPECT_TRUE(logged("HR Hello Ready (FAILED to Suspend) ACK"));
  EXPECT_EQ(get_boot_type(), BOOT_COLD);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"run", PREPARE_COLD_BOOT}}));
  EXPECT_EQ(g_hello_ready_count, 2);
}

TEST_F(ResumeTest, HelloReadyClearsTheSuspend) {
  suspended();
  set_status(STS_NO_TRAFFIC_AP_OFF);
  set_status(STS_RC_PRESENT);
  set_status(STS_APP_FOCUS_SEEN);
  set_status(STS_WAKE_ALARM);
  set_status(STS_RC_ASSOCIATED);
  set_status(STS_RC_IN_RANGE);
  set_status(STS_APP_IN_FOCUS);
  set_status(STS_APP_TRAFFIC);
  // These two calls leave suspend flags and possibly a countdown behind, so that the Hello Ready
  // has something to clear.
  suspend_start_step();
  yysy_command_passes();
  takePosted();
  // Makes sure that the flags are set beforehand, since the check for 0 further down would
  // otherwise pass without any clearing.
  ASSERT_NE(suspend_flags(), 0u);
  EXPECT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  EXPECT_EQ(suspend_flags(), 0u);
  EXPECT_EQ(yysy_countdown(), 0u);
  // STS_RC_ASSOCIATED is missing from this list on purpose of the check: it is not cleared here
  // but carried over into STS_RC_ASSOCIATED_AT_RESUME, and the test has to clear it by hand for
  // the second round.
  for (int b : {STS_SUSPEND_REQUESTED, STS_SUSPENDED, STS_NO_TRAFFIC_AP_OFF, STS_RC_PRESENT,
                STS_APP_FOCUS_SEEN, STS_WAKE_ALARM, STS_RC_IN_RANGE, STS_APP_IN_FOCUS, STS_APP_TRAFFIC}) {
    EXPECT_FALSE(if_status(b)) << b;
  }
  EXPECT_TRUE(if_status(STS_RC_ASSOCIATED_AT_RESUME));
  EXPECT_EQ(stored(CSI_RC_ASSOCIATED), Bytes{0});
  EXPECT_EQ(stored(CSI_APP_ASSOCIATED_COUNT), Bytes{0});
  // Without an associated remote control, bit 40 goes.
  clr_status(STS_RC_ASSOCIATED);
  // The Hello Ready above cleared this bit, and without it the next one would be a failed suspend
  // instead of a resume.
  set_status(STS_SUSPENDED);
  EXPECT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  EXPECT_FALSE(if_status(STS_RC_ASSOCIATED_AT_RESUME));
}

TEST_F(ResumeTest, BadIdentityIsRefused) {
  g_identity.wifi_mac_valid = 0;
  // An invalid MAC is still answered, but with the single response byte 1 in place of the 13
  // bytes. Both suspend bits end up set, the suspend state is off and PREPARE_TO_RESUME0 is
  // posted, while the message is counted as usual.
  EXPECT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(reply(10, "HR", {0, 2}, QVMBOXtoWIF, "/to_qvnet", {1})));
  EXPECT_TRUE(if_status(STS_SUSPEND_REQUESTED));
  EXPECT_TRUE(if_status(STS_SUSPENDED));
  EXPECT_EQ(get_suspend_state(), SS_OFF);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"run", PREPARE_TO_RESUME0}}));
  EXPECT_EQ(g_hello_ready_count, 1);
  EXPECT_TRUE(logged("HR Hello Ready (Cold boot) NAK due to BAD MAC"));

  // The Wi-Fi manager's resume then blinks the blue light.
  EXPECT_EQ(route(answer(13, "WR", {0}, QVMBOXtoATH), kTable), MSG_DROP);
  EXPECT_TRUE(logged("BLUE       :Blink the blue light.\n"));
  EXPECT_EQ(osCalls(), std::vector<std::string>{"blink"});
  // With this feature bit the second answer logs the blink but makes no system call. The call list
  // is not emptied in between, so a size of 1 is the blink from before.
  feat = 1u << FEAT_LED_NOT_ON_WIFI;
  EXPECT_EQ(route(answer(13, "WR", {0}, QVMBOXtoATH), kTable), MSG_DROP);
  EXPECT_EQ(osCalls().size(), 1u);
  EXPECT_TRUE(logged("FAST Blue LED BLINK"));
}

TEST_F(ResumeTest, MissingElementsChangeNothing) {
  struct Case {
    Bytes msg;
    const char* assertText;
  };
  // The first message has no source element and the second no argument element, and the logged
  // condition tells which one was missed.
  const Case cases[] = {
      {Message(10, {{TLV_CMD, Text("HR")}, {TLV_CMDARG, {0, 2}}, {TLV_DST, Text(QVMBOXtoQVNET)}}, false),
       "tlvsrc != NULL"},
      {Message(10, {{TLV_CMD, Text("HR")}, {TLV_SRC, Text(QVMBOXtoWIF)}, {TLV_DST, Text(QVMBOXtoQVNET)}},
               false),
       "tlvarg != NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assertText);
    // The handler is called directly, without route(), and is given both the message length and
    // the buffer size, so the message is copied into a buffer of full size.
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, c.msg.data(), c.msg.size());
    EXPECT_EQ(KQsetHR(buf, static_cast<int>(c.msg.size()), QVMSG_MAX, 0), MSG_DROP);
    EXPECT_TRUE(logged(c.assertText));
    // The message is refused before it changes anything: it is not counted, no boot type is set
    // and no event is posted.
    EXPECT_EQ(g_hello_ready_count, 0);
    EXPECT_EQ(get_boot_type(), BOOT_NONE);
    EXPECT_TRUE(takePosted().empty());
  }
  // The handler is picked by the loop and not looked up by command, so the same "WR" message can
  // go to the three of them. It has no response argument and must therefore not count as an
  // acknowledgement.
  for (int (*handler)(uint8_t*, int, int, int) : {ATrspWR, BTrspBR, PLrspPR}) {
    Bytes m = Message(13, {{TLV_CMD, Text("WR")}, {TLV_CMDARG, {}}, {TLV_DST, Text(QVMBOXtoQVNET)}}, false);
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, m.data(), m.size());
    EXPECT_EQ(handler(buf, static_cast<int>(m.size()), QVMSG_MAX, 0), MSG_DROP);
    EXPECT_EQ(resume_acks(), 0);
  }
}

TEST_F(ResumeTest, ResumeCompletesOnceAllThreeHaveAnswered) {
  const Bytes wr = answer(13, "WR", {0}, QVMBOXtoATH);
  const Bytes br = answer(15, "BR", {0, 0}, QVMBOXtoBLE);
  const Bytes pr = answer(17, "PR", {}, QVMBOXtoPLA);
  const std::vector<const Bytes*> all = {&wr, &br, &pr};
  // Three answers can arrive in 3 * 2 * 1 = 6 orders, and the completion must not depend on which
  // comes last.
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    for (int i = 0; i < 3; ++i) {
      // Checked before the first, second and third answer, which proves that one or two of them do
      // not complete the resume.
      EXPECT_TRUE(takePosted().empty());
      EXPECT_EQ(route(*all[order[i]], kTable), MSG_DROP);
    }
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{"run", RESUME_COMPLETE}}));
    // The collected acknowledgements go back to 0 with the completion. The next round relies on
    // this, as nothing is reset between the orders.
    EXPECT_EQ(resume_acks(), 0);
  }
  // "MD" goes to the Wi-Fi manager after its first resume only.
  EXPECT_EQ(g_md, 1);
  EXPECT_TRUE(logged("/fr_ath    :WR Wifi Resume ok\n"));
  EXPECT_TRUE(logged("/fr_ble    :BR BLE Resume ok\n"));
  EXPECT_TRUE(logged("/fr_pla    :PR Platform Resume ok\n"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(ResumeTest, CompletionAfterAWarmResume) {
  suspended();
  ASSERT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  clearSent();
  takePosted();
  conf_set(CONF_USER, "auto_shutter", "1");
  // This call finishes the resume: it sets SS_RESUMED, posts "release", sends "HS" to the Wi-Fi
  // side and "SH" to the daemon's own mailbox, and marks the file system as writable again.
  auto_shutter();
  EXPECT_EQ(get_suspend_state(), SS_RESUMED);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"release", 0}}));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(10, "HS", {}, "/to_qvnet", QVMBOXtoWIF)));
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(request(18, "SH", {2}, "/to_qvnet", "/to_qvnet")));
  EXPECT_EQ(stored(CSI_FS_UNSAFE_TO_WRITE), Bytes{0});
  EXPECT_TRUE(logged("/to_wif    :HR ACK Hello Ready (already sent)\n"));
  EXPECT_TRUE(logged("SUSP       :   set_suspend_state: SS_RESUMED\n"));
  // set_netenable is not called after this warm resume. The cold-boot case is covered by the
  // counter test below.
  EXPECT_TRUE(g_netenable.empty());
}

TEST_F(ResumeTest, CompletionAfterAColdBootRestoresTheMenu) {
  struct Case {
    uint8_t mode;
    std::vector<Posted> events;
  };
  // Modes 1 and 3 both end in the access point menu, 6 combines the menus of 4 and 2, and mode 5
  // has no menu, so "release" stays the single event.
  const Case cases[] = {
      {0, {{"wfr", MENU_OFF}}},        {1, {{"wfr", MENU_ON_AP_ONLY}}},
      {3, {{"wfr", MENU_ON_AP_ONLY}}}, {2, {{"wfr", MENU_ON_BLE_ONLY}}},
      {4, {{"wfr", MENU_ON_RC_ONLY}}}, {6, {{"wfr", MENU_ON_RC_BLE}}},
      {7, {{"wfr", MENU_ON_SMART}}},   {5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    resume_reset();
    status_reset();
    ASSERT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
    // The cold-boot sequence sets this bit when it allows wireless. Its event is merely recorded
    // here, so the test sets the bit itself, after the Hello Ready.
    set_status(STS_COLD_BOOT_STATE);
    g_enable = 1;
    g_mode = c.mode;
    takePosted();
    auto_shutter();
    // "release" comes before the menu event, and the comparison depends on that order.
    std::vector<Posted> want = {{"release", 0}};
    want.insert(want.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(takePosted(), want);
  }
  // Wi-Fi disabled, or the cold-boot sequence did not allow it: no menu.
  g_mode = 1;
  g_enable = 0;
  // No new Hello Ready is sent, so the boot type is still cold and the changed setting alone
  // decides that no menu follows.
  auto_shutter();
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"release", 0}}));
  g_enable = 1;
  clr_status(STS_COLD_BOOT_STATE);
  auto_shutter();
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"release", 0}}));
}

TEST_F(ResumeTest, CompletionReportsCountersAndTheNetworkRequest) {
  anal_set_count(ANL_APP_PAIR_ATTEMPT, 0);
  anal_set_count(ANL_APP_PAIR_ATTEMPT, 0);
  anal_set_count(ANL_NET_PAIR_OK, 0);
  feat = 1u << FEAT_STICKY_NET;
  // The value 0x101 is 257, and set_netenable takes a uint8_t, so what arrives is the low byte, 1.
  conf_set(CONF_USER, "netenable", "0x101");
  ASSERT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  clearLog();
  auto_shutter();
  EXPECT_EQ(g_netenable, std::vector<int>{1});
  EXPECT_TRUE(logged("WANL"));
  // The last counter reported: index 20 with the value 1.
  EXPECT_EQ(stored(CSI_WIRELESS_ANALYTICS_EVENT), (Bytes{0x63, 0x14, 0x00, 0x01}));

  // No report after a warm resume; the network request is 0 without the
  // sticky network feature.
  feat = 0;
  // With this bit set, and the count already at 1, the next Hello Ready is a warm resume.
  set_status(STS_SUSPENDED);
  ASSERT_EQ(route(hr({0, 2}), kTable), MSG_RESPOND);
  // Overwrites the last report with zeros, so that the value staying zero proves that no new
  // report was made.
  set_csi_key(CSI_WIRELESS_ANALYTICS_EVENT, 4, "\0\0\0\0");
  auto_shutter();
  EXPECT_EQ(stored(CSI_WIRELESS_ANALYTICS_EVENT), (Bytes{0, 0, 0, 0}));
  // The list still holds the one call from the cold boot, so the second completion made none.
  EXPECT_EQ(g_netenable, std::vector<int>{1});
}

TEST_F(ResumeTest, LateWakeReason) {
  // Silent resume by the SD card; the reason arrives later.
  suspended();
  ASSERT_EQ(route(hr({0, 7}), kTable), MSG_RESPOND);
  clearSent();
  takePosted();
  // A requester other than the camera makes the change by the late reason visible.
  set_suspend_requester(SUSPEND_BY_RC);
  late_wake_reason(5);  // the value it starts from: nothing
  EXPECT_TRUE(sent().empty());
  // Reason 2 turns the silent resume into a warm one. Its first event, PREPARE_TO_RESUME1, was
  // posted with the Hello Ready, so just WAKE_FR_SUSPEND follows, and BLE gets another "BR" whose
  // second byte says that the boot is no longer silent.
  late_wake_reason(2);
  EXPECT_EQ(get_boot_type(), BOOT_WARM);
  EXPECT_EQ(suspend_requester(), SUSPEND_BY_CAMERA);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"run", WAKE_FR_SUSPEND}}));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(14, "BR", {0, 0}, "/to_qvnet", "/to_ble")));
  EXPECT_TRUE(logged("/fr_wif    :   Power button pressed.(FRW_POWER_BOOT_REASON_POWER_BUTTON) late :HR\n"));
  // The same reason again, and a late reason during a warm resume: only
  // the log.
  clearLog();
  late_wake_reason(2);
  EXPECT_FALSE(logged("late :HR"));
  // Reason 3 differs from the last one, so it is logged, but the resume is warm already. sent()
  // was not emptied, hence the 1 from the earlier "BR".
  late_wake_reason(3);
  EXPECT_TRUE(logged("late :HR"));
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_TRUE(takePosted().empty());
  late_wake_reason(255);
  // Both 255 and 30 lie beyond the last known reason, 23, and get the text "ERROR" without an
  // event.
  late_wake_reason(30);
  EXPECT_TRUE(logged("/fr_wif    :   ERROR(ERROR) late :HR\n"));

  // A cold silent boot becomes a cold boot.
  resume_reset();
  g_enable = 1;
  g_mode = 2;
  // Reason 0 on a first boot gives the cold silent type, which the late reason needs as its
  // starting point.
  ASSERT_EQ(route(hr({0, 0}), kTable), MSG_RESPOND);
  ASSERT_EQ(get_boot_type(), BOOT_COLD_SILENT);
  takePosted();
  // Here the late reason posts the menu for mode 2 directly, in place of the wake-up event of a
  // resume.
  late_wake_reason(4);
  EXPECT_EQ(get_boot_type(), BOOT_COLD);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", MENU_ON_BLE_ONLY}}));
}

TEST_F(ResumeTest, ResumeCommandsToTheRadios) {
  set_csi_key(CSI_CAMERA_NAME, 5, "Kamra");
  set_csi_key(CSI_FIRMWARE_VERSION, 13, "QV19.01.00.00");
  set_csi_key(CSI_MODEL_NAME, 4, "QV19");
  // The model number is stored as four bytes with the low byte first. The message carries it as
  // text, so the expected text is read back through get_csi_json below.
  const uint8_t model[4] = {19, 0, 0, 0};
  set_csi_key(CSI_MODEL_NUMBER, 4, model);
  set_status(STS_RC_TRAFFIC);
  set_status(STS_APP_TRAFFIC);
  // The argument 1 goes out as the command argument. Sending also clears both traffic bits, so
  // traffic is counted afresh from this resume.
  EXPECT_EQ(ATsendWR(1), NET_SENT);
  EXPECT_FALSE(if_status(STS_RC_TRAFFIC));
  EXPECT_FALSE(if_status(STS_APP_TRAFFIC));
  const std::string number = get_csi_json(CSI_MODEL_NUMBER)->valuestring;
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_ath");
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(Message(12, {{TLV_CMD, Text("WR")},
                                                   {TLV_CMDARG, {1}},
                                                   {TLV_MDNS_SERIAL, {}},
                                                   {TLV_MDNS_NAME, Text("Kamra")},
                                                   {TLV_MDNS_FIRMWARE, Text("QV19.01.00.00")},
                                                   {TLV_MDNS_MODEL, Text("QV19")},
                                                   {TLV_MDNS_MODEL_NUMBER, Text(number)},
                                                   {TLV_SRC, Text("/to_qvnet")},
                                                   {TLV_DST, Text("/to_ath")}})));
  EXPECT_TRUE(logged("/to_ath    :WR Wifi Resume RC_IS_STILL_UP\n"));

  clearSent();
  // The first byte of "BR" is slow advertising and the second a silent boot, so this bit gives 1,
  // 0, as the log line confirms.
  set_status(STS_BT_SLOW_ADVERTISING);
  EXPECT_EQ(BTsendBR(), NET_SENT);
  EXPECT_EQ(BTsendFR(), NET_SENT);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(14, "BR", {1, 0}, "/to_qvnet", "/to_ble")));
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(request(14, "FR", {}, "/to_qvnet", "/to_ble")));
  EXPECT_TRUE(logged("/to_ble    :BR BLE Resume. Slow Advertise=1 Silent Boot=0\n"));
  EXPECT_TRUE(logged("/to_ble    :FR BLE Factory Reset\n"));
  // Makes opening the mailbox fail. ATsendWR has to hand that error back to its caller and log the
  // call that failed.
  failMailbox(QVMBOXtoATH, NET_NO_MAILBOX);
  EXPECT_EQ(ATsendWR(0), NET_NO_MAILBOX);
  EXPECT_TRUE(logged("qvMbox_txopen(\"/to_ath\", &txqTo) == 0"));
}

TEST_F(ResumeTest, SuspendStateSetter) {
  set_suspend_state(SS_RESUMING);
  // 7 is no suspend state. The setter ignores it and keeps SS_RESUMING.
  set_suspend_state(7);
  EXPECT_EQ(get_suspend_state(), SS_RESUMING);
  set_suspend_state(SS_OFF);
  EXPECT_EQ(get_suspend_state(), SS_OFF);
  EXPECT_TRUE(logged("SUSP       :   set_suspend_state: SS_OFF\n"));
  EXPECT_TRUE(takePosted().empty());
}

TEST_F(ResumeTest, WakeReasonTexts) {
  EXPECT_STREQ(wake_reason_name(0), "FRW_POWER_BOOT_REASON_POWER_ON_FROM_SCRATCH");
  // 23 is the last reason with a text. 24 is the first beyond it, and the largest unsigned value
  // checks that the bound holds there too.
  EXPECT_STREQ(wake_reason_text(23), "SDCard removal.");
  EXPECT_STREQ(wake_reason_name(24), "ERROR");
  EXPECT_STREQ(wake_reason_text(0xffffffffu), "ERROR");
}

}  // namespace
