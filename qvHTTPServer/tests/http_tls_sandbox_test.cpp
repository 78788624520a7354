// TLS in a test configuration: a TLS port beside the plain ones, the server
// certificate issued by the camera's CA, its key from the key store (played
// by a reader of the test), and client certificates made with the openssl
// command line. The source each client gets shows in the policy's refusal
// line in "Camera as hub" mode, where every TLS source is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "qvcert.h"
#include "qvtest/csi_double.h"
#include "qvtest/sandbox.h"
#include "qvtls.h"

namespace {

using httptest::Response;

const std::string kDir = "/tmp/tls";
constexpr const char* kKeyFile = "/tmp/fuse_b/s/cw/server/cw.k";
// The key pair the test's key store hands out ("server" or "rsaserver").
std::string s_serverName = "server";

void openssl(const std::string& args) {
  int status = -1;
  qvtest::Run({"sh", "-c", "cd " + kDir + " && openssl " + args + " 2>/dev/null"}, &status);
  ASSERT_EQ(status, 0) << args;
}

// A key pair and a certificate request or self-signed certificate.
void newKey(const std::string& name, const std::string& subject, bool selfSigned) {
  openssl("req " + std::string(selfSigned ? "-x509 -days 30 " : "") +
          "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " + name +
          (selfSigned ? ".pem" : ".csr") + " -subj '" + subject + "'");
}

void sign(const std::string& name, const std::string& ca) {
  openssl("x509 -req -days 30 -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
          ".key -CAcreateserial -out " + name + ".pem");
}

// A key store that hands out the server key in clear, asked for the store's
// file of the server key.
int keyLength(const char* path, int64_t* length) {
  struct stat st;
  if (std::strcmp(path, kKeyFile) != 0 || stat((kDir + "/" + s_serverName + ".key").c_str(), &st) != 0) {
    return -204;
  }
  *length = st.st_size;
  return 0;
}

int readKey(const char* path, unsigned char* buffer, int* size, int appId) {
  if (appId != 0 || std::strcmp(path, kKeyFile) != 0) {
    return -101;
  }
  const std::string text = httptest::FileContents(kDir + "/" + s_serverName + ".key");
  if (text.empty() || static_cast<int>(text.size()) > *size) {
    return -100;
  }
  std::memcpy(buffer, text.data(), text.size());
  *size = static_cast<int>(text.size());
  return 0;
}

HttpServerConfig tlsConfig() {
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "listening_ports") {
      option.second = "80,8000,8001,8080,8443s";
    }
  }
  config.tls.certificate = kDir + "/server.pem";
  config.tls.caCertificate = kDir + "/trusted.pem";
  config.keyStore = {keyLength, readKey};
  return config;
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir(kDir.c_str(), 0700);
    newKey("cameraca", "/CN=Camera CA/O=Camera", true);
    newKey("otherca", "/CN=Other CA/O=Elsewhere", true);
    newKey("server", "/CN=camera", false);
    sign("server", "cameraca");
    openssl("req -newkey rsa:2048 -nodes -keyout rsaserver.key -out rsaserver.csr -subj /CN=camera");
    sign("rsaserver", "cameraca");
    newKey("selfpair", "/CN=phone/dnQualifier=pairing", true);
    newKey("registered", "/CN=phone/dnQualifier=pairing", false);
    sign("registered", "cameraca");
    newKey("unknownuser", "/CN=phone/dnQualifier=pairing", false);
    sign("unknownuser", "otherca");
    newKey("plain", "/CN=phone", false);
    sign("plain", "cameraca");
    std::ofstream(kDir + "/trusted.pem")
        << httptest::FileContents(kDir + "/cameraca.pem") << httptest::FileContents(kDir + "/otherca.pem");
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
  }
  static Response get(const std::string& client, const std::string& path,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-k"};
    if (!client.empty()) {
      args.insert(args.end(),
                  {"--cert", kDir + "/" + client + ".pem", "--key", kDir + "/" + client + ".key"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://10.5.5.9:8443" + path);
    return httptest::Phone(args);
  }
  static bool sourceIs(const std::string& client, const std::string& name) {
    httptest::SetAccessMode(1);
    const size_t mark = qvtest::SyslogMark();
    const bool refused = get(client, "/index.html").status == 403;
    httptest::SetAccessMode(0);
    return refused && qvtest::WaitForSyslog("File access FORBIDDEN - Policy for 'GET /index.html' from " +
                                                name + " in mode Camera as hub",
                                            mark);
  }
};

TEST_F(Tls, SourcesFromClientCertificates) {
  httptest::ServerScope server(tlsConfig());
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(sourceIs("selfpair", "UNKNOWN_SELF_SIGNED"));
  EXPECT_TRUE(sourceIs("registered", "REGISTERED_DEVICE"));
  EXPECT_TRUE(sourceIs("unknownuser", "UNKNOWN_USER"));

  // Access point: the self-signed pairing client downloads; network mode:
  // only the registered device does.
  EXPECT_EQ(get("selfpair", "/index.html").status, 200);
  httptest::SetAccessMode(2);
  EXPECT_EQ(get("selfpair", "/index.html").status, 403);
  EXPECT_EQ(get("registered", "/index.html").status, 200);
  EXPECT_EQ(get("unknownuser", "/index.html").status, 403);

  // The plain ports keep working beside the TLS one.
  httptest::SetAccessMode(0);
  EXPECT_EQ(httptest::Phone({"http://10.5.5.9/index.html"}).status, 200);
}

TEST_F(Tls, HandshakesThatFail) {
  httptest::ServerScope server(tlsConfig());
  ASSERT_TRUE(server.ok());
  // A leaf without dnQualifier, no certificate at all, TLS 1.3 only.
  for (const Response& r :
       {get("plain", "/index.html"), get("", "/index.html"), get("selfpair", "/index.html", {"--tlsv1.3"})}) {
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(get("selfpair", "/index.html", {"--tls-max", "1.2"}).status, 200);
}

// The server key as the camera keeps it: encrypted in the key store under
// the camera's identity (CSI), provisioned by the factory tool.
TEST_F(Tls, ServerKeyFromTheKeyStore) {
  const char* const identity[4] = {"d8:96:85:12:34:56", "QV19", "C3441325087654",
                                   "0123456789abcdef0123456789abcdef"};
  const uint32_t keys[4] = {2, 19, 0, 110};  // Wi-Fi MAC, model name, serial, MCU id
  for (int i = 0; i < 4; ++i) {
    csidouble::Set(keys[i], identity[i]);
  }
  httptest::SetU32(111, 0);  // flash writes allowed
  int status = -1;
  qvtest::Run({QVCERTFIXTURE_PATH, "--root", "/tmp/fuse_b/s", "--mac", identity[0], "--model", identity[1],
               "--serial", identity[2], "--mcu-id", identity[3], "--server-key", kDir + "/server.key",
               "--cam-cert", kDir + "/server.pem"},
              &status);
  ASSERT_EQ(status, 0);
  HttpServerConfig config = tlsConfig();
  config.keyStore = {fsGetFileLength, fsReadEncryptedData};
  {
    httptest::ServerScope server(config);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(get("selfpair", "/index.html").status, 200);
  }
  // Another camera's identity cannot decrypt it: the start fails.
  csidouble::Set(0, "C0000000000000");
  EXPECT_EQ(qvhttp_start(config), nullptr);
  qvhttp_stop();
}

TEST_F(Tls, SetUpFailuresStopTheStart) {
  HttpServerConfig config = tlsConfig();
  config.tls.caCertificate.clear();
  EXPECT_EQ(qvhttp_start(config), nullptr);
  qvhttp_stop();

  config = tlsConfig();
  config.keyStore = {[](const char*, int64_t*) { return -204; }, readKey};
  EXPECT_EQ(qvhttp_start(config), nullptr);
  qvhttp_stop();

  config = tlsConfig();
  config.tls.certificate = kDir + "/missing.pem";
  EXPECT_EQ(qvhttp_start(config), nullptr);
  qvhttp_stop();

  // Without TLS nothing of it runs.
  httptest::ServerScope plain;
  EXPECT_TRUE(plain.ok());
}

// Every TLS 1.2 suite the client library knows, offered one at a time: with
// an RSA server key the suites that complete a handshake are those of the
// shipped list that an RSA key can serve, none without authentication or
// encryption and none from before TLS 1.2.
TEST_F(Tls, OnlySuitesOfTheShippedList) {
  s_serverName = "rsaserver";
  HttpServerConfig config = tlsConfig();
  config.tls.certificate = kDir + "/rsaserver.pem";
  httptest::ServerScope server(config);
  s_serverName = "server";
  ASSERT_TRUE(server.ok());
  const std::string client = " -cert " + kDir + "/selfpair.pem -key " + kDir + "/selfpair.key";
  const std::string script =
      "(for c in $(openssl ciphers -tls1_2 -s 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' | tr ':' ' '); do "
      "echo | openssl s_client -connect 10.5.5.9:8443 -tls1_2 -cipher \"$c:@SECLEVEL=0\"" +
      client + " 2>/dev/null | grep -q \"Cipher is $c\\$\" && echo \"$c\"; done) | sort; echo end";
  const std::string accepted = qvtest::RunOnPhone({"sh", "-c", script});
  std::string listed = ":" + qvtest::Run({"openssl", "ciphers", "-tls1_2", "-s", QVTLS_CIPHERS});
  while (!listed.empty() && (listed.back() == '\n' || listed.back() == '\r')) {
    listed.pop_back();
  }
  listed += ":";
  std::istringstream lines(accepted);
  std::vector<std::string> suites;
  for (std::string suite; std::getline(lines, suite) && suite != "end";) {
    suites.push_back(suite);
    EXPECT_NE(listed.find(":" + suite + ":"), std::string::npos) << suite;
    EXPECT_EQ(suite.find("NULL"), std::string::npos) << suite;
    EXPECT_EQ(suite.find("ADH"), std::string::npos) << suite;
    EXPECT_EQ(suite.find("AECDH"), std::string::npos) << suite;
  }
  for (const char* expected :
       {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "AES128-GCM-SHA256"}) {
    EXPECT_NE(std::find(suites.begin(), suites.end(), expected), suites.end()) << expected << "\n"
                                                                               << accepted;
  }
  // Suites of TLS 1.0 and 1.1 (with SHA-1 MACs) are none of the list's.
  EXPECT_EQ(accepted.find("-SHA\n"), std::string::npos) << accepted;
}

}  // namespace
