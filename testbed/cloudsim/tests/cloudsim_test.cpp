// cloudsim's own behaviour where the camera's tests rely on it being the
// cloud's: the storage's refusal of a part without a length, scripted rules
// used up only by requests they answer, state.json following what the
// cloud holds, and a restart with --resume being the same cloud again.
// Requests go through libcurl over TLS, as the camera's do.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cloudsim/cloudsim.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

const char kDir[] = "/tmp/cloudsim-test";

struct Answer {
  long status = 0;
  std::string body;
};

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The body a request sends, or the start of it: `cutAfter` bytes, then the
// transfer is aborted as a camera aborts a part it stops.
struct Source {
  std::string bytes;
  size_t cutAfter = std::string::npos;
  size_t sent = 0;
};

size_t Feed(char* buffer, size_t size, size_t count, void* context) {
  auto* source = static_cast<Source*>(context);
  const size_t end = source->cutAfter < source->bytes.size() ? source->cutAfter : source->bytes.size();
  if (source->sent == end && end < source->bytes.size()) {
    return CURL_READFUNC_ABORT;
  }
  const size_t n = std::min(size * count, end - source->sent);
  std::memcpy(buffer, source->bytes.data() + source->sent, n);
  source->sent += n;
  return n;
}

enum class Length { kDeclared, kChunked, kNoBody };

class Cloudsim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    qvtest::Run({"rm", "-rf", kDir});
    ASSERT_TRUE(sim_.Start(kDir, {"--verbose"}));
  }

  // A request to the cloud; bodies of PUTs are uploaded (declared, chunked
  // or none), those of other methods posted. `header` is one more header
  // line, when given.
  Answer Send(const std::string& method, const std::string& path, Source body = {},
              Length length = Length::kDeclared, const char* bearer = "at-initial",
              const char* header = nullptr) {
    Answer answer;
    CURL* curl = curl_easy_init();
    const std::string url = sim_.BaseUrl() + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, sim_.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_slist* headers = nullptr;
    const std::string authorization = std::string("Authorization: Bearer ") + bearer;
    headers = curl_slist_append(headers, authorization.c_str());
    if (header) {
      headers = curl_slist_append(headers, header);
    }
    if (method == "PUT" && length != Length::kNoBody) {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, Feed);
      curl_easy_setopt(curl, CURLOPT_READDATA, &body);
      if (length == Length::kDeclared) {
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
      } else {
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
      }
    } else if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.bytes.c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return answer;
  }

  // The value of a text member of a JSON answer (enough for the ids here).
  static std::string Member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": \"";
    const size_t at = json.find(key);
    if (at == std::string::npos) {
      return "";
    }
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
  }

  // A medium, its derivative and an upload of it.
  struct Upload {
    std::string medium;
    std::string derivative;
    std::string id;
    // The storage address of its parts, "/storage/<upload>/".
    std::string Storage() const { return id.empty() ? "" : "/storage/" + id + "/"; }
  };
  Upload NewUpload() {
    Upload upload;
    upload.medium = Member(Send("POST", "/media", {R"({"type": "Video"})"}).body, "id");
    upload.derivative =
        Member(Send("POST", "/derivatives",
                    {R"({"camera_positions": "default", "file_extension": "mp4", "label": "source",
                         "type": "source", "medium_id": ")" +
                     upload.medium + "\"}"})
                   .body,
               "id");
    upload.id = Member(
        Send("POST", "/user-uploads", {R"({"derivative_id": ")" + upload.derivative + "\"}"}).body, "id");
    return upload;
  }

  // The body of a token refresh with the cloud's client credentials.
  static std::string Refresh(const std::string& token) {
    return R"({"grant_type": "refresh_token", "client_id": "cloudsim-client",
               "client_secret": "cloudsim-secret", "refresh_token": ")" +
           token + "\"}";
  }

  // What a cloud held when it was stopped: the ids it gave, the tokens it
  // issued last and the SHA-256 of the log it was sent.
  struct Held {
    Upload upload;
    std::string collection;
    std::string access;
    std::string refresh;
    std::string logSha256;
  };

  // Gives the cloud some of everything it keeps: a medium with its
  // derivative and an upload of it with one part stored, a collection of
  // the medium, a moment, a status report, a log, and last a token refresh,
  // which retires the configured tokens.
  Held Fill() {
    Held held;
    held.upload = NewUpload();
    EXPECT_EQ(200, Send("PUT", held.upload.Storage() + "1", {"part one"}).status);
    held.collection = Member(Send("POST", "/collections", {R"({"title": "trip"})"}).body, "id");
    EXPECT_EQ(200, Send("PUT", "/collections/" + held.collection,
                        {R"({"media_ids": [")" + held.upload.medium + "\"]}"})
                       .status);
    EXPECT_EQ(201,
              Send("POST", "/moments", {R"({"medium_id": ")" + held.upload.medium + R"(", "time": [1234]})"})
                  .status);
    EXPECT_EQ(200, Send("PUT", "/devices/cam-0001/status", {R"({"battery": 77})"}, Length::kDeclared, "",
                        "Device-Access-Token: dt-0001")
                       .status);
    EXPECT_EQ(201, Send("POST", "/uploads", {"the camera's log"}).status);
    held.logSha256 = sim_.Requests().back().sha256;
    const Answer refreshed = Send("POST", "/v1/oauth2/token", {Refresh("rt-initial")});
    held.access = Member(refreshed.body, "access_token");
    held.refresh = Member(refreshed.body, "refresh_token");
    return held;
  }

  std::string Output() const { return qvtest::ReadFile(std::string(kDir) + "/cloudsim.out"); }
  std::string StoredPart(const std::string& storage, int part) const {
    return qvtest::ReadFile(sim_.StateDir() + "/parts/" + storage.substr(9) + std::to_string(part));
  }

  cloudsim::Instance sim_;
};

// A part sent without a Content-Length (chunked, or with no body at all) is
// refused as the storage refuses it, and nothing is stored; the same part
// with its length is then taken.
TEST_F(Cloudsim, AStoragePutWithoutALengthIsAnswered411) {
  const std::string storage = NewUpload().Storage();
  ASSERT_FALSE(storage.empty());
  const struct {
    const char* name;
    Length length;
  } cases[] = {{"chunked", Length::kChunked}, {"no body", Length::kNoBody}};
  for (const auto& c : cases) {
    const Answer answer = Send("PUT", storage + "1", {"part bytes"}, c.length);
    EXPECT_EQ(411, answer.status) << c.name;
    EXPECT_NE(std::string::npos, answer.body.find("<Code>MissingContentLength</Code>")) << c.name;
    EXPECT_EQ("", StoredPart(storage, 1)) << c.name;
  }
  EXPECT_EQ(200, Send("PUT", storage + "1", {"part bytes"}).status);
  EXPECT_EQ("part bytes", StoredPart(storage, 1));
}

// A rule with "times" counts a use only when its answer is sent: a PUT it
// matched that the client then cut short leaves it for the next PUT.
TEST_F(Cloudsim, ARuleIsUsedUpOnlyByAnswersItSends) {
  const std::string storage = NewUpload().Storage();
  ASSERT_FALSE(storage.empty());
  ASSERT_TRUE(sim_.Script(R"({"path": "/storage/*", "status": 503, "raw": "busy", "times": 1})"));
  Source cut{std::string(100, 'x'), 3};
  EXPECT_EQ(0, Send("PUT", storage + "1", cut).status);
  // cloudsim has seen the end of that body.
  ASSERT_TRUE(qvtest::WaitFor([&] { return Output().find("not kept") != std::string::npos; }, 30000ms))
      << Output();

  const Answer scripted = Send("PUT", storage + "1", {"whole"});
  EXPECT_EQ(503, scripted.status);
  EXPECT_EQ("busy", scripted.body);
  EXPECT_EQ(200, Send("PUT", storage + "1", {"whole"}).status);
  EXPECT_EQ("whole", StoredPart(storage, 1));
}

// state.json is there from the start, holds each change soon after it and
// the last one once cloudsim is stopped.
TEST_F(Cloudsim, StateJsonFollowsWhatTheCloudHolds) {
  const std::string path = sim_.StateDir() + "/state.json";
  EXPECT_NE(std::string::npos, qvtest::ReadFile(path).find("\"media\": {}"));
  const std::string first = Member(Send("POST", "/media", {R"({"type": "Photo"})"}).body, "id");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(
      qvtest::WaitFor([&] { return qvtest::ReadFile(path).find(first) != std::string::npos; }, 10000ms));
  const std::string second = Member(Send("POST", "/media", {R"({"type": "Photo"})"}).body, "id");
  ASSERT_FALSE(second.empty());
  sim_.Stop();
  const std::string state = qvtest::ReadFile(path);
  EXPECT_NE(std::string::npos, state.find(first)) << state;
  EXPECT_NE(std::string::npos, state.find(second)) << state;
}

// A cloud stopped and started again on the same state folder: with --resume
// it is the same cloud (what it received, the tokens it issued last, new ids
// after the last it gave), also from a state.json saved without its id
// counter; without --resume it is an empty one that knows only its
// configuration. Either way it is at the same address.
TEST_F(Cloudsim, ARestartWithResumeIsTheSameCloud) {
  const struct {
    const char* name;
    bool resume;
    bool dropCounter;
  } modes[] = {{"--resume", true, false},
               {"--resume, state.json without its counter", true, true},
               {"without --resume", false, false}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    sim_.Stop();
    qvtest::Run({"rm", "-rf", kDir});
    ASSERT_TRUE(sim_.Start(kDir));
    const Held held = Fill();
    ASSERT_FALSE(held.upload.id.empty());
    ASSERT_FALSE(held.collection.empty());
    ASSERT_FALSE(held.logSha256.empty());
    ASSERT_EQ(0u, held.refresh.rfind("rt-", 0)) << held.refresh;
    const std::string address = sim_.BaseUrl();
    if (mode.dropCounter) {
      sim_.Stop();
      const std::string path = sim_.StateDir() + "/state.json";
      std::string state = qvtest::ReadFile(path);
      const size_t at = state.find("\"counter\": ");
      ASSERT_NE(std::string::npos, at) << state;
      state.erase(at, state.find(", ", at) + 2 - at);
      qvtest::WriteFile(path, state);
    }
    ASSERT_TRUE(sim_.Restart(mode.resume ? std::vector<std::string>{"--resume"} : std::vector<std::string>{}))
        << Output();
    EXPECT_EQ(0, sim_.ExitStatus()) << "the first one ended by itself, its state written";
    EXPECT_EQ(address, sim_.BaseUrl());

    const std::string state = sim_.State();
    const struct {
      const char* name;
      std::string text;
    } kept[] = {
        {"the stored part", "\"path\": \"" + sim_.StateDir() + "/parts/" + held.upload.id + "/1\""},
        {"the moment", "\"time\": 1234"},
        {"the status report", "\"battery\": 77"},
        {"the log", held.logSha256},
        {"the refresh count", "\"refreshes\": 1"},
    };
    for (const auto& k : kept) {
      EXPECT_EQ(mode.resume, state.find(k.text) != std::string::npos) << k.name << "\n" << state;
    }

    // The bearer token the cloud takes now.
    const std::string bearer = mode.resume ? held.access : "at-initial";
    if (mode.resume) {
      const std::string medium = Member(
          Send("POST", "/media", {R"({"type": "Photo"})"}, Length::kDeclared, bearer.c_str()).body, "id");
      ASSERT_EQ(0u, medium.rfind("med", 0)) << medium;
      EXPECT_GT(std::stol(medium.substr(3)), std::stol(held.refresh.substr(3)))
          << medium << " comes before " << held.refresh << ", the last id given";
    }

    const Upload& upload = held.upload;
    const struct {
      const char* name;
      const char* method;
      std::string path;
      std::string body;
      std::string bearer;
      const char* header;
      long resumed;
      std::string resumedHas;
      long fresh;
      std::string freshHas;
    } rows[] = {
        {"its medium", "GET", "/media?ids=" + upload.medium, "", bearer, nullptr, 200, "\"type\": \"Video\"",
         200, "\"media\": []"},
        {"the medium's derivatives", "GET", "/media/" + upload.medium + "/derivatives", "", bearer, nullptr,
         200, upload.derivative, 404, "no such medium"},
        {"the upload's part addresses", "GET",
         "/user-uploads/" + upload.derivative + "?id=" + upload.id + "&file_size=16&part_size=8", "", bearer,
         nullptr, 200, upload.Storage() + "2", 404, "no such upload"},
        {"the collection", "PUT", "/collections/" + held.collection, R"({"title": "trip"})", bearer, nullptr,
         200, upload.medium, 404, "no such collection"},
        {"the configured device token", "GET", "/devices/cam-0001/user", "", "",
         "Device-Access-Token: dt-0001", 200, "access_token", 200, "access_token"},
        {"the access token it issued last", "GET", "/v1/oauth2/me", "", held.access, nullptr, 200, "user-1",
         401, "access token rejected"},
        {"the configured access token, retired by the refresh", "GET", "/v1/oauth2/me", "", "at-initial",
         nullptr, 401, "access token rejected", 200, "user-1"},
        {"the refresh token it issued last", "POST", "/v1/oauth2/token", Refresh(held.refresh), "", nullptr,
         200, "access_token", 400, "refresh rejected"},
        {"the configured refresh token", "POST", "/v1/oauth2/token", Refresh("rt-initial"), "", nullptr, 400,
         "refresh rejected", 200, "access_token"},
    };
    for (const auto& row : rows) {
      const Answer answer =
          Send(row.method, row.path, {row.body}, Length::kDeclared, row.bearer.c_str(), row.header);
      EXPECT_EQ(mode.resume ? row.resumed : row.fresh, answer.status) << row.name << ": " << answer.body;
      EXPECT_NE(std::string::npos, answer.body.find(mode.resume ? row.resumedHas : row.freshHas))
          << row.name << ": " << answer.body;
    }
  }
}

// With --resume, a state.json that is not the cloud's state is refused:
// cloudsim says why and what to do, and ends, and leaves the file as it is,
// rather than starting as a cloud that forgot. So is one with a member, at
// any depth, of another kind than the cloud writes (a text where it writes
// an array would be taken as the set of its characters). A missing one
// starts an empty cloud, and so does one whose members are all of their
// kinds (what a client sent kept as it came, null among it).
TEST_F(Cloudsim, AResumeRefusesAStateItCannotRead) {
  const std::string path = sim_.StateDir() + "/state.json";
  const struct {
    const char* name;
    const char* text;     // nullptr: no state.json
    const char* refusal;  // nullptr: it starts
  } cases[] = {
      {"cut short", R"({"media": {)", "is not valid JSON"},
      {"empty", "", "is not valid JSON"},
      {"not text", "\xff\xfe\xfd", "is not valid JSON"},
      {"an array", "[]", "is not a JSON object"},
      {"media not an object", R"({"media": []})", "has a member \"media\" that is not an object"},
      {"moments not an array", R"({"moments": {}})", "has a member \"moments\" that is not an array"},
      {"a counter that is no number", R"({"counter": "7"})",
       "has a member \"counter\" that is not a whole number"},
      {"a counter below 0", R"({"counter": -5})", "has a member \"counter\" that is not a whole number"},
      {"a counter with a fraction", R"({"counter": 7.5})",
       "has a member \"counter\" that is not a whole number"},
      {"the access tokens a text", R"({"tokens": {"access_tokens": "at-initial"}})",
       "has a member \"tokens.access_tokens\" that is not an array"},
      {"an access token that is no text", R"({"tokens": {"access_tokens": ["at-3", {}]}})",
       "has a member \"tokens.access_tokens[1]\" that is not a text"},
      {"the refresh token a number", R"({"tokens": {"refresh_token": 4}})",
       "has a member \"tokens.refresh_token\" that is not a text"},
      {"a count of refreshes below 0", R"({"tokens": {"refreshes": -1}})",
       "has a member \"tokens.refreshes\" that is not a whole number"},
      {"a medium that is no object", R"({"media": {"med000001": "Photo"}})",
       "has a member \"media.med000001\" that is not an object"},
      {"a medium without its id", R"({"media": {"med000001": {"type": "Photo"}}})",
       "has a member \"media.med000001\" without \"id\""},
      {"a derivative whose id is a number", R"({"derivatives": {"der000002": {"id": 2}}})",
       "has a member \"derivatives.der000002.id\" that is not a text"},
      {"an upload without its parts",
       R"({"uploads": {"upl000003": {"id": "upl000003", "derivative_id": "der000002", "complete": false}}})",
       "has a member \"uploads.upl000003\" without \"parts\""},
      {"an upload's part whose length is a text",
       R"({"uploads": {"upl000003": {"id": "upl000003", "derivative_id": "der000002", "complete": true,)"
       R"( "parts": {"1": {"length": "8", "sha256": "ab"}}}}})",
       "has a member \"uploads.upl000003.parts.1.length\" that is not a whole number"},
      {"an upload complete as a text",
       R"({"uploads": {"upl000003": {"id": "upl000003", "derivative_id": "der000002", "complete": "yes",)"
       R"( "parts": {}}}})",
       "has a member \"uploads.upl000003.complete\" that is not true or false"},
      {"a collection whose media are a text",
       R"({"collections": {"col000004": {"id": "col000004", "media_ids": "med000001", "media_count": 1}}})",
       "has a member \"collections.col000004.media_ids\" that is not an array"},
      {"a moment that is no object", R"({"moments": [{"id": 1}, 2]})",
       "has a member \"moments[1]\" that is not an object"},
      {"a log upload without its length", R"({"logs": [{"sha256": "ab"}]})",
       "has a member \"logs[0]\" without \"length\""},
      {"missing", nullptr, nullptr},
      {"every member of its kind",
       R"({"counter": 9, "media": {}, "moments": [{"id": 1, "medium_id": null, "time": 3}],)"
       R"( "device_status": [null, {"battery": 80}], "logs": [{"length": 0, "sha256": "e3", "x-type": "log"}],)"
       R"( "tokens": {"access_tokens": ["at-7"], "refresh_token": "rt-8", "refreshes": 1, "device_auths": 2}})",
       nullptr},
  };
  sim_.Stop();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text) {
      qvtest::WriteFile(path, c.text);
    } else {
      std::remove(path.c_str());
    }
    const size_t before = Output().size();
    const bool started = sim_.Restart({"--resume"});
    const std::string output = Output().substr(before);
    if (!c.refusal) {
      EXPECT_TRUE(started) << output;
      EXPECT_NE(std::string::npos, sim_.State().find("\"media\": {}"));
      sim_.Stop();
      continue;
    }
    EXPECT_FALSE(started);
    const int status = sim_.ExitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_NE(std::string::npos, output.find("cloudsim: not resumed: " + path + " " + c.refusal)) << output;
    EXPECT_NE(std::string::npos, output.find("; for an empty cloud, remove " + path)) << output;
    EXPECT_EQ(c.text, qvtest::ReadFile(path));
  }
}

}  // namespace
