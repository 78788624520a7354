/*
 * Starts, stops or restarts a program on request of an HTTP client. A request carries numbered
 * entries (p1, a1, c1, then p2 and so on); handle_execute first collects and checks them all, then
 * runs them in order, so a malformed entry is refused before any program is touched. Each entry
 * must name an existing file, and the start and stop steps then accept EXECUTE_PROGRAM alone.
 * Processes and pauses go through the shared s_runner table, which can be replaced. On success the
 * handler sends the reply itself.
 */
#include "command_execute.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "command_params.h"
#include "control_request.h"
#include "http_utils.h"
#include "program_runner.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvcontrol_http.h"

extern char** environ;

namespace {

void sleepMs(unsigned milliseconds) {
  usleep(milliseconds * 1000u);
}

const ExecuteRunner kRealRunner = {qvhttp_run_background, qvhttp_run_wait, sleepMs};
// The table start_program and stop_program call through. Only the pointer is kept, so a table
// given to execute_set_runner must live as long as it is in use.
const ExecuteRunner* s_runner = &kRealRunner;

// Indexed by the command constants: collectEntry stores the matching index as the command, so this
// order must follow EXECUTE_START to EXECUTE_RESTART.
const char* const kCommandWords[] = {"start", "stop", "restart"};

// The shell's operators are refused in an argument text; every other byte
// goes into its word as it is (no shell reads it). A NUL would end the
// word: it is refused too (strchr() would find the set's own terminator).
bool allowedInArgument(char c) {
  return c != '\0' && std::strchr(";|<>&", c) == nullptr;
}

// Builds the key of a numbered parameter: "p" and 2 give "p2=".
std::string key(const char* prefix, int i) {
  return prefix + std::to_string(i) + "=";
}

// Reads and checks entry i: 0, or the result that refuses the request
// (after the log line).
int collectEntry(const char* params, int i, execute_entry* entry) {
  // The result is not needed here, because the test for an empty name decides.
  cmd_param(params, key("p", i).c_str(), entry->name);
  if (entry->name.empty()) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid namelength=0");
    return QV_ERR_INVALID_PARAM;
  }
  std::string args;
  cmd_param(params, key("a", i).c_str(), args);
  std::string word;
  if (!cmd_param(params, key("c", i).c_str(), word) || word.empty()) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid commandlength=0");
    return QV_ERR_INVALID_PARAM;
  }
  // -1 marks a word not in the table. The match is exact, so "Start" is refused.
  entry->command = -1;
  for (int c = EXECUTE_START; c <= EXECUTE_RESTART; ++c) {
    if (word == kCommandWords[c]) {
      entry->command = c;
    }
  }
  if (entry->command < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid EXECUTE command %s", qvLogEscape(word).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  // The name is later appended to EXECUTE_BIN_DIR, and ".." could lead out of that directory. The
  // test is for the text anywhere, so a name such as "a..b" is refused as well.
  if (entry->name.find("..") != std::string::npos) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid program %s", qvLogEscape(entry->name).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  // The arguments become argv words of their own, split at blanks; the
  // shell's operators are refused.
  std::string unquoted;
  // Quotes are dropped, not honoured: -m "a b" ends up as the three words -m, a and b. This
  // happens before decoding, so a quote still written as %22 here stays in its word.
  for (char c : args) {
    if (c != '"') {
      unquoted += c;
    }
  }
  entry->args = urlDecode(unquoted);
  // A decoded NUL ("%00", or "%"00" once the quote is gone) with more of
  // the arguments behind it would end the program's argument there: the
  // request is refused as malformed. NULs at the end cut nothing and go.
  if (!cmd_drop_trailing_nuls(entry->args)) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid program %s: a decoded NUL in its arguments",
            qvLogEscape(entry->name).c_str());
    return QV_ERR_INCOMPLETE_CGI_PARAM;
  }
  // This split is only a check, made on the decoded text so that an encoded operator is seen too.
  // The words are discarded and start_program splits entry->args again.
  std::vector<std::string> words;
  if (entry->args.size() > EXECUTE_ARGS_MAX || !execute_split_args(entry->args, &words)) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid program %s", qvLogEscape(entry->name).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  return 0;
}

// Empty when there is no connection; execute_environment then leaves REMOTE_ADDR out altogether.
std::string clientAddress() {
  const mg_request_info* ri = g_cgi_connection != nullptr ? mg_get_request_info(g_cgi_connection) : nullptr;
  return ri != nullptr ? ri->remote_addr : "";
}

}  // namespace

void execute_set_runner(const ExecuteRunner* runner) {
  s_runner = runner != nullptr ? runner : &kRealRunner;
}

// Runs of blanks count as one separator and never yield empty words: "a  b" gives a and b. On
// false, *words may hold the words before the refused byte ("a b;c" leaves a), so callers must not
// use it.
bool execute_split_args(const std::string& args, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  for (char c : args) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) {
        words->push_back(word);
        word.clear();
      }
      continue;
    }
    if (!allowedInArgument(c)) {
      return false;
    }
    word += c;
  }
  if (!word.empty()) {
    words->push_back(word);
  }
  return true;
}

// Copies this process's environment without its own REMOTE_ADDR, so that the program sees the
// client's address or none, never an inherited one or two entries of that name.
std::vector<std::string> execute_environment(const std::string& remoteAddress) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "REMOTE_ADDR=", 12) != 0) {
      env.emplace_back(*e);
    }
  }
  if (!remoteAddress.empty()) {
    env.push_back("REMOTE_ADDR=" + remoteAddress);
  }
  return env;
}

// Checks the name and arguments itself and does not rely on the caller having done so. The path is
// built from constants, and each argument word becomes its own argv element.
int start_program(const char* name, const std::string& args, const std::string& remoteAddress) {
  if (std::strcmp(name, EXECUTE_PROGRAM) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "start: not in whitelist");
    return QV_ERR_INVALID_PARAM;
  }
  std::vector<std::string> argv = {std::string(EXECUTE_BIN_DIR) + EXECUTE_PROGRAM};
  std::vector<std::string> words;
  if (!execute_split_args(args, &words)) {
    return QV_ERR_INVALID_PARAM;
  }
  argv.insert(argv.end(), words.begin(), words.end());
  if (s_runner->start(argv, execute_environment(remoteAddress)) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "start: cannot start %s", argv[0].c_str());
    return -1;
  }
  return 0;
}

// Asks first, then forces: SIGINT gives the program 50 ms to end by itself before signal 9 ends
// whatever is left.
int stop_program(const char* name) {
  if (std::strcmp(name, EXECUTE_PROGRAM) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "stop: not in whitelist");
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Stopping deDaveru");
  s_runner->run({EXECUTE_KILLALL, "-s", "SIGINT", EXECUTE_PROGRAM});
  s_runner->pause(50);
  QV_KLOG(UTIL_LOG_DEBUG, "Issuing command %s", "killall -9 deDaveru");
  // Only a negative result is a failure. A positive one passes, so finding nothing left to kill
  // does not keep a restart from going on to its start.
  if (s_runner->run({EXECUTE_KILLALL, "-9", EXECUTE_PROGRAM}) < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "stop: cannot run %s", EXECUTE_KILLALL);
    return -1;
  }
  return 0;
}

// Opening the file only proves that it exists and can be read. A path longer than EXECUTE_PATH_MAX
// is reported in the same way as a missing program.
int run_execute_entry(const execute_entry* entry, const std::string& remoteAddress) {
  const std::string path = EXECUTE_BIN_DIR + entry->name;
  FILE* program = path.size() <= EXECUTE_PATH_MAX ? std::fopen(path.c_str(), "rb") : nullptr;
  if (program == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Program does not exist %s", qvLogEscape(entry->name).c_str());
    return -1;
  }
  std::fclose(program);
  QV_KLOG(UTIL_LOG_DEBUG, "Checking command");
  switch (entry->command) {
    case EXECUTE_START:
      return start_program(entry->name.c_str(), entry->args, remoteAddress);
    case EXECUTE_STOP:
      return stop_program(entry->name.c_str());
    case EXECUTE_RESTART: {
      QV_KLOG(UTIL_LOG_DEBUG, "Restart, doing a stop first");
      // The start depends on the stop: after a failed stop the old program may still run, and a
      // second one is not started beside it.
      int rc = stop_program(entry->name.c_str());
      if (rc == 0) {
        QV_KLOG(UTIL_LOG_DEBUG, "Starting");
        rc = start_program(entry->name.c_str(), entry->args, remoteAddress);
        if (rc == 0) {
          QV_KLOG(UTIL_LOG_DEBUG, "Started");
        }
      }
      return rc;
    }
  }
  // Reached only with a command outside the three constants, which collectEntry does not let
  // through.
  return QV_ERR_INVALID_PARAM;
}

int handle_execute(const char* params, void*, unsigned short) {
  // The client's address reaches the started program through its own
  // environment; this process's environment is never changed.
  const std::string remoteAddress = clientAddress();
  QV_KLOG(UTIL_LOG_INFO, "Setting REMOTE_ADDR variable to %s", remoteAddress.c_str());
  std::vector<execute_entry> entries;
  for (int i = 1; i <= EXECUTE_ENTRIES_MAX; ++i) {
    std::string name;
    // Entry 1 is not probed, so a request without any entry reaches collectEntry and is refused
    // there. Later entries end at the first missing number: with p1, p2 and p4, the fourth is
    // ignored.
    if (i > 1 && !cmd_param(params, key("p", i).c_str(), name)) {
      break;
    }
    execute_entry entry;
    const int rc = collectEntry(params, i, &entry);
    if (rc != 0) {
      return rc;
    }
    entries.push_back(entry);
  }
  // The first failure ends the run and becomes the result; what earlier entries started or stopped
  // stays that way.
  for (const execute_entry& entry : entries) {
    const int rc = run_execute_entry(&entry, remoteAddress);
    if (rc != 0) {
      return rc;
    }
  }
  if (g_cgi_connection != nullptr) {
    static const char kBody[] = "{\"status\":\"0\" }\n\n";
    // The size less one keeps the terminating NUL out of the body.
    UTILS_SendReply(g_cgi_connection, "200 OK\r\n", QVCONTROL_JSON_CONTENT_TYPE, kBody, sizeof kBody - 1);
  }
  // Tells the caller that the reply has gone out, so that it does not send a second one.
  return QV_ERR_RESPONSE_ALREADY_SENT;
}
