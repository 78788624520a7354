// fernwick: the Bluetooth daemon. Start-up: options, detaching, the
// single-instance lock, the signal thread and the manufacturing data; then
// the control loop takes over for good.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwkConfig.h"
#include "fwkDmsg.h"
#include "fwkLog.h"
#include "fwkLoop.h"
#include "qvInstance.h"
#include "qvLog.h"
#include "qvUtil.h"

namespace {

sigset_t g_mask;
int g_lock_fd = -1;

[[noreturn]] void fail(const char* cond) {
  qvAssertFail("fernwick", "main", __LINE__, cond);
}

void daemonize(const char* name) {
  umask(QV_DAEMON_UMASK);
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) < 0)
    fail("!(getrlimit(RLIMIT_NOFILE, &rl) < 0)");
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGHUP, &sa, nullptr) < 0)
    fail("!(sigaction(SIGHUP, &sa, NULL) < 0)");
  pid_t pid = fork();
  if (pid < 0)
    fail("!((pid= fork()) < 0)");
  if (pid > 0)
    _exit(0);
  if (chdir("/tmp/fuse_b/") < 0)
    fail("!(chdir(\"/tmp/fuse_b/\") < 0)");
  rlimit core{RLIM_INFINITY, RLIM_INFINITY};
  int ret = setrlimit(RLIMIT_CORE, &core);
  QV_DMSG(FWK_ERR, "%s: setrlimit ret=%d\n", name, ret);
  rlim_t max = rl.rlim_max == RLIM_INFINITY ? 1024 : rl.rlim_max;
  // The system log's connection is among the descriptors closed below: let
  // go of it first. Left open, the library would take the next descriptor
  // of that number, the pid file's, for its socket and close it on the next
  // line, and with it the single-instance lock.
  closelog();
  close(0);
  for (rlim_t fd = 3; fd < max && fd < 65536; ++fd)
    close(static_cast<int>(fd));
  if (open("/dev/null", O_RDWR) < 0)
    QV_DMSG(FWK_ERR, "%s: no /dev/null\n", name);
  g_log_mode = 0;
  bt_log_openlog(name, LOG_CONS, LOG_DAEMON);
}

// Opens the pid file, creating it 0644; the assertion when it cannot be.
int open_pid_file() {
  int fd = open(FWK_PID_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    fail("fd >= 0");
  return fd;
}

// The pid file holds this process's id as decimal text and its NUL.
void write_pid(int fd) {
  if (ftruncate(fd, 0) == 0) {
    std::string pid = std::to_string(getpid());
    if (pwrite(fd, pid.c_str(), pid.size() + 1, 0) < 0)
      QV_DMSG(FWK_ERR, "%s: pid not written\n", __func__);
  }
}

// The process that holds the pid file's lock, 0 when none does. Only
// reads: the running instance's file stays as it is.
pid_t lock_holder() {
  int fd = open(FWK_PID_PATH, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  pid_t holder = 0;
  if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
    holder = lock.l_pid;
  close(fd);
  return holder;
}

// A second instance says which one runs, then ends through the assertion
// "!assert_single_instance()" (its ASSERT line, status -1), touching
// nothing of the running one's.
[[noreturn]] void refuse_second_instance(pid_t holder, int line) {
  qvInstanceRefuse("fernwick", holder);
  bt_assert_fail("fernwick", "main", line, "!assert_single_instance()");
}

// 0 with the lock held, 1 when another instance holds it.
int assert_single_instance() {
  int fd = open_pid_file();
  if (lockf(fd, F_TLOCK, 0) != 0) {
    if (errno == EACCES || errno == EAGAIN) {
      close(fd);
      return 1;
    }
    fail("!(errno == EACCES || errno == EAGAIN)");
  }
  write_pid(fd);
  g_lock_fd = fd;
  return 0;
}

// Releases the lock before the process ends (a record lock belongs to the
// process, so a second descriptor of the file releases it). 0, or 1 when
// the unlock failed.
int unlock_single_instance_file() {
  int fd = open_pid_file();
  if (lockf(fd, F_ULOCK, 0) != 0) {
    QV_DMSG(FWK_ERR, "%s: unlock failed: %s\n", __func__, std::strerror(errno));
    close(fd);
    return 1;
  }
  write_pid(fd);
  close(fd);
  return 0;
}

// The configuration is read once at start; a reload is not offered.
void reload_config() {
  QV_DMSG(FWK_ERR, "reload configuration file not implemented\n");
}

// Ends the process with 0 from the signal thread. The other threads still
// run, so the globals they use are not destroyed under them: only the
// standard streams are flushed.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  _exit(0);
}

void* handle_signal(void*) {
  for (;;) {
    int signo = 0;
    if (sigwait(&g_mask, &signo) != 0)
      fail("!sigwait(&mask, &signo)");
    switch (signo) {
      case SIGINT:
        QV_DMSG(FWK_ERR, "got SIGINT; exiting\n");
        end_process();
      case SIGTERM:
        QV_DMSG(FWK_ERR, "got SIGTERM; exiting\n");
        QV_DMSG(FWK_ERR, "shutdown SS1 stack\n");
        fwk_shutdown_stack();
        unlock_single_instance_file();
        end_process();
      case SIGHUP:
        QV_DMSG(FWK_ERR, "reload configuration file\n");
        reload_config();
        break;
      default:
        QV_DMSG(FWK_ERR, "unexpected signal %d\n", signo);
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  static daemon_params params;
  // The daemon's own start level, until the CSI notice replaces it.
  g_debug_level = FWK_DEBUG_LEVEL_START;
  const char* slash = std::strrchr(argv[0], '/');
  const char* program = slash ? slash + 1 : argv[0];
  fwk_set_argv(argv);
  bt_log_init();
  // Every line to standard error while the options are read.
  g_log_mode = 1;
  char bad = 0;
  int ret = parse_args(argc, argv, &params, &bad);
  if (ret == 3)
    bt_log_fatal("unrecognized option: -%c", bad);
  if (ret == 2) {
    usage(program);
    exit(2);
  }
  // A second instance is refused before it says anything else or detaches,
  // so that whoever started it sees its lines and its status.
  if (pid_t holder = lock_holder(); holder > 0)
    refuse_second_instance(holder, __LINE__);
  QV_DMSG(FWK_ERR, "pid:%ld, cmd:%s, run_as_daemon:%d, com_port:%u, baud_rate:%u\n",
          static_cast<long>(getpid()), program, g_fwk.run_as_daemon, params.com_port, params.baud_rate);
  g_log_mode = 0;
  QV_DMSG(FWK_ERR, "Starting fernwick daemon\n");
  if (g_fwk.run_as_daemon)
    daemonize(program);
  // Two instances started at once both pass the look above: the lock
  // decides.
  if (assert_single_instance() != 0)
    refuse_second_instance(lock_holder(), __LINE__);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGHUP, &sa, nullptr) < 0)
    fail("!(sigaction(SIGHUP, &sa, NULL) < 0)");
  sigfillset(&g_mask);
  if (pthread_sigmask(SIG_BLOCK, &g_mask, nullptr) != 0)
    fail("!pthread_sigmask(SIG_BLOCK, &mask, NULL)");
  pthread_t tid;
  if (pthread_create(&tid, nullptr, handle_signal, nullptr) != 0)
    fail("!pthread_create(&tid, NULL, handle_signal, 0)");
  // A "cammodel" that is not a number ends the daemon (load_config logs it).
  if (load_config(&params.config) != 0)
    exit(-1);
  bt_cntrl_sm(&params);
}
