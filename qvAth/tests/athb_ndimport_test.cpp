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
#include "qvtest/sandbox.h"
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

std::string hexOf(const uint8_t* bytes, int n) {
  std::string out;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// The stored entry's passphrase as the openssl command line decrypts it
// under the document's IV and the SSID's key (the SSID's SHA-256 over ten
// copies of it).
std::string decryptStored(const cJSON* root, int index, const std::string& ssid) {
  const cJSON* entry = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "List"), index);
  const char* pass = cJSON_GetStringValue(cJSON_GetObjectItem(entry, "pass"));
  const char* iv = cJSON_GetStringValue(cJSON_GetObjectItem(root, "random"));
  if (pass == nullptr || iv == nullptr || std::strlen(pass) != 2 * QV_CIPHER_LEN) {
    return "<no entry>";
  }
  std::string cipher;
  for (size_t i = 0; i < 2 * QV_CIPHER_LEN; i += 2) {
    cipher += static_cast<char>(std::stoi(std::string(pass + i, 2), nullptr, 16));
  }
  qvtest::WriteFile("/tmp/cipher.bin", cipher);
  uint8_t key[QV_DIGEST_SIZE];
  qv_crypto_digest(key, QV_DIGEST_SIZE, ssid.data(), ssid.size(), 10);
  int status = -1;
  std::string plain = qvtest::Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", hexOf(key, QV_DIGEST_SIZE),
                                   "-iv", iv, "-in", "/tmp/cipher.bin"},
                                  &status);
  if (status != 0) {
    return "<openssl failed>";
  }
  return std::string(plain.c_str());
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
  // The passphrases were encrypted under the IV the document carries.
  EXPECT_EQ("password1", decryptStored(root, 0, "Home"));
  EXPECT_EQ("", decryptStored(root, 1, "Cafe"));
  cJSON_Delete(root);

  // A later empty transfer finds no file and stores the list as it is,
  // under the IV its ciphers were made with.
  rec.sent.clear();
  EXPECT_GT(emptyNd(buf), 0);
  EXPECT_EQ(save_list_count(), 2);
  EXPECT_FALSE(rec.sent.empty());
  root = cJSON_Parse(storedDocument(rec).c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ("password1", decryptStored(root, 0, "Home"));
  cJSON_Delete(root);
}

}  // namespace
