/*
 * Prepares the surroundings in which one control request after another can be dispatched and
 * checked, and builds the byte strings the tests compare. SetUp fills the CSI store before it
 * opens the URI interface, and TearDown closes it. Reset notes in seen_ how many commands have
 * arrived, and ExpectOneCommand looks only at those after that point, so call Reset before each
 * request whose commands are counted.
 */
#include "uri_fixture.h"

#include <cstring>

#include "qvcontrol_if_uri.h"
#include "qvtest/csi_double.h"

Bytes Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

Bytes Le64(uint64_t value) {
  Bytes b;
  for (int i = 0; i < 8; ++i) {
    b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return b;
}

Bytes Field(const std::string& text, size_t width) {
  Bytes b(width, 0);
  // Text longer than the field is cut, and text that fills it leaves no terminating zero.
  std::memcpy(b.data(), text.data(), text.size() < width ? text.size() : width);
  return b;
}

Bytes Record(size_t size, std::initializer_list<At> parts) {
  Bytes b(size, 0);
  for (const At& part : parts) {
    // Each part must end within size, since the copy does not check; a later part overwrites an
    // earlier one where they overlap.
    std::memcpy(b.data() + part.offset, part.bytes.data(), part.bytes.size());
  }
  return b;
}

std::string CsiU32(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

Json ParseJson(const std::string& text) {
  const char* end = nullptr;
  cJSON* json = cJSON_ParseWithOpts(text.c_str(), &end, false);
  if (json != nullptr) {
    // The parser stops after the first JSON value and accepts what follows, so the strictness
    // comes from this walk to the end of the text.
    while (*end == ' ' || *end == '\n') {
      ++end;
    }
    if (*end != '\0') {
      cJSON_Delete(json);
      json = nullptr;
    }
  }
  return Json(json, cJSON_Delete);
}

std::vector<fakectld::Command> Since(const std::vector<fakectld::Command>& all, size_t from) {
  // A start beyond the end is clamped and gives an empty list.
  return std::vector<fakectld::Command>(
      all.begin() + static_cast<long>(from < all.size() ? from : all.size()), all.end());
}

void UriHandlerTest::SetIdentity(uint32_t features) {
  csidouble::Set(csikey::kModelNumber, std::string(1, '\x15'));
  csidouble::Set(19, "ZK9");
  csidouble::Set(21, "HD9.01.01.60.00");
  csidouble::Set(0, "C3221324567890");
  csidouble::Set(1, "0x07");
  csidouble::Set(90, "d8:96:85:01:02:03");
  csidouble::Set(csikey::kApSsid, "ZK9-Camera");
  csidouble::Set(csikey::kApPassphrase, "varadorav");
  csidouble::Set(csikey::kFeatures, CsiU32(features));
}

void UriHandlerTest::SetUp() {
  csidouble::Reset();
  SetIdentity();
  ASSERT_TRUE(daemon_.ok());
  ASSERT_EQ(qvcontrol_uri_interface_open(), 0);
}

void UriHandlerTest::TearDown() {
  qvcontrol_uri_interface_close();
}

int UriHandlerTest::Dispatch(const char* uri, const char* params) {
  std::memset(out_, 0, sizeof out_);
  return qvcontrol_uri_handle_uri_param(uri, params, out_, sizeof out_);
}

void UriHandlerTest::Reset() {
  seen_ = daemon_.Commands().size();
  // Overwrites the mark of the previous request, so that MarkedWifi speaks only for the next one.
  csidouble::Set(csikey::kAnalyticsSource, std::string());
}

bool UriHandlerTest::MarkedWifi() {
  return csidouble::Get(csikey::kAnalyticsSource) == std::string(1, '\x01');
}

void UriHandlerTest::ExpectOneCommand(uint32_t id, const Bytes* arg) {
  const std::vector<fakectld::Command> commands = Since(daemon_.Commands(), seen_);
  // A failure here leaves this helper before commands[0] is touched, but the calling test goes on.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].id, id);
  EXPECT_EQ(commands[0].hasArg, arg != nullptr);
  if (arg != nullptr) {
    EXPECT_EQ(commands[0].arg, *arg);
  }
}
