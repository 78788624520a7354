// The mDNS advertisement against the real avahi-daemon: the Wi-Fi manager
// writes its configuration and service file and starts the daemon with its
// own command lines; a phone on the access point's link finds the camera's
// service with avahi-browse. Each side has its own system bus, and the
// phone its own avahi-daemon (avahi-browse asks it), in a mount namespace
// of the phone's so that its /run stays apart from the camera's. The fast
// tests keep checking the files and command lines alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mdnsAdvert.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusConf = "/tmp/bus.conf";
constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";
constexpr const char* kPhoneAvahiConf = "/tmp/phone-avahi.conf";
constexpr const char* kAvahiPidFile = "/run/avahi-daemon/pid";
// Where avahi-daemon reads its static services; on the camera the
// platform points it at the manager's folder.
constexpr const char* kAvahiServices = "/etc/avahi/services";
constexpr const char* kSerial = "C3441324567890";

// A system bus that lets every local client own and call anything: both
// sides run everything as root of the sandbox.
constexpr const char* kBusConfText =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>system</type>\n"
    "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <allow own=\"*\"/>\n"
    "    <allow send_destination=\"*\"/>\n"
    "    <allow receive_sender=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

bool installed() {
  for (const char* path : {"/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse", "/usr/bin/dbus-daemon"}) {
    if (access(path, X_OK) != 0) {
      return false;
    }
  }
  return true;
}

void run(const std::vector<std::string>& argv) {
  int status = -1;
  qvtest::Run(argv, &status);
  ASSERT_EQ(status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

MdnsIdentity identity(const char* model, const char* firmware) {
  return MdnsIdentity{
      kSerial, model, firmware, MDNS_PLATFORM_VERSION, MDNS_AP_ADDRESS, {0x04, 0x41, 0x69, 0x12, 0x34, 0x56}};
}

class MdnsReal : public testing::Test {
 protected:
  void SetUp() override {
    if (!installed()) {
      GTEST_SKIP() << "avahi-daemon, avahi-utils or dbus is not installed (./camera deps)";
    }
    unlink(MDNS_SERVICE_FILE);
    unlink(MDNS_AVAHI_CONF);
    mkdir(MDNS_SERVICES_DIR, 0755);
    run({"/usr/bin/mount", "--bind", MDNS_SERVICES_DIR, kAvahiServices});
    bound_ = true;
    qvtest::WriteFile(kBusConf, kBusConfText);
    mkdir("/run/dbus", 0755);
    bus_ = qvtest::Process::Start(
        {"/usr/bin/dbus-daemon", "--config-file", kBusConf, "--nofork", "--nopidfile"}, "/tmp/bus.out");
    ASSERT_TRUE(qvtest::WaitFor([] { return access(kBusSocket, F_OK) == 0; }, 10000ms));

    // The phone: a bus and an avahi-daemon of its own, in its network
    // namespace and a mount namespace of its own (the bus holds it).
    phoneBus_ = qvtest::Process::Start(
        {"/usr/sbin/ip", "netns", "exec", "phone", "/bin/sh", "-c",
         std::string("mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs ") + kAvahiServices +
             " && mkdir /run/dbus && exec /usr/bin/dbus-daemon --config-file " + kBusConf +
             " --nofork --nopidfile"},
        "/tmp/phone-bus.out");
    // Ready once the shell has made its mounts and become the bus, and the
    // bus listens (until then /proc/PID/root is still the camera's view).
    const std::string proc = "/proc/" + std::to_string(phoneBus_.pid());
    ASSERT_TRUE(qvtest::WaitFor(
        [&proc] {
          char exe[64] = "";
          ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
          return n > 0 && std::string(exe, static_cast<size_t>(n)) == "/usr/bin/dbus-daemon" &&
                 access((proc + "/root" + kBusSocket).c_str(), F_OK) == 0;
        },
        10000ms))
        << qvtest::ReadFile("/tmp/phone-bus.out");
    qvtest::WriteFile(kPhoneAvahiConf,
                      "[server]\nhost-name=phone\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=phone0\n"
                      "[publish]\ndisable-publishing=yes\n");
    phoneAvahi_ = qvtest::Process::Start(
        onPhone({"/usr/sbin/avahi-daemon", "--no-drop-root", "--no-rlimits", "-f", kPhoneAvahiConf}),
        "/tmp/phone-avahi.out");
  }

  void TearDown() override {
    camera_.Stop();
    phoneAvahi_.Stop();
    phoneBus_.Stop();
    bus_.Stop();
    if (bound_) {
      run({"/usr/bin/umount", kAvahiServices});
    }
  }

  // argv run in the phone's network and mount namespaces.
  std::vector<std::string> onPhone(std::vector<std::string> argv) const {
    std::vector<std::string> full = {
        "/usr/bin/nsenter", "-t", std::to_string(phoneBus_.pid()), "-m", "-n", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // The manager's set-up; the daemon it started, followed by its pid.
  void setUpAdvert(const MdnsIdentity& id) {
    ASSERT_EQ(qvAth_mDNS_setup(id), 0);
    ASSERT_TRUE(qvtest::WaitFor([] { return !qvtest::ReadFile(kAvahiPidFile).empty(); }, 10000ms))
        << qvtest::Syslog();
    pid_t pid = static_cast<pid_t>(std::stol(qvtest::ReadFile(kAvahiPidFile)));
    if (camera_.pid() != pid) {
      camera_ = qvtest::Process::Attach(pid);
    }
  }

  // The resolved entries of the camera's service type the phone sees
  // ("=;phone0;IPv4;name;type;domain;host;address;port;txt...").
  std::vector<std::string> resolved() const {
    std::istringstream in(qvtest::Run(onPhone({"/usr/bin/avahi-browse", "-rtp", "_zelko-web._tcp"})));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("=;", 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }
  // Waits until the phone sees exactly one resolved entry and returns it,
  // its address written as 10.5.5.9 when it is one of the camera's own on
  // ap0: avahi also publishes ap0's link-local IPv6 address over IPv4 mDNS,
  // and the phone's resolver answers with either record.
  std::string found() const {
    std::string entry;
    qvtest::WaitFor(
        [&] {
          std::vector<std::string> r = resolved();
          entry = r.size() == 1 ? r[0] : "";
          return !entry.empty();
        },
        60000ms);
    return cameraAddressAsIpv4(entry);
  }
  static std::string cameraAddressAsIpv4(const std::string& entry) {
    // The address is the eighth field.
    size_t start = 0;
    for (int field = 0; field < 7 && start != std::string::npos; ++field) {
      start = entry.find(';', start);
      start = start == std::string::npos ? start : start + 1;
    }
    const size_t end = start == std::string::npos ? start : entry.find(';', start);
    if (end == std::string::npos) {
      return entry;
    }
    const std::string address = entry.substr(start, end - start);
    int status = -1;
    const std::string own = qvtest::Run({"/usr/sbin/ip", "-6", "-o", "addr", "show", "dev", "ap0"}, &status);
    if (address.find(':') == std::string::npos || status != 0 ||
        own.find(" " + address + "/") == std::string::npos) {
      return entry;
    }
    return entry.substr(0, start) + "10.5.5.9" + entry.substr(end);
  }

  bool bound_ = false;
  qvtest::Process bus_;
  qvtest::Process phoneBus_;
  qvtest::Process phoneAvahi_;
  qvtest::Process camera_;
};

constexpr const char* kEntryHead =
    "=;phone0;IPv4;C3441324567890;_zelko-web._tcp;local;C3441324567890.local;10.5.5.9;80;";

// The service the manager's file describes is what the phone finds: the
// camera's name, host, address, port 80 and the four text records. A
// second set-up reloads the running daemon and the service stays; the
// suspend moves the file aside and avahi withdraws the service; the resume
// brings it back.
TEST_F(MdnsReal, PhoneFindsTheCameraServiceWithItsTextRecords) {
  setUpAdvert(identity("HERO12 Black", "H23.01.01.10.00"));
  std::string entry = found();
  ASSERT_EQ(entry.rfind(kEntryHead, 0), 0u) << entry << "\n" << qvtest::Syslog();
  for (const char* txt : {"\"model=HERO12 Black\"", "\"fw_version=H23.01.01.10.00\"",
                          "\"platform_version=091512e\"", "\"protocol_version=1\""}) {
    EXPECT_NE(entry.find(txt), std::string::npos) << txt << " in " << entry;
  }

  // A second set-up finds the daemon running and has it reload.
  pid_t first = camera_.pid();
  setUpAdvert(identity("HERO12 Black", "H23.01.01.10.00"));
  EXPECT_EQ(camera_.pid(), first);
  EXPECT_EQ(found(), entry);

  ASSERT_EQ(qvAth_mDNS_services_stop(), 1);
  EXPECT_TRUE(qvtest::WaitFor([this] { return resolved().empty(); }, 60000ms));
  ASSERT_EQ(qvAth_mDNS_services_start(), 1);
  EXPECT_EQ(found(), entry);
}

// Quotes, markup characters and non-ASCII text in the model and firmware
// still make a service avahi loads and publishes; the quotes and markup
// reach the phone as they are, while bytes outside printable ASCII are left
// out of the file (avahi's XML parser refuses a file that is not UTF-8).
TEST_F(MdnsReal, QuotesAndNonAsciiStillGiveAValidService) {
  setUpAdvert(identity("HERO \"12\" <Black> & 'Co'", "H1.01 \xc3\xa9t\xc3\xa9\x01"));
  std::string entry = found();
  ASSERT_EQ(entry.rfind(kEntryHead, 0), 0u) << entry << "\n" << qvtest::Syslog();
  EXPECT_NE(entry.find("\"model=HERO \\\"12\\\" <Black> & 'Co'\""), std::string::npos) << entry;
  EXPECT_NE(entry.find("\"fw_version=H1.01 t\""), std::string::npos) << entry;
}

}  // namespace
