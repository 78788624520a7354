// "execute": starts, stops or restarts the camera's streaming program
// "deDaveru" (in "/usr/local/zelko/bin") for up to 16 entries p<i>= (program),
// a<i>= (arguments), c<i>= (start, stop, restart). Every entry is checked
// before any runs: the program name, the command word, and each argument
// word against a strict character set. The program is started with an
// argument vector, never through a shell, and gets the client's address as
// REMOTE_ADDR in its own environment only.
#pragma once

#include <string>
#include <vector>

constexpr int EXECUTE_ENTRIES_MAX = 16;
constexpr const char* EXECUTE_BIN_DIR = "/usr/local/zelko/bin/";
constexpr const char* EXECUTE_PROGRAM = "deDaveru";
constexpr const char* EXECUTE_KILLALL = "/usr/bin/killall";
constexpr size_t EXECUTE_PATH_MAX = 49;
constexpr size_t EXECUTE_ARGS_MAX = 1023;

enum execute_command : int { EXECUTE_START = 0, EXECUTE_STOP = 1, EXECUTE_RESTART = 2 };

struct execute_entry {
  std::string name;
  std::string args;  // decoded: literal '"' removed, URL-decoded, trailing NULs dropped
  int command = EXECUTE_START;
};

// The row: -102 after writing the status reply itself; -3 for a refused
// entry, -4 for arguments with a decoded NUL that more bytes follow
// (nothing has run); -1 or -3
// from the first entry that failed.
int handle_execute(const char* params, void* out, unsigned short outSize);

int run_execute_entry(const execute_entry* entry, const std::string& remoteAddress);
int start_program(const char* name, const std::string& args, const std::string& remoteAddress);
int stop_program(const char* name);

// The argument words of a decoded argument text (split at blanks); false
// when a word holds a character outside letters, digits and "-_.,:=/@+"
// (a NUL among them).
bool execute_split_args(const std::string& args, std::vector<std::string>* words);
// The environment of the started program: this process's, with REMOTE_ADDR
// set to the client's address (left out when there is none).
std::vector<std::string> execute_environment(const std::string& remoteAddress);

// How programs are run: the runner of program_runner.h, or a test's.
struct ExecuteRunner {
  int (*start)(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  int (*run)(const std::vector<std::string>& argv);
  void (*pause)(unsigned milliseconds);
};
// Null restores the real runner.
void execute_set_runner(const ExecuteRunner* runner);
