// The one way the daemon starts outside programs: an argument vector, fork
// and exec, no shell, so no text of a file or message can run anything but
// the program named in argv[0].
#pragma once

// Starts argv[0] (a full path) with the arguments of the null-terminated
// vector in the background: the program is detached from the daemon, which
// neither waits for it nor leaves a zombie behind. Returns 0 when the
// program was started (a failing exec is not seen here), -1 otherwise.
int run_background(const char* const argv[]);
