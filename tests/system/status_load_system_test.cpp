// The phone's status read under load, run after run: a small load client
// (status_load.py, threads of keep-alive clients ending each run with its
// requests in flight dropped, as a load tool does) asks for the status from
// the phone's address for a bounded time and count, several runs back to
// back. Every answer of every run is 200, and says that the server closes
// the connection after it: no client sends a request into a connection the
// server closed. World: remote_api_world.h.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "csi.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

constexpr uint32_t kCsiAccessMode = 103;

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

struct LoadRun {
  long answers = -1;
  long ok = 0;
  long failures = -1;
  long unannouncedCloses = -1;
  std::string text;
};

// One run of the load client on the phone.
LoadRun load(int connections, int seconds, int most) {
  const char* address = std::getenv("QV_CAMERA_ADDR");
  const std::string url =
      std::string("http://") + (address != nullptr ? address : "10.5.5.9") + "/qv/qvControl/status";
  const std::string script = std::string(std::getenv("QV_SOURCE_DIR")) + "/tests/system/status_load.py";
  LoadRun r;
  r.text = qvtest::RunOnPhone(
      {"python3", script, url, std::to_string(connections), std::to_string(seconds), std::to_string(most)});
  Json json(cJSON_Parse(r.text.c_str()), cJSON_Delete);
  if (!json) {
    return r;
  }
  const cJSON* answers = cJSON_GetObjectItemCaseSensitive(json.get(), "answers");
  const cJSON* failures = cJSON_GetObjectItemCaseSensitive(json.get(), "failures");
  const cJSON* unannounced = cJSON_GetObjectItemCaseSensitive(json.get(), "unannounced_closes");
  const cJSON* ok =
      cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(json.get(), "codes"), "200");
  r.answers = cJSON_IsNumber(answers) ? static_cast<long>(answers->valuedouble) : -1;
  r.failures = cJSON_IsNumber(failures) ? static_cast<long>(failures->valuedouble) : -1;
  r.unannouncedCloses = cJSON_IsNumber(unannounced) ? static_cast<long>(unannounced->valuedouble) : -1;
  r.ok = cJSON_IsNumber(ok) ? static_cast<long>(ok->valuedouble) : 0;
  return r;
}

TEST(StatusLoad, EveryAnswerOfConsecutiveRunsIsOk) {
  World world;
  std::string why;
  ASSERT_TRUE(world.Start({}, &why) && world.StartControlDaemon(&why) && world.StartHttpServer(&why)) << why;
  const uint8_t mode[4] = {0, 0, 0, 0};
  ASSERT_EQ(csi_set(kCsiAccessMode, mode, sizeof mode), 0);
  struct Case {
    int connections;
    int runs;
  };
  for (const Case& c : {Case{8, 3}, Case{1, 2}}) {
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(std::to_string(c.connections) + " connections, run " + std::to_string(run));
      const LoadRun r = load(c.connections, 3, 1000);
      EXPECT_GT(r.answers, 0) << r.text;
      EXPECT_EQ(r.ok, r.answers) << r.text;
      EXPECT_EQ(r.failures, 0) << r.text;
      EXPECT_EQ(r.unannouncedCloses, 0) << r.text;
    }
  }
  EXPECT_TRUE(world.Running());
}

}  // namespace
}  // namespace e2e
