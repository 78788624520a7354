#pragma once
// A key store world for the tests: a private store root in a temporary
// directory, the camera's identity and the safe-write flag in a CSI table of
// the test's own, and certificates made on the spot.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hex.h"

namespace qvcerttest {

// The identity every test camera has unless a test changes it.
constexpr const char* kMac = "d8:96:85:12:34:56";
constexpr const char* kModel = "QV21";
constexpr const char* kSerial = "C3441325087654";
constexpr const char* kMcuId = "0123456789abcdef0123456789abcdef";

// CSI values by key; a key listed in Fail() answers with an error.
void CsiReset();
void CsiSet(uint32_t key, const std::string& value);
void CsiSetNumber(uint32_t key, uint32_t value);
void CsiFail(uint32_t key);

// A fresh store root with the directories of a camera ("k", "cw/server",
// "cw/ca", "cw/client", "xev"), removed by the destructor. The store and the
// CSI reader point at it while it lives.
class TempStore {
 public:
  TempStore();
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> List(const std::string& dir);

// A self-signed certificate with the common name `cn`, as PEM text.
std::string MakeCertificatePem(const std::string& cn);

}  // namespace qvcerttest
