// The one way this program starts outside programs: an argument vector,
// fork and exec, no shell, so no text of a request can run anything but the
// program named in argv[0]. Everything the child needs is prepared before
// the fork (the server is multi-threaded); the child only resets its signal
// state, closes inherited descriptors, puts /dev/null on its standard
// streams and executes.
#pragma once

#include <string>
#include <vector>

// Starts argv[0] (a full path) in the background with exactly the
// environment given ("NAME=value" strings), detached in a session of its
// own and never waited for (no zombie is left). 0 once the program runs;
// -1 when argv is empty or not a full path, or fork or exec failed.
int qvhttp_run_background(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Runs argv[0] (a full path) with this process's environment and waits for
// its end. The exit status (0-255), or -1 when it could not be run or ended
// by a signal.
int qvhttp_run_wait(const std::vector<std::string>& argv);
