// The station road's DHCP client, busybox udhcpc with the options the
// Wi-Fi manager gives it, against a real DHCP server on the far end of the
// sandbox's "wlan0" (in a namespace "air"). The server is busybox udhcpd:
// dnsmasq and other servers that drop their groups at start cannot run in
// the sandbox's user namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusybox = "/bin/busybox";
constexpr const char* kEvents = "/tmp/udhcpc.events";

bool hasApplets() {
  if (access(kBusybox, X_OK) != 0) {
    return false;
  }
  std::string list = qvtest::Run({kBusybox, "--list"});
  return list.find("udhcpc\n") != std::string::npos && list.find("udhcpd\n") != std::string::npos;
}

void run(const std::vector<std::string>& argv) {
  int status = -1;
  qvtest::Run(argv, &status);
  ASSERT_EQ(status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

std::string wlanAddresses() {
  return qvtest::Run({"/usr/sbin/ip", "-4", "-o", "addr", "show", "dev", "wlan0"});
}

// The far end: "wlan0-air" in namespace "air" with 10.71.0.1/24 and a DHCP
// server handing out 10.71.0.50 (its one address) for 120 s.
class DhcpReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hasApplets()) {
      GTEST_SKIP() << "busybox with udhcpc and udhcpd is not installed (./camera deps)";
    }
    run({"/usr/sbin/ip", "netns", "add", "air"});
    run({"/usr/sbin/ip", "link", "set", "wlan0-air", "netns", "air"});
    run({"/usr/sbin/ip", "-n", "air", "link", "set", "lo", "up"});
    run({"/usr/sbin/ip", "-n", "air", "addr", "add", "10.71.0.1/24", "dev", "wlan0-air"});
    run({"/usr/sbin/ip", "-n", "air", "link", "set", "wlan0-air", "up"});
    run({"/usr/sbin/ip", "link", "set", "wlan0", "up"});
    qvtest::WriteFile("/tmp/udhcpd.conf",
                      "start 10.71.0.50\nend 10.71.0.50\ninterface wlan0-air\nlease_file /tmp/udhcpd.leases\n"
                      "pidfile /tmp/udhcpd.pid\noption router 10.71.0.1\noption subnet 255.255.255.0\n"
                      "option lease 120\n");
    qvtest::WriteFile("/tmp/udhcpd.leases", "");
    server_ = qvtest::Process::Start(
        {"/usr/sbin/ip", "netns", "exec", "air", kBusybox, "udhcpd", "-f", "/tmp/udhcpd.conf"},
        "/tmp/udhcpd.out");
    // The address the events name is put on the interface and taken off
    // again, as the platform's default script does; each event is noted once
    // it is done.
    qvtest::WriteFile(
        "/tmp/udhcpc.script",
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        "  deconfig) ip addr flush dev \"$interface\" ;;\n"
        "  bound|renew) ip addr flush dev \"$interface\"; ip addr add \"$ip/$mask\" dev \"$interface\" ;;\n"
        "esac\n"
        "echo \"$1 $interface $ip $mask $router $lease\" >> " +
            std::string(kEvents) + "\n");
    run({"/bin/chmod", "0755", "/tmp/udhcpc.script"});
  }
  void TearDown() override {
    if (client_.pid() > 0) {
      client_.Stop();
    }
    if (server_.pid() > 0) {
      server_.Stop();
    }
  }

  qvtest::Process server_;
  qvtest::Process client_;
};

// Bound, renewed on SIGUSR1, released on SIGUSR2 (as the manager's release
// and renew do): the address on "wlan0" follows each event.
TEST_F(DhcpReal, UdhcpcLeaseRenewAndReleaseConfigureWlan0) {
  // The manager's options (-i wlan0 -A 8 -S), in the foreground so the test
  // holds its pid, with the script above.
  client_ = qvtest::Process::Start(
      {kBusybox, "udhcpc", "-i", "wlan0", "-A", "8", "-S", "-f", "-s", "/tmp/udhcpc.script", "-T", "1"},
      "/tmp/udhcpc.out");
  ASSERT_TRUE(qvtest::WaitFor([] { return wlanAddresses().find("inet 10.71.0.50/24") != std::string::npos; },
                              30000ms))
      << qvtest::ReadFile("/tmp/udhcpc.out") << qvtest::ReadFile("/tmp/udhcpd.out");
  EXPECT_NE(wlanAddresses().find("inet 10.71.0.50/24"), std::string::npos);
  EXPECT_EQ(qvtest::ReadFile(kEvents), "deconfig wlan0    \nbound wlan0 10.71.0.50 24 10.71.0.1 120\n");

  kill(client_.pid(), SIGUSR1);
  ASSERT_TRUE(
      qvtest::WaitFor([] { return qvtest::ReadFile(kEvents).find("renew ") != std::string::npos; }, 30000ms));
  EXPECT_NE(qvtest::ReadFile(kEvents).find("renew wlan0 10.71.0.50 24 10.71.0.1 120\n"), std::string::npos);
  EXPECT_NE(wlanAddresses().find("inet 10.71.0.50/24"), std::string::npos);

  kill(client_.pid(), SIGUSR2);
  ASSERT_TRUE(
      qvtest::WaitFor([] { return qvtest::Count(qvtest::ReadFile(kEvents), "deconfig") == 2; }, 30000ms));
  EXPECT_EQ(wlanAddresses().find("inet "), std::string::npos);
}

}  // namespace
