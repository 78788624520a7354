// The automation hook: a file on the memory card whose first line begins
// with the access point's passphrase has every further line sent, one line
// as one argument, to the system's "qvsend" script in the background. The
// lines never reach a shell.
#pragma once

constexpr const char* QVAUTO_FILE = "/tmp/fuse_d/qvauto";
constexpr const char* QVSEND_SCRIPT = "/usr/local/zelko/scripts/qvsend";

// Starts argv[0] with its arguments in the background (run_background).
using QvautoRunFn = int (*)(const char* const argv[]);

// Runs the lines of `path` with `buf` (capacity `cap`) as line buffer, only
// when the first line begins with the configured passphrase (a missing or
// empty passphrase runs nothing), whatever `force` says: `force` marks the
// run after a rebuilt or reset configuration, which only logs a refused
// gate. The first line itself never runs. A line that does not fit the buffer is
// logged and skipped whole. Returns the number of lines handed to `run`.
int qvauto_file(const char* path, char* buf, int cap, int force, QvautoRunFn run);
// The hook of the daemon: QVAUTO_FILE, run_background.
int qvauto(char* buf, int cap, int force);
