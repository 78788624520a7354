// The saved-network document, the import file, the attempt record and the
// validation of provisioned networks.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "athbFakes.h"
#include "ndChunk.h"
#include "netLists.h"
#include "qvCryptoInternal.h"
#include "savedNetworks.h"

namespace {

class SaveDocTest : public ::testing::Test {
 protected:
  // The IV is filled with 0 to 15 so that the "random" member of a stored document is known in
  // advance. The attempt is a global whose saved pointer could still refer to an entry of an
  // earlier test, so it is reset too.
  void SetUp() override {
    rec = &ath_fake_lists();
    for (int i = 0; i < QV_IV_LEN; ++i) {
      qv_crypto_get_iv(QV_IV_LEN)[i] = static_cast<uint8_t>(i);
    }
    g_sta_net = athNet{};
  }
  void TearDown() override {
    // Set by importFile() alone. A successful import has already deleted the file, in which case
    // remove() just fails; rmdir() needs the directory to be empty.
    if (!dir.empty()) {
      std::remove((dir + "/ap_list.txt").c_str());
      rmdir(dir.c_str());
    }
  }
  // The flags come before the kind here, the other way round from ath_fake_save().
  SavedEntry* save(const std::string& ssid, const std::string& pass, uint8_t flags, uint8_t kind = 1) {
    return ath_fake_save(ssid, pass, kind, flags);
  }
  // The document the last store sent, joined from its chunks.
  std::string sentDocument() {
    std::string doc;
    for (const Bytes& m : rec->sent) {
      Bytes j = elem_value(m, TLV_APSSID);
      doc.append(j.begin(), j.end());
    }
    return doc;
  }
  std::string importFile(const std::string& text) {
    // mkdtemp() writes the final name into its argument, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/athb_import_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string path = dir + "/ap_list.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
  AthRecord* rec = nullptr;
  std::string dir;
};

TEST_F(SaveDocTest, StoreWritesValidatedNetworksInOrder) {
  save("one", "password1", 0, 1);
  // SAVE_FLAG_UNVALIDATED is what keeps this entry out of the document; "three" has
  // SAVE_FLAG_REPORT as well and is written.
  save("probation", "password2", SAVE_FLAG_UNVALIDATED | SAVE_FLAG_REPORT);
  save("two", "", 0, 0);
  save("three", "password3", SAVE_FLAG_REPORT, 0x11);
  ASSERT_GT(save_list_store(), 0);
  cJSON* root = cJSON_Parse(sentDocument().c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "random")->valuestring, "000102030405060708090a0b0c0d0e0f");
  cJSON* list = cJSON_GetObjectItem(root, "List");
  ASSERT_EQ(cJSON_GetArraySize(list), 3);
  const char* names[] = {"one", "two", "three"};
  // The kind is written as decimal text, so 0x11 becomes "17".
  const char* types[] = {"1", "0", "17"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    cJSON* e = cJSON_GetArrayItem(list, i);
    EXPECT_EQ(cJSON_GetArraySize(e), 4);  // no "flag", no "ssid_clear"
    // The counter numbers the entries written, so the one left out makes no gap.
    EXPECT_STREQ(cJSON_GetObjectItem(e, "cnt")->valuestring, std::to_string(i + 1).c_str());
    EXPECT_STREQ(cJSON_GetObjectItem(e, "type")->valuestring, types[i]);
    uint8_t hash[QV_DIGEST_SIZE];
    save_list_hash(names[i], hash);
    // The document holds the hash of the SSID and not its text; 64 cipher bytes make the 128 hex
    // digits checked next.
    EXPECT_STREQ(cJSON_GetObjectItem(e, "ssid")->valuestring, qv_crypto_hash_text(hash).text);
    EXPECT_EQ(std::strlen(cJSON_GetObjectItem(e, "pass")->valuestring), 128u);
  }
  cJSON_Delete(root);
}

TEST_F(SaveDocTest, StoreOfAnEmptyListStillSendsADocument) {
  // A positive result even with nothing to save; otherwise deleting the last network would never
  // reach the stored copy.
  ASSERT_GT(save_list_store(), 0);
  cJSON* root = cJSON_Parse(sentDocument().c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "List")), 0);
  cJSON_Delete(root);
}

TEST_F(SaveDocTest, LoadKeepsOrderFlagsAndRoundTripsTheIv) {
  // The first entry has the optional members "flag" and "ssid_clear", the second lacks them and
  // gets 0 and an empty name. The repeated digits make the decoded bytes easy to predict: 64 times
  // 'A' is 32 bytes of 0xaa, 128 times '1' is 64 bytes of 0x11.
  std::string doc =
      "{\"random\":\"A0B1C2D3E4F5061728394A5B6C7D8E9F\",\"List\":["
      "{\"cnt\":\"1\",\"ssid\":\"" +
      std::string(64, 'A') + "\",\"pass\":\"" + std::string(128, '1') +
      "\",\"type\":\"1\",\"flag\":\"0xc0\",\"ssid_clear\":\"Home\"},"
      "{\"cnt\":\"2\",\"ssid\":\"" +
      std::string(64, 'b') + "\",\"pass\":\"" + std::string(128, '2') + "\",\"type\":\"273\"}]}";
  EXPECT_EQ(save_list_load(doc.c_str()), 2);
  SavedEntry* first = save_list_next(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->flags, 0xc0);
  EXPECT_STREQ(first->ssid, "Home");
  EXPECT_EQ(first->hash[0], 0xaa);
  // The last byte of the cipher, so the whole string was decoded.
  EXPECT_EQ(first->cipher[63], 0x11);
  SavedEntry* second = save_list_next(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->flags, 0);
  EXPECT_STREQ(second->ssid, "");
  EXPECT_EQ(second->kind, 0x11);  // low byte of 273
  // Loading replaces the IV set in SetUp(), as the ciphers belong to the IV of their document.
  // First and last byte are checked; the store below writes it back in lower case.
  EXPECT_EQ(qv_crypto_get_iv(QV_IV_LEN)[0], 0xa0);
  EXPECT_EQ(qv_crypto_get_iv(QV_IV_LEN)[15], 0x9f);
  ASSERT_GT(save_list_store(), 0);
  cJSON* root = cJSON_Parse(sentDocument().c_str());
  EXPECT_STREQ(cJSON_GetObjectItem(root, "random")->valuestring, "a0b1c2d3e4f5061728394a5b6c7d8e9f");
  // The entry on probation is not written back.
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "List")), 1);
  cJSON_Delete(root);
}

TEST_F(SaveDocTest, MalformedDocumentsAndEntries) {
  save("kept", "password", 0);
  // Text that is not a JSON object gives -1 and leaves the list as it was. An object is accepted
  // even without usable entries: the old list is dropped, bad entries are skipped, and the result
  // is the number loaded, 0 here.
  struct Case {
    const char* name;
    std::string doc;
    int result;
    int count;
  } cases[] = {
      {"not JSON", "{\"List\":[", -1, 1},
      {"not an object", "[1,2]", -1, 1},
      {"no List", "{\"random\":\"00\"}", 0, 0},
      {"short hash",
       "{\"List\":[{\"ssid\":\"abc\",\"pass\":\"" + std::string(128, '0') + "\",\"type\":\"1\"}]}", 0, 0},
      {"short cipher",
       "{\"List\":[{\"ssid\":\"" + std::string(64, '0') + "\",\"pass\":\"00\",\"type\":\"1\"}]}", 0, 0},
      {"no type",
       "{\"List\":[{\"ssid\":\"" + std::string(64, '0') + "\",\"pass\":\"" + std::string(128, '0') + "\"}]}",
       0, 0},
      {"numbers", "{\"List\":[{\"ssid\":1,\"pass\":2,\"type\":3}]}", 0, 0},
      {"List not an array", "{\"List\":{}}", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save_list_load(c.doc.c_str()), c.result);
    EXPECT_EQ(save_list_count(), c.count);
    if (c.count == 0) {
      // Puts the one entry back, so that the next row again shows whether the list was kept or
      // replaced.
      save("kept", "password", 0);
    }
  }
}

TEST_F(SaveDocTest, ImportReadsTheFormsAndDeletesTheFile) {
  // Of five lines three are taken. A line without commas is skipped, and so is the one whose first
  // field has 64 characters, too long for an SSID. An empty second field is an open network, and
  // 273 is cut to its low byte 0x11.
  std::string path = importFile(
      "Home, secretpass, 1\n"
      "OpenCafe, , 0\n"
      "OnlySsid\n" +
      std::string(64, 'a') +
      ", hashedpass, 1\n"
      "Work, workpass1, 273\n");
  EXPECT_EQ(save_list_import_from(path.c_str()), 3);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  ASSERT_EQ(save_list_count(), 3);
  SavedEntry* s = save_list_next(nullptr);
  const char* names[] = {"Home", "OpenCafe", "Work"};
  const char* passes[] = {"secretpass", "", "workpass1"};
  const uint8_t kinds[] = {1, 0, 0x11};
  for (int i = 0; i < 3; ++i, s = save_list_next(s)) {
    SCOPED_TRACE(names[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->ssid, names[i]);
    EXPECT_EQ(s->kind, kinds[i]);
    EXPECT_EQ(s->flags, 0);
    char text[64];
    // The import stores the passphrase encrypted under the network's name; the blank after the
    // comma is not part of it.
    EXPECT_EQ(qv_crypto_decrypt(text, sizeof text, s->cipher, QV_CIPHER_LEN, names[i]), 1);
    EXPECT_STREQ(text, passes[i]);
  }
  // The file is gone after the first import, and a missing file is reported as -1 and not as 0
  // networks.
  EXPECT_EQ(save_list_import_from(path.c_str()), -1);
}

TEST_F(SaveDocTest, AttemptKeepsThe32CharacterFieldAndTheWholePassphrase) {
  std::string pass(40, 'p');
  // The last character differs from the rest, so a passphrase cut or padded at position 32 cannot
  // pass the comparison below.
  pass[39] = 'Z';
  SavedEntry* s = save("Home", pass, 0);
  scan_list_add("Home", "00:11:22:33:44:55", 1, 2437, -45, "");
  NetEntry* scan = scan_list_next(nullptr);
  EXPECT_EQ(save_list_make_attempt(save_list_attempt(), s, scan), 1);
  // The attempt's own field takes the first 32 characters; the whole 40 are kept apart, behind
  // save_list_attempt_passphrase().
  EXPECT_EQ(std::string(g_sta_net.pass), pass.substr(0, 32));
  EXPECT_STREQ(save_list_attempt_passphrase(), pass.c_str());
  EXPECT_STREQ(g_sta_net.ssid, "Home");
  EXPECT_STREQ(g_sta_net.bssid, "00:11:22:33:44:55");
  EXPECT_EQ(g_sta_net.freq, 2437);
  // The attempt points at the list entry itself, so the entry must not be removed while this
  // pointer is still in use.
  EXPECT_EQ(g_sta_net.saved, s);
  // Another network's cipher does not decrypt: the attempt stays.
  SavedEntry* other = save("Other", "password", 0);
  EXPECT_EQ(save_list_make_attempt(save_list_attempt(), other, scan), 0);
  EXPECT_EQ(g_sta_net.saved, s);
}

TEST_F(SaveDocTest, ValidationByOutcome) {
  // With flags 0 an entry is left unchanged by the outcomes tried here, and the result is 0. With
  // 0xc0, EULA_PASS clears the flags and makes two reports, while COMPLETE_OK leaves them set. A
  // failed association or a bad password removes the entry with result 1; EULA_BLOCK removes it as
  // well, but with result 0.
  struct Case {
    const char* name;
    uint8_t flags;
    int state;
    int result;
    bool kept;
    uint8_t after;
    size_t ci;  // CSI reports
  } cases[] = {
      {"ok, provisioned", 0xc0, OP_COMPLETE_OK, 1, true, 0xc0, 0},
      {"ok, older", 0x00, OP_COMPLETE_OK, 0, true, 0x00, 0},
      {"eula pass, provisioned", 0xc0, OP_EULA_PASS, 1, true, 0x00, 2},
      {"eula pass, older", 0x00, OP_EULA_PASS, 0, true, 0x00, 0},
      {"failed, provisioned", 0xc0, OP_FAILED_ASSOC, 1, false, 0, 0},
      {"failed, older", 0x00, OP_FAILED_ASSOC, 0, true, 0x00, 0},
      {"bad password, provisioned", 0xc0, OP_BAD_PASSWORD, 1, false, 0, 0},
      {"eula block, provisioned", 0xc0, OP_EULA_BLOCK, 0, false, 0, 0},
      {"other state", 0xc0, OP_STARTED, 0, true, 0xc0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the lists, so the count after the call is about this row's entry alone.
    list_ssid_init();
    rec->ci.clear();
    SavedEntry* s = save("Home", "password", c.flags);
    g_sta_net = athNet{};
    std::strcpy(g_sta_net.ssid, "Home");
    g_sta_net.saved = s;
    EXPECT_EQ(save_list_validated(c.state, &g_sta_net), c.result);
    EXPECT_EQ(save_list_count(), c.kept ? 1 : 0);
    // When the entry is removed, the attempt's pointer to it has to be cleared as well, or it
    // would refer to a deleted entry.
    EXPECT_EQ(g_sta_net.saved != nullptr, c.kept);
    // After a removal s no longer points at a valid entry, so its flags are read only if it was
    // kept.
    if (c.kept) {
      EXPECT_EQ(s->flags, c.after);
    }
    EXPECT_EQ(rec->ci.size(), c.ci);
  }
  // An attempt without a saved entry, and no attempt at all, are both accepted and give 0.
  g_sta_net.saved = nullptr;
  EXPECT_EQ(save_list_validated(OP_FAILED_ASSOC, &g_sta_net), 0);
  EXPECT_EQ(save_list_validated(OP_FAILED_ASSOC, nullptr), 0);
}

}  // namespace
