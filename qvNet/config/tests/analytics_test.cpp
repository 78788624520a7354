// The analytics counters and the EULA test result on an in-memory store.
#include "analytics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csiKeys.h"
#include "csiStore.h"
#include "csiTestMsg.h"
#include "jsonFile.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// The expected text with all counters at 0. The name "can" occurs twice, so a search by name finds
// the earlier field; the tests below build their inputs by replacing parts of a copy.
const std::string kZeros =
    "ap-att=0,ble=0,wifi=0,can=0,rc-att=0,ok=0,can=0,rev=0,abt=0,net=0,arst=0,arbt=0,wrst=0,brst=0,coff=0,"
    "aoff=0,boff=0,roff=0,wow=0,net-att=0,netok=0,netng=0,eulng=0,promo=0,delet=0";

class Analytics : public ::testing::Test {
 protected:
  void SetUp() override {
    csitest::FreshStore();
    anal_reset();
    // The hooks outlive a test, and one set earlier may refer to locals of a test that has ended,
    // so both are removed before the next body runs.
    anal_set_event_fn(nullptr);
    anal_set_et_fn(nullptr);
  }
  void TearDown() override { csi_set_send(nullptr); }

  static ByteVec Value(int key) {
    uint8_t rec[CSI_REC_MAX];
    int n = get_csi_struct(rec, sizeof rec, key);
    // n counts the whole record including its header, so a one-byte value comes back as n equal to
    // CSI_REC_HDR + 1.
    return ByteVec(rec + CSI_REC_HDR, rec + n);
  }
  static std::string Summary() {
    const char* text = json_get_string(json_section(SEC_PERSISTENT_CSI), "CSI_WIRELESS_ANALYTICS_COUNTERS");
    return text != nullptr ? text : "<none>";
  }
};

TEST_F(Analytics, SummaryOfZeros) {
  char text[512];
  // 177 is the length of kZeros without the terminating NUL.
  EXPECT_EQ(177, anal_summary(text, sizeof text));
  EXPECT_EQ(kZeros, text);
}

TEST_F(Analytics, CountingRaisesEventsForTheMarkedCounters) {
  anal_set_count(ANL_RC_PAIR_OK, 0);
  std::string expected = kZeros;
  // The comma ties the match to a whole name, and 5 is the length of ",ok=0".
  expected.replace(expected.find(",ok=0"), 5, ",ok=1");
  EXPECT_EQ(expected, Summary());
  // The last two bytes are the new count, 1, with the high byte first.
  EXPECT_EQ((ByteVec{0x63, 0x05, 0x00, 0x01}), Value(CSI_WIRELESS_ANALYTICS_EVENT));

  // Clears the event just checked, so that the {0} expected below proves that ANL_NET_CNT raised
  // none.
  set_csi_key(CSI_WIRELESS_ANALYTICS_EVENT, 0, nullptr);
  anal_set_count(ANL_NET_CNT, 7);
  EXPECT_EQ(7, anal_get_count(ANL_NET_CNT));
  EXPECT_NE(std::string::npos, Summary().find(",net=7,"));
  EXPECT_EQ((ByteVec{0}), Value(CSI_WIRELESS_ANALYTICS_EVENT)) << "no event";

  anal_set_count(ANL_APP_PAIR_ATTEMPT, 99);
  EXPECT_EQ(1, anal_get_count(ANL_APP_PAIR_ATTEMPT)) << "the value only sets ANL_NET_CNT";
}

TEST_F(Analytics, EventCarriesTheLow16Bits) {
  ASSERT_EQ(ANL_MAX, anal_restore(kZeros.c_str()));
  std::string at = kZeros;
  // One below the 16-bit limit: the next count is 65536, or 0x10000, whose low 16 bits are 0. The
  // event therefore ends in 0000 while the summary shows the full number.
  at.replace(at.find(",ok=0"), 5, ",ok=65535");
  ASSERT_EQ(ANL_MAX, anal_restore(at.c_str()));
  std::vector<uint32_t> events;
  // Static, so that the lambda can use it without a capture.
  static std::vector<uint32_t>* seen = &events;
  anal_set_event_fn([](uint32_t e) { seen->push_back(e); });
  anal_set_count(ANL_RC_PAIR_OK, 0);
  EXPECT_EQ(std::vector<uint32_t>{0x63050000u}, events);
  EXPECT_NE(std::string::npos, Summary().find(",ok=65536,"));
}

TEST_F(Analytics, RestoreAndBounds) {
  // Three names match, and the text behind them yields no further counter.
  EXPECT_EQ(3, anal_restore("ap-att=4,ble=5,wifi=6,garbage"));
  EXPECT_EQ(4, anal_get_count(ANL_APP_PAIR_ATTEMPT));
  EXPECT_EQ(6, anal_get_count(ANL_APP_PAIR_OK_WIFI));
  EXPECT_EQ(0, anal_restore("0"));
  EXPECT_EQ(0, anal_get_count(ANL_APP_PAIR_ATTEMPT)) << "an unmatched counter becomes 0";
  EXPECT_EQ(0, anal_restore(nullptr));
  // The first index past the table and the one before it. The missing summary also shows that the
  // anal_restore calls above stored nothing.
  anal_set_count(ANL_MAX, 0);
  anal_set_count(-1, 0);
  EXPECT_EQ("<none>", Summary()) << "out-of-table indexes change nothing";
}

TEST_F(Analytics, RestoreGoesOnPastAnUnmatchedCounter) {
  ASSERT_EQ(ANL_MAX, anal_restore(kZeros.c_str()));
  // Gives the counter a value other than 0, so that the 0 expected after the restore shows it was
  // cleared and not merely untouched.
  anal_set_count(ANL_APP_PAIR_OK_BLE, 0);
  ASSERT_EQ(1, anal_get_count(ANL_APP_PAIR_OK_BLE));
  // "ble" is missing: it becomes 0, "wifi" and the counters after it are
  // still read from where "ap-att" ended.
  EXPECT_EQ(4, anal_restore("ap-att=4,wifi=6,can=2,net=9"));
  EXPECT_EQ(4, anal_get_count(ANL_APP_PAIR_ATTEMPT));
  EXPECT_EQ(0, anal_get_count(ANL_APP_PAIR_OK_BLE));
  EXPECT_EQ(6, anal_get_count(ANL_APP_PAIR_OK_WIFI));
  EXPECT_EQ(2, anal_get_count(ANL_APP_PAIR_CANCEL));
  EXPECT_EQ(0, anal_get_count(ANL_RC_PAIR_CANCEL)) << "\",can\" was taken by the first counter of that name";
  EXPECT_EQ(9, anal_get_count(ANL_NET_CNT));
  EXPECT_EQ(0, anal_get_count(ANL_NET_PAIR_DELETE));
}

TEST_F(Analytics, EulaTestResult) {
  // In these rows bad_eula turns result 4 into state 12, and no_eula makes the outcome true
  // without changing the state.
  struct Case {
    const char* name;
    uint8_t result;
    bool bad_eula;
    bool no_eula;
    uint8_t state;
    bool ok;
  } cases[] = {
      {"online", 4, false, false, 4, true},
      {"offline", 12, false, false, 12, false},
      {"offline accepted", 12, false, true, 12, true},
      {"forced blocked", 4, true, false, 12, false},
      {"forced blocked but accepted", 4, true, true, 12, true},
  };
  static int outcome;
  anal_set_et_fn([](bool ok) { outcome = ok ? 1 : 0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts "" and "0" are chosen to show that the presence of an item counts, not its
    // content. Null removes what the previous row left behind.
    json_set_string(json_section(SEC_USER), "bad_eula", c.bad_eula ? "" : nullptr);
    json_set_string(json_section(SEC_USER), "no_eula", c.no_eula ? "0" : nullptr);
    // Neither 0 nor 1, so the comparison below fails if the callback is not run.
    outcome = -1;
    csitest::Msg m = csitest::Command(16, "ET", {c.result}, QVMBOXtoPLA);
    EXPECT_EQ(5, PLsetET(m.data(), m.len(), QVMSG_MAX, 0));
    EXPECT_EQ((ByteVec{0}), csitest::ElementValue(m.bytes(), TLV_RSPARG));
    EXPECT_EQ((ByteVec{c.state}), Value(CSI_NETWORK_PROVISION_STATE));
    EXPECT_EQ(c.ok ? 1 : 0, outcome);
  }
  // The same command without a TLV_CMDARG element, which must be dropped.
  csitest::Msg broken =
      csitest::Build(16, {{TLV_CMD, csitest::Bytes("ET")}, {TLV_SRC, csitest::Bytes(QVMBOXtoPLA)}});
  EXPECT_EQ(MSG_DROP, PLsetET(broken.data(), broken.len(), QVMSG_MAX, 0));
}

}  // namespace
