// The store on in-memory documents: where values go, what is read back,
// which saves are scheduled and which notifications leave.
#include "csiStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csiTestMsg.h"
#include "jsonFile.h"
#include "qvLog.h"
#include "qvMailboxes.h"

namespace {

using csitest::Bytes;
using csitest::Notice;
using csitest::Record;
using csitest::SentMessages;
using ByteVec = std::vector<uint8_t>;

// FreshStore gives each test new documents and a send function that records messages instead of
// posting them, so the tests need no mailboxes.
class CsiStore : public ::testing::Test {
 protected:
  void SetUp() override { csitest::FreshStore(); }
  void TearDown() override { csi_set_send(nullptr); }

  static ByteVec Read(int key) {
    uint8_t rec[CSI_REC_MAX];
    // The count covers the whole record, header included, so Read returns the key, the length and
    // the value just as a message carries them.
    int n = get_csi_struct(rec, sizeof rec, key);
    return ByteVec(rec, rec + n);
  }
  static std::string Stored(JsonSection section, const char* name) {
    const char* text = json_get_string(json_section(section), name);
    // The marker keeps a missing entry apart from an entry that holds an empty text.
    return text != nullptr ? text : "<none>";
  }
  static int SetText(int key, const std::string& text) {
    // The length leaves out the terminating NUL but includes a NUL inside the string, which the
    // test of the longest text uses.
    return set_csi_key(key, static_cast<uint32_t>(text.size()), text.data());
  }
};

// The key decides the document, not the caller: CSI_RECORDING goes to the dynamic section, the
// model name and the SSID to the persistent one. Numbers are stored as a hexadecimal list and
// texts as they are.
TEST_F(CsiStore, ValuesLandInTheDocumentOfTheirClass) {
  const uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(0, set_csi_key(CSI_RECORDING, 4, one));
  EXPECT_EQ("0x01,0x00,0x00,0x00", Stored(SEC_DYNAMIC_CSI, "CSI_RECORDING"));
  EXPECT_EQ(Record(CSI_RECORDING, {1, 0, 0, 0}), Read(CSI_RECORDING));

  ASSERT_EQ(0, SetText(CSI_MODEL_NAME, "abc"));
  EXPECT_EQ("abc", Stored(SEC_PERSISTENT_CSI, "CSI_MODEL_NAME"));
  // A stored text reads back with its NUL.
  EXPECT_EQ(Record(CSI_MODEL_NAME, {'a', 'b', 'c', 0}), Read(CSI_MODEL_NAME));

  ASSERT_EQ(0, SetText(CSI_APP_SSID, "QV01193046"));
  EXPECT_EQ("QV01193046", Stored(SEC_PERSISTENT_CSI, "CSI_APP_SSID"));
}

TEST_F(CsiStore, ReadOnlyKeysComeFromTheManufacturingData) {
  // A supplied text reads back with its NUL, so the length in the record is one more than the
  // number of characters.
  EXPECT_EQ(Record(CAMERASN, Bytes(std::string("C3141592653589") + '\0')), Read(CAMERASN));
  // Not supplied: the default text without NUL.
  EXPECT_EQ(Record(BOARDTYPE, Bytes("TEMP_PLACEHOLDER")), Read(BOARDTYPE));
  EXPECT_EQ(-1, SetText(WIFIMAC, "001122334455"));
  EXPECT_EQ(nullptr, get_csi_json(WIFIMAC));
  // The two words are combined, so one check shows that the refused write marked neither file for
  // saving.
  EXPECT_EQ(0u, conf_file.flags | dynamic_file.flags);
}

TEST_F(CsiStore, RefusedValuesStoreNothing) {
  EXPECT_EQ(-1, SetText(133, "x"));
  EXPECT_EQ(0, get_csi_struct(nullptr, 0, 133));
  // One character above the limit refuses the whole value; it is not shortened to fit.
  EXPECT_EQ(-1, SetText(CSI_CAMERA_NAME, std::string(CSI_VALUE_MAX + 1, 'n')));
  std::vector<uint8_t> many(CSI_VALUE_MAX + 1, 7);
  EXPECT_EQ(-1, set_csi_key(CSI_WW_INDEX, static_cast<uint32_t>(many.size()), many.data()));
  EXPECT_EQ(-1, set_csi_key(CSI_WW_INDEX, CSI_REC_MAX, many.data()));
  EXPECT_EQ(nullptr, get_csi_json(CSI_CAMERA_NAME));
  EXPECT_EQ(nullptr, get_csi_json(CSI_WW_INDEX));
  // The longest text fits, also when the value carries bytes behind its NUL.
  std::string longest(CSI_VALUE_MAX, 'n');
  // The length passed here is CSI_VALUE_MAX + 5, for the NUL and "tail", and the value is still
  // accepted: for a text the limit counts the characters before the NUL.
  EXPECT_EQ(0, SetText(CSI_CAMERA_NAME, longest + '\0' + "tail"));
  EXPECT_EQ(longest, Stored(SEC_PERSISTENT_CSI, "CSI_CAMERA_NAME"));
}

// A changed value marks the main file and the backup. The passphrase also marks the safety copy,
// and does so even when the same value is set again. The flags are cleared between the steps so
// that each check sees those of its own call.
TEST_F(CsiStore, SaveFlagsFollowTheClassEvenWithoutChange) {
  SetText(CSI_APP_PASSPHRASE, "secret123");
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP | JSON_SAVE_SAFETY, conf_file.flags);
  conf_file.flags = 0;
  SetText(CSI_APP_PASSPHRASE, "secret123");
  EXPECT_EQ(static_cast<uint32_t>(JSON_SAVE_SAFETY), conf_file.flags);
  EXPECT_EQ(0u, dynamic_file.flags);

  conf_file.flags = 0;
  SetText(CSI_CAMERA_NAME, "cam");
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP, conf_file.flags);

  conf_file.flags = 0;
  const uint8_t zero = 0;
  set_csi_key(CSI_AP_STATE, 1, &zero);
  EXPECT_EQ(0u, conf_file.flags);
  // CSI_AP_STATE lives in the dynamic document, so its save is scheduled there and the
  // configuration stays unmarked.
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP, dynamic_file.flags);
}

TEST_F(CsiStore, EmptyNumberReadsAsOneZeroByte) {
  // With length 0 there are no bytes to read, so a null value is accepted. The stored text is
  // empty, and decoding turns that into one zero byte, so the value read is longer than the value
  // set.
  ASSERT_EQ(0, set_csi_key(CSI_OTA_STATE, 0, nullptr));
  EXPECT_EQ("", Stored(SEC_DYNAMIC_CSI, "CSI_OTA_STATE"));
  EXPECT_EQ(Record(CSI_OTA_STATE, {0}), Read(CSI_OTA_STATE));
}

TEST_F(CsiStore, ChangesNotifySubscribersInBitOrder) {
  // The higher bit is subscribed first on purpose: delivery must follow the bit numbers, 3 before
  // 14, and not the order of the calls.
  csi_subscribe(CSI_RECORDING, 14);  // "/to_qvhttp"
  csi_subscribe(CSI_RECORDING, 3);   // "/to_ath"
  const uint8_t one[4] = {1, 0, 0, 0};
  set_csi_key(CSI_RECORDING, 4, one);
  ASSERT_EQ(2u, SentMessages().size());
  EXPECT_EQ("/to_ath", SentMessages()[0].mbox);
  EXPECT_EQ(Notice(Record(CSI_RECORDING, {1, 0, 0, 0}), {}, "/to_ath"), SentMessages()[0].bytes);
  EXPECT_EQ("/to_qvhttp", SentMessages()[1].mbox);
  EXPECT_EQ(Notice(Record(CSI_RECORDING, {1, 0, 0, 0}), {}, "/to_qvhttp"), SentMessages()[1].bytes);

  SentMessages().clear();
  // Setting the value that is already stored succeeds without a message, so subscribers hear of
  // changes only.
  set_csi_key(CSI_RECORDING, 4, one);
  EXPECT_TRUE(SentMessages().empty());

  // Removing one subscriber must leave the other's bit alone, so the next change still reaches
  // "/to_qvhttp".
  csi_unsubscribe(CSI_RECORDING, 3);
  const uint8_t two[4] = {2, 0, 0, 0};
  set_csi_key(CSI_RECORDING, 4, two);
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ("/to_qvhttp", SentMessages()[0].mbox);
}

TEST_F(CsiStore, ApCredentials) {
  set_ap_credentials("QV01193046", "varadorav");
  EXPECT_EQ("varadorav", Stored(SEC_PERSISTENT_CSI, "CSI_APP_PASSPHRASE"));
  EXPECT_EQ("QV01193046", Stored(SEC_PERSISTENT_CSI, "CSI_APP_SSID"));
  // The combined value is the passphrase length in two digits, the passphrase and the SSID, joined
  // by dashes: "varadorav" has 9 characters, which gives "09".
  EXPECT_EQ("09-varadorav-QV01193046", Stored(SEC_PERSISTENT_CSI, "CSI_APP_PW_SSID"));
}

// The comparison uses "passphrase" in the user section, so the test writes that entry straight
// into the document. A missing entry and an empty one both match nothing.
TEST_F(CsiStore, ApPassphraseCompareNeedsAStoredPassphrase) {
  EXPECT_FALSE(is_ap_passphrase("anything"));
  json_set_string(json_section(SEC_USER), "passphrase", "");
  EXPECT_FALSE(is_ap_passphrase("anything"));
  json_set_string(json_section(SEC_USER), "passphrase", "secret123");
  EXPECT_TRUE(is_ap_passphrase("secret123"));
  EXPECT_TRUE(is_ap_passphrase("secret123 and more"));
  EXPECT_FALSE(is_ap_passphrase("secret12"));
}

TEST_F(CsiStore, NoticeThatDoesNotFitIsNotSent) {
  // The record takes 5 + 1400 = 1405 bytes. Alone it fits into a message, as the second call
  // shows; the 256 context bytes push it over the limit, and then nothing is sent, not even a
  // shortened notice.
  std::vector<uint8_t> rec = Record(CSI_UPLOAD_FILE_NAMES, ByteVec(1400, 'f'));
  std::vector<uint8_t> ctx(256, CSI_RECORDING);
  EXPECT_EQ(CSI_NOTIFY_TOO_LONG, csi_notify(static_cast<int>(rec.size()), rec.data(), QVMBOXtoATH,
                                            static_cast<int>(ctx.size()), ctx.data()));
  EXPECT_TRUE(SentMessages().empty());
  EXPECT_EQ(0, csi_notify(static_cast<int>(rec.size()), rec.data(), QVMBOXtoATH, 0, nullptr));
  EXPECT_EQ(1u, SentMessages().size());
}

TEST_F(CsiStore, SubscriberTableMatchesElevenCharacters) {
  EXPECT_EQ(0, csi_mbox_index("/to_qvnet"));
  EXPECT_EQ(14, csi_mbox_index("/to_qvhttp"));
  // The first eleven characters are "/to_example", and the rest is not compared. "/to_qvhttp" has
  // ten, so the eleventh compared is its NUL, and "/to_qvhttp2" differs there.
  EXPECT_EQ(13, csi_mbox_index("/to_example_and_more"));
  EXPECT_EQ(-1, csi_mbox_index("/to_qvhttp2"));
  EXPECT_EQ(-1, csi_mbox_index("/to_qv"));
  EXPECT_EQ(-1, csi_mbox_index(nullptr));
}

TEST_F(CsiStore, SelfPostIsACommandToTheDaemon) {
  ASSERT_EQ(0, csi_post_self(CSI_NETWORK_PROVISION_STATE, 1, "\x0c"));
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ("/to_qvnet", SentMessages()[0].mbox);
  // The argument is an ordinary record: key 0x3b, length 1 in four bytes with the low byte first,
  // then the value 0x0c. Source and destination are the same mailbox, so the daemon gets it like
  // any other command.
  EXPECT_EQ(csitest::Complete(18, {{TLV_CMD, Bytes("CI")},
                                   {TLV_CMDARG, {0x3b, 0x01, 0x00, 0x00, 0x00, 0x0c}},
                                   {TLV_SRC, Bytes("/to_qvnet")},
                                   {TLV_DST, Bytes("/to_qvnet")}}),
            SentMessages()[0].bytes);
}

TEST_F(CsiStore, SecretsAreMaskedInDumps) {
  csitest::Msg ci = csitest::Command(18, "CI", Record(CSI_APP_PASSPHRASE, Bytes("hunter22")), QVMBOXtoATH);
  // csi_redact works in place and returns how many bytes it masked. The mask is as long as the
  // value, so the lengths in the message stay valid.
  EXPECT_EQ(8, csi_redact(ci.data(), ci.len()));
  EXPECT_EQ(Record(CSI_APP_PASSPHRASE, Bytes("********")), csitest::ElementValue(ci.bytes(), TLV_CMDARG));

  csitest::Msg plain = csitest::Command(18, "CI", Record(CSI_CAMERA_NAME, Bytes("hunter22")), QVMBOXtoATH);
  EXPECT_EQ(0, csi_redact(plain.data(), plain.len()));

  // An answer starts with a status byte, so the record begins one byte into TLV_RSPARG. The
  // command argument holds just the key and has nothing to mask, which leaves the 2 bytes of "pw".
  ByteVec answer = {0};
  ByteVec rec = Record(CSI_HTTP_PASSWORD, Bytes("pw"));
  answer.insert(answer.end(), rec.begin(), rec.end());
  csitest::Msg reply =
      csitest::Build(19, {{TLV_CMD, Bytes("ci")}, {TLV_CMDARG, {CSI_HTTP_PASSWORD}}, {TLV_RSPARG, answer}});
  EXPECT_EQ(2, csi_redact(reply.data(), reply.len()));

  // Here the passphrase is an element of its own and not a CSI record, so it is found by its type;
  // the SSID next to it stays readable.
  csitest::Msg ap = csitest::Build(
      12, {{TLV_CMD, Bytes("WP")}, {TLV_APSSID, Bytes("QV1")}, {TLV_APPASS, Bytes("pw12345678")}});
  EXPECT_EQ(10, csi_redact(ap.data(), ap.len()));
  EXPECT_EQ(Bytes("**********"), csitest::ElementValue(ap.bytes(), TLV_APPASS));
  EXPECT_EQ(Bytes("QV1"), csitest::ElementValue(ap.bytes(), TLV_APSSID));

  // A record that claims more than its element holds is masked to its end.
  csitest::Msg liar = csitest::Command(18, "CN", Record(CSI_APP_PASSPHRASE, 500, Bytes("abc")), QVMBOXtoATH);
  EXPECT_EQ(3, csi_redact(liar.data(), liar.len()));
}

TEST_F(CsiStore, LogLinesNeverShowSecrets) {
  // The log settings are global, so they are saved here and put back once the output is captured.
  uint32_t level = g_debug_level;
  uint32_t dump = g_debug;
  g_debug_level = 0x1000 | 0x100 | 32 | QV_DBG_STDOUT;
  g_debug = 0xffffffff;
  // The subscription makes the change below produce a notice, whose log line is one of the places
  // where the value could show.
  csi_subscribe(CSI_APP_PASSPHRASE, 3);
  testing::internal::CaptureStdout();
  SetText(CSI_APP_PASSPHRASE, "hunter22");
  dump_csi_defs();
  std::string out = testing::internal::GetCapturedStdout();
  g_debug_level = level;
  g_debug = dump;
  EXPECT_EQ(std::string::npos, out.find("hunter22")) << out;
  // These matches prove that the lines were written at all; with empty output the search for the
  // password would pass without testing anything.
  EXPECT_NE(std::string::npos, out.find("CN CSI Notify(cri)-CSI_APP_PASSPHRASE(0x0f) <- \"<password>\""))
      << out;
  EXPECT_NE(std::string::npos, out.find("DEF (CSI_APP_PASSPHRASE")) << out;
  EXPECT_NE(std::string::npos, out.find("\"<password>          \")")) << out;
}

}  // namespace
