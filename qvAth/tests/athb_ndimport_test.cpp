// An "nd" with total 0 (the network manager holds no list): the import file
// is read and deleted, a new IV drawn and the list stored at once
// (sandboxed: the import file's path is fixed).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "athbFakes.h"
#include "ndChunk.h"
#include "ndTransfer.h"
#include "netLists.h"
#include "qvCryptoInternal.h"
#include "savedNetworks.h"

namespace {

std::string storedDocument(const AthRecord& rec) {
  std::string doc;
  for (const Bytes& m : rec.sent) {
    Bytes j = elem_value(m, TLV_APSSID);
    doc.append(j.begin(), j.end());
  }
  return doc;
}

int emptyNd(uint8_t* buf) {
  uint8_t hdr[ND_HEADER_LEN];
  nd_header_pack(NdHeader{ND_FIRST | ND_LAST, 0, 0}, hdr);
  int len = ath_fake_request(buf, 12, "nd", {elem(TLV_CMDARG, Bytes(hdr, hdr + 9)), elem(TLV_APSSID, "")});
  return ATsetND(buf, len, QVMSG_MAX, 22);
}

TEST(NdImport, EmptyTransferImportsOnceAndStores) {
  AthRecord& rec = ath_fake_lists();
  std::memset(qv_crypto_get_iv(QV_IV_LEN), 0, QV_IV_LEN);
  mkdir("/tmp/fuse_b", 0755);
  FILE* f = std::fopen(SAVE_IMPORT_FILE, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("Home, password1, 1\nBroken line\nCafe, , 0\n", f);
  std::fclose(f);

  uint8_t buf[QVMSG_MAX];
  EXPECT_GT(emptyNd(buf), 0);
  EXPECT_EQ(elem_value(Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX)), TLV_RSPARG), (Bytes{0}));
  EXPECT_NE(access(SAVE_IMPORT_FILE, F_OK), 0);
  EXPECT_EQ(save_list_count(), 2);
  cJSON* root = cJSON_Parse(storedDocument(rec).c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "List")), 2);
  EXPECT_STRNE(cJSON_GetObjectItem(root, "random")->valuestring, std::string(32, '0').c_str());
  cJSON_Delete(root);

  // A later empty transfer finds no file and stores the list as it is.
  rec.sent.clear();
  EXPECT_GT(emptyNd(buf), 0);
  EXPECT_EQ(save_list_count(), 2);
  EXPECT_FALSE(rec.sent.empty());
}

}  // namespace
