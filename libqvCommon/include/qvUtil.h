// Daemon start-up and small utilities shared by several programs.
#pragma once

#include <cstdint>

// Detaches into the background unless the parent is process 1: fork (the
// parent exits 0), setsid, working directory "/" (core: core files
// unlimited and "/tmp/fuse_b/"), umask 0. Returns the directory change's
// result, or -1 when the fork failed.
int daemon_init_ext(int core);
int daemon_init();

constexpr const char* QV_CARD_ID_DIR = "/tmp/fuse_d/MISC/";
constexpr const char* QV_CARD_ID_FILE = "card";
constexpr int QV_CARD_ID_LEN = 32;
// Fills out (at least 32 bytes) with the card identifier from
// "/tmp/fuse_d/MISC/card", creating a new one when missing. out is "0"
// after a failure. Returns 0 or -1.
int getCardIDStr(char* out);

// Decodes %XX escapes in place; stores the decoded length.
void unescapeUrl(char* text, int* length);
// First character that is not a blank or tab; null for null or all blanks.
char* trim(char* text);
const char* trim(const char* text);

struct qvModel {
  int32_t id;
  const char* name;
};
constexpr int QV_MODELS = 17;
// Model ids and names, ended by the id -1.
extern const qvModel qvModelTable[QV_MODELS + 1];
// Name of a model id, or null.
const char* get_model_name(int id);
