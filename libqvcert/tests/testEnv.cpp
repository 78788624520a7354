/*
 * Builds the world a key store test runs in: a temporary store root on disk, a table of CSI
 * values, and self-signed certificates. The TempStore constructor makes the directories, refills
 * the table through CsiReset() and then hands FakeCsiGet and the root to the library, so a test
 * adjusts values after constructing it. The table is shared by the whole process and guarded by
 * s_lock. The destructor detaches the root before it deletes the tree.
 */
#include "testEnv.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#include "qvcertSetup.h"

namespace qvcerttest {
namespace {

std::mutex s_lock;
std::map<uint32_t, std::string> s_values;
// A key in this set fails even when s_values holds a value for it; CsiSet() does not lift the
// failure, only CsiReset() does.
std::set<uint32_t> s_failing;

int FakeCsiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) {
  std::lock_guard<std::mutex> lock(s_lock);
  auto it = s_values.find(key);
  if (it == s_values.end() || s_failing.count(key) != 0) {
    return -1;
  }
  *length = static_cast<uint32_t>(it->second.size());
  // The copy stops at the caller's size while the length reports the full stored size: a 4-byte
  // buffer for the 17-character kMac gets 4 bytes, length 17 and result 0.
  std::memcpy(buffer, it->second.data(), std::min<size_t>(size, it->second.size()));
  return 0;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is unlinked itself and its target survives.
  if (lstat(path.c_str(), &st) != 0) {
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // Children go first because rmdir refuses a directory that is not empty.
    for (const std::string& name : List(path)) {
      RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

void CsiReset() {
  std::lock_guard<std::mutex> lock(s_lock);
  s_values.clear();
  s_failing.clear();
  s_values[2] = kMac;
  s_values[19] = kModel;
  s_values[0] = kSerial;
  s_values[110] = kMcuId;
  uint32_t safe = 0;
  s_values[111] = std::string(reinterpret_cast<const char*>(&safe), sizeof safe);
}

void CsiSet(uint32_t key, const std::string& value) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_values[key] = value;
}

void CsiSetNumber(uint32_t key, uint32_t value) {
  // The number is stored as its four bytes in host order. CsiSet() does the locking; taking s_lock
  // here as well would deadlock, as std::mutex is not recursive.
  CsiSet(key, std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

void CsiFail(uint32_t key) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_failing.insert(key);
}

TempStore::TempStore() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvcert_test_XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable string, which then holds
  // the real name.
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = pattern;
  // Parents must precede their children, since mkdir creates one level only.
  for (const char* dir : {"k", "cw", "cw/server", "cw/ca", "cw/client", "xev"}) {
    mkdir(Path(dir).c_str(), 0700);
  }
  CsiReset();
  qvcertSetCsiGet(FakeCsiGet);
  qvcertSetStoreRoot(root_.c_str());
  // The built-in constants of the derived key, whatever the host has installed.
  qvcertLoadSettings(Path("no-settings.json").c_str());
}

TempStore::~TempStore() {
  qvcertSetStoreRoot(nullptr);
  RemoveTree(root_);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty Bytes, the same as an empty file.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    return names;
  }
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string MakeCertificatePem(const std::string& cn) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers the fields set above.
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The text is copied out before BIO_free, since data points into the BIO's own memory.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace qvcerttest
