/*
 * Checks the settings object by itself and then the request layer that works from it. The first
 * tests call setters and getters on a fresh object, with an allocator table that can be told to
 * fail so that copy errors are reached. The later ones install a transport that sends nothing: the
 * request layer creates a request, sets its options, performs it and asks for the status, while
 * the fakes record the exchange in gSent and answer from gStatuses and gAnswer. These globals
 * outlive a test, so the fixtures reset them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_media.h"
#include "restclient/qvsdk_settings.h"
#include "ztl/ztl_container.h"

namespace {

// A memory table that fails every allocation once `failAfter` more have
// been made, or (`failOnly`) only the next allocation.
int gFailAfter = -1;
// Only the malloc hook looks at this, and it clears the flag as it fails, so the following
// allocation works again.
bool gFailOnly = false;
// With gFailAfter at 3, three allocations succeed and the fourth fails. The count then stays at 0,
// so later ones fail too, until a test sets it again; -1 turns the failing off.
void* FailingMalloc(size_t size) {
  if (gFailOnly) {
    gFailOnly = false;
    return nullptr;
  }
  if (gFailAfter == 0) {
    return nullptr;
  }
  if (gFailAfter > 0) {
    --gFailAfter;
  }
  return malloc(size);
}
// Draws on the same countdown as malloc, so the count covers both kinds of allocation in the order
// they happen.
void* FailingCalloc(size_t count, size_t size) {
  if (gFailAfter == 0) {
    return nullptr;
  }
  if (gFailAfter > 0) {
    --gFailAfter;
  }
  return calloc(count, size);
}
// Fails at 0 but does not count down itself. As with realloc, the old block stays valid when null
// is returned.
void* FailingRealloc(void* block, size_t size) {
  return gFailAfter == 0 ? nullptr : realloc(block, size);
}
// The hooks take their blocks from the C heap, so plain free can release them.
const qvsdk_orvanta_mem_ifc kFailing = {FailingMalloc, free, FailingCalloc, FailingRealloc};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, qvsdk_orvanta_settings_create(&s_, "https://cloud.test", "cid", "csecret", "ua/1"));
  }
  // The allocator table is process-wide, so it is put back before the object is destroyed and
  // before another test starts. This also runs when a test stops early at an ASSERT.
  void TearDown() override {
    qvsdk_orvanta_set_mem_ifc(nullptr);
    gFailAfter = -1;
    gFailOnly = false;
    qvsdk_orvanta_settings_destroy(s_);
  }
  qvsdk_orvanta_settings* s_ = nullptr;
};

TEST_F(Settings, CreateChecksItsArgumentsAndSetsTheDefaults) {
  // Starts as a junk value, so null afterwards proves that a failed create clears it.
  qvsdk_orvanta_settings* other = reinterpret_cast<qvsdk_orvanta_settings*>(1);
  EXPECT_EQ(-3, qvsdk_orvanta_settings_create(&other, "https://x", "id", "secret", nullptr));
  EXPECT_EQ(nullptr, other);
  // Client id and secret may be null and then have length 0; the user agent may not, as the call
  // above shows.
  ASSERT_EQ(0, qvsdk_orvanta_settings_create(&other, "https://x", nullptr, nullptr, "ua"));
  uint32_t idLength = 9;
  uint32_t secretLength = 9;
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_client_id_secret_len(other, &idLength, &secretLength));
  EXPECT_EQ(0u, idLength);
  EXPECT_EQ(0u, secretLength);
  uint32_t modes = 0;
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_auth_modes(other, &modes));
  EXPECT_EQ(1u, modes);
  qvsdk_orvanta_settings_destroy(other);
}

TEST_F(Settings, GettersFollowTheBufferContract) {
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_oauth2_tokens(s_, "access", "refresh", 5));
  // Exact fits: "access" needs 6 + 1 bytes and "refresh" 7 + 1, so the terminating zero is part of
  // the required size.
  char access[7];
  char refresh[8];
  uint32_t expiry = 0;
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_oauth2_tokens(s_, access, sizeof access, refresh, sizeof refresh,
                                                        &expiry));
  EXPECT_STREQ("access", access);
  EXPECT_STREQ("refresh", refresh);
  EXPECT_EQ(5u, expiry);
  // One byte short: -2, and the later parts and the expiry stay untouched.
  char small[6] = "xxxxx";
  char untouched[8] = "keep";
  // Differs from the stored 5, so a write to it would show.
  expiry = 99;
  EXPECT_EQ(-2, qvsdk_orvanta_settings_get_oauth2_tokens(s_, small, sizeof small, untouched, sizeof untouched,
                                                         &expiry));
  EXPECT_STREQ("keep", untouched);
  EXPECT_EQ(99u, expiry);
  // Null tokens keep both and still set the expiry.
  EXPECT_EQ(0, qvsdk_orvanta_settings_set_oauth2_tokens(s_, nullptr, nullptr, 7));
  // A null buffer with length 0 skips that part, so one token can be read without the other.
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_oauth2_tokens(s_, access, sizeof access, nullptr, 0, &expiry));
  EXPECT_STREQ("access", access);
  EXPECT_EQ(7u, expiry);
  // An empty field reads as the empty string; the device id getter needs a buffer.
  char id[4] = "xyz";
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_device_token(s_, nullptr, 0, id, sizeof id));
  EXPECT_STREQ("", id);
  // Getters for a single text have nothing to skip, so a null buffer is an error here, and so is a
  // length of 0 below.
  EXPECT_EQ(-3, qvsdk_orvanta_settings_get_device_id(s_, nullptr, 4));
  EXPECT_EQ(-3, qvsdk_orvanta_settings_get_base_url(s_, id, 0));
  char base[19];
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_base_url(s_, base, sizeof base));
  EXPECT_STREQ("https://cloud.test", base);
}

TEST_F(Settings, SettersReportAFailedCopy) {
  // The settings object already exists, so from here on the failures hit the setters' copies and
  // not its creation.
  qvsdk_orvanta_set_mem_ifc(&kFailing);
  gFailAfter = 0;
  EXPECT_EQ(-2, qvsdk_orvanta_settings_set_client_id(s_, "new-id"));
  EXPECT_EQ(-2, qvsdk_orvanta_settings_set_useragentstring(s_, "ua/2"));
  EXPECT_EQ(-2, qvsdk_orvanta_settings_set_device_token(s_, "dt", "dev"));
  EXPECT_EQ(-2, qvsdk_orvanta_settings_set_oauth2_tokens(s_, "a", nullptr, 0));
  // Create copies base URL and user agent, then fails on the client id.
  gFailAfter = 3;
  // The fourth allocation fails when part of the object is already built; the caller must get null
  // and not the partial object.
  qvsdk_orvanta_settings* other = reinterpret_cast<qvsdk_orvanta_settings*>(1);
  EXPECT_EQ(-2, qvsdk_orvanta_settings_create(&other, "https://x", "id", "secret", "ua"));
  EXPECT_EQ(nullptr, other);
  gFailAfter = -1;
  uint32_t idLength = 9;
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_client_id_secret_len(s_, &idLength, nullptr));
  // The failed set did not keep the old "cid": the field is now empty. After a -2 the caller has
  // to set the id again.
  EXPECT_EQ(0u, idLength);
  EXPECT_EQ(0, qvsdk_orvanta_settings_set_client_id(s_, "new-id"));
  // A null id is a valid argument and must not be reported as a failed copy.
  EXPECT_EQ(0, qvsdk_orvanta_settings_set_client_id(s_, nullptr));
  // The device token's copy fails: reported, and the id is stored all the same.
  gFailOnly = true;
  // The one failure falls on the first copy, the token's. The id's copy comes after it and
  // succeeds, so a -2 does not mean that nothing was changed.
  EXPECT_EQ(-2, qvsdk_orvanta_settings_set_device_token(s_, "dt", "dev"));
  char id[4] = "xyz";
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_device_id(s_, id, sizeof id));
  EXPECT_STREQ("dev", id);
  uint32_t tokenLength = 9;
  EXPECT_EQ(0, qvsdk_orvanta_settings_get_device_token_len(s_, &tokenLength, nullptr));
  EXPECT_EQ(0u, tokenLength);
}

TEST_F(Settings, HttpTableNeedsItsRequiredEntries) {
  // A copy of the default table, so the two entries cleared below are the only difference.
  qvsdk_orvanta_http_ifc table = *qvsdk_orvanta_http_ifc_default;
  table.http_request_create = nullptr;
  table.http_request_perform = nullptr;
  EXPECT_EQ(-28, qvsdk_orvanta_settings_set_http_ifc(s_, &table));
  qvsdk_orvanta_legacy_settings legacy = {};
  legacy.base_url = "https://x";
  legacy.user_agent = "ua";
  legacy.http_ifc = &table;
  // The same incomplete table has a different code here: -28 from the setter, -32 from this check.
  EXPECT_EQ(-32, qvsdk_orvanta_legacy_settings_validate(&legacy));
  // Without a table the check goes on to the callback, so a null table is accepted.
  legacy.http_ifc = nullptr;
  legacy.tokens_changed = [](void*, const char*, const char*, uint32_t) { return 0; };
  EXPECT_EQ(-36, qvsdk_orvanta_legacy_settings_validate(&legacy));
  legacy.user_agent = nullptr;
  // Taken out again, so the missing user agent is the only thing left to report.
  legacy.tokens_changed = nullptr;
  EXPECT_EQ(-24, qvsdk_orvanta_legacy_settings_validate(&legacy));
}

// A transport that records what the request layer asks of it and answers
// with scripted statuses; its perform drains the body like a real send.
struct FakeRequest {
  // The last value set for each option. Pointers are kept as plain integers, so what they point to
  // must still exist when a test reads it.
  std::map<int, intptr_t> options;
  std::vector<std::string> headers;
  std::string body;
};

// Copies, one per exchange in the order sent, because the request layer destroys the originals.
std::vector<FakeRequest> gSent;
// Used up from the front, one per exchange; when it is empty the answer is 200.
std::vector<long> gStatuses;
std::string gAnswer;  // the body of every answer
FakeRequest* gCurrent = nullptr;

qvsdk_orvanta_http_request* FakeCreate() {
  gCurrent = new FakeRequest;
  return reinterpret_cast<qvsdk_orvanta_http_request*>(gCurrent);
}
int FakeDestroy(qvsdk_orvanta_http_request* req) {
  delete reinterpret_cast<FakeRequest*>(req);
  return 0;
}
// Header lines arrive one per call and have to be collected, while any other option set again
// replaces its earlier value.
int FakeSetopt(qvsdk_orvanta_http_request* req, int option, intptr_t value) {
  auto* r = reinterpret_cast<FakeRequest*>(req);
  if (option == QVSDK_HTTP_OPT_HEADER) {
    r->headers.push_back(reinterpret_cast<const char*>(value));
  } else {
    r->options[option] = value;
  }
  return 0;
}
// Ignores which information is asked for and takes one status off the list per call, so it counts
// on being asked once per exchange.
int FakeGetinfo(qvsdk_orvanta_http_request*, int, void* out) {
  *static_cast<long*>(out) = gStatuses.empty() ? 200 : gStatuses.front();
  if (!gStatuses.empty()) {
    gStatuses.erase(gStatuses.begin());
  }
  return 0;
}
int FakePerform(qvsdk_orvanta_http_request* req) {
  auto* r = reinterpret_cast<FakeRequest*>(req);
  // An option that was not set reads as 0 from the map and so becomes a null callback, which is
  // skipped.
  auto read = reinterpret_cast<qvsdk_http_read_callback>(r->options[QVSDK_HTTP_OPT_READ_FUNCTION]);
  if (read) {
    // Small on purpose of the loop: a 26-byte body takes reads of 7, 7, 7 and 5 bytes before the 0
    // that ends it.
    char chunk[7];
    size_t n;
    while ((n = read(chunk, 1, sizeof chunk, reinterpret_cast<void*>(r->options[QVSDK_HTTP_OPT_READ_DATA]))) >
           0) {
      r->body.append(chunk, n);
    }
  }
  auto write =
      reinterpret_cast<size_t (*)(char*, size_t, size_t, void*)>(r->options[QVSDK_HTTP_OPT_WRITE_FUNCTION]);
  if (write && !gAnswer.empty()) {
    write(&gAnswer[0], 1, gAnswer.size(), reinterpret_cast<void*>(r->options[QVSDK_HTTP_OPT_WRITE_DATA]));
  }
  // Recorded last, so the copy includes the body just read.
  gSent.push_back(*r);
  return 0;
}
// The two null entries are optional, since the settings accept this table.
const qvsdk_orvanta_http_ifc kFake = {FakeCreate, FakeDestroy, FakeSetopt, FakeGetinfo,
                                      nullptr,    nullptr,     FakePerform};

class FakeTransport : public Settings {
 protected:
  // The base part comes first because it creates s_, which the table is then installed on.
  void SetUp() override {
    Settings::SetUp();
    gSent.clear();
    gStatuses.clear();
    gAnswer.clear();
    ASSERT_EQ(0, qvsdk_orvanta_settings_set_http_ifc(s_, &kFake));
  }
};

// A 64-bit member of a cloud answer is read from its digits, not from
// cJSON's double (which turns 2^53 + 1 into 2^53).
TEST_F(FakeTransport, AnswersKeepEveryDigitOf64BitMembers) {
  gAnswer =
      R"({"_embedded": {"media": [{"id": "m1", "file_size": 9007199254740993},)"
      R"( {"id": "m2", "file_size": 9223372036854775807}, {"id": "m3", "file_size": -9007199254740993}]}})";
  qvsdk_orvanta_media2_index_request request = {"m1,m2,m3", "id,file_size"};
  qvsdk_orvanta_media2_index_response* out = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_media2_index_v2(s_, &request, &out));
  // Stops on a wrong count, because the three items are indexed next.
  ASSERT_EQ(3, out->num_media);
  EXPECT_EQ(9007199254740993LL, out->media[0].file_size);
  EXPECT_EQ(INT64_MAX, out->media[1].file_size);
  EXPECT_EQ(-9007199254740993LL, out->media[2].file_size);
  qvsdk_orvanta_media2_index_response_destroy(out);
}

TEST_F(FakeTransport, PeerAndHostAreVerifiedUnlessTurnedOff) {
  qvsdk_http_response_buffer answer = {};
  int status = 0;
  ASSERT_EQ(0, qvsdk_http_get(s_, "https://cloud.test/x", nullptr, &status, nullptr, &answer, 0, nullptr, 0));
  ASSERT_EQ(1u, gSent.size());
  EXPECT_EQ(1, gSent[0].options[QVSDK_HTTP_OPT_VERIFY_PEER]);
  EXPECT_EQ(1, gSent[0].options[QVSDK_HTTP_OPT_VERIFY_HOST]);
  // Uses count and not [], which would insert a zero and hide whether the option was ever set.
  EXPECT_EQ(0u, gSent[0].options.count(QVSDK_HTTP_OPT_CA_INFO));
  EXPECT_EQ(0, qvsdk_orvanta_settings_set_ssl_cacert(s_, nullptr, "/etc/cloud-ca.pem"));
  ASSERT_EQ(0, qvsdk_http_get(s_, "https://cloud.test/x", nullptr, &status, nullptr, &answer, 0, nullptr, 0));
  // Read after the call has returned, so the path passed to the transport has to outlive the
  // exchange.
  EXPECT_STREQ("/etc/cloud-ca.pem", reinterpret_cast<const char*>(gSent[1].options[QVSDK_HTTP_OPT_CA_INFO]));
  qvsdk_orvanta_free(answer.data);
}

TEST_F(FakeTransport, ARepeatedFileBodyIsSentWholeAgain) {
  std::string path = ::testing::TempDir() + "/qvsdk_rewind.bin";
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, out);
  fputs("log line one\nlog line two\n", out);
  fclose(out);
  FILE* in = fopen(path.c_str(), "rb");
  // The length is given by hand and has to match the file: two lines of 13 bytes each.
  qvsdk_http_file_reader reader = {in, nullptr, 26};
  // The 401 triggers the repeat. The first send leaves the file at its end, so without a rewind
  // the second body would be empty.
  gStatuses = {401, 200};
  // The recovery finds no refresh token, and the request is repeated anyway.
  qvsdk_http_response_buffer answer = {};
  int status = 0;
  EXPECT_EQ(0, qvsdk_http_post_file(s_, "https://logs.test/uploads", &reader, nullptr, &status, nullptr,
                                    &answer, 1, 0));
  fclose(in);
  ASSERT_EQ(2u, gSent.size());
  EXPECT_EQ("log line one\nlog line two\n", gSent[0].body);
  EXPECT_EQ(gSent[0].body, gSent[1].body);
  EXPECT_EQ(26, gSent[1].options[QVSDK_HTTP_OPT_UPLOAD_SIZE]);
  qvsdk_orvanta_free(answer.data);
}

TEST_F(FakeTransport, CallersLinesSuppressTheDefaultsAndBearerNeedsAToken) {
  ztl_object* lines = ztl_list_new();
  ztl_list_append_string(lines, "Accept: application/vnd.zelko.ov.media+json; version=2.0.0");
  ztl_list_append_string(lines, "Authorization: Bearer caller");
  qvsdk_orvanta_settings_set_oauth2_tokens(s_, "settings-token", nullptr, 0);
  qvsdk_http_response_buffer answer = {};
  // The last argument asks for a bearer line. The caller's own Accept and Authorization lines win
  // over both defaults, so neither header is sent twice.
  ASSERT_EQ(0, qvsdk_http_get(s_, "https://cloud.test/x", lines, nullptr, nullptr, &answer, 0, nullptr, 1));
  ASSERT_EQ(0, qvsdk_http_get(s_, "https://cloud.test/x", nullptr, nullptr, nullptr, &answer, 0, nullptr, 1));
  qvsdk_orvanta_settings_unset_oauth2_tokens(s_);
  // Without a token the request still goes out, just without an Authorization line.
  ASSERT_EQ(0, qvsdk_http_get(s_, "https://cloud.test/x", nullptr, nullptr, nullptr, &answer, 0, nullptr, 1));
  ASSERT_EQ(3u, gSent.size());
  EXPECT_EQ((std::vector<std::string>{"Accept: application/vnd.zelko.ov.media+json; version=2.0.0",
                                      "Authorization: Bearer caller"}),
            gSent[0].headers);
  EXPECT_EQ((std::vector<std::string>{"Accept: application/json", "Authorization: Bearer settings-token"}),
            gSent[1].headers);
  EXPECT_EQ((std::vector<std::string>{"Accept: application/json"}), gSent[2].headers);
  ztl_list_destroy(lines);
  qvsdk_orvanta_free(answer.data);
}

TEST_F(FakeTransport, AnswerStatusesMapAndA206IsOnlyGoodForAGet) {
  qvsdk_http_response_buffer answer = {};
  // One status for each of the three calls; a repeat after the 401 would show as a fourth
  // exchange.
  gStatuses = {206, 206, 401};
  EXPECT_EQ(0, qvsdk_http_get(s_, "https://cloud.test/x", nullptr, nullptr, nullptr, &answer, 0, nullptr, 0));
  EXPECT_EQ(-19, qvsdk_http_post(s_, "https://cloud.test/x", "{}", 2, nullptr, nullptr, nullptr, &answer, 0,
                                 nullptr, 0));
  // Without retry a 401 is final: one exchange.
  EXPECT_EQ(-17, qvsdk_http_put(s_, "https://cloud.test/x", "{}", nullptr, nullptr, nullptr, &answer, 0,
                                nullptr, 0));
  EXPECT_EQ(3u, gSent.size());
  qvsdk_orvanta_free(answer.data);
}

}  // namespace
