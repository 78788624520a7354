#include "qvauto.h"

#include <cstdio>
#include <cstring>

#include "netConf.h"
#include "netRun.h"
#include "qvLog.h"

namespace {

// Reads one line into buf without its line end. Returns false at the end of
// the file; *whole is false when the line was longer than the buffer (the
// rest of it is consumed).
bool readLine(FILE* f, char* buf, int cap, bool* whole) {
  if (std::fgets(buf, cap, f) == nullptr) {
    return false;
  }
  size_t n = std::strlen(buf);
  *whole = true;
  if (n > 0 && buf[n - 1] == '\n') {
    buf[--n] = '\0';
  } else if (!std::feof(f)) {
    *whole = false;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  if (n > 0 && buf[n - 1] == '\r') {
    buf[--n] = '\0';
  }
  return true;
}

}  // namespace

int qvauto_file(const char* path, char* buf, int cap, int force, QvautoRunFn run) {
  if (path == nullptr || buf == nullptr || cap < 2 || run == nullptr) {
    return 0;
  }
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    return 0;
  }
  bool whole = true;
  if (!readLine(f, buf, cap, &whole)) {
    std::fclose(f);
    return 0;
  }
  // The gate holds on every path, a rebuilt or reset configuration too: a
  // file on the card runs only when it knows the access point's passphrase.
  const char* pass = conf_get(CONF_USER, "passphrase");
  if (pass == nullptr || pass[0] == '\0' || std::strncmp(buf, pass, std::strlen(pass)) != 0) {
    if (force) {
      QV_DMSG(16, "qvauto > first line is not the passphrase: nothing runs\n");
    }
    std::fclose(f);
    return 0;
  }
  int ran = 0;
  while (readLine(f, buf, cap, &whole)) {
    if (!whole) {
      QV_DMSG(8, "qvauto > line longer than %d bytes skipped\n", cap - 1);
      continue;
    }
    QV_DMSG(8, "qvauto > %s %s\n", QVSEND_SCRIPT, qvLogEscape(buf).c_str());
    const char* argv[] = {QVSEND_SCRIPT, buf, nullptr};
    if (run(argv) == 0) {
      ++ran;
    }
  }
  std::fclose(f);
  return ran;
}

int qvauto(char* buf, int cap, int force) {
  return qvauto_file(QVAUTO_FILE, buf, cap, force, run_background);
}
