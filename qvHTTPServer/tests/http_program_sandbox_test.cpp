// The program as the platform starts it: the policy table on standard
// output, an orderly stop on SIGTERM or SIGINT, and a failed start when
// port 80 is taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "qvtest/sandbox.h"

namespace {

// Each run writes a file of its own (the runner appends to an existing one).
std::string s_output;

std::string freshOutput() {
  static int runs = 0;
  s_output = "/tmp/qvHTTPServer." + std::to_string(++runs) + ".out";
  unlink(s_output.c_str());
  return s_output;
}

std::string program() {
  return qvtest::BuildPath("qvHTTPServer/qvHTTPServer");
}

bool outputHas(const std::string& text) {
  return qvtest::WaitFor([&] { return qvtest::ReadFile(s_output).find(text) != std::string::npos; });
}

TEST(Program, PrintsThePolicyTableAndStopsOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    qvtest::Process server = qvtest::Process::Start({program()}, freshOutput());
    ASSERT_TRUE(outputHas("CONN_SOURCE_UNKNOWN      Allow-None"));
    const std::string out = qvtest::ReadFile(s_output);
    EXPECT_NE(out.find("\n== User-Endpoints ==\nSubscribers:  /modlet"), std::string::npos);
    EXPECT_NE(out.find("INTERNAL_CONNECTION_8000 qvTunnel                 qvTunnel                 qvTunnel"),
              std::string::npos);
    EXPECT_TRUE(server.Running());
    const auto start = std::chrono::steady_clock::now();
    const int status = server.Stop(signal, std::chrono::milliseconds(5000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(Program, PortTakenFailsTheStart) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  qvtest::Process server = qvtest::Process::Start({program()}, freshOutput());
  const int status = server.Wait(std::chrono::milliseconds(10000));
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  const std::string out = qvtest::ReadFile(s_output);
  const size_t failed = out.find("Failed to start server - ctx = NULL");
  ASSERT_NE(failed, std::string::npos) << out;
  EXPECT_NE(out.find("80"), std::string::npos);  // the web server's bind message first
  EXPECT_EQ(out.find("POLICY TABLE"), std::string::npos);
}

}  // namespace
