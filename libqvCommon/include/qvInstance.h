// One running copy per daemon: a lock on the daemon's pid file, taken at
// start before it detaches.
#pragma once

// The pid files of the daemons that run once.
constexpr const char* QV_PIDFILE_QVNET = "/tmp/qvnet.pid";
constexpr const char* QV_PIDFILE_QVATH = "/tmp/qvath.pid";
constexpr const char* QV_PIDFILE_QVBTMAN = "/tmp/qvbtman.pid";
constexpr const char* QV_PIDFILE_QVPLATFORM = "/tmp/qvplatform.pid";
constexpr const char* QV_PIDFILE_YVO = "/tmp/yvodaemon.pid";
constexpr const char* QV_PIDFILE_CAMSIM = "/tmp/camsim.pid";
constexpr const char* QV_PIDFILE_QVCONTROLD = "/tmp/qvcontrold.pid";
constexpr const char* QV_PIDFILE_QVBLESDKD = "/tmp/qvblesdkd.pid";

// Takes the lock of `pidPath` (a flock on the open file, "/tmp/<name>.pid"
// by convention, created 0644) and writes this process's id into it. The
// lock belongs to the open file, which the detached child of daemon_init
// keeps, so it holds for the daemon's whole life and goes with its end,
// whatever the end.
//
// Returns 0 with the lock held. Otherwise writes one line to standard error
// and the system log and returns non-zero: 1 when another copy holds the
// lock ("<program>: another <program> is already running (pid N); not
// starting a second one"), -1 when the file cannot be opened.
int qvInstanceLock(const char* program, const char* pidPath);

// The refusal of qvInstanceLock, for a daemon that keeps a lock of its own:
// the same line to standard error and the system log, naming `holder` (the
// running copy's process id; "unknown" when it is not above 0).
void qvInstanceRefuse(const char* program, long holder);

// Writes the calling process's id into the locked pid file (after
// daemon_init, whose child carries on). Nothing without the lock.
void qvInstanceWritePid();

// Closes the calling process's own descriptor of the lock; the lock stays
// with the processes that share it. For the child of a program that does
// not detach, forked to work on (a writer) while the program itself may end
// and start again: async-signal-safe, so it can run as a fork handler.
void qvInstanceLeave();

// Whether a running daemon holds the lock of `pidPath` (false when the file
// is missing or nobody holds it).
bool qvInstanceRunning(const char* pidPath);
