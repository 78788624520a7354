// Certificate exchange over "/qv/qvCert", as the tunnel reaches it (from the
// camera itself on port 8000). World: the key store under "/tmp/fuse_b/s"
// provisioned by the factory tool with known master and cw keys, the
// camera's certificate and a CA certificate made with the openssl command
// line; the camera's identity and the safe-write flag in the in-memory CSI
// store. What the store writes is checked with the openssl command line:
// the file name is the subject-name hash, the companion's HMAC is the
// HMAC-SHA-256 under the cw key, and the cw key decrypts from its key file
// under the master key.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "qvtest/csi_double.h"
#include "qvtest/sandbox.h"

namespace {

using httptest::Response;

constexpr const char* kDir = "/tmp/certs";
constexpr const char* kStore = "/tmp/fuse_b/s";
constexpr const char* kSerial = "C3441325087654";
const std::string kMasterKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kCwKey = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0";

std::string sh(const std::string& command, int* status = nullptr) {
  return qvtest::Run({"sh", "-c", command}, status);
}

void openssl(const std::string& args) {
  int status = -1;
  sh(std::string("cd ") + kDir + " && openssl " + args + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << args;
}

std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  return text;
}

std::string hexOf(const std::string& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Every byte but letters and digits as %XX: the form the data chunks need.
std::string percentEncoded(const std::string& text) {
  std::string out;
  char escape[4];
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

struct CertReply {
  Response http;
  std::string status;
  std::string token;
  std::string serial;
  std::string protocol;
  std::string certType;
  std::string certLength;
  std::string certData;
  bool json = false;
};

CertReply get(const std::string& query) {
  CertReply r;
  r.http = httptest::Local({"http://127.0.0.1:8000/qv/qvCert" + (query.empty() ? "" : "?" + query)});
  cJSON* root = cJSON_Parse(r.http.body.c_str());
  r.json = root != nullptr;
  auto text = [](const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string("(missing)");
  };
  if (root != nullptr) {
    r.status = text(root, "status");
    r.token = text(root, "token");
    r.serial = text(root, "cam_SN");
    r.protocol = text(root, "protocol_version");
    const cJSON* cert = cJSON_GetObjectItemCaseSensitive(root, "cert");
    if (cert != nullptr) {
      r.certType = text(cert, "type");
      r.certLength = text(cert, "length");
      r.certData = text(cert, "data");
    }
    cJSON_Delete(root);
  }
  return r;
}

// Uploads the PEM text in chunks of at most 512 encoded characters; the
// statuses of the answers in order.
std::vector<std::string> putcert(const std::string& pem, int declaredLength,
                                 const std::string& token = "s1") {
  const std::string encoded = percentEncoded(pem);
  std::vector<std::string> chunks;
  for (size_t at = 0; at < encoded.size(); at += 512) {
    chunks.push_back(encoded.substr(at, 512));
  }
  std::vector<std::string> statuses;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const CertReply r = get("t=putcert&protocol_version=1&st_SN=phone7&type=client&token=" + token +
                            "&cn=" + std::to_string(i) + "&tc=" + std::to_string(chunks.size()) +
                            "&length=" + std::to_string(declaredLength) +
                            "&cl=" + std::to_string(chunks[i].size()) + "&data=" + chunks[i]);
    statuses.push_back(r.status);
    EXPECT_EQ(r.token, token);
  }
  return statuses;
}

std::vector<std::string> uploadStatuses(size_t chunks, const std::string& last) {
  std::vector<std::string> s(chunks - 1, "OK chunk");
  s.push_back(last);
  return s;
}

class Cert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sh(std::string("mkdir -p ") + kDir + " /tmp/fuse_b && rm -rf " + kStore);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    openssl("req -x509 -days 30 " + ec + "-keyout ca.key -out ca.pem -subj '/CN=Camera CA/O=Camera'");
    openssl("req " + ec + "-keyout cam.key -out cam.csr -subj '/CN=camera C3441325087654'");
    openssl("x509 -req -days 30 -in cam.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cam.pem");
    // An RSA certificate: its PEM text takes three chunks.
    openssl(
        "req -x509 -days 30 -newkey rsa:2048 -nodes -keyout client.key -out client.pem "
        "-subj '/CN=phone client/O=Phone Maker/OU=App'");

    csidouble::Reset();
    const char* const identity[4] = {"d8:96:85:12:34:56", "QV19", kSerial,
                                     "0123456789abcdef0123456789abcdef"};
    const uint32_t keys[4] = {2, 19, 0, 110};  // Wi-Fi MAC, model name, serial, MCU id
    for (int i = 0; i < 4; ++i) {
      csidouble::Set(keys[i], identity[i]);
    }
    int status = -1;
    const std::string dir = kDir;
    qvtest::Run({QVCERTFIXTURE_PATH, "--root", kStore, "--mac", identity[0], "--model", identity[1],
                 "--serial", identity[2], "--mcu-id", identity[3], "--master-key", kMasterKey, "--cw-key",
                 kCwKey, "--cam-cert", dir + "/cam.pem", "--ca-cert", dir + "/ca.pem"},
                &status);
    ASSERT_EQ(status, 0);
    httptest::SetAccessMode(0);
    server_ = new httptest::ServerScope();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok());
    httptest::SetU32(111, 0);  // flash writes allowed
  }
  static std::string clientPem() { return httptest::FileContents(std::string(kDir) + "/client.pem"); }
  static std::string storedName() {
    return std::string(kStore) + "/cw/client/" +
           trim(sh(std::string("openssl x509 -hash -noout -in ") + kDir + "/client.pem")) + ".0";
  }

  static httptest::ServerScope* server_;
};

httptest::ServerScope* Cert::server_ = nullptr;

TEST_F(Cert, EmptyQuery) {
  const CertReply r = get("");
  EXPECT_EQ(r.http.head, "HTTP/1.1 200 OK\r\nContent-type: application/json\r\nContent-Length: " +
                             std::to_string(r.http.body.size()) + "\r\nConnection: close");
  EXPECT_EQ(r.http.body,
            "{\"cam_SN\":\"C3441325087654\", \"status\":\"empty query\", \"token\":\"\", "
            "\"protocol_version\":\"1\"}");
}

TEST_F(Cert, Getcert) {
  const struct {
    const char* type;
    const char* file;
  } cases[] = {{"cam", "cam.pem"}, {"ca", "ca.pem"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string pem = httptest::FileContents(std::string(kDir) + "/" + c.file);
    const CertReply r = get(std::string("t=getcert&protocol_version=1&type=") + c.type + "&token=g1&st_SN=x");
    ASSERT_TRUE(r.json) << r.http.body;
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(r.token, "g1");
    EXPECT_EQ(r.serial, kSerial);
    EXPECT_EQ(r.protocol, "1");
    EXPECT_EQ(r.certType, c.type);
    EXPECT_EQ(r.certLength, std::to_string(pem.size()));
    // Each line break became "\n" in the JSON text.
    EXPECT_EQ(r.certData, pem);
    EXPECT_NE(r.http.body.find("-----BEGIN CERTIFICATE-----\\n"), std::string::npos);
  }
  EXPECT_EQ(get("t=getcert&protocol_version=1&type=csr&token=g2").status, "unknown command");
  EXPECT_EQ(get("t=getcert&protocol_version=1&token=g2").status, "unknown command");
  EXPECT_EQ(get("t=getcert&protocol_version=2&type=cam").status, "incorrect protocol version");
  EXPECT_EQ(get("t=getcert&type=cam").status, "query parse error");
}

// A stored certificate that fails its HMAC check is never handed out.
TEST_F(Cert, TamperedCertificate) {
  const std::string path = std::string(kStore) + "/cw/server/cw.cer";
  const std::string original = httptest::FileContents(path);
  std::string changed = original;
  changed[40] ^= 0x01;
  std::ofstream(path, std::ios::binary) << changed;
  const CertReply r = get("t=getcert&protocol_version=1&type=cam&token=t");
  EXPECT_EQ(r.status, "internal error");
  EXPECT_EQ(r.http.body.find("cert"), std::string::npos);
  std::ofstream(path, std::ios::binary) << original;
  EXPECT_EQ(get("t=getcert&protocol_version=1&type=cam&token=t").status, "OK");
}

TEST_F(Cert, PutcertStoresUnderTheSubjectHash) {
  const std::string pem = clientPem();
  const size_t chunks = (percentEncoded(pem).size() + 511) / 512;
  ASSERT_EQ(chunks, 3u);
  EXPECT_EQ(putcert(pem, static_cast<int>(pem.size())), uploadStatuses(chunks, "certificate complete"));

  const std::string stored = storedName();
  EXPECT_EQ(httptest::FileContents(stored), pem);
  int status = -1;
  sh("openssl x509 -noout -in " + stored, &status);
  EXPECT_EQ(status, 0);
  struct stat st;
  ASSERT_EQ(stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // The companion: kind 0, no vector, the length, and the HMAC under the cw
  // key, which decrypts from its key file under the master key.
  const std::string hmcd = httptest::FileContents(stored + ".hmcd");
  ASSERT_EQ(hmcd.size(), 64u);
  EXPECT_EQ(hmcd.substr(0, 24), std::string(24, '\0'));
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) {
    length = length << 8 | static_cast<unsigned char>(hmcd[24 + i]);
  }
  EXPECT_EQ(length, pem.size());

  const std::string keyIv = hexOf(httptest::FileContents(std::string(kStore) + "/k/cw.hmcd").substr(4, 16));
  const std::string cwKey = hexOf(sh("openssl enc -d -aes-256-cbc -nopad -K " + kMasterKey + " -iv " + keyIv +
                                     " -in " + kStore + "/k/cw"));
  EXPECT_EQ(cwKey, kCwKey);
  const std::string keyMac = hexOf(
      sh("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + kMasterKey + " -binary " + kStore + "/k/cw"));
  EXPECT_EQ(keyMac, hexOf(httptest::FileContents(std::string(kStore) + "/k/cw.hmcd").substr(32)));
  const std::string mac =
      hexOf(sh("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + cwKey + " -binary " + stored));
  EXPECT_EQ(mac, hexOf(hmcd.substr(32)));

  // The same subject again replaces the file.
  EXPECT_EQ(putcert(pem, static_cast<int>(pem.size()), "s2"), uploadStatuses(chunks, "certificate complete"));
  EXPECT_EQ(httptest::FileContents(stored), pem);
}

// The declared length must be what arrived; the store refuses anything
// else, and a refused upload stores nothing.
TEST_F(Cert, UploadsTheStoreRefuses) {
  const std::string pem = clientPem();
  const std::string stored = storedName();
  const int size = static_cast<int>(pem.size());
  const struct {
    const char* what;
    std::string pem;
    int length;
    uint32_t safeWrite;
  } cases[] = {
      {"declared one byte short", pem, size - 1, 0},
      {"declared one byte long", pem, size + 1, 0},
      {"not a certificate", "-----BEGIN NOTHING-----\nabc\n", 28, 0},
      {"flash writes refused", pem, size, 1},
      {"camera suspending", pem, size, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(stored.c_str());
    std::remove((stored + ".hmcd").c_str());
    httptest::SetU32(111, c.safeWrite);
    const std::vector<std::string> statuses = putcert(c.pem, c.length);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "certificate write error");
    EXPECT_EQ(sh(std::string("ls -A ") + kStore + "/cw/client"), "");
  }
}

// Outside text in the answer is escaped: the reply stays one JSON object
// that gives the token back as sent.
TEST_F(Cert, TokenEscaped) {
  const std::string raw = httptest::RawExchange(
      "127.0.0.1", 8000,
      "GET /qv/qvCert?t=getcert&protocol_version=1&type=nope&token=a\"b\\c HTTP/1.1\r\n\r\n");
  const Response r = httptest::Parse(raw);
  EXPECT_EQ(r.status, 200);
  cJSON* root = cJSON_Parse(r.body.c_str());
  ASSERT_NE(root, nullptr) << r.body;
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root, "token")->valuestring, "a\"b\\c");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root, "status")->valuestring, "unknown command");
  cJSON_Delete(root);
}

}  // namespace
