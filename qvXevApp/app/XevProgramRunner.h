// How the upload program runs outside programs (the device manager, ntpd):
// an argument vector, never a shell, and a time limit where the caller
// gives one (ntpd's), so such a program cannot hold the controller thread
// for ever.
//
// The program is forked and executed; between the two the child makes only
// async-signal-safe calls, as befits this multithreaded process, and a
// failed exec reaches the parent through a pipe. The child starts with an
// empty signal mask and default actions (the program's own threads block
// its signals), in a process group of its own, so a program that outlives
// its limit is killed with its children. It also ends with the upload
// program (SIGKILL at its parent's death), so a program that hangs never
// outlives a killed upload program. The wait sleeps on the kernel (a pidfd)
// until the program ends or its limit passes.
#pragma once

#include <string>
#include <vector>

enum XevRunResult {
  kXevRun_Exited = 0,      // the program ended; *status holds its wait status
  kXevRun_NotStarted = 1,  // no child (pipe or fork failed); *status holds the errno
  kXevRun_TimedOut = 2,    // killed at the limit; *status holds its wait status
  kXevRun_ExecFailed = 3,  // the child could not run the program (it ended
                           // with 127); *status holds the exec's errno
};

// Runs argv[0] (a full path) with argv and this process's environment and
// waits for its end, at most `limitMs` milliseconds from the fork (0 or
// less: no limit); a child that has not reached its exec by then is killed
// as one that runs too long.
XevRunResult XevRunProgram(const std::vector<std::string>& argv, int limitMs, int* status);
