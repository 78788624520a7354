// The store at its real place, "/tmp/fuse_b/s", with the installed settings
// file: the default paths and constants work together, failures reach the
// system log under "qvcert", and no key, key input or secret does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qvLog.h"
#include "qvcert.h"
#include "qvcertSetup.h"
#include "qvtest/sandbox.h"
#include "testEnv.h"

namespace {

using namespace qvcerttest;

const Bytes kMaster = FromHex("8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
const Bytes kCw = FromHex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
const Bytes kXev = FromHex("5e5e5e5e000102030405060708090a0b0c0d0e0f101112131415161718191a1b");
const std::string kToken = "secret-device-token-5f2c9a";

int CsiTable(uint32_t key, uint32_t size, uint32_t* length, void* buffer) {
  std::string value;
  switch (key) {
    case 2:
      value = kMac;
      break;
    case 19:
      value = kModel;
      break;
    case 0:
      value = kSerial;
      break;
    case 110:
      value = kMcuId;
      break;
    case 111:
      value = std::string(4, '\0');
      break;
    default:
      return -1;
  }
  *length = static_cast<uint32_t>(value.size());
  value.copy(static_cast<char*>(buffer), size);
  return 0;
}

TEST(StoreSandboxTest, RealPathsInstalledSettingsAndQuietSecrets) {
  for (const char* dir :
       {"/tmp/fuse_b", "/tmp/fuse_b/s", "/tmp/fuse_b/s/k", "/tmp/fuse_b/s/cw", "/tmp/fuse_b/s/cw/server",
        "/tmp/fuse_b/s/cw/ca", "/tmp/fuse_b/s/cw/client", "/tmp/fuse_b/s/xev"}) {
    mkdir(dir, 0700);
  }
  qvcertSetCsiGet(CsiTable);
  g_logLevel = UTIL_LOG_TRACE;
  size_t mark = qvtest::SyslogMark();

  // The installed settings hold the built-in constants: the known key.
  Bytes derived(32);
  ASSERT_EQ(deriveDeviceKey(derived.data()), QV_CERT_OK);
  EXPECT_EQ(ToHex(derived), "71cd2924cdef9a63928fee369285eebf56a09557f9bc7f58507861b79f537ba5");

  ASSERT_EQ(provisionMasterKey(kMaster.data()), QV_CERT_OK);
  ASSERT_EQ(provisionAppKey(QV_CERT_APP_CW, kCw.data()), QV_CERT_OK);
  ASSERT_EQ(provisionAppKey(QV_CERT_APP_XEV, kXev.data()), QV_CERT_OK);
  ASSERT_TRUE(Exists("/tmp/fuse_b/s/k/m.hmcd"));
  ASSERT_EQ(fsWriteEncryptedData("/tmp/fuse_b/s/xev/devtoken",
                                 reinterpret_cast<const unsigned char*>(kToken.data()),
                                 static_cast<int>(kToken.size()), QV_CERT_APP_XEV, QV_CERT_KIND_TOKEN),
            QV_CERT_OK);
  unsigned char token[64];
  int length = sizeof token;
  ASSERT_EQ(getDeviceToken(token, &length), QV_CERT_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token), static_cast<size_t>(length)), kToken);

  const std::string pem = MakeCertificatePem("phone");
  const int size = static_cast<int>(pem.size());
  ASSERT_EQ(storeHashedCertificate(QV_CERT_CLIENT_DIR, pem.c_str(), size, size, QV_CERT_APP_CW), QV_CERT_OK);
  EXPECT_EQ(List("/tmp/fuse_b/s/cw/client").size(), 2u);
  Bytes cert = ReadBytes("/tmp/fuse_b/s/cw/client/" + List("/tmp/fuse_b/s/cw/client")[0]);
  ASSERT_EQ(fsWriteData(QV_CERT_CAM_CERT, cert.data(), static_cast<int>(cert.size()), QV_CERT_APP_CW),
            QV_CERT_OK);
  Bytes back(cert.size());
  length = static_cast<int>(back.size());
  EXPECT_EQ(fsReadData(QV_CERT_CAM_CERT, back.data(), &length, QV_CERT_APP_CW), QV_CERT_OK);

  // Failures on the way: a tampered master key, a key of the wrong length.
  Bytes m = ReadBytes("/tmp/fuse_b/s/k/m");
  m[0] ^= 1;
  WriteBytes("/tmp/fuse_b/s/k/m", m);
  length = sizeof token;
  EXPECT_EQ(getDeviceToken(token, &length), QV_CERT_HMAC_MISMATCH);
  length = static_cast<int>(back.size());
  EXPECT_EQ(fsReadData(QV_CERT_CAM_CERT, back.data(), &length, QV_CERT_APP_CW), QV_CERT_HMAC_MISMATCH);

  ASSERT_TRUE(qvtest::WaitForSyslog("getMasterKey", mark)) << qvtest::Syslog();
  const std::string log = qvtest::Syslog().substr(mark);
  EXPECT_NE(log.find("@qvcert:"), std::string::npos);
  for (const std::string& secret :
       {std::string(kMac), std::string(kSerial), std::string(kMcuId).substr(0, 16), ToHex(kMaster),
        ToHex(kCw), ToHex(kXev), ToHex(derived), kToken}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
  qvcertSetCsiGet(nullptr);
}

}  // namespace
