// The REST client against cloudsim, the local HTTPS stand-in of the cloud,
// inside the sandbox: cloudsim listens on the loopback address with a test
// CA made for this run, and the client trusts that CA through its settings.
// Each test reads back the requests cloudsim recorded.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cloudsim/cloudsim.h"
#include "restclient/qvsdk_orvanta.h"

namespace {

using namespace std::chrono_literals;

// Given to cloudsim as its folder. The tests also put their own files here, and one of them reads
// cloudsim's output from cloudsim.out in it.
const char kDir[] = "/tmp/cloudsim";
const char kMediaAccept[] = "application/vnd.zelko.ov.media+json; version=2.0.0";

// One server for the whole suite, since starting it for each test would be slow work repeated.
// Null means that it did not start, and SetUp then fails the test.
cloudsim::Instance* gSim = nullptr;

// The stream is closed when the function returns, so the bytes are in the file before the client
// opens it. An older file of the same name is replaced.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The server lives as long as the suite, while the client settings and the mark belong to a single
// test. Tests therefore share cloudsim's script, tokens and recorded requests, and SetUp has to
// bring these back to a known state before a test begins.
class Cloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gSim = new cloudsim::Instance;
    // All loopback addresses, so a test can reach it by a name its
    // certificate does not hold.
    // Verbose: its log names every request it answered and every body it
    // did not keep.
    if (!gSim->Start(kDir, {"--bind", "0.0.0.0", "--verbose"})) {
      // Dropped at once, so that a failed start is seen as a null pointer by SetUp and not as a
      // server that does not answer.
      delete gSim;
      gSim = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gSim;
    gSim = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(nullptr, gSim) << "cloudsim did not start";
    // Rules that an earlier test scripted but did not use up would otherwise answer this test's
    // requests.
    ASSERT_TRUE(gSim->ClearScript());
    // Tests that refresh leave other tokens behind in cloudsim. The pair is put back here and the
    // same pair is given to the client below, so that both sides agree.
    ASSERT_TRUE(gSim->SetTokens(R"({"access_token": "at-initial", "refresh_token": "rt-initial"})"));
    ASSERT_EQ(0, qvsdk_orvanta_settings_create(&s_, gSim->BaseUrl().c_str(), "cloudsim-client",
                                               "cloudsim-secret", "qvXevApp/1.0"));
    // Without the test CA the client refuses the server's certificate, and no request of the test
    // would get through.
    ASSERT_EQ(0, qvsdk_orvanta_settings_set_ssl_cacert(s_, nullptr, gSim->CaFile().c_str()));
    ASSERT_EQ(0, qvsdk_orvanta_settings_set_oauth2_tokens(s_, "at-initial", "rt-initial", 0));
    // Taken last, so that Sent() holds what the test itself caused and nothing from an earlier
    // one.
    mark_ = gSim->Mark();
  }
  void TearDown() override { qvsdk_orvanta_settings_destroy(s_); }

  // Asks cloudsim anew on each call, in the order of arrival. The list covers the whole server, so
  // requests made through a second settings object are in it too.
  std::vector<cloudsim::Request> Sent() const { return gSim->RequestsSince(mark_); }
  // With nothing sent it gives an empty request, so a comparison fails with a readable message;
  // back() on an empty vector would be undefined.
  cloudsim::Request Last() const {
    auto sent = Sent();
    return sent.empty() ? cloudsim::Request() : sent.back();
  }
  // The nulls and zero size skip the refresh token and the expiry. The buffer begins as an empty
  // string, so a call that writes nothing gives "".
  std::string AccessToken() const {
    char access[128] = "";
    qvsdk_orvanta_settings_get_oauth2_tokens(s_, access, sizeof access, nullptr, 0, nullptr);
    return access;
  }

  // A medium and a derivative of it, made through the client.
  void MakeMediumAndDerivative(std::string* medium, std::string* derivative) {
    // Zeroed first, then two fields are set to -1. In these requests 0 is a real value, sent as
    // false for on_public_profile, and -1 is what leaves the member out of the body.
    qvsdk_orvanta_media2_create_request m = {};
    m.on_public_profile = -1;
    m.revision_number = -1;
    m.type = "Video";
    qvsdk_orvanta_media2_create_response* mr = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_create_v2(s_, &m, &mr));
    *medium = mr->medium.id;
    // The id was copied to the caller's string above, because the record and what hangs on it are
    // gone after this.
    qvsdk_orvanta_media2_create_response_destroy(mr);
    // Filled by position, so the order of the struct's fields matters. The -1, -1.0 and null
    // entries are left out of the request; what remains is the camera position, extension, hash,
    // item count, label, medium and type.
    qvsdk_orvanta_media2_derivative_create_request d = {
        -1, -1,       "default",       nullptr, "MP4", -1.0,    "zumi-x", -1,
        1,  "source", medium->c_str(), nullptr, -1,    nullptr, "Video",  -1};
    qvsdk_orvanta_media2_derivative_create_response* dr = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_derivative_create_v2(s_, &d, &dr));
    *derivative = dr->derivative.id;
    qvsdk_orvanta_media2_derivative_create_response_destroy(dr);
  }

  // A new medium's source derivative and an upload of its item 1: the
  // upload's id.
  void MakeUpload(std::string* upload) {
    std::string medium;
    std::string derivative;
    // An ASSERT inside a helper leaves only that helper. This wrapper ends the present function
    // too, so that no upload is asked for with an empty derivative id.
    ASSERT_NO_FATAL_FAILURE(MakeMediumAndDerivative(&medium, &derivative));
    qvsdk_orvanta_media2_upload_create_request cr = {derivative.c_str(), 1, "default", nullptr};
    qvsdk_orvanta_media2_upload_create_response* created = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_upload_create_v2(s_, &cr, &created));
    *upload = created->id;
    qvsdk_orvanta_media2_upload_create_response_destroy(created);
  }

  qvsdk_orvanta_settings* s_ = nullptr;
  size_t mark_ = 0;
};

// Uses EXPECT throughout, so one wrong header does not hide the others. An empty `bearer` stands
// for no token, and then the bare "Bearer " prefix is not expected either.
void ExpectRestHeaders(const cloudsim::Request& r, const std::string& accept, const std::string& bearer) {
  EXPECT_EQ(accept, r.Header("Accept"));
  EXPECT_EQ("qvXevApp/1.0", r.Header("User-Agent"));
  EXPECT_EQ(bearer.empty() ? "" : "Bearer " + bearer, r.Header("Authorization"));
}

// Walks one medium through its life, from creation to upload, update and lookup. The blocks are
// not independent: the medium, derivative and upload ids of the early ones go into the requests of
// the later ones, which is why those creates use ASSERT. Bodies are compared as text, so the order
// of the JSON members counts as well as their values.
TEST_F(Cloud, EveryOperationSendsItsExactRequest) {
  std::string medium;
  {
    SCOPED_TRACE("media create");
    qvsdk_orvanta_media2_create_request r = {};
    r.camera_model = "QV9";
    r.captured_at = "2026-01-02T03:04:05Z";
    r.filename = "GX010001.MP4";
    r.file_extension = "MP4";
    // The two optional fields show both cases: 0 appears in the body below as
    // "on_public_profile":false, while a revision_number of -1 does not appear.
    r.on_public_profile = 0;
    r.revision_number = -1;
    r.type = "Video";
    qvsdk_orvanta_media2_create_response* out = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_create_v2(s_, &r, &out));
    ASSERT_NE(nullptr, out->medium.id);
    // Copied, since the later blocks need it after the record is destroyed.
    medium = out->medium.id;
    EXPECT_STREQ("QV9", out->medium.camera_model);
    qvsdk_orvanta_media2_create_response_destroy(out);
    cloudsim::Request sent = Last();
    EXPECT_EQ("POST /media", sent.Line());
    ExpectRestHeaders(sent, kMediaAccept, "at-initial");
    EXPECT_EQ("application/json", sent.Header("Content-Type"));
    EXPECT_EQ(R"({"camera_model":"QV9","captured_at":"2026-01-02T03:04:05Z","file_extension":"MP4",)"
              R"("filename":"GX010001.MP4","on_public_profile":false,"type":"Video"})",
              sent.body);
  }
  std::string derivative;
  {
    SCOPED_TRACE("derivative create");
    // Filled by position, like the one in the fixture, but with more real values: 29.97 is fps,
    // 1080 height, 3 the revision number and 1920 width. The -1 and null entries have no member in
    // the expected body.
    qvsdk_orvanta_media2_derivative_create_request r = {
        -1,      -1,  "default", nullptr,        "MP4",   29.97, "0123456789abcdef0123456789abcdef",
        1080,    1,   "source",  medium.c_str(), nullptr, 3,     nullptr,
        "Video", 1920};
    qvsdk_orvanta_media2_derivative_create_response* out = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_derivative_create_v2(s_, &r, &out));
    ASSERT_NE(nullptr, out->derivative.id);
    derivative = out->derivative.id;
    qvsdk_orvanta_media2_derivative_create_response_destroy(out);
    cloudsim::Request sent = Last();
    EXPECT_EQ("POST /derivatives", sent.Line());
    ExpectRestHeaders(sent, "application/vnd.zelko.ov.derivatives+json; version=2.0.0", "at-initial");
    EXPECT_EQ(R"({"camera_positions":"default","file_extension":"MP4","fps":29.97,)"
              R"("zumi":"0123456789abcdef0123456789abcdef","height":1080,"item_count":1,"label":"source",)"
              R"("medium_id":")" +
                  medium + R"(","revision_number":3,"type":"Video","width":1920})",
              sent.body);
  }
  {
    SCOPED_TRACE("ZUMI search");
    // Two hashes are asked for: the one the derivative above was created with, and ffff, which no
    // derivative here has. The answer thus holds one derivative and one error, and the call still
    // returns 0.
    qvsdk_orvanta_media2_derivative_search_zumi_request r = {"0123456789abcdef0123456789abcdef,ffff",
                                                             "id,zumi", 2, 0};
    qvsdk_orvanta_media2_derivative_search_zumi_response* out = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_derivative_search_zumi_v2(s_, &r, &out));
    EXPECT_EQ(1, out->num_derivatives);
    EXPECT_EQ(1, out->num_errors);
    qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(out);
    // The commas inside a value are escaped as %2C, so they cannot be taken for part of the
    // query's own syntax. The 2 goes out as page, and the 0 after it adds no parameter.
    EXPECT_EQ("GET /derivatives/search?fields=id%2Czumi&zumis=0123456789abcdef0123456789abcdef%2Cffff&page=2",
              Last().Line());
  }
  std::string upload;
  {
    SCOPED_TRACE("upload create");
    qvsdk_orvanta_media2_upload_create_request r = {derivative.c_str(), 1, "default", nullptr};
    qvsdk_orvanta_media2_upload_create_response* out = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_upload_create_v2(s_, &r, &out));
    upload = out->id;
    qvsdk_orvanta_media2_upload_create_response_destroy(out);
    cloudsim::Request sent = Last();
    EXPECT_EQ("POST /user-uploads", sent.Line());
    ExpectRestHeaders(sent, "application/vnd.zelko.ov.user-uploads+json; version=2.0.0", "at-initial");
    // The null at the end of the request is transcode_source, and it leaves no member in the body.
    EXPECT_EQ(R"({"derivative_id":")" + derivative + R"(","item_number":1,"camera_position":"default"})",
              sent.body);
  }
  std::string path = std::string(kDir) + "/ten.bin";
  WriteBytes(path, "0123456789");
  {
    SCOPED_TRACE("upload show and parts");
    // Asks for 10 bytes in parts of 4, which makes three parts of 4, 4 and 2 bytes. The two zeros
    // are per_page and page, and neither shows up in the address.
    qvsdk_orvanta_media2_upload_show_request r = {
        upload.c_str(), derivative.c_str(), 1, "default", "10", "4", 0, 0};
    qvsdk_orvanta_media2_upload_show_response* out = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_upload_show_v2(s_, &r, &out));
    EXPECT_EQ("GET /user-uploads/" + derivative + "?camera_position=default&file_size=10&id=" + upload +
                  "&item_number=1&part_size=4",
              Last().Line());
    // Fatal, because the next line reads the third entry.
    ASSERT_EQ(3, out->num_parts);
    EXPECT_STREQ("2", out->authorizations[2].content_length);
    // Opened once for all parts. No seek is made between them, so each part goes on where the last
    // one stopped, and the parts have to be sent in order.
    FILE* file = fopen(path.c_str(), "rb");
    for (int i = 0; i < out->num_parts; ++i) {
      const qvsdk_orvanta_upload_authorization* a = &out->authorizations[i];
      // The last value limits how much this part may take from the file: 4, then 4, then 2.
      // Without it the first part would run on into the bytes of the second.
      qvsdk_http_file_reader reader = {file, nullptr, atol(a->content_length)};
      qvsdk_orvanta_media2_upload_part_request part = {};
      part.bytes_to_send = static_cast<int32_t>(reader.remaining);
      part.authorization = a;
      part.read_callback = fileio_request_callback;
      part.read_data = &reader;
      int status = 0;
      EXPECT_EQ(0, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
      EXPECT_EQ(200, status);
    }
    fclose(file);
    qvsdk_orvanta_media2_upload_show_response_destroy(out);
    auto sent = Sent();
    // Guards the index below, where size() - 3 would wrap around on a shorter list.
    ASSERT_GE(sent.size(), 3u);
    const char* bodies[] = {"0123", "4567", "89"};
    for (int i = 0; i < 3; ++i) {
      // The three PUTs are the newest requests, so the index counts from the end: with i at 0 it
      // is the third from last.
      const cloudsim::Request& p = sent[sent.size() - 3 + i];
      SCOPED_TRACE(p.Line());
      EXPECT_EQ("PUT /storage/" + upload + "/" + std::to_string(i + 1), p.Line());
      EXPECT_EQ(std::to_string(strlen(bodies[i])), p.Header("Content-Length"));
      EXPECT_EQ(bodies[i], p.body);
      // libcurl adds Accept and often Expect by itself, so their absence shows that they were
      // turned off. No bearer token may go along to the storage, which takes its permission from
      // the address it handed out.
      for (const char* absent : {"Accept", "Expect", "Transfer-Encoding", "Content-Type", "Authorization"}) {
        EXPECT_FALSE(p.HasHeader(absent)) << absent;
      }
      // Checks what was stored as well as what was received: each part is a file named by its
      // number, which starts at 1.
      EXPECT_EQ(bodies[i],
                qvtest::ReadFile(gSim->StateDir() + "/parts/" + upload + "/" + std::to_string(i + 1)));
    }
  }
  {
    SCOPED_TRACE("upload update");
    // By position: camera position, complete, derivative, file size, upload id, item number and
    // part size. The first 1 is `complete` and is sent as true, the second is the item number and
    // stays a number.
    qvsdk_orvanta_media2_upload_update_request r = {"default", 1,  derivative.c_str(), "10", upload.c_str(),
                                                    1,         "4"};
    qvsdk_orvanta_media2_upload_update_response* out = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_upload_update_v2(s_, &r, &out));
    qvsdk_orvanta_media2_upload_update_response_destroy(out);
    EXPECT_EQ("PUT /user-uploads/" + derivative, Last().Line());
    // A PUT of a JSON body gives the transport no size: it goes in chunks.
    EXPECT_EQ("chunked", Last().Header("Transfer-Encoding"));
    EXPECT_FALSE(Last().HasHeader("Content-Length"));
    EXPECT_EQ(R"({"camera_position":"default","complete":true,"derivative_id":")" + derivative +
                  R"(","file_size":"10","id":")" + upload + R"(","item_number":1,"part_size":"4"})",
              Last().body);
  }
  {
    SCOPED_TRACE("media update and complete");
    // The request is zeroed and the two -1 values keep their members out. The expected body shows
    // that the strings left null are not sent either.
    qvsdk_orvanta_media2_update_request r = {};
    r.medium_id = medium.c_str();
    r.content_title = "Surf";
    r.on_public_profile = -1;
    r.revision_number = -1;
    r.upload_complete = 1;
    r.orientation = 90;
    qvsdk_orvanta_media2_update_response* out = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_update_v2(s_, &r, &out));
    qvsdk_orvanta_media2_update_response_destroy(out);
    EXPECT_EQ("PUT /media/" + medium, Last().Line());
    EXPECT_EQ(R"({"content_title":"Surf","upload_complete":true,"orientation":90})", Last().body);
    // The short form sends one member and takes no request record. `out` is used again here, which
    // is fine because the record it pointed to was destroyed just before.
    EXPECT_EQ(0, qvsdk_orvanta_media2_set_medium_complete(s_, medium.c_str(), &out));
    qvsdk_orvanta_media2_update_response_destroy(out);
    EXPECT_EQ(R"({"upload_complete":true})", Last().body);
  }
  {
    SCOPED_TRACE("index, derivatives of a medium, derivative update");
    // Two fields are asked for, so the comma shows up as %2C in the address.
    qvsdk_orvanta_media2_index_request r = {medium.c_str(), "id,type"};
    qvsdk_orvanta_media2_index_response* out = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_index_v2(s_, &r, &out));
    EXPECT_EQ(1, out->num_media);
    qvsdk_orvanta_media2_index_response_destroy(out);
    EXPECT_EQ("GET /media?ids=" + medium + "&fields=id%2Ctype", Last().Line());
    qvsdk_orvanta_media2_derivative_media_get_request g = {medium.c_str(), "id"};
    qvsdk_orvanta_media2_derivative_media_get_response* gout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_derivative_media_get_v2(s_, &g, &gout));
    EXPECT_EQ(1, gout->num_derivatives);
    qvsdk_orvanta_media2_derivative_media_get_response_destroy(gout);
    EXPECT_EQ("GET /media/" + medium + "/derivatives?fields=id", Last().Line());
    // The same kind of list by position as for the create, but with the derivative's id in it. The
    // label is the one value that is set, so it is the one member in the body; the id goes into
    // the address.
    qvsdk_orvanta_media2_derivative_update_request u = {
        -1, -1,         nullptr, nullptr, nullptr, -1.0,    nullptr, -1, derivative.c_str(),
        -1, "source-2", nullptr, -1,      nullptr, nullptr, -1};
    qvsdk_orvanta_media2_derivative_update_response* uout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_derivative_update_v2(s_, &u, &uout));
    qvsdk_orvanta_media2_derivative_update_response_destroy(uout);
    EXPECT_EQ("PUT /derivatives/" + derivative, Last().Line());
    EXPECT_EQ(R"({"label":"source-2"})", Last().body);
  }
  {
    SCOPED_TRACE("collections, moments, play and thumbnail URLs");
    qvsdk_orvanta_media2_collection_create_request c = {"Trip", "Album"};
    qvsdk_orvanta_media2_collection_create_response* cout = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_media2_collection_create_v2(s_, &c, &cout));
    std::string collection = cout->collection.id;
    qvsdk_orvanta_media2_collection_create_response_destroy(cout);
    EXPECT_EQ("POST /collections", Last().Line());
    EXPECT_EQ("application/vnd.zelko.ov.collections+json; version=2.0.0", Last().Header("Accept"));
    EXPECT_EQ(R"({"title":"Trip","type":"Album"})", Last().body);
    // A list of one id; its length is passed separately, as the 1 in the request below.
    const char* ids[] = {medium.c_str()};
    qvsdk_orvanta_media2_collection_update_request u = {collection.c_str(), ids, 1, nullptr};
    qvsdk_orvanta_media2_collection_update_response* uout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_collection_update_v2(s_, &u, &uout));
    // Fatal, because the next line reads the first entry of the list.
    ASSERT_EQ(1, uout->num_media_ids);
    EXPECT_EQ(medium, uout->media_ids[0]);
    qvsdk_orvanta_media2_collection_update_response_destroy(uout);
    EXPECT_EQ("PUT /collections/" + collection, Last().Line());
    EXPECT_EQ(R"({"media_ids":[")" + medium + R"("]})", Last().body);

    const int32_t times[] = {1000, 2000, 3000};
    // Three times are given with their count. The null and 0 that follow are a second list, left
    // empty, which adds nothing to the body.
    qvsdk_orvanta_media2_moment_create_request m = {medium.c_str(), times, 3, nullptr, 0};
    qvsdk_orvanta_media2_moment_create_response* mout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_moment_create_v2(s_, &m, &mout));
    EXPECT_EQ(3, mout->num_moments);
    qvsdk_orvanta_media2_moment_create_response_destroy(mout);
    EXPECT_EQ("POST /moments", Last().Line());
    EXPECT_EQ("application/vnd.zelko.ov.moments+json; version=2.0.0", Last().Header("Accept"));
    EXPECT_EQ(R"({"medium_id":")" + medium + R"(","time":[1000,2000,3000]})", Last().body);

    // The second value is a whole header line that the caller adds to the request. It arrives as
    // the header X-Extra with the value 1.
    qvsdk_orvanta_media2_playurl_request p = {medium.c_str(), "X-Extra: 1"};
    qvsdk_orvanta_media2_playurl_response* pout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_playurl_v2(s_, &p, &pout));
    EXPECT_EQ(1, pout->num_variations);
    qvsdk_orvanta_media2_playurl_response_destroy(pout);
    EXPECT_EQ("GET /playurl/" + medium, Last().Line());
    EXPECT_EQ("application/vnd.zelko.ov.playurl+json; version=1.0.0", Last().Header("Accept"));
    EXPECT_EQ("1", Last().Header("X-Extra"));

    // The thumbnail address is put together by the client alone. The mark is taken again
    // afterwards, and an equal value proves that no request was made.
    size_t before = gSim->Mark();
    qvsdk_orvanta_media2_thumburl_request t = {0, 0, "tok/1"};
    qvsdk_orvanta_media2_thumburl_response* tout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_thumburl_v2(s_, &t, &tout));
    // The slash in the token becomes %2F, so the token stays one segment of the path. The size 0
    // by 0 is written out as 0x0 and is not left out.
    EXPECT_EQ(gSim->BaseUrl() + "/thumbnails/qvtoken/fit-in/0x0/tok%2F1", tout->url);
    qvsdk_orvanta_media2_thumburl_response_destroy(tout);
    EXPECT_EQ(before, gSim->Mark());
  }
  {
    SCOPED_TRACE("rules, upload rules, user id");
    // The space in the name has to be escaped: it arrives as %20 in the path.
    qvsdk_orvanta_rules_get_request r = {"QV 9"};
    qvsdk_orvanta_rules_get_response* out = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_rules_get_v2(s_, &r, &out));
    EXPECT_NE(nullptr, out->rules);
    qvsdk_orvanta_rules_get_response_destroy(out);
    EXPECT_EQ("GET /brain/QV%209/rules", Last().Line());
    EXPECT_EQ("application/vnd.zelko.ov.preset+json; version=2.0", Last().Header("Accept"));
    // Rules and upload rules use the same response type, so `out` serves for both, yet each has
    // its own destroy function.
    qvsdk_orvanta_upload_rules_get_request u = {"cam-0001"};
    EXPECT_EQ(0, qvsdk_orvanta_upload_rules_get_v2(s_, &u, &out));
    qvsdk_orvanta_upload_rules_get_response_destroy(out);
    EXPECT_EQ("GET /devices/cam-0001/settings", Last().Line());
    EXPECT_EQ("application/json; version=1.0.0", Last().Header("Accept"));
    qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s_, &user));
    EXPECT_STREQ("user-1", user->zelko_user_id);
    qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
    EXPECT_EQ("GET /v1/oauth2/me", Last().Line());
    ExpectRestHeaders(Last(), "application/json", "at-initial");
  }
}

// Each row scripts one answer with an empty body and checks two things: the code that the
// transport returns, and the raw status, which comes back through `status` unchanged even when the
// call fails.
TEST_F(Cloud, EveryStatusOfTheCloudMapsToItsCode) {
  // The listed 2xx statuses give 0. 401 and 403 share -17, and 418, which has no code of its own,
  // ends up with the same -19 as 503. A redirect such as 301 is reported and not followed.
  const struct {
    int status;
    int result;
  } table[] = {{200, 0},   {201, 0},   {202, 0},   {204, 0},   {206, 0},   {301, -59}, {304, -60},
               {307, -61}, {308, -62}, {400, -63}, {401, -17}, {403, -17}, {404, -18}, {405, -64},
               {406, -65}, {408, -66}, {409, -67}, {410, -68}, {415, -69}, {422, -70}, {429, -71},
               {431, -72}, {500, -73}, {501, -74}, {502, -75}, {503, -19}, {504, -76}, {418, -19}};
  std::string url = gSim->BaseUrl() + "/v1/hello.html";
  for (const auto& row : table) {
    SCOPED_TRACE(row.status);
    ASSERT_TRUE(gSim->Script("{\"path\": \"/v1/hello.html\", \"status\": " + std::to_string(row.status) +
                             ", \"raw\": \"\"}"));
    qvsdk_http_response_buffer answer = {};
    int status = 0;
    EXPECT_EQ(row.result, qvsdk_http_get(s_, url.c_str(), nullptr, &status, nullptr, &answer, 0, nullptr, 1));
    EXPECT_EQ(row.status, status);
    // The text of an answer belongs to the caller, so it is released in each round.
    qvsdk_orvanta_free(answer.data);
  }
}

// Goes through the device calls in the order they depend on: a status report before the device is
// known fails, authenticating stores the device token, and then the same report goes through.
TEST_F(Cloud, DeviceCallsCarryTheDeviceTokenAndNoBearer) {
  // The large number is 2^53 + 1. A double cannot hold it and would turn it into 9007199254740992,
  // so finding it whole in the body below shows that it is written as an integer. The -1 values
  // are left out.
  qvsdk_orvanta_device_manager_send_upload_status_request status = {
      "uploading", nullptr, -1, -1, 9007199254740993LL, -1, -1, nullptr, 0, nullptr, 0};
  const char* done[] = {"a", "b"};
  status.success = done;
  status.num_success = 2;
  qvsdk_orvanta_device_manager_send_upload_status_response* sout = nullptr;
  // No device token is set yet. The report is refused inside the client, and the empty list after
  // it shows that nothing was sent.
  EXPECT_EQ(-48, qvsdk_orvanta_device_manager_send_upload_status_v2(s_, &status, &sout));
  qvsdk_orvanta_device_manager_send_upload_status_response_destroy(sout);
  EXPECT_TRUE(Sent().empty());

  qvsdk_orvanta_device_manager_authenticate_request auth = {"cam-0001", "dt-0001"};
  qvsdk_orvanta_device_manager_authenticate_response* aout = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_device_manager_authenticate_v2(s_, &auth, &aout));
  ASSERT_NE(nullptr, aout->access_token);
  qvsdk_orvanta_device_manager_authenticate_response_destroy(aout);
  cloudsim::Request sent = Last();
  EXPECT_EQ("GET /devices/cam-0001/user", sent.Line());
  EXPECT_EQ("application/json; version=1.1.0", sent.Header("Content-Type"));
  EXPECT_EQ("dt-0001", sent.Header("Device-Access-Token"));
  EXPECT_EQ("application/json", sent.Header("Accept"));
  uint32_t modes = 0;
  qvsdk_orvanta_settings_get_auth_modes(s_, &modes);
  // Authenticating also changes the auth modes in the settings: they read 3 afterwards, with no
  // call in this test that sets them.
  EXPECT_EQ(3u, modes);

  EXPECT_EQ(0, qvsdk_orvanta_device_manager_send_upload_status_v2(s_, &status, &sout));
  qvsdk_orvanta_device_manager_send_upload_status_response_destroy(sout);
  sent = Last();
  EXPECT_EQ("PUT /devices/cam-0001/status", sent.Line());
  EXPECT_EQ("dt-0001", sent.Header("Device-Access-Token"));
  EXPECT_EQ("application/json; version=1.0.0", sent.Header("Accept"));
  // The settings do hold a bearer token at this point, so its absence is a choice of the call and
  // not for want of one.
  EXPECT_FALSE(sent.HasHeader("Authorization"));
  EXPECT_EQ(R"({"device_status":{"status":"uploading","total_bytes_in_batch":9007199254740993,)"
            R"("items_processed":{"success":["a","b"]}}})",
            sent.body);

  // A device id the cloud no longer knows: 401 is the device's own code.
  qvsdk_orvanta_device_manager_authenticate_request stale = {"cam-0001", "dt-stale"};
  // The last request used a good token, this one does not. The 401 comes back as -58, while an
  // ordinary operation reports a 401 as -17.
  EXPECT_EQ(-58, qvsdk_orvanta_device_manager_authenticate_v2_private(s_, &stale, &aout, 0));
  qvsdk_orvanta_device_manager_authenticate_response_destroy(aout);
}

// Checks first how the headers are made up when most fields are null, then that a type with
// control bytes is refused before a request is made.
TEST_F(Cloud, LogUploadSendsTheFileWithItsHeadersAndRefusesControlBytes) {
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_log_upload_url(s_, gSim->BaseUrl().c_str()));
  std::string path = std::string(kDir) + "/upload.tar.gz";
  WriteBytes(path, "logdata");
  // The device id is null and is sent as "none". The extension is not given, and the expected "gz"
  // is what follows the last dot of upload.tar.gz, not "tar.gz".
  qvsdk_orvanta_logger_upload_request r = {nullptr, "debug", nullptr, path.c_str(), nullptr};
  qvsdk_orvanta_logger_upload_response* out = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_logger_upload_v2(s_, &r, &out));
  qvsdk_orvanta_logger_upload_response_destroy(out);
  cloudsim::Request sent = Last();
  EXPECT_EQ("POST /uploads", sent.Line());
  EXPECT_EQ("user-1", sent.Header("X-Owner"));
  EXPECT_EQ("none", sent.Header("X-DeviceId"));
  EXPECT_EQ("debug", sent.Header("X-FileFormat"));
  EXPECT_EQ("debug", sent.Header("X-FileType"));
  EXPECT_EQ("upload.tar.gz", sent.Header("X-OrigFileName"));
  EXPECT_EQ("gz", sent.Header("X-FileExtension"));
  EXPECT_EQ("application/octet-stream; charset=UTF-8", sent.Header("Content-Type"));
  // The length of "logdata", 7 bytes. The size of the file is known beforehand, so it is not sent
  // in chunks.
  EXPECT_EQ("7", sent.Header("Content-Length"));
  EXPECT_FALSE(sent.HasHeader("Authorization"));
  EXPECT_EQ("logdata", sent.body);

  size_t before = gSim->Mark();
  // The type is put into a header, where a line break would end the line and begin a header of its
  // own. The three cases are CR with LF, LF alone and another control byte; each must give -3, the
  // code for invalid arguments.
  for (const char* type : {"debug\r\nX-Evil: 1", "debug\nX-Evil: 1", "a\x01"}) {
    qvsdk_orvanta_logger_upload_request bad = {"cam-0001", type, "txt", path.c_str(), nullptr};
    EXPECT_EQ(-3, qvsdk_orvanta_logger_upload_v2(s_, &bad, &out));
    qvsdk_orvanta_logger_upload_response_destroy(out);
  }
  // An equal mark shows that the refusal comes before anything is sent.
  EXPECT_EQ(before, gSim->Mark());
}

// The first attempt is answered with 401 and consumes the file. After the refresh the upload is
// made again, and it has to begin at the first byte and not where the first attempt stopped
// reading.
TEST_F(Cloud, ALogUploadRepeatedAfterARefreshSendsTheWholeFileAgain) {
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_log_upload_url(s_, gSim->BaseUrl().c_str()));
  ASSERT_TRUE(gSim->Script(R"({"method": "POST", "path": "/uploads", "status": 401, "times": 1})"));
  std::string path = std::string(kDir) + "/twice.log";
  // 100000 bytes and the three of "end" make 100003. The different ending makes a missing tail
  // visible in the hash, not just in the length.
  WriteBytes(path, std::string(100000, 'x') + "end");
  qvsdk_orvanta_logger_upload_request r = {"cam-0001", "debug", "txt", path.c_str(), nullptr};
  qvsdk_orvanta_logger_upload_response* out = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_logger_upload_v2(s_, &r, &out));
  qvsdk_orvanta_logger_upload_response_destroy(out);
  std::vector<cloudsim::Request> uploads;
  // The token refresh is recorded between the two uploads, so the list is narrowed to the upload
  // path.
  for (const auto& sent : Sent()) {
    if (sent.path == "/uploads") {
      uploads.push_back(sent);
    }
  }
  ASSERT_EQ(2u, uploads.size());
  EXPECT_EQ(100003, uploads[0].length);
  EXPECT_EQ(100003, uploads[1].length);
  // Equal lengths alone would not show that the same bytes were sent, so the hashes are compared
  // too.
  EXPECT_EQ(uploads[0].sha256, uploads[1].sha256);
}

// Follows the whole renewal: the request with the old token, the refresh, then the same request
// with the new token. The caller sees the final success and nothing of the 401.
TEST_F(Cloud, ARejectedTokenIsRefreshedOnceAndTheRequestRepeated) {
  ASSERT_TRUE(gSim->Script(R"({"method": "GET", "path": "/v1/oauth2/me", "status": 401, "times": 1})"));
  // The clock is read before and after the call. The expiry is computed somewhere in between, so
  // these two readings bound it without a fixed tolerance.
  time_t before = time(nullptr);
  qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s_, &user));
  time_t after = time(nullptr);
  EXPECT_STREQ("user-1", user->zelko_user_id);
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  auto sent = Sent();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ("GET /v1/oauth2/me", sent[0].Line());
  EXPECT_EQ("Bearer at-initial", sent[0].Header("Authorization"));
  EXPECT_EQ("POST /v1/oauth2/token", sent[1].Line());
  // The rejected token is not sent with the refresh, which proves itself by the client's id and
  // secret and the refresh token in its body.
  EXPECT_FALSE(sent[1].HasHeader("Authorization"));
  EXPECT_EQ(
      R"({"client_id":"cloudsim-client","client_secret":"cloudsim-secret","grant_type":"refresh_token",)"
      R"("refresh_token":"rt-initial"})",
      sent[1].body);
  std::string fresh = AccessToken();
  EXPECT_NE("at-initial", fresh);
  EXPECT_EQ("Bearer " + fresh, sent[2].Header("Authorization"));
  char refresh[64] = "";
  uint32_t expiry = 0;
  // Here the access token is the one skipped, with a null and a size of 0.
  qvsdk_orvanta_settings_get_oauth2_tokens(s_, nullptr, 0, refresh, sizeof refresh, &expiry);
  EXPECT_EQ(0, strncmp(refresh, "rt-", 3));
  // The refresh token is replaced together with the access token. Keeping the old one would leave
  // the settings with a token that is no longer current.
  EXPECT_STRNE("rt-initial", refresh);
  // The settings hold the expiry as a point in time, not as a duration: 3600 seconds after the
  // moment of the answer.
  EXPECT_GE(expiry, static_cast<uint32_t>(before + 3600));
  EXPECT_LE(expiry, static_cast<uint32_t>(after + 3600));
}

TEST_F(Cloud, ASecondRejectionIsFinalWithoutASecondRefresh) {
  // The rule covers two requests, so the repeat after the refresh is rejected as well. A third GET
  // would be answered normally, so a client that went on trying would not return -17.
  ASSERT_TRUE(gSim->Script(
      R"({"method": "GET", "path": "/v1/oauth2/me", "status": 401, "times": 2, "body": {"error": "second"}})"));
  qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
  EXPECT_EQ(-17, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s_, &user));
  // The text of the last answer is kept in the response's header, even though the call failed.
  EXPECT_STREQ(R"({"error": "second"})", user->header.text);
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  int refreshes = 0;
  int gets = 0;
  for (const auto& sent : Sent()) {
    // Each comparison adds 1 or 0, which counts the requests per path.
    refreshes += sent.path == "/v1/oauth2/token";
    gets += sent.path == "/v1/oauth2/me";
  }
  EXPECT_EQ(1, refreshes);
  EXPECT_EQ(2, gets);
}

// The refresh token is wrong, so the refresh is refused. With a device token set and both ways
// allowed, the client gets a new access token by authenticating the device and repeats the request
// with it.
TEST_F(Cloud, AFailedRefreshFallsBackToTheDeviceToken) {
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_oauth2_tokens(s_, "at-initial", "rt-wrong", 0));
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_device_token(s_, "dt-0001", "cam-0001"));
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_auth_modes(s_, 3));
  // A 403 starts the renewal just as the 401 does in the tests above.
  ASSERT_TRUE(gSim->Script(R"({"method": "GET", "path": "/v1/oauth2/me", "status": 403, "times": 1})"));
  qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s_, &user));
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  auto sent = Sent();
  // The rejected GET, the refused refresh, the device's request for a token and the repeated GET.
  // The count is fatal because sent[3] is read below.
  ASSERT_EQ(4u, sent.size());
  EXPECT_EQ("POST /v1/oauth2/token", sent[1].Line());
  EXPECT_EQ("GET /devices/cam-0001/user", sent[2].Line());
  EXPECT_EQ("dt-0001", sent[2].Header("Device-Access-Token"));
  std::string fresh = AccessToken();
  EXPECT_EQ("Bearer " + fresh, sent[3].Header("Authorization"));
  EXPECT_NE("at-initial", fresh);
}

TEST_F(Cloud, AnotherThreadsRenewedTokenIsUsedWithoutARefresh) {
  // The cloud rejects the old token once; meanwhile the settings got a new one.
  ASSERT_TRUE(gSim->SetTokens(R"({"access_token": "at-new"})"));
  ASSERT_TRUE(gSim->Script(R"({"method": "GET", "path": "/v1/oauth2/me", "status": 401, "times": 1})"));
  qvsdk_orvanta_settings_set_oauth2_tokens(s_, "at-new", nullptr, 0);
  // Called directly, with the token that the rejected request carried. The settings already hold
  // another one, so 0 comes back at once and the request may be repeated. Refreshing here would
  // replace a token that another thread has just obtained.
  EXPECT_EQ(0, http_retry(s_, "at-initial"));
  EXPECT_TRUE(Sent().empty());
}

// Collects the ways an answer can go wrong and what the caller gets for each. Rules are used up
// one by one, so the order of the calls in a block has to match the order of its script.
TEST_F(Cloud, ScriptedFailuresReachTheCaller) {
  std::string medium;
  std::string derivative;
  MakeMediumAndDerivative(&medium, &derivative);
  {
    SCOPED_TRACE("422 with the cloud's code");
    ASSERT_TRUE(gSim->Script(R"({"method": "POST", "path": "/user-uploads", "status": 422, "code": 4001})"));
    qvsdk_orvanta_media2_upload_create_request r = {derivative.c_str(), 1, "default", nullptr};
    qvsdk_orvanta_media2_upload_create_response* out = nullptr;
    // The status decides the result, and the body is read all the same: the cloud's code 4001 is
    // in the error list. A failed call leaves a record that has to be destroyed like any other.
    EXPECT_EQ(-70, qvsdk_orvanta_media2_upload_create_v2(s_, &r, &out));
    ASSERT_EQ(1, out->num_errors);
    EXPECT_EQ(4001, out->errors[0].code);
    qvsdk_orvanta_media2_upload_create_response_destroy(out);
  }
  {
    SCOPED_TRACE("500 and an answer that is no JSON");
    // Two rules for the same path, told apart by their method: the index is a GET and the create a
    // POST.
    ASSERT_TRUE(gSim->Script(R"([{"method": "GET", "path": "/media", "status": 500},
                                 {"method": "POST", "path": "/media", "raw": "<html>fine</html>"}])"));
    qvsdk_orvanta_media2_index_request r = {medium.c_str(), "id"};
    qvsdk_orvanta_media2_index_response* out = nullptr;
    EXPECT_EQ(-73, qvsdk_orvanta_media2_index_v2(s_, &r, &out));
    qvsdk_orvanta_media2_index_response_destroy(out);
    qvsdk_orvanta_media2_create_request c = {};
    c.on_public_profile = -1;
    c.revision_number = -1;
    c.type = "Video";
    qvsdk_orvanta_media2_create_response* cout = nullptr;
    // A create the cloud took without a JSON object: the exchange's 0 and
    // an empty record (the plug-in finds no id in it).
    EXPECT_EQ(0, qvsdk_orvanta_media2_create_v2(s_, &c, &cout));
    EXPECT_EQ(nullptr, cout->medium.id);
    qvsdk_orvanta_media2_create_response_destroy(cout);
  }
  {
    SCOPED_TRACE("updates answered 2xx without a JSON object, or with nothing");
    ASSERT_TRUE(gSim->Script(R"([{"method": "PUT", "path": "/media/*", "raw": "accepted"},
                                 {"method": "PUT", "path": "/derivatives/*", "status": 204, "raw": ""}])"));
    qvsdk_orvanta_media2_update_request u = {};
    u.medium_id = medium.c_str();
    u.on_public_profile = -1;
    u.revision_number = -1;
    u.upload_complete = 1;
    qvsdk_orvanta_media2_update_response* uout = nullptr;
    // Both updates are accepted with a 2xx status, one with text that is no JSON and one with no
    // body. Either way the result is 0 and the record stays without an id.
    EXPECT_EQ(0, qvsdk_orvanta_media2_update_v2(s_, &u, &uout));
    EXPECT_EQ(nullptr, uout->medium.id);
    qvsdk_orvanta_media2_update_response_destroy(uout);
    qvsdk_orvanta_media2_derivative_update_request d = {};
    d.id = derivative.c_str();
    qvsdk_orvanta_media2_derivative_update_response* dout = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_derivative_update_v2(s_, &d, &dout));
    EXPECT_EQ(nullptr, dout->derivative.id);
    qvsdk_orvanta_media2_derivative_update_response_destroy(dout);
  }
  // The upload made here serves both blocks below: its authorizations in the first, its storage
  // path in the second.
  qvsdk_orvanta_media2_upload_create_request cr = {derivative.c_str(), 1, "default", nullptr};
  qvsdk_orvanta_media2_upload_create_response* created = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_media2_upload_create_v2(s_, &cr, &created));
  std::string upload = created->id;
  qvsdk_orvanta_media2_upload_create_response_destroy(created);
  qvsdk_orvanta_media2_upload_show_request show = {
      upload.c_str(), derivative.c_str(), 1, "default", "10", "4", 0, 0};
  {
    SCOPED_TRACE("an answer without _pages, and a count changed after a refresh");
    // The rules are used in turn. The first show gets an answer without its page info. The second
    // show gets the 401, refreshes, and its repeat meets the third rule, which holds back until a
    // refresh has happened and then gives 5 authorizations.
    ASSERT_TRUE(gSim->Script(("[{\"method\": \"GET\", \"path\": \"/user-uploads/" + derivative +
                              "\", \"drop_pages\": true},"
                              "{\"method\": \"GET\", \"path\": \"/user-uploads/" +
                              derivative +
                              "\", \"status\": 401},"
                              "{\"method\": \"GET\", \"path\": \"/user-uploads/" +
                              derivative + "\", \"after_refresh\": true, \"authorizations\": 5}]")));
    qvsdk_orvanta_media2_upload_show_response* out = nullptr;
    EXPECT_EQ(-34, qvsdk_orvanta_media2_upload_show_v2(s_, &show, &out));
    // The authorizations are read before the page info, so the three parts of 4, 4 and 2 bytes are
    // in the record although the call failed.
    EXPECT_EQ(3, out->num_parts);
    qvsdk_orvanta_media2_upload_show_response_destroy(out);
    EXPECT_EQ(0, qvsdk_orvanta_media2_upload_show_v2(s_, &show, &out));
    // The count is that of the repeated answer. The 3 that the sizes would give does not matter,
    // since the client takes the number from the list it received.
    EXPECT_EQ(5, out->num_parts);
    qvsdk_orvanta_media2_upload_show_response_destroy(out);
  }
  {
    SCOPED_TRACE("storage answers and storage addresses");
    // Both answers have status 400 and differ in the body alone. The first becomes the timeout
    // code -21, and the second stays -63, the ordinary code for a 400.
    ASSERT_TRUE(gSim->Script(
        R"([{"path": "/storage/*", "status": 400, "raw": "<Error><Code>RequestTimeout</Code></Error>"},
                                 {"path": "/storage/*", "status": 400, "raw": "<Error><Code>BadDigest</Code></Error>"}])"));
    std::string url = gSim->BaseUrl() + "/storage/" + upload + "/1";
    qvsdk_orvanta_upload_authorization a = {"4", url.c_str(), 1, "PUT"};
    qvsdk_http_body_reader body = {"0123", 0, 4};
    qvsdk_orvanta_media2_upload_part_request part = {};
    part.bytes_to_send = 4;
    part.authorization = &a;
    part.read_callback = default_request_callback;
    part.read_data = &body;
    int status = 0;
    EXPECT_EQ(-21, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
    // The first attempt moved the reader to the end of its four bytes. Without this the second PUT
    // would have nothing to send.
    body.position = 0;
    EXPECT_EQ(-63, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
    // From here on the part is refused by the checks ahead of the transfer: first for the method
    // in lower case, then for an address that is not https.
    a.method = "put";
    EXPECT_EQ(-3, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
    a.method = "PUT";
    std::string plain = "http://127.0.0.1:1/storage/" + upload + "/1";
    a.url = plain.c_str();
    size_t before = gSim->Mark();
    EXPECT_EQ(-3, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
    EXPECT_EQ(before, gSim->Mark());
  }
}

// The server takes 65536 bytes a second, so 48 MiB would need 768 seconds. The part asks for at
// least 1 MiB a second and gives up after 2 seconds below that, which must come back as -21, the
// timeout code.
TEST_F(Cloud, ASlowStoragePartEndsAsATimeout) {
  std::string upload;
  ASSERT_NO_FATAL_FAILURE(MakeUpload(&upload));
  std::string url = gSim->BaseUrl() + "/storage/" + upload + "/1";
  ASSERT_TRUE(gSim->Script(R"({"path": "/storage/*", "throttle_bps": 65536})"));
  // More than the loopback socket buffers hold, so the sender stalls.
  std::string bytes(48 << 20, 'p');
  // The length text may be empty, because the part call takes its size from bytes_to_send.
  qvsdk_orvanta_upload_authorization a = {"", url.c_str(), 1, "PUT"};
  qvsdk_http_body_reader body = {bytes.data(), 0, bytes.size()};
  qvsdk_orvanta_media2_upload_part_request part = {};
  part.bytes_to_send = static_cast<int32_t>(bytes.size());
  part.authorization = &a;
  part.read_callback = default_request_callback;
  part.read_data = &body;
  part.low_speed_limit = 1 << 20;
  part.low_speed_time = 2;
  int status = 0;
  EXPECT_EQ(-21, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
}

// A part's body handed out up to `cut` bytes, then the transfer aborted, as
// the upload plug-in aborts a part when a pause or a cancel comes.
struct CutReader {
  // Supplies the data and keeps the position; its size plays no part in where CutShort stops.
  qvsdk_http_body_reader body;
  // Counted in bytes from the start of the body. It must not be larger than the body, since
  // CutShort checks against this value alone.
  size_t cut;
};

// Has the form of a libcurl read callback: it fills at most size * count bytes and returns how
// many it wrote. With `cut` at 131072 and room for 65536, two calls hand out data and the third
// aborts.
size_t CutShort(char* buffer, size_t size, size_t count, void* data) {
  auto* reader = static_cast<CutReader*>(data);
  if (reader->body.position >= reader->cut) {
    return 0x10000000;  // the transfer's abort value
  }
  // The check above leaves at least one byte before the cut, so this is not 0 as long as there is
  // room in the buffer. A 0 would tell libcurl that the body ended normally, which is not the case
  // being tested.
  const size_t n = std::min(size * count, reader->cut - reader->body.position);
  memcpy(buffer, reader->body.data + reader->body.position, n);
  reader->body.position += n;
  return n;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same as an empty folder. The names
  // come in the order of the file system and are not sorted.
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
        names.push_back(e->d_name);
      }
    }
    closedir(d);
  }
  return names;
}

// The storage keeps a part only once its whole body came, as its declared
// length says: a part cut short is neither stored nor recorded. Two PUTs of
// one part at once (a resumed upload while the aborted one still drains)
// both get their answer, and the part is one of the two bodies, whole.
TEST_F(Cloud, TheStorageKeepsOnlyWholeParts) {
  std::string upload;
  ASSERT_NO_FATAL_FAILURE(MakeUpload(&upload));
  const std::string path = "/storage/" + upload + "/1";
  const std::string url = gSim->BaseUrl() + path;
  const std::string parts = gSim->StateDir() + "/parts/" + upload;
  {
    SCOPED_TRACE("a part cut short");
    const std::string bytes(1 << 20, 'c');
    // Of the 1 MiB that is declared as the part's size, 128 KiB are handed out before the abort.
    CutReader reader = {{bytes.data(), 0, bytes.size()}, 128 << 10};
    qvsdk_orvanta_upload_authorization a = {"", url.c_str(), 1, "PUT"};
    qvsdk_orvanta_media2_upload_part_request part = {};
    part.bytes_to_send = static_cast<int32_t>(bytes.size());
    part.authorization = &a;
    part.read_callback = CutShort;
    part.read_data = &reader;
    int status = 0;
    EXPECT_EQ(QVSDK_ERR_ABORTED, qvsdk_orvanta_media2_upload_part_v2(s_, &part, &status));
    // cloudsim says when it gave up on the body.
    EXPECT_TRUE(qvtest::WaitFor(
        [&] {
          return qvtest::ReadFile(std::string(kDir) + "/cloudsim.out")
                     .find("\"PUT " + path + "\" body ended") != std::string::npos;
        },
        10000ms));
    // cloudsim must not list the request at all, not even with a smaller length.
    for (const cloudsim::Request& r : Sent()) {
      EXPECT_NE(path, r.path) << "recorded " << r.length << " bytes";
    }
    EXPECT_EQ(std::string::npos, gSim->State().find(parts + "/1"));
    // front() is evaluated only when the check fails, and then the list has at least one name.
    EXPECT_TRUE(Names(parts).empty()) << Names(parts).front();
  }
  {
    SCOPED_TRACE("two PUTs of one part at once");
    // The slow pace makes the two transfers overlap, and the rule counts two requests so that it
    // covers both.
    ASSERT_TRUE(gSim->Script(R"({"path": "/storage/*", "throttle_bps": 65536, "times": 2})"));
    // Each PUT gets settings of its own. The second has no tokens set, which is enough because a
    // part is sent without an Authorization header.
    qvsdk_orvanta_settings* other = nullptr;
    ASSERT_EQ(0, qvsdk_orvanta_settings_create(&other, gSim->BaseUrl().c_str(), "cloudsim-client",
                                               "cloudsim-secret", "qvXevApp/1.0"));
    ASSERT_EQ(0, qvsdk_orvanta_settings_set_ssl_cacert(other, nullptr, gSim->CaFile().c_str()));
    // Three seconds each at the storage's pace.
    const std::string bodies[2] = {std::string(192 << 10, 'a'), std::string(192 << 10, 'b')};
    qvsdk_orvanta_settings* settings[2] = {s_, other};
    // Begun with values that cannot pass the checks below, so a PUT that did not run is noticed.
    int results[2] = {-1, -1};
    int statuses[2] = {0, 0};
    // Runs on two threads at once. What it captures is shared, but the request data is local and
    // the results are written to separate elements, so no lock is needed.
    auto put = [&](int i) {
      qvsdk_orvanta_upload_authorization a = {"", url.c_str(), 1, "PUT"};
      qvsdk_http_body_reader body = {bodies[i].data(), 0, bodies[i].size()};
      qvsdk_orvanta_media2_upload_part_request part = {};
      part.bytes_to_send = static_cast<int32_t>(bodies[i].size());
      part.authorization = &a;
      part.read_callback = default_request_callback;
      part.read_data = &body;
      results[i] = qvsdk_orvanta_media2_upload_part_v2(settings[i], &part, &statuses[i]);
    };
    std::thread first(put, 0);
    put(1);
    // Must come before the results are read, and before `put` and the arrays it refers to go out
    // of scope.
    first.join();
    qvsdk_orvanta_settings_destroy(other);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(0, results[i]) << i;
      EXPECT_EQ(200, statuses[i]) << i;
    }
    const std::string stored = qvtest::ReadFile(parts + "/1");
    // Either body may win, since the order of the two is not fixed. The message gives the size and
    // not the text, which would be 192 KiB long.
    EXPECT_TRUE(stored == bodies[0] || stored == bodies[1]) << stored.size() << " bytes";
    // One name and no more: nothing that the storage used while receiving may be left next to the
    // part.
    EXPECT_EQ((std::vector<std::string>{"1"}), Names(parts));
  }
}

// Takes the two parts of the certificate check one after the other. First the issuer is unknown,
// then the issuer is known but the name does not match, and at the end the name check is turned
// off to show that it was the only thing left.
TEST_F(Cloud, TheCloudIsTrustedOnlyThroughTheConfiguredCa) {
  qvsdk_orvanta_settings* untrusting = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_settings_create(&untrusting, gSim->BaseUrl().c_str(), "cloudsim-client",
                                             "cloudsim-secret", "qvXevApp/1.0"));
  qvsdk_orvanta_settings_set_oauth2_tokens(untrusting, "at-initial", "rt-initial", 0);
  qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
  // No CA is set on these settings, so the connection fails and the result is -1, not a code made
  // from an HTTP status.
  EXPECT_EQ(-1, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(untrusting, &user));
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  // The name in the address must be one the certificate holds.
  std::string port = gSim->BaseUrl().substr(gSim->BaseUrl().rfind(':'));
  qvsdk_orvanta_settings_set_baseurl(untrusting, ("https://127.0.0.2" + port).c_str());
  qvsdk_orvanta_settings_set_ssl_cacert(untrusting, nullptr, gSim->CaFile().c_str());
  EXPECT_EQ(-1, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(untrusting, &user));
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  // Both attempts failed before an HTTP request was made, so cloudsim has recorded nothing.
  EXPECT_TRUE(Sent().empty());
  // Only the name check stood in the way: without it the request goes through.
  qvsdk_orvanta_settings_set_ssl_settings(untrusting, 0, 1);
  EXPECT_EQ(0, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(untrusting, &user));
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  qvsdk_orvanta_settings_destroy(untrusting);
}

// Turns logging fully up, makes the calls that handle tokens, and then searches the log for each
// of them. A credential that is added to the client belongs in the list at the end.
TEST_F(Cloud, CredentialsNeverReachTheLog) {
  std::string logPath = std::string(kDir) + "/client.log";
  ASSERT_EQ(0, qvsdk_log_open_file(logPath.c_str(), "w"));
  qvsdk_log_set_outputs(4);
  qvsdk_log_set_module_mask(0xFFFFFFFFu);
  qvsdk_log_set_max_level(0xFFFFFFFFu);
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_device_token(s_, "dt-0001", "cam-0001"));
  // The 401 forces a refresh, so the refresh token, the client secret and a new access token all
  // pass through the code that logs.
  ASSERT_TRUE(gSim->Script(R"({"method": "GET", "path": "/v1/oauth2/me", "status": 401, "times": 1})"));
  qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s_, &user));
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  std::string fresh = AccessToken();
  qvsdk_orvanta_device_manager_authenticate_request auth = {"cam-0001", "dt-0001"};
  qvsdk_orvanta_device_manager_authenticate_response* aout = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_device_manager_authenticate_v2(s_, &auth, &aout));
  // The new token is not known beforehand, so it is kept for the search in the log.
  std::string deviceAccess = aout->access_token;
  qvsdk_orvanta_device_manager_authenticate_response_destroy(aout);
  // A medium's token opens its thumbnail.
  qvsdk_orvanta_media2_thumburl_request thumb = {640, 480, "mt-opens-the-thumbnail"};
  qvsdk_orvanta_media2_thumburl_response* thumbUrl = nullptr;
  EXPECT_EQ(0, qvsdk_orvanta_media2_thumburl_v2(s_, &thumb, &thumbUrl));
  qvsdk_orvanta_media2_thumburl_response_destroy(thumbUrl);
  // Closed before the file is read. The log settings hold for the whole process, so they are put
  // back to 0 for the tests that follow.
  qvsdk_log_close_file();
  qvsdk_log_set_outputs(0);
  qvsdk_log_set_module_mask(0);
  qvsdk_log_set_max_level(0);

  std::string log = qvtest::ReadFile(logPath);
  // These three finds come first because the search for secrets would also succeed on an empty
  // log.
  EXPECT_NE(std::string::npos, log.find("/v1/oauth2/token"));     // the log was written
  EXPECT_NE(std::string::npos, log.find("Authorization: ****"));  // verbose output, masked
  EXPECT_NE(std::string::npos, log.find("/thumbnails/qvtoken/fit-in/640x480/**********"));
  // Covers the tokens the test began with and also the two that were issued during it, `fresh` and
  // `deviceAccess`.
  for (const std::string& secret :
       {std::string("at-initial"), std::string("rt-initial"), std::string("cloudsim-secret"),
        std::string("dt-0001"), fresh, deviceAccess, std::string("mt-opens-the-thumbnail")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(std::string::npos, log.find(secret));
  }
}

}  // namespace
