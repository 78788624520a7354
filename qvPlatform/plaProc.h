// Running programs by name, read from /proc: the device manager is found and
// stopped this way, without a shell.
#pragma once

#include <sys/types.h>

#include <vector>

// Process ids of the programs whose command name or argv[0] base name is
// `name`, this process left out. *ok (when given) is false when /proc could
// not be read.
std::vector<pid_t> pla_proc_find(const char* name, bool* ok = nullptr);
// Sends sig to each program of that name; returns how many got it, or -1
// when /proc could not be read.
int pla_proc_signal(const char* name, int sig);
