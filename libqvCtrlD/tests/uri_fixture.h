// The world of the URI handler tests, in the sandbox: the fake control
// daemon on "/to_qvCtlD", the in-memory CSI store holding the camera's
// identity, and the URI interface opened, dispatched and closed as the HTTP
// server does for each control request (4096-byte output buffer).
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvtest/bytes.h"
#include "qvtest/fake_ctld.h"

using qvtest::Bytes;
using qvtest::Concat;

namespace csikey {
constexpr uint32_t kApSsid = 14;
constexpr uint32_t kApPassphrase = 15;
constexpr uint32_t kModelNumber = 20;
constexpr uint32_t kFeatures = 89;
constexpr uint32_t kAnalyticsSource = 92;
}  // namespace csikey

// Little-endian numbers as the records carry them.
Bytes Le32(uint32_t value);
Bytes Le64(uint64_t value);
// A text in a zero-filled field of width bytes.
Bytes Field(const std::string& text, size_t width);
// A record of size zero bytes with parts written at their offsets.
struct At {
  size_t offset;
  Bytes bytes;
};
Bytes Record(size_t size, std::initializer_list<At> parts);

// A 4-byte CSI value in host order.
std::string CsiU32(uint32_t value);

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;
// Parses text strictly (nothing may follow but blanks); null when it is not
// JSON.
Json ParseJson(const std::string& text);

class UriHandlerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The camera's identity (model 21, features mask as given).
  static void SetIdentity(uint32_t features = 0);

  // Runs one control request; the output buffer starts zeroed.
  int Dispatch(const char* uri, const char* params = "");
  std::string Out() const { return out_; }
  bool NothingWritten() const { return out_[0] == '\0'; }
  // The commands the daemon received so far.
  std::vector<fakectld::Command> Commands() { return daemon_.Commands(); }
  // Expects exactly one command since the last Reset with this id and
  // argument (no TLV_CMDARG when arg is null).
  void ExpectOneCommand(uint32_t id, const Bytes* arg);
  // Forgets the commands counted so far and the Wi-Fi mark.
  void Reset();
  // Whether a handler marked its request as one that came over Wi-Fi.
  static bool MarkedWifi();

  fakectld::FakeControlDaemon daemon_;
  size_t seen_ = 0;  // commands before the last Reset
  char out_[4096];
};

// The commands after the first `from`.
std::vector<fakectld::Command> Since(const std::vector<fakectld::Command>& all, size_t from);
