/*
 * Drives the access point control service through a simulated phone: reads and writes go in by
 * attribute offset, and the checks compare the answers the simulated stack logged, the indications
 * posted through the hook and the values left in the attribute database. The fixture fills the
 * database before it registers the service, then connects the phone and clears the log, so a test
 * begins with no recorded calls. Fetching the log through the fixture also empties it, so an
 * expectation covers just what happened since the last fetch or clear, in order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apControl.h"
#include "attrDb.h"
#include "btsim.h"
#include "gattServer.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kPhone[6] = {1, 2, 3, 4, 5, 6};
constexpr uint32_t kConn = 9;

struct Ind {
  uint32_t type;
  Bytes payload;
};

// The terminating zero is not part of the value, so the length the service sees is the number of
// bytes before it.
Bytes text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}

std::string str(int id) {
  // One zeroed byte more than the longest value, so that a value of full length still ends as a C
  // string.
  char b[ADBS_MAX_LEN + 1] = {};
  adbs_get(id, b, sizeof b);
  return b;
}

// The stack works on the address of s, and the hook captures the fixture itself, so both must stay
// in place until TearDown has closed the stack.
class ApcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack = static_cast<unsigned>(bts_open(1, 115200));
    adb_init();
    adb_set_defaults();
    default_ssid = str(e_adbs_ssid);
    adbi_set(e_adbi_le_encrypted, 1);
    s.hooks.post_ind = [this](uint32_t type, const void* p, uint32_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      // The bytes are copied during the call, so later checks do not depend on the sender's
      // buffer; a null payload is recorded as an empty one.
      inds.push_back({type, b ? Bytes(b, b + n) : Bytes()});
      return 0;
    };
    ASSERT_EQ(0, RegisterQVAPC(&s, stack, &id));
    btsim::set_queue_room(-1);
    btsim::phone_connect(kConn, kPhone, 23);
    btsim::clear();
  }
  void TearDown() override {
    adb_deinit();
    bts_close(stack);
  }
  // Returns the transaction number that the answer repeats; the expectations are built from it,
  // which ties an answer to its own request.
  uint32_t write(uint16_t offset, const Bytes& v, uint16_t value_offset = 0) {
    return btsim::phone_write(kConn, id, offset, v, false, value_offset);
  }
  uint32_t read(uint16_t offset, uint16_t value_offset = 0) {
    return btsim::phone_read(kConn, id, offset, value_offset);
  }
  std::string err(uint32_t t, uint16_t offset, int code) {
    // The code is printed in decimal: 0x0D, the ATT error for a bad value length, appears as 13 in
    // the log.
    return "error_rsp " + std::to_string(t) + " " + std::to_string(offset) + " " + std::to_string(code);
  }
  std::string ok(uint32_t t) { return "write_rsp " + std::to_string(t); }
  // 9 is kConn and 8 the offset of the state value, the attribute just before its configuration at
  // offset 9.
  std::string notify(const char* hex) { return "notify " + std::to_string(id) + " 9 8 " + hex; }
  std::vector<std::string> calls() {
    auto c = btsim::calls();
    btsim::clear();
    return c;
  }

  unsigned stack = 0;
  Qvapc s;
  uint32_t id = 0;
  std::vector<Ind> inds;
  std::string default_ssid;
};

TEST_F(ApcTest, RegistersTwelveAttributesOnce) {
  unsigned n = 0;
  const BtsAttr* t = qvapc_table(&n);
  ASSERT_EQ(12u, n);
  EXPECT_EQ(id, btsim::service_id(0));
  EXPECT_EQ(BTS_ATTR_PRIMARY_SERVICE, t[0].kind);
  struct Row {
    unsigned offset;
    BtsAttrKind kind;
    uint8_t props;
    uint8_t uuid_id;
  } rows[] = {{1, BTS_ATTR_CHAR_DECLARATION, 0x0A, 2}, {3, BTS_ATTR_CHAR_DECLARATION, 0x0A, 3},
              {5, BTS_ATTR_CHAR_DECLARATION, 0x08, 4}, {7, BTS_ATTR_CHAR_DECLARATION, 0x22, 5},
              {8, BTS_ATTR_CHAR_VALUE, 0, 5},          {10, BTS_ATTR_CHAR_DECLARATION, 0x02, 6},
              {11, BTS_ATTR_CHAR_VALUE, 0, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(r.kind, t[r.offset].kind);
    EXPECT_EQ(r.props, t[r.offset].properties);
    EXPECT_EQ(1, t[r.offset].uuid.kind);
    // The first twelve UUID bytes are the common base; byte 12 alone tells the characteristics
    // apart, and a declaration shares it with its value, as rows 7 and 8 show.
    EXPECT_EQ(r.uuid_id, t[r.offset].uuid.bytes[12]);
    EXPECT_EQ(0, std::memcmp(QV_UUID_BASE, t[r.offset].uuid.bytes, 12));
  }
  // The configuration descriptor has a 16-bit UUID, stored low byte first: 02 29 is 0x2902.
  EXPECT_EQ(0, t[9].uuid.kind);
  EXPECT_EQ(0x02, t[9].uuid.bytes[0]);
  EXPECT_EQ(0x29, t[9].uuid.bytes[1]);

  uint32_t again = 0;
  // A second registration of the same service is refused before it reaches the stack: the output
  // id stays 0 and the log stays empty.
  EXPECT_EQ(-3, RegisterQVAPC(&s, stack, &again));
  EXPECT_EQ(0u, again);
  EXPECT_TRUE(calls().empty());
  Qvapc other;
  EXPECT_EQ(BTS_ERROR_INVALID_PARAMETER, RegisterQVAPC(&other, stack + 7, &again));
  EXPECT_EQ(0u, other.service_id);
}

TEST_F(ApcTest, SsidAndPasswordLengths) {
  struct Row {
    uint16_t offset;
    size_t len;
    bool accepted;
  } rows[] = {{QVAPC_SSID_OFFSET, 7, false},     {QVAPC_SSID_OFFSET, 8, true},
              {QVAPC_SSID_OFFSET, 32, true},     {QVAPC_SSID_OFFSET, 33, false},
              {QVAPC_PASSWORD_OFFSET, 7, false}, {QVAPC_PASSWORD_OFFSET, 33, false},
              {QVAPC_PASSWORD_OFFSET, 32, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.offset << " " << r.len);
    // Cleared for each row, so that the check below sees the effect of this write alone: only an
    // accepted SSID sets it.
    adbi_set(e_adbi_host_awake, 0);
    uint32_t t = write(r.offset, Bytes(r.len, 'a'));
    EXPECT_EQ(std::vector<std::string>{r.accepted ? ok(t) : err(t, r.offset, 0x0D)}, calls());
    EXPECT_EQ(r.accepted && r.offset == QVAPC_SSID_OFFSET ? 1u : 0u, adbi_get(e_adbi_host_awake));
  }
  // The last row's password is accepted although nothing is applied: since the last good SSID,
  // host awake was cleared and a 33-byte SSID refused. A positive answer therefore does not prove
  // that the password was used.
  EXPECT_TRUE(inds.empty());
  EXPECT_EQ(default_ssid, str(e_adbs_ssid));
}

TEST_F(ApcTest, PasswordAppliesOnlyAfterSsid) {
  const std::string factory_password = str(e_adbs_password);
  write(QVAPC_PASSWORD_OFFSET, text("lonepass1"));
  EXPECT_TRUE(inds.empty());
  // A password with no SSID before it changes neither the database nor the indications.
  EXPECT_EQ(factory_password, str(e_adbs_password));

  write(QVAPC_SSID_OFFSET, text("cam-net-01"));
  // An SSID alone is only held back; the stored name changes when the password follows.
  EXPECT_EQ(default_ssid, str(e_adbs_ssid));
  write(QVAPC_PASSWORD_OFFSET, text("s3cret-pass"));
  write(QVAPC_PASSWORD_OFFSET, text("other-pass"));
  // The first password uses up the waiting SSID, so the second finds none and is ignored: one
  // indication, and "s3cret-pass" stays stored.
  ASSERT_EQ(1u, inds.size());
  EXPECT_EQ(QVAPC_IND_SSID_PASSWORD, inds[0].type);
  EXPECT_TRUE(inds[0].payload.empty());
  EXPECT_EQ("cam-net-01", str(e_adbs_ssid));
  EXPECT_EQ("s3cret-pass", str(e_adbs_password));
  EXPECT_EQ(0u, adbi_get(e_adbi_host_awake));

  // A shorter SSID after a longer one is stored without the old tail.
  write(QVAPC_SSID_OFFSET, text("abcdefgh"));
  write(QVAPC_PASSWORD_OFFSET, text("12345678"));
  // If bytes 9 and 10 of the earlier ten-byte name were kept, this would read "abcdefgh01".
  EXPECT_EQ("abcdefgh", str(e_adbs_ssid));
  EXPECT_EQ(2u, inds.size());
}

TEST_F(ApcTest, PasswordThatIsNoWpaPassphraseIsRefused) {
  write(QVAPC_SSID_OFFSET, text("cam-net-01"));
  btsim::clear();
  // Each string is 9 to 19 bytes long, within the accepted 8 to 32, so the refusal comes from its
  // content: a line feed, a carriage return, a tab and bytes above ASCII.
  const char* const refused[] = {"s3cret\ngEnableWow=0", "s3cret-pass\r", "tab\tpass1", "caf\xc3\xa9-pass"};
  for (const char* pass : refused) {
    SCOPED_TRACE(pass);
    uint32_t t = write(QVAPC_PASSWORD_OFFSET, text(pass));
    EXPECT_EQ(std::vector<std::string>{err(t, QVAPC_PASSWORD_OFFSET, 0x0D)}, calls());
  }
  EXPECT_TRUE(inds.empty());
  EXPECT_EQ("", str(e_adbs_password));
  // The refused passwords leave the SSID waiting, which is why the good one below applies without
  // a new SSID write.
  EXPECT_EQ(1u, adbi_get(e_adbi_host_awake));
  // A printable passphrase still goes through.
  uint32_t t = write(QVAPC_PASSWORD_OFFSET, text("s3cret pass!"));
  EXPECT_EQ(std::vector<std::string>{ok(t)}, calls());
  EXPECT_EQ("s3cret pass!", str(e_adbs_password));
}

TEST_F(ApcTest, NoPassphraseIsReadBeforeTheNetworkManagerTellsIt) {
  // Fresh start: the service knows no passphrase and hands out none.
  uint32_t t = read(QVAPC_PASSWORD_OFFSET);
  std::vector<std::string> got = calls();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0u, got[0].find("read_rsp " + std::to_string(t))) << got[0];
  EXPECT_EQ(std::string::npos, got[0].find("76617261646f726176")) << got[0];  // "varadorav"
  // Trailing spaces are cut before the comparison, so an empty value passes whether or not the log
  // puts a space after the number.
  EXPECT_EQ("read_rsp " + std::to_string(t), got[0].substr(0, got[0].find_last_not_of(' ') + 1));
  // The real values arrive.
  adbs_set(e_adbs_new_password, "87654321", 8);
  // Reads take the password from the "new" attribute, whereas a phone's write is stored in
  // e_adbs_password; setting one does not stand in for the other.
  t = read(QVAPC_PASSWORD_OFFSET);
  EXPECT_EQ(std::vector<std::string>{"read_rsp " + std::to_string(t) + " 3837363534333231"}, calls());
}

TEST_F(ApcTest, SecretsNeedAnEncryptedLink) {
  adbi_set(e_adbi_le_encrypted, 0);
  adbi_set(e_adbi_ap_state, 1);
  uint32_t t = read(QVAPC_SSID_OFFSET);
  uint32_t t2 = read(QVAPC_PASSWORD_OFFSET);
  uint32_t t3 = read(QVAPC_HTTP_PASSWORD_OFFSET);
  uint32_t t4 = write(QVAPC_SSID_OFFSET, text("cam-net-01"));
  uint32_t t5 = write(QVAPC_PASSWORD_OFFSET, text("s3cret-pass"));
  uint32_t t6 = write(QVAPC_SWITCH_OFFSET, {1});
  uint32_t t7 = read(QVAPC_STATE_OFFSET);
  uint32_t t8 = read(QVAPC_STATE_CCC_OFFSET);
  // Error 5 is ATT's insufficient authentication. It covers both credentials in both directions,
  // the HTTP password and the switch, while the state and its configuration remain readable.
  std::vector<std::string> want = {err(t, 2, 5),
                                   err(t2, 4, 5),
                                   err(t3, 11, 5),
                                   err(t4, 2, 5),
                                   err(t5, 4, 5),
                                   err(t6, 6, 5),
                                   "read_rsp " + std::to_string(t7) + " 01",
                                   "read_rsp " + std::to_string(t8) + " 0000"};
  EXPECT_EQ(want, calls());
  EXPECT_TRUE(inds.empty());
  EXPECT_EQ(0u, adbi_get(e_adbi_host_awake));

  // Refused while not encrypted, read once encrypted.
  adbi_set(e_adbi_le_encrypted, 0);
  t = read(QVAPC_PASSWORD_OFFSET);
  adbi_set(e_adbi_le_encrypted, 1);
  adbs_set(e_adbs_new_password, "87654321", 8);
  t2 = read(QVAPC_PASSWORD_OFFSET);
  EXPECT_EQ((std::vector<std::string>{err(t, 4, 5), "read_rsp " + std::to_string(t2) + " 3837363534333231"}),
            calls());
}

TEST_F(ApcTest, EncryptedReads) {
  adbs_set(e_adbs_new_ssid, "cam-net-01", 10);
  adbs_set(e_adbs_http_password, "31415926", 8);
  adbi_set(e_adbi_ap_state, 2);
  struct Row {
    uint16_t offset;
    uint16_t value_offset;
    // Every hex string here begins with a digit, so a leading E can only mean an error: "E11" is
    // code 11, attribute not long, for a read at value offset 1. Offset 12 is the first one past
    // the twelve-entry table.
    std::string want;  // read_rsp hex, or "E<code>"
  } rows[] = {{QVAPC_SSID_OFFSET, 0, "63616d2d6e65742d3031"},
              {QVAPC_HTTP_PASSWORD_OFFSET, 0, "3331343135393236"},
              {QVAPC_STATE_OFFSET, 0, "02"},
              {QVAPC_SSID_OFFSET, 1, "E11"},
              {QVAPC_SWITCH_OFFSET, 0, "E7"},
              {5, 0, "E7"},
              {12, 0, "E7"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset);
    uint32_t t = read(r.offset, r.value_offset);
    std::string want = r.want[0] == 'E' ? err(t, r.offset, std::stoi(r.want.substr(1)))
                                        : "read_rsp " + std::to_string(t) + " " + r.want;
    EXPECT_EQ(std::vector<std::string>{want}, calls());
  }
}

TEST_F(ApcTest, SwitchSetsStateAndNotifies) {
  // Both configuration bits are set, and each gives its own notification, hence two for one change
  // of state.
  s.state_ccc = 3;
  struct Row {
    Bytes value;
    uint32_t state;
    int notifies;  // of the new state
    bool indicated;
  } rows[] = {{{1}, 1, 2, true}, {{2}, 1, 0, true}, {{0}, 1, 0, false}, {{3}, 2, 2, true}, {{7}, 2, 0, true}};
  adbi_set(e_adbi_ap_state, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value[0]);
    inds.clear();
    uint32_t t = write(QVAPC_SWITCH_OFFSET, r.value);
    // The write is answered before any notification goes out.
    std::vector<std::string> want = {ok(t)};
    for (int i = 0; i < r.notifies; ++i)
      want.push_back(notify(r.state == 1 ? "01" : "02"));
    EXPECT_EQ(want, calls());
    EXPECT_EQ(r.state, adbi_get(e_adbi_ap_state));
    ASSERT_EQ(r.indicated ? 1u : 0u, inds.size());
    if (r.indicated) {
      EXPECT_EQ(QVAPC_IND_SWITCH, inds[0].type);
      EXPECT_EQ(r.value, inds[0].payload);
    }
  }
  // One CCC bit: one notification; none: none.
  s.state_ccc = 1;
  uint32_t t = write(QVAPC_SWITCH_OFFSET, {1});
  EXPECT_EQ((std::vector<std::string>{ok(t), notify("01")}), calls());
  s.state_ccc = 0;
  t = write(QVAPC_SWITCH_OFFSET, {3});
  EXPECT_EQ(std::vector<std::string>{ok(t)}, calls());
  // With no configuration bit set, a direct request to notify returns -6 for either form.
  EXPECT_EQ(-6, qvapc_notify_state(&s, kConn, 0));
  EXPECT_EQ(-6, qvapc_notify_state(&s, kConn, 1));
  // Bad lengths and long writes change nothing.
  inds.clear();
  t = write(QVAPC_SWITCH_OFFSET, {1, 1});
  uint32_t t2 = write(QVAPC_SWITCH_OFFSET, {1}, 1);
  EXPECT_EQ((std::vector<std::string>{err(t, 6, 0x0D), err(t2, 6, 0x0B)}), calls());
  // State 2 comes from the last good write, 3, which changed the state even though nobody was
  // notified.
  EXPECT_EQ(2u, adbi_get(e_adbi_ap_state));
  EXPECT_TRUE(inds.empty());
}

TEST_F(ApcTest, StateConfiguration) {
  adbi_set(e_adbi_ap_state, 1);
  adbi_set(e_adbi_le_encrypted, 0);  // the state and its configuration need no encryption
  uint32_t t = write(QVAPC_STATE_CCC_OFFSET, {1, 0});
  // Turning a bit on sends the current state at once, so the phone need not wait for the next
  // change: going from 0 to 1 gives one notification.
  EXPECT_EQ((std::vector<std::string>{ok(t), notify("01")}), calls());
  // Bit 0 was already set: only the indication form is new.
  t = write(QVAPC_STATE_CCC_OFFSET, {3, 0});
  EXPECT_EQ((std::vector<std::string>{ok(t), notify("01")}), calls());
  t = write(QVAPC_STATE_CCC_OFFSET, {3, 0});
  EXPECT_EQ(std::vector<std::string>{ok(t)}, calls());
  // A bad length keeps the value and counts the old one as 0.
  t = write(QVAPC_STATE_CCC_OFFSET, {3});
  EXPECT_EQ((std::vector<std::string>{err(t, 9, 0x0D), notify("01"), notify("01")}), calls());
  EXPECT_EQ(3, s.state_ccc);
  t = read(QVAPC_STATE_CCC_OFFSET);
  EXPECT_EQ(std::vector<std::string>{"read_rsp " + std::to_string(t) + " 0300"}, calls());
  t = write(QVAPC_STATE_CCC_OFFSET, {0, 0});
  EXPECT_EQ(std::vector<std::string>{ok(t)}, calls());
  // Clearing bits sends nothing; only a newly set bit does.
  EXPECT_EQ(0, s.state_ccc);
  // The value survives a new link.
  write(QVAPC_STATE_CCC_OFFSET, {2, 0});
  btsim::phone_disconnect(kConn, kPhone);
  btsim::phone_connect(kConn, kPhone, 23);
  // The configuration lives in the service struct, not in the connection, so disconnecting does
  // not reset it.
  EXPECT_EQ(2, s.state_ccc);
}

TEST_F(ApcTest, MalformedRequestsAreDropped) {
  uint32_t t = write(QVAPC_SSID_OFFSET, {});
  // An empty write gets no answer at all, not even an error, unlike the three writes that follow.
  EXPECT_TRUE(calls().empty());
  t = write(QVAPC_STATE_OFFSET, {1});
  uint32_t t2 = write(QVAPC_HTTP_PASSWORD_OFFSET, text("12345678"));
  uint32_t t3 = write(40, {1});
  // A known attribute that takes no writes and an offset beyond the table get the same code, 7.
  EXPECT_EQ((std::vector<std::string>{err(t, 8, 7), err(t2, 11, 7), err(t3, 40, 7)}), calls());
  // A missing event, an event of another type and a missing service pointer must each return
  // without a stack call.
  QVAPC_GATT_ServerEventCallback(stack, nullptr, &s);
  BtsGattEvent ev{};
  ev.type = BTS_GATT_MTU_UPDATE;
  QVAPC_GATT_ServerEventCallback(stack, &ev, &s);
  QVAPC_GATT_ServerEventCallback(stack, &ev, nullptr);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
