// The control road when the control daemon's inbox does not exist: after
// the control library's twelve attempts the client gets a 500 JSON answer,
// and the server goes on serving.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include "http_fixture.h"
#include "qvtest/csi_double.h"

namespace {

TEST(ControlWithoutDaemon, Answers500) {
  csidouble::Reset();
  httptest::SetAccessMode(0);
  httptest::ServerScope server;
  ASSERT_TRUE(server.ok());
  const httptest::Response r = httptest::Phone({"http://10.5.5.9/qv/qvControl/command/shutter?p=1"});
  EXPECT_EQ(r.status, 500);
  cJSON* body = cJSON_Parse(r.body.c_str());
  ASSERT_NE(body, nullptr) << r.body;
  EXPECT_STREQ(cJSON_GetObjectItem(body, "path_info")->valuestring, "command/shutter");
  EXPECT_STREQ(cJSON_GetObjectItem(body, "error_msg")->valuestring, "500 Internal Server Error\r\n");
  cJSON_Delete(body);
  EXPECT_EQ(httptest::Phone({"http://10.5.5.9/index.html"}).status, 200);
}

}  // namespace
