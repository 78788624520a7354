// Start-up and bring-up of the daemon: its options, the single-instance
// lock, a controller address the stack refuses (the chip reset asked of
// the real-time side, then the restart once it is done), and sleep and
// wake through the host-wake line. The test stands in for the Bluetooth
// manager and the real-time side.
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bondStore.h"
#include "fwkSandbox.h"
#include "qvMailboxes.h"

namespace {

using namespace fwktest;

int ExitCode(const std::vector<std::string>& argv) {
  int status = 0;
  qvtest::Run(argv, &status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Usage errors end with 2 before anything starts: too many arguments, a
// baud rate other than 115200, an unknown option.
TEST(FernwickStartup, OptionsAsATable) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } const cases[] = {
      {{"-N", "-c", "1", "-g"}, 2},
      {{"-N", "-b", "9600"}, 2},
      {{"-N", "-x"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {FERNWICK_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv[1] + " " + argv[2]);
    EXPECT_EQ(c.code, ExitCode(argv));
  }
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoFWK));
}

// While the options are read every line goes to standard error alone,
// whatever its level, and not to the system log.
TEST(FernwickStartup, OptionLinesGoToStandardErrorOnly) {
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process p = qvtest::Process::Start({FERNWICK_PATH, "-N", "-b", "9600"}, "/tmp/fwk_usage.out");
  int status = p.Wait(10000ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(2, WEXITSTATUS(status));
  std::string out = qvtest::ReadFile("/tmp/fwk_usage.out");
  EXPECT_NE(std::string::npos, out.find("] only baud rate of 115200 currently supported\n")) << out;
  EXPECT_NE(std::string::npos, out.find("usage: fernwick [-N] [-c com_port] [-b baud_rate]")) << out;
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("only baud rate", mark));
}

// A controller address of 11 characters is all zero to the stack, which
// refuses it: the daemon asks the real-time side to reset the chip once,
// and restarts when the reset is reported done; a second instance is
// refused meanwhile.
TEST(FernwickStartup, RefusedAddressResetsTheChipAndRestarts) {
  WriteFactoryData("D8961A12345");
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  unlink(kSock);
  setenv("BTSIM_SOCKET", kSock, 1);
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  Bytes rb = ReceiveCmd(to_ble, "RB");
  ASSERT_FALSE(rb.empty());
  EXPECT_EQ(qvtest::Text("/to_wif"), qvtest::ElementOf(rb, 'C'));
  // The address is given before the stack starts the controller: a refused
  // one leaves the stack unopened (its socket is served from the open on).
  EXPECT_NE(0, access(kSock, F_OK));
  EXPECT_EQ(255, ExitCode({FERNWICK_PATH, "-N"}));
  // A camera-management message of the manager meanwhile finds no pipe to
  // the phone: it is ignored, not answered.
  const size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(Command("BQ", {2, 9, 0, 0, 0, 23, 1, 0x20}));
  EXPECT_TRUE(qvtest::WaitForSyslog("BTgetBQ: pipe is not initialized", mark));
  EXPECT_TRUE(
      qvtest::WaitForSyslog("BTgetBQ: FATAL_ERROR_RESTART is triggered, ignore this failure!!", mark));
  EXPECT_TRUE(ReceiveCmd(to_ble, "BQ").empty());
  // The address is right now: the reset done, the daemon starts again and
  // registers its CSI keys.
  WriteFactoryData();
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(11, {{'A', qvtest::Text("RB")},
                                                               {'B', {}},
                                                               {'E', {0}},
                                                               {'D', qvtest::Text(QVMBOXtoWIF)},
                                                               {'C', qvtest::Text(QVMBOXtoFWK)}})));
  EXPECT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  EXPECT_TRUE(fwk.Running());
  fwk.Stop(15);
}

// A bond store whose white list cannot be loaded (the same peer twice) is
// a failed LE open: the stack is shut down and the chip reset asked for.
TEST(FernwickStartup, WhiteListLoadFailureShutsTheStackDown) {
  WriteFactoryData();
  const char* path = "/tmp/fuse_b/fernwick.json";
  unlink(path);
  unlink("/tmp/fuse_b/fernwick.json.bak");
  BtleServerData data;
  ASSERT_EQ(0, btle_server_init(path, &data));
  data.er[0] = data.ir[0] = 1;
  ASSERT_EQ(0, btle_server_skav(path, &data));
  BtleClient phone;
  const uint8_t addr[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  std::memcpy(phone.addr, addr, 6);
  phone.attrib = 0xAD;
  ASSERT_EQ(0, btle_server_update_all_clients(path, {phone, phone}));
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  setenv("BTSIM_SOCKET", kSock, 1);
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  EXPECT_FALSE(ReceiveCmd(to_ble, "RB").empty());
  EXPECT_TRUE(qvtest::WaitForSyslog("start_bt unable to open bluetooth low energy: -110", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("start_bt unable to open the bluetooth stack: -7", mark));
  EXPECT_TRUE(fwk.Running());
  fwk.Stop(15);
  unlink(path);
}

// Without the router's mailbox from the BLE command daemon the daemon
// cannot work: it ends through the assertion (a process without the right
// to open the mailbox left there).
TEST(FernwickStartup, RouterMailboxFailureEndsTheDaemon) {
  WriteFactoryData();
  mq_unlink(QVMQtoFERNWICK);
  mq_attr attr{};
  attr.mq_maxmsg = 10;
  attr.mq_msgsize = 88;
  mqd_t q = mq_open(QVMQtoFERNWICK, O_RDONLY | O_CREAT, 0, &attr);
  ASSERT_NE(static_cast<mqd_t>(-1), q);
  mq_close(q);
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  setenv("BTSIM_SOCKET", kSock, 1);
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process fwk =
      qvtest::Process::Start({"setpriv", "--bounding-set=-all", "--inh-caps=-all", FERNWICK_PATH, "-N"});
  int status = fwk.Wait(20000ms);
  mq_unlink(QVMQtoFERNWICK);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(2, WEXITSTATUS(status));
  EXPECT_TRUE(qvtest::WaitForSyslog("init_prof_data_router: Err. qvMbox_rxopen_ext fails. ret=-1", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("Assertion at function=init_prof_data_router", mark));
}

// The pid file names the running instance, which a second start cannot
// displace: the second says which instance runs and ends through the
// assertion "!assert_single_instance()" with -1. SIGHUP leaves the daemon
// running, SIGTERM ends it with 0 and frees the lock, so the daemon starts
// again.
TEST(FernwickStartup, PidLockSignalsAndRestart) {
  WriteFactoryData();
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  setenv("BTSIM_SOCKET", kSock, 1);
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  std::string pid = std::to_string(fwk.pid());
  EXPECT_EQ(pid + std::string(1, '\0'), qvtest::ReadFile("/tmp/fernwick.pid"));
  EXPECT_TRUE(qvtest::WaitForSyslog("fernwick bin compiled on ", mark));

  EXPECT_EQ(255, ExitCode({FERNWICK_PATH, "-N"}));
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "fernwick: another fernwick is already running (pid " + pid + "); not starting a second one", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog(":!assert_single_instance()", mark));
  EXPECT_EQ(pid + std::string(1, '\0'), qvtest::ReadFile("/tmp/fernwick.pid"));

  ASSERT_EQ(0, kill(fwk.pid(), SIGHUP));
  EXPECT_TRUE(qvtest::WaitForSyslog("reload configuration file not implemented", mark));
  EXPECT_TRUE(fwk.Running());

  int status = fwk.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(qvtest::WaitForSyslog("got SIGTERM; exiting", mark));

  qvtest::Process again = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  EXPECT_EQ(std::to_string(again.pid()) + std::string(1, '\0'), qvtest::ReadFile("/tmp/fernwick.pid"));
  EXPECT_TRUE(again.Running());
  again.Stop(SIGTERM);
}

// SIGTERM shuts the host stack down and ends the daemon with 0, whatever
// the control loop is doing: nothing of the LE side is closed one by one
// before, and no lock of the loop is waited for.
TEST(FernwickStartup, SigtermShutsTheStackDown) {
  WriteFactoryData();
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  unlink(kSock);
  setenv("BTSIM_SOCKET", kSock, 1);
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  Phone phone;
  ASSERT_TRUE(phone.ConnectServed());
  int status = fwk.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  ASSERT_TRUE(phone.Expect("close")) << phone.seen;
  for (const char* line : {"white_list_clear", "gaps_cleanup", "unregister", "gatt_cleanup"})
    EXPECT_EQ(std::string::npos, phone.seen.find(line)) << line << " in\n" << phone.seen;
  for (const char* line : {"got SIGTERM; exiting", "shutdown SS1 stack"})
    EXPECT_TRUE(qvtest::WaitForSyslog(line, mark)) << line;
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("ble_gatt_mgr_deinit", mark));
}

// Started before the Bluetooth manager, as the system starts them (the
// manager asks for the daemon's capabilities at its own start), the daemon
// keeps the messages of its start until the manager's inbox is there: none
// is lost, the CSI registration among them.
TEST(FernwickStartup, StartMessagesWaitForTheManager) {
  WriteFactoryData();
  mq_unlink(QVMBOXtoBLE);
  setenv("BTSIM_SOCKET", kSock, 1);
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
  // The manager comes once the daemon has got as far as it can without it.
  ASSERT_TRUE(qvtest::WaitFor([&] {
    const std::string log = qvtest::Syslog();
    return log.find("waiting for /to_ble", mark) != std::string::npos ||
           log.find("message dropped", mark) != std::string::npos;
  }));
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  EXPECT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("message dropped", mark));
  fwk.Stop(15);
}

// Without -N the daemon detaches: the detached child holds the lock and
// the bond store it creates is still its owner's alone.
TEST(FernwickStartup, DetachedDaemonKeepsTheBondStorePrivate) {
  WriteFactoryData();
  unlink("/tmp/fuse_b/fernwick.json");
  unlink("/tmp/fuse_b/fernwick.json.bak");
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  setenv("BTSIM_SOCKET", kSock, 1);
  qvtest::Process fwk = qvtest::Process::StartDaemon({FERNWICK_PATH});
  ASSERT_TRUE(fwk.Running());
  ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  EXPECT_EQ(std::to_string(fwk.pid()) + std::string(1, '\0'), qvtest::ReadFile("/tmp/fernwick.pid"));
  struct stat st;
  ASSERT_EQ(0, stat("/tmp/fuse_b/fernwick.json", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  fwk.Stop(SIGTERM);
}

// Suspend releases the host-wake line once the UART sleeps; resume asserts
// it again, and a controller that refuses once is asked a second time.
TEST(FernwickStartup, SleepAndWakeThroughHostWake) {
  WriteFactoryData();
  qvtest::Mailbox to_ble(QVMBOXtoBLE, 40);
  ASSERT_TRUE(to_ble.ok());
  setenv("BTSIM_SOCKET", "/tmp/btsim.sock", 1);
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
  Phone sim;
  ASSERT_TRUE(sim.ConnectServed());
  ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  // On: pairing as peripheral, left with Bluetooth on.
  ASSERT_TRUE(Command("BP", {}));
  EXPECT_EQ(9u, Answer(to_ble, "BP").size());
  ASSERT_TRUE(Command("BX", {1}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));
  ASSERT_TRUE(Command("BS", {0}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BS"));
  ASSERT_TRUE(sim.Expect("uart_sleep 1")) << sim.seen;
  ASSERT_TRUE(sim.Expect("host_wake 0")) << sim.seen;
  ASSERT_TRUE(Command("BR", {0}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BR"));
  ASSERT_TRUE(sim.Expect("uart_sleep 0")) << sim.seen;
  ASSERT_TRUE(sim.Expect("host_wake 1")) << sim.seen;
  // The machine runs on the daemon's own engine: each action is named
  // before it runs, and a wake while on, which the state has no row for, is
  // ignored with the state named (the command then fails).
  ASSERT_TRUE(Command("BR", {0}));
  EXPECT_FALSE(ReceiveCmd(to_ble, "BR").empty());
  for (const std::string line :
       {"sm_timer_register: Timer index=0, sm_timeout_callback=", "Calling sm action func sm_bt_start",
        "Calling sm action func sm_bt_sleep_in_ON", "Calling sm action func sm_bt_wake",
        "state_machine: Warning: event BT_EVENT_WAKE        is ignored. Curr state=BT_ST_ON",
        "init_conn_mgr_sm: init_conn_mgr_sm for list_idx=6 OK. g_Ble_Sensor_disable_security=0"})
    EXPECT_TRUE(qvtest::WaitForSyslog(line, mark)) << line;
  EXPECT_TRUE(fwk.Running());
  fwk.Stop(15);
}

}  // namespace
