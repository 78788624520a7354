// The commands of the phone's legacy paths ("/modlet", "/qv/qvModlet",
// "/qv/qvCamera"): the two-letter codes that the network manager's table of
// category 2 (CAT_CGI_KQ_CMD) takes, in its order, each with the argument
// lengths (min to max bytes) its row accepts. A request of any other code,
// or with an argument outside its row's limits, runs no command: the
// network manager refuses it with its "Unexpected" line. The network
// manager's table is checked against this one when it is compiled, so the
// HTTP server can tell before it logs a request whether it will run.
#pragma once

#include <cstdint>

struct qvLegacyCommand {
  char code[3];
  uint16_t min;
  uint16_t max;
};

inline constexpr qvLegacyCommand QV_LEGACY_COMMANDS[] = {
    {"DB", 0, 9},    {"WM", 1, 1},    {"WE", 1, 1},    {"NE", 1, 1},  {"NI", 2, 2},     {"CL", 97, 97},
    {"CT", 97, 97},  {"CQ", 2, 66},   {"CD", 1, 97},   {"al", 4, 5},  {"PD", 2, 2},     {"PX", 0, 0},
    {"IC", 1, 1},    {"HR", 0, 2},    {"SO", 0, 0},    {"BC", 1, 33}, {"LC", 600, 600}, {"KX", 2, 17},
    {"RP", 0, 20},   {"SP", 0, 1500}, {"OP", 0, 1500}, {"rp", 0, 0},  {"sp", 0, 0},     {"FC", 1, 1},
    {"TF", 1, 1},    {"pz", 0, 0},    {"qv", 0, 0},    {"wm", 0, 0},  {"we", 0, 0},     {"ne", 0, 0},
    {"NN", 0, 0},    {"TC", 1, 1500}, {"SH", 1, 1},    {"PW", 1, 1},  {"CP", 1, 1},     {"EV", 1, 97},
    {"NO", 0, 0},    {"OF", 1, 1},    {"OO", 1, 1},    {"RS", 0, 0},  {"LD", 1, 1},     {"AP", 1, 336},
    {"cv", 0, 0},    {"ev", 1, 32},   {"lc", 0, 1},    {"pf", 0, 0},  {"pw", 0, 0},     {"ap", 0, 0},
    {"sd", 0, 0},    {"se", 0, 0},    {"sh", 0, 0},    {"vs", 0, 0},  {"sn", 0, 0},     {"wt", 0, 1},
    {"BL", 0, 1500}, {"et", 0, 0},
};
inline constexpr int QV_LEGACY_COMMAND_COUNT =
    static_cast<int>(sizeof QV_LEGACY_COMMANDS / sizeof QV_LEGACY_COMMANDS[0]);

// True when the first two bytes of `cmd` (both readable; a NUL counts as a
// byte, as in the message) name a command of the table and `argLen` bytes
// are within its row's limits.
inline bool qvLegacyCommandRuns(const char* cmd, int argLen) {
  if (cmd == nullptr) {
    return false;
  }
  for (const qvLegacyCommand& c : QV_LEGACY_COMMANDS) {
    if (c.code[0] == cmd[0] && c.code[1] == cmd[1]) {
      return argLen >= c.min && argLen <= c.max;
    }
  }
  return false;
}
