// The key store's files from outside bytes: a store of a provisioned camera
// in memory (master key, both application keys, a certificate and the device
// token), one of whose files the input replaces before it is read back.
// Byte 0 picks the file, byte 1 where the input splits into the file and
// its 64-byte companion record (the bytes before it go to the companion):
//   0  the settings file of the derived key's constants (no companion)
//   1  the master key "k/m"             2  the XEV key "k/xev"
//   3  a clear certificate file         4  the encrypted device token
// Checked: a read never reports more bytes than the buffer holds, and the
// certificate text escapes into exactly the size it announces.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvcert.h"
#include "qvcertSetup.h"
#include "qvtest/memory_dir.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// The camera's identity; writes are always allowed.
int csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) {
  const std::string value = key == 111 ? std::string(4, '\0') : "QV21-" + std::to_string(key);
  *length = static_cast<uint32_t>(value.size() < size ? value.size() : size);
  std::memcpy(buffer, value.data(), *length);
  return 0;
}

std::string g_root;
std::string g_cert;

std::vector<uint8_t> readAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

void writeAll(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

// The provisioned files, kept to put back after each input.
struct Saved {
  std::string path;
  std::vector<uint8_t> bytes;
};
std::vector<Saved> g_saved;

void provision() {
  g_root = qvtest::MemoryScratchDir("qvcertfuzz");
  for (const char* sub : {"/k", "/xev", "/cw", "/cw/client"})
    mkdir((g_root + sub).c_str(), 0700);
  qvcertSetStoreRoot(g_root.c_str());
  qvcertSetCsiGet(csiGet);
  qvcertLoadSettings((g_root + "/missing.json").c_str());
  unsigned char key[QV_CERT_KEY_SIZE];
  for (int i = 0; i < QV_CERT_KEY_SIZE; ++i)
    key[i] = static_cast<unsigned char>(i * 7 + 1);
  if (provisionMasterKey(key) != 0 || provisionAppKey(QV_CERT_APP_CW, key) != 0 ||
      provisionAppKey(QV_CERT_APP_XEV, key) != 0)
    std::abort();
  g_cert = g_root + "/cw/client/0badc0de.0";
  const unsigned char cert[] = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";
  const unsigned char token[] = "device-token-0123456789";
  if (fsWriteData(g_cert.c_str(), cert, sizeof cert - 1, QV_CERT_APP_CW) != 0 ||
      fsWriteEncryptedData((g_root + "/xev/devtoken").c_str(), token, sizeof token - 1, QV_CERT_APP_XEV,
                           QV_CERT_KIND_TOKEN) != 0)
    std::abort();
  for (const std::string& file : {g_root + "/k/m", g_root + "/k/xev", g_cert, g_root + "/xev/devtoken"}) {
    g_saved.push_back({file, readAll(file)});
    g_saved.push_back({file + ".hmcd", readAll(file + ".hmcd")});
  }
}

void restore() {
  for (const Saved& s : g_saved)
    writeAll(s.path, s.bytes.data(), s.bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (qvtest::QuietLogs(), provision(), true);
  (void)ready;
  if (size < 2 || size > 16 * 1024)
    return 0;
  const int which = data[0] % 5;
  size_t split = data[1] < size - 2 ? data[1] : size - 2;
  const uint8_t* body = data + 2;
  const size_t bodySize = size - 2;
  if (which == 0) {
    const std::string path = g_root + "/qvcert.json";
    writeAll(path, body, bodySize);
    qvcertLoadSettings(path.c_str());
  } else {
    static const char* const kFiles[] = {nullptr, "/k/m", "/k/xev", nullptr, "/xev/devtoken"};
    const std::string file = which == 3 ? g_cert : g_root + kFiles[which];
    writeAll(file + ".hmcd", body, split);
    writeAll(file, body + split, bodySize - split);
  }
  unsigned char key[QV_CERT_KEY_SIZE];
  int keyLength = sizeof key;
  getMasterKey(key, &keyLength);
  keyLength = sizeof key;
  getAppKey(key, &keyLength, QV_CERT_APP_XEV);
  verifyXEVKeys();
  unsigned char buffer[512];
  int length = sizeof buffer;
  if (fsReadData(g_cert.c_str(), buffer, &length, QV_CERT_APP_CW) == 0) {
    check(length >= 0 && length <= static_cast<int>(sizeof buffer));
    int needed = 0;
    if (escapeCertificateText(buffer, length, nullptr, &needed) == 0 && needed >= 0) {
      std::vector<char> text(static_cast<size_t>(needed) + 1);
      int got = needed;
      check(escapeCertificateText(buffer, length, text.data(), &got) == 0 && got == needed);
    }
  }
  length = sizeof buffer;
  if (getDeviceToken(buffer, &length) == 0)
    check(length >= 0 && length <= static_cast<int>(sizeof buffer));
  length = 0;
  fsReadEncryptedData((g_root + "/xev/devtoken").c_str(), nullptr, &length, QV_CERT_APP_XEV);
  unsigned char record[QV_CERT_HMCD_SIZE];
  getFileCryptData(g_cert.c_str(), record);
  restore();
  if (which == 0)
    qvcertLoadSettings((g_root + "/missing.json").c_str());
  return 0;
}
