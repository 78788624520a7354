// Provisions a key store as a camera leaves the factory with it: the master
// key under the derived key of the camera's identity, the two application
// keys, and the files that come from outside the running system (the
// camera's and the CA certificate, the server key, the device token), plus
// client certificates stored as the certificate exchange stores them.
//
//   qvcertfixture --root DIR [--settings FILE]
//                 [--mac TEXT --model TEXT --serial TEXT --mcu-id TEXT]
//                 [--master-key HEX] [--cw-key HEX] [--xev-key HEX]
//                 [--cam-cert FILE] [--ca-cert FILE] [--server-key FILE]
//                 [--device-token FILE] [--client-cert FILE]...
//
// Without the four identity values the camera's own are read through CSI.
// Keys not given are drawn at random. The tool prints the files it wrote;
// keys and key inputs are never printed.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "csi.h"
#include "qvCsiKeys.h"
#include "qvcert.h"
#include "qvcertSetup.h"

namespace {

// Identity values given on the command line, by CSI key; empty when the
// camera's own are to be read.
std::map<uint32_t, std::string> s_identity;

// The factory writes whenever it likes: the safe-write flag reads 0.
int fixtureCsiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) {
  if (key == CSI_FS_UNSAFE_TO_WRITE) {
    uint32_t zero = 0;
    if (size < sizeof zero) {
      return -1;
    }
    std::memcpy(buffer, &zero, sizeof zero);
    *length = sizeof zero;
    return 0;
  }
  if (s_identity.empty()) {
    return csi_get(key, size, length, buffer);
  }
  auto it = s_identity.find(key);
  if (it == s_identity.end()) {
    return -1;
  }
  *length = static_cast<uint32_t>(it->second.size());
  std::memcpy(buffer, it->second.data(), it->second.size() < size ? it->second.size() : size);
  return 0;
}

struct Options {
  std::string root;
  std::string settings;
  std::map<std::string, std::string> keysHex;  // "master", "cw", "xev"
  std::string camCert;
  std::string caCert;
  std::string serverKey;
  std::string deviceToken;
  std::vector<std::string> clientCerts;
};

void usage() {
  std::fprintf(stderr,
               "usage: qvcertfixture --root DIR [--settings FILE]\n"
               "                     [--mac TEXT --model TEXT --serial TEXT --mcu-id TEXT]\n"
               "                     [--master-key HEX] [--cw-key HEX] [--xev-key HEX]\n"
               "                     [--cam-cert FILE] [--ca-cert FILE] [--server-key FILE]\n"
               "                     [--device-token FILE] [--client-cert FILE]...\n");
}

bool parseArgs(int argc, char** argv, Options* o) {
  const std::map<std::string, uint32_t> identity = {
      {"--mac", WIFIMAC}, {"--model", CSI_MODEL_NAME}, {"--serial", CAMERASN}, {"--mcu-id", CSI_MCU_ID}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      return false;
    }
    std::string value = argv[++i];
    if (arg == "--root") {
      o->root = value;
    } else if (arg == "--settings") {
      o->settings = value;
    } else if (identity.count(arg) != 0) {
      s_identity[identity.at(arg)] = value;
    } else if (arg == "--master-key" || arg == "--cw-key" || arg == "--xev-key") {
      o->keysHex[arg.substr(2, arg.size() - 6)] = value;
    } else if (arg == "--cam-cert") {
      o->camCert = value;
    } else if (arg == "--ca-cert") {
      o->caCert = value;
    } else if (arg == "--server-key") {
      o->serverKey = value;
    } else if (arg == "--device-token") {
      o->deviceToken = value;
    } else if (arg == "--client-cert") {
      o->clientCerts.push_back(value);
    } else {
      return false;
    }
  }
  return !o->root.empty() && (s_identity.empty() || s_identity.size() == identity.size());
}

// 32 bytes from 64 hex digits, or random bytes when no text is given.
bool makeKey(const std::string& hex, unsigned char key[QV_CERT_KEY_SIZE]) {
  if (hex.empty()) {
    return RAND_bytes(key, QV_CERT_KEY_SIZE) == 1;
  }
  if (hex.size() != 2 * QV_CERT_KEY_SIZE) {
    return false;
  }
  for (int i = 0; i < QV_CERT_KEY_SIZE; ++i) {
    unsigned int byte = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &byte) != 1) {
      return false;
    }
    key[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool check(int rc, const std::string& what) {
  if (rc != QV_CERT_OK) {
    std::fprintf(stderr, "qvcertfixture: %s: %s (%d)\n", what.c_str(), qvcertErrorName(rc), rc);
    return false;
  }
  std::printf("%s\n", what.c_str());
  return true;
}

bool makeDirectories(const std::string& root) {
  for (const char* dir : {"", "k", "cw", "cw/server", "cw/ca", "cw/client", "xev"}) {
    std::string path = root + "/" + dir;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "qvcertfixture: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool provisionKeys(const Options& o) {
  const char* names[3] = {"master", "cw", "xev"};
  for (int i = 0; i < 3; ++i) {
    auto it = o.keysHex.find(names[i]);
    unsigned char key[QV_CERT_KEY_SIZE];
    if (!makeKey(it != o.keysHex.end() ? it->second : "", key)) {
      std::fprintf(stderr, "qvcertfixture: --%s-key wants 64 hexadecimal digits\n", names[i]);
      return false;
    }
    int rc = i == 0 ? provisionMasterKey(key) : provisionAppKey(i - 1, key);
    OPENSSL_cleanse(key, sizeof key);
    if (!check(rc, qvcertStorePath(i == 0 ? "k/m" : i == 1 ? "k/cw" : "k/xev"))) {
      return false;
    }
  }
  return true;
}

// Stores the contents of `file` at `relative` in the store, in clear or
// encrypted under application key `appId`.
bool storeFile(const std::string& file, const char* relative, bool encrypted, int appId, uint32_t kind) {
  if (file.empty()) {
    return true;
  }
  std::string data;
  if (!readFile(file, &data)) {
    std::fprintf(stderr, "qvcertfixture: cannot read %s\n", file.c_str());
    return false;
  }
  std::string path = qvcertStorePath(relative);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int length = static_cast<int>(data.size());
  int rc = encrypted ? fsWriteEncryptedData(path.c_str(), bytes, length, appId, kind)
                     : fsWriteData(path.c_str(), bytes, length, appId);
  OPENSSL_cleanse(&data[0], data.size());
  return check(rc, path);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, &o)) {
    usage();
    return 2;
  }
  qvcertSetCsiGet(fixtureCsiGet);
  qvcertSetStoreRoot(o.root.c_str());
  if (!o.settings.empty() && qvcertLoadSettings(o.settings.c_str()) != QV_CERT_OK) {
    std::fprintf(stderr, "qvcertfixture: settings %s are not valid\n", o.settings.c_str());
    return 1;
  }
  if (!makeDirectories(o.root) || !provisionKeys(o) ||
      !storeFile(o.camCert, "cw/server/cw.cer", false, QV_CERT_APP_CW, QV_CERT_KIND_DATA) ||
      !storeFile(o.caCert, "cw/ca/ca.pem", false, QV_CERT_APP_CW, QV_CERT_KIND_DATA) ||
      !storeFile(o.serverKey, "cw/server/cw.k", true, QV_CERT_APP_CW, QV_CERT_KIND_DATA) ||
      !storeFile(o.deviceToken, "xev/devtoken", true, QV_CERT_APP_XEV, QV_CERT_KIND_TOKEN)) {
    return 1;
  }
  std::string clientDir = qvcertStorePath("cw/client/");
  for (const std::string& file : o.clientCerts) {
    std::string pem;
    if (!readFile(file, &pem)) {
      std::fprintf(stderr, "qvcertfixture: cannot read %s\n", file.c_str());
      return 1;
    }
    int length = static_cast<int>(pem.size());
    if (!check(storeHashedCertificate(clientDir.c_str(), pem.c_str(), length, length, QV_CERT_APP_CW),
               "client certificate " + file)) {
      return 1;
    }
  }
  return 0;
}
