// The control road when the control daemon's inbox does not exist: the
// control library's interface does not open, nothing is written (the client
// gets no answer), and the server goes on serving.
#include <gtest/gtest.h>

#include "http_fixture.h"
#include "qvtest/csi_double.h"

namespace {

TEST(ControlWithoutDaemon, NothingIsWritten) {
  csidouble::Reset();
  httptest::SetAccessMode(0);
  httptest::ServerScope server;
  ASSERT_TRUE(server.ok());
  const httptest::Response r = httptest::Phone({"http://10.5.5.9/qv/qvControl/command/shutter?p=1"});
  EXPECT_EQ(r.status, 0) << r.head;
  EXPECT_EQ(r.head, "");
  EXPECT_EQ(r.exitCode, 52);  // curl: empty reply from the server
  EXPECT_EQ(httptest::Phone({"http://10.5.5.9/index.html"}).status, 200);
}

}  // namespace
