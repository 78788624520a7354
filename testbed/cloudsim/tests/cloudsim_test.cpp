// cloudsim's own behaviour where the camera's tests rely on it being the
// cloud's: the storage's refusal of a part without a length, scripted rules
// used up only by requests they answer, and state.json following what the
// cloud holds. Requests go through libcurl over TLS, as the camera's do.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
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
  // or none), those of other methods posted.
  Answer Send(const std::string& method, const std::string& path, Source body = {},
              Length length = Length::kDeclared, const char* bearer = "at-initial") {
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

  // A medium, its derivative and an upload of it: the storage address of
  // its parts, "/storage/<upload>/".
  std::string NewUpload() {
    const std::string medium = Member(Send("POST", "/media", {R"({"type": "Video"})"}).body, "id");
    const std::string derivative =
        Member(Send("POST", "/derivatives",
                    {R"({"camera_positions": "default", "file_extension": "mp4", "label": "source",
                         "type": "source", "medium_id": ")" +
                     medium + "\"}"})
                   .body,
               "id");
    const std::string upload =
        Member(Send("POST", "/user-uploads", {R"({"derivative_id": ")" + derivative + "\"}"}).body, "id");
    return upload.empty() ? "" : "/storage/" + upload + "/";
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
  const std::string storage = NewUpload();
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
  const std::string storage = NewUpload();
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

}  // namespace
