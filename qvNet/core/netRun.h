// The one way the daemon starts outside programs: an argument vector, fork
// and exec, no shell, so no text of a file or message can run anything but
// the program named in argv[0].
#pragma once

// Starts argv[0] (a full path) with the arguments of the null-terminated
// vector in the background: the program is detached from the daemon, which
// neither waits for it nor leaves a zombie behind. Returns 0 when the
// program was started (a failing exec is not seen here), -1 otherwise.
int run_background(const char* const argv[]);
// Runs argv[0] (a full path) with its arguments and waits for its end.
// Returns its exit status, or -1 when it could not be started or was ended
// by a signal.
int run_wait(const char* const argv[]);
// Starts the program at `path` (a full path) with the argument vector argv
// (argv[0] the name it sees) as a child that the caller stops and collects
// with run_stop. The child leads a process group of its own. Returns the
// child's id, or -1.
int run_child(const char* path, const char* const argv[]);
// Ends a child of run_child and every process left in its group (what it
// started and did not move elsewhere): SIGTERM, at once SIGKILL, then
// collects the child.
void run_stop(int pid);
