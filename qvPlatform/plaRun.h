// The one way the platform daemon starts outside programs: an argument
// vector, fork and exec, never a shell, so no text of a request can run
// anything but the program named in argv[0].
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs argv[0] (a full path) with exactly the environment `env` ("NAME=value"
// strings). Its standard input is at its end at once; its standard output is
// read while it runs, the first cap - 1 bytes kept in out with a
// terminating zero (the rest read and dropped, so the program never blocks
// on a full pipe); its standard error is read and dropped. Waits for its end.
// Returns 0 when it ran (out holds what it wrote, *status its wait status;
// a program that could not be executed leaves out empty), -1 when it could
// not be started (out empty).
int pla_run_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env, char* out,
                    size_t cap, int* status);

// Starts argv[0] (a full path) in the background with this process's
// environment; never waited for, no zombie left. 0 once started, -1 when it
// could not be.
int pla_run_background(const std::vector<std::string>& argv);
