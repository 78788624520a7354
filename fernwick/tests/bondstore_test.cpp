/*
 * Tests the bond store, a JSON file of server settings, root keys and bonded devices guarded by a
 * "val" flag and a CRC, with a backup beside it. Each fixture test works in its own temporary
 * directory and usually begins with make_valid, since a newly created document does not pass
 * validation. Tests then change the file through the store's calls, or damage it with edit and
 * spill, and check what is read back, repaired or refused. A change first saves the valid file as
 * the backup, which is what init falls back on.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bondStore.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spill(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed by the end of the statement and
  // can be read at once.
  std::ofstream(path, std::ios::trunc) << text;
}

class BondStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/fwkbondXXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir = tmpl;
    path = dir + "/fernwick.json";
    bak = path + ".bak";
  }
  void TearDown() override {
    // The temporary names are removed as well, because rmdir works only on an empty directory.
    for (const std::string& f : {path, bak, path + ".tmp", bak + ".tmp"})
      unlink(f.c_str());
    rmdir(dir.c_str());
  }
  // A valid store with root keys 0x11.. and 0x22..
  void make_valid() {
    BtleServerData d;
    // Init creates the fresh file; storing the keys afterwards is what makes it valid.
    ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
    std::memset(d.ir, 0x11, 16);
    std::memset(d.er, 0x22, 16);
    ASSERT_EQ(0, btle_server_skav(path.c_str(), &d));
  }
  // Edits the document, then stores it with a correct CRC.
  template <typename F>
  void edit(F f, bool fix_crc = true) {
    cJSON* doc = cJSON_Parse(slurp(path).c_str());
    ASSERT_NE(nullptr, doc);
    f(doc);
    if (fix_crc) {
      // The CRC covers the printed document with "crc" set to 0, so the field is zeroed, the text
      // summed, and the result put in. Printing with another layout would give another sum.
      cJSON_ReplaceItemInObject(doc, "crc", cJSON_CreateNumber(0));
      char* t = cJSON_Print(doc);
      uint16_t crc = bond_crc16(reinterpret_cast<const uint8_t*>(t), strlen(t));
      cJSON_free(t);
      cJSON_ReplaceItemInObject(doc, "crc", cJSON_CreateNumber(crc));
    }
    char* t = cJSON_Print(doc);
    spill(path, t);
    cJSON_free(t);
    cJSON_Delete(doc);
  }
  // Builds a client whose fields all derive from the tag, so a mixed-up slot is easy to spot. Tag
  // 5 gives address bytes of 5, priv 1 because the tag is odd, attrib 0x15 and the name "dev5".
  static BtleClient client(uint8_t tag) {
    BtleClient c;
    std::memset(c.addr, tag, 6);
    c.priv = tag & 1;
    c.attrib = 0x10 + tag;
    std::memset(c.ltk, tag, 16);
    std::memset(c.rand, tag, 8);
    c.ediv[0] = tag;
    std::memset(c.csrk, tag, 16);
    std::memset(c.irk, tag, 16);
    std::snprintf(c.dev_name, sizeof c.dev_name, "dev%d", tag);
    return c;
  }
  std::string dir, path, bak;
};

TEST(BondCrc, Xmodem) {
  // 0x31C3 is the standard check value of CRC-16/XMODEM for these nine digits.
  EXPECT_EQ(0x31C3, bond_crc16(reinterpret_cast<const uint8_t*>("123456789"), 9));
  EXPECT_EQ(0, bond_crc16(nullptr, 0));
}

TEST_F(BondStore, FreshDocumentWhenNothingExists) {
  BtleServerData d;
  // A value init would not produce, to prove that the structure is overwritten.
  d.val = 7;
  ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
  EXPECT_EQ(0, d.val);
  EXPECT_EQ(1, d.auto_conn);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The file holds keys, so only its owner may read or write it.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  cJSON* doc = cJSON_Parse(slurp(path).c_str());
  ASSERT_NE(nullptr, doc);
  // Keys in the order a fresh document is created.
  const char* keys[] = {"val", "ver", "bond", "oldy", "auto_conn", "crc", "ir", "er", "wl"};
  cJSON* item = doc->child;
  for (const char* k : keys) {
    ASSERT_NE(nullptr, item);
    EXPECT_STREQ(k, item->string);
    item = item->next;
  }
  EXPECT_EQ(25, cJSON_GetArraySize(cJSON_GetObjectItem(doc, "wl")));
  cJSON* slot = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "wl"), 0);
  EXPECT_EQ(173, cJSON_GetObjectItem(slot, "attrib")->valueint);
  EXPECT_STREQ("0000", cJSON_GetStringValue(cJSON_GetObjectItem(slot, "ediv")));
  cJSON_Delete(doc);
  // "crc" 0 is not the document's CRC: a fresh document is not valid.
  EXPECT_EQ(BOND_ERR_CRC, file_valid(path.c_str()));
}

TEST_F(BondStore, KeysStoredAndCrcVerifies) {
  make_valid();
  EXPECT_EQ(0, file_valid(path.c_str()));
  BtleServerData d;
  ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
  EXPECT_EQ(1, d.val);
  EXPECT_EQ(2, d.ver);
  EXPECT_EQ(0x11, d.ir[15]);
  EXPECT_EQ(0x22, d.er[0]);
  EXPECT_NE(std::string::npos, slurp(path).find("\"ir\":\t\"11111111111111111111111111111111\""));
  // One changed character breaks the CRC.
  std::string text = slurp(path);
  // The text is still well-formed JSON with a hex digit in place, so nothing but the CRC can catch
  // the change.
  text.replace(text.find("1111"), 1, "3");
  spill(path, text);
  EXPECT_EQ(BOND_ERR_CRC, file_valid(path.c_str()));
  EXPECT_EQ(BOND_ERR_CRC, get_server_data(path.c_str(), &d, true));
}

TEST_F(BondStore, InvalidFileReplacedByBackup) {
  make_valid();
  ASSERT_EQ(0, btle_server_update_all_clients(path.c_str(), {client(1), client(2)}));
  // Leaves the file with auto_conn 0 and the backup with the two clients and auto_conn 1. The
  // checks below expect 1, which shows that the state came from the backup.
  ASSERT_EQ(0, btle_server_change_auto_conn(path.c_str(), 0));
  // The next change interrupted after its invalidation: "val" false, old
  // CRC, the backup holding the state before it.
  ASSERT_EQ(0, file_invalidate(path.c_str()));
  BtleServerData d;
  ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
  EXPECT_EQ(1, d.val);
  EXPECT_EQ(2, d.bond);
  EXPECT_EQ(1, d.auto_conn);
  EXPECT_EQ(0, file_valid(path.c_str()));
  std::vector<BtleClient> all;
  ASSERT_EQ(0, btle_server_load_all_clients(path.c_str(), &all));
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ(2, all[1].addr[0]);
}

TEST_F(BondStore, BadCrcWithoutBackupStartsFresh) {
  make_valid();
  // A wrong CRC is stored on purpose, so edit is told not to correct it.
  edit([](cJSON* doc) { cJSON_ReplaceItemInObject(doc, "crc", cJSON_CreateNumber(1)); }, false);
  BtleServerData d;
  ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
  EXPECT_EQ(0, d.val);
  EXPECT_EQ(1, d.auto_conn);
  EXPECT_EQ(0, d.ir[0]);
  EXPECT_EQ(std::string::npos, slurp(path).find("1111"));
}

TEST_F(BondStore, OldVersionUpgradedInPlace) {
  make_valid();
  edit([](cJSON* doc) { cJSON_ReplaceItemInObject(doc, "ver", cJSON_CreateNumber(1)); });
  BtleServerData d;
  // Reading is enough to upgrade: the file on disk is rewritten as version 2 with a matching CRC.
  ASSERT_EQ(0, get_server_data(path.c_str(), &d, false));
  EXPECT_EQ(2, d.ver);
  EXPECT_EQ(0, file_valid(path.c_str()));
  edit([](cJSON* doc) { cJSON_DeleteItemFromObject(doc, "ver"); });
  EXPECT_EQ(BOND_ERR_VERSION, file_valid(path.c_str()));
}

TEST_F(BondStore, CountersMustBeSane) {
  struct Case {
    // The store has 25 slots, so bond may reach 25 as a count while oldy, a slot index, stops at
    // 24. A bond of -1 is accepted.
    int bond, oldy, result;
  } cases[] = {{25, 24, 0}, {26, 0, BOND_ERR_INVALID}, {0, 25, BOND_ERR_INVALID}, {-1, 0, 0}};
  make_valid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bond * 100 + c.oldy);
    // The CRC is made right again for each row, so a refusal can come only from the counters.
    edit([&c](cJSON* doc) {
      cJSON_ReplaceItemInObject(doc, "bond", cJSON_CreateNumber(c.bond));
      cJSON_ReplaceItemInObject(doc, "oldy", cJSON_CreateNumber(c.oldy));
    });
    BtleServerData d;
    EXPECT_EQ(c.result, get_server_data(path.c_str(), &d, true));
  }
  edit([](cJSON* doc) { cJSON_DeleteItemFromObject(doc, "ir"); });
  BtleServerData d;
  EXPECT_EQ(BOND_ERR_INVALID, get_server_data(path.c_str(), &d, true));
}

TEST_F(BondStore, RingReadOldestFirstAndRewrittenFromSlotZero) {
  make_valid();
  std::vector<BtleClient> in;
  for (int i = 0; i < 25; ++i)
    in.push_back(client(static_cast<uint8_t>(i + 1)));
  ASSERT_EQ(0, btle_server_update_all_clients(path.c_str(), in));
  // Rotate the slots so that the oldest bond sits in slot 3.
  edit([](cJSON* doc) {
    cJSON* wl = cJSON_GetObjectItem(doc, "wl");
    // Moving the first 22 entries to the end puts client 1 in slot 3 and clients 23 to 25 in slots
    // 0 to 2. Reading must start at slot 3 and wrap after slot 24 to get them in order.
    for (int i = 0; i < 22; ++i)
      cJSON_AddItemToArray(wl, cJSON_DetachItemFromArray(wl, 0));
    cJSON_ReplaceItemInObject(doc, "oldy", cJSON_CreateNumber(3));
  });
  std::vector<BtleClient> out;
  ASSERT_EQ(0, btle_server_load_all_clients(path.c_str(), &out));
  ASSERT_EQ(25u, out.size());
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(i + 1, out[static_cast<size_t>(i)].addr[0]);
  // Writing the list back lays it out from slot 0 again, so oldy returns to 0.
  ASSERT_EQ(0, btle_server_update_all_clients(path.c_str(), out));
  BtleClient c;
  ASSERT_EQ(0, btle_server_get_client(path.c_str(), &c, 0));
  EXPECT_EQ(1, c.addr[0]);
  BtleServerData d;
  ASSERT_EQ(0, get_server_data(path.c_str(), &d, true));
  EXPECT_EQ(0, d.oldy);
  EXPECT_EQ(25, d.bond);
}

TEST_F(BondStore, ClientFieldsRoundTrip) {
  make_valid();
  BtleClient in = client(5);
  in.attrib = 0x0F;  // connected bit set
  ASSERT_EQ(0, btle_server_update_all_clients(path.c_str(), {in}));
  BtleClient out;
  ASSERT_EQ(0, btle_server_get_client(path.c_str(), &out, 0));
  EXPECT_EQ(0, memcmp(in.addr, out.addr, 6));
  EXPECT_EQ(1, out.priv);
  // 0x0F comes back as 0x0D: the connected bit, 0x02, does not survive storage, while the other
  // bits do.
  EXPECT_EQ(0x0Du, out.attrib);
  EXPECT_EQ(0, memcmp(in.ltk, out.ltk, 16));
  EXPECT_EQ(0, memcmp(in.rand, out.rand, 8));
  EXPECT_EQ(0, memcmp(in.ediv, out.ediv, 2));
  EXPECT_EQ(0, memcmp(in.irk, out.irk, 16));
  EXPECT_STREQ("dev5", out.dev_name);
  // Slots run from 0 to 24, so 25 and -1 are the nearest indexes outside.
  EXPECT_EQ(FERNWICK_ERROR_INVALID_PARAMETERS, btle_server_get_client(path.c_str(), &out, 25));
  EXPECT_EQ(FERNWICK_ERROR_INVALID_PARAMETERS, btle_server_get_client(path.c_str(), &out, -1));
  // Missing attrib and name take their defaults; a missing key is an error.
  edit([](cJSON* doc) {
    cJSON* s = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "wl"), 0);
    cJSON_DeleteItemFromObject(s, "attrib");
    cJSON_DeleteItemFromObject(s, "dev_name");
    cJSON_DeleteItemFromObject(cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "wl"), 1), "ltk");
  });
  ASSERT_EQ(0, btle_server_get_client(path.c_str(), &out, 0));
  EXPECT_EQ(173u, out.attrib);
  EXPECT_STREQ("", out.dev_name);
  EXPECT_EQ(BOND_ERR_INVALID, btle_server_get_client(path.c_str(), &out, 1));
}

TEST_F(BondStore, ChangeKeepsPreviousStateInBackup) {
  make_valid();
  ASSERT_EQ(0, btle_server_change_auto_conn(path.c_str(), 0));
  BtleServerData d;
  ASSERT_EQ(0, get_server_data(path.c_str(), &d, true));
  EXPECT_EQ(0, d.auto_conn);
  ASSERT_EQ(0, get_server_data(bak.c_str(), &d, true));
  EXPECT_EQ(1, d.auto_conn);
  struct stat st;
  ASSERT_EQ(0, stat(bak.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // No change on a document that is not valid.
  ASSERT_EQ(0, file_invalidate(path.c_str()));
  // The refusal comes before the backup is written; otherwise the invalid file would replace the
  // last good copy.
  EXPECT_EQ(BOND_ERR_CRC, btle_server_change_auto_conn(path.c_str(), 1));
  ASSERT_EQ(0, get_server_data(bak.c_str(), &d, true));
  EXPECT_EQ(1, d.auto_conn);
}

TEST_F(BondStore, ClassicBondsRoundTrip) {
  make_valid();
  ASSERT_EQ(0, btc_server_remove_all_clients(path.c_str()));
  BtcBond b;
  std::memset(b.addr, 0xA1, 6);
  std::memset(b.link_key, 0x5A, 16);
  std::strcpy(b.dev_name, "headset");
  b.hf_rfcomm = 3;
  b.profiles = 12;
  ASSERT_EQ(0, btc_server_add_all_clients(path.c_str(), {b}));
  std::vector<BtcBond> out;
  ASSERT_EQ(0, btc_server_load_whitelist(path.c_str(), &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(0xA1, out[0].addr[5]);
  EXPECT_EQ(0, memcmp(b.link_key, out[0].link_key, 16));
  EXPECT_STREQ("headset", out[0].dev_name);
  EXPECT_EQ(3, out[0].hf_rfcomm);
  EXPECT_EQ(12u, out[0].profiles);
  // Classic bonds live in the same document, so storing them must also renew its CRC.
  EXPECT_EQ(0, file_valid(path.c_str()));
}

TEST_F(BondStore, OversizedAndGarbageFilesAreInvalid) {
  // The padding is plain whitespace, so the large text is still well-formed JSON of more than 9300
  // bytes. The other texts are cut short, an array instead of an object, and empty.
  const std::string big = "{\"val\":true," + std::string(9300, ' ') + "\"ver\":2}";
  for (const std::string& text : {big, std::string("{\"val\":"), std::string("[1,2]"), std::string("")}) {
    SCOPED_TRACE(text.size());
    spill(path, text);
    BtleServerData d;
    EXPECT_EQ(BOND_ERR_INVALID, get_server_data(path.c_str(), &d, true));
  }
  // A missing file has its own code, apart from one that exists but can't be used.
  EXPECT_EQ(BOND_ERR_NO_FILE, file_valid((dir + "/none.json").c_str()));
}

TEST_F(BondStore, DeleteRemovesFileAndBackup) {
  make_valid();
  // Makes a change first so that there is a backup to delete; without one the last check would
  // prove nothing.
  ASSERT_EQ(0, btle_server_change_auto_conn(path.c_str(), 0));
  ASSERT_EQ(0, btle_server_zero_file(path.c_str()));
  EXPECT_NE(0, access(path.c_str(), F_OK));
  EXPECT_NE(0, access(bak.c_str(), F_OK));
}

}  // namespace
