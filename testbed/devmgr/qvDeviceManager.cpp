// qvDeviceManager stand-in: what the upload program relies on of the device
// manager, with the outcome chosen by a script. The real program obtains the
// camera's device token from the cloud; this one takes it from its script.
//
//   script: the file named by QV_DEVMGR_SCRIPT, else /tmp/qvDeviceManager.json
//   { "outcome": "linked" | "delinked" | "failure" | "hang",
//     "token": "dt-0001",   the token a linked camera gets
//     "code": 133,          byte 3 of the key-97 record of a failure
//     "exit": 1 }           exit status of an outcome other than linked
//
// linked: the token is stored in the key store ("xev/devtoken", encrypted
// under the XEV key) unless it is there already, key 97 becomes 0 0 0 0 and
// the exit status 0.
// delinked: key 97 becomes 0 0 0 150, exit 1. failure: 0 0 0 code, exit
// status "exit". hang: nothing, and it never ends (the caller must stop it).
// Without a script the camera is linked with the token "dt-0001". Every run
// appends "<outcome> <arguments>" to /tmp/qvDeviceManager.log; the token
// itself is never printed.
#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "csi.h"
#include "qvCsiKeys.h"
#include "qvcert.h"
#include "qvcertSetup.h"

namespace {

constexpr const char* kDefaultScript = "/tmp/qvDeviceManager.json";
constexpr const char* kRunLog = "/tmp/qvDeviceManager.log";

struct Script {
  std::string outcome = "linked";
  std::string token = "dt-0001";
  int code = 133;
  int exitStatus = 1;
};

Script readScript() {
  Script script;
  const char* path = std::getenv("QV_DEVMGR_SCRIPT");
  std::ifstream in(path != nullptr && path[0] != '\0' ? path : kDefaultScript);
  if (!in) {
    return script;
  }
  std::stringstream text;
  text << in.rdbuf();
  cJSON* root = cJSON_Parse(text.str().c_str());
  if (root == nullptr) {
    std::fprintf(stderr, "qvDeviceManager: the script is no JSON; the camera counts as linked\n");
    return script;
  }
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "outcome");
  if (cJSON_IsString(item)) {
    script.outcome = item->valuestring;
  }
  item = cJSON_GetObjectItemCaseSensitive(root, "token");
  if (cJSON_IsString(item)) {
    script.token = item->valuestring;
  }
  item = cJSON_GetObjectItemCaseSensitive(root, "code");
  if (cJSON_IsNumber(item)) {
    script.code = item->valueint & 0xFF;
  }
  item = cJSON_GetObjectItemCaseSensitive(root, "exit");
  if (cJSON_IsNumber(item)) {
    script.exitStatus = item->valueint & 0xFF;
  }
  cJSON_Delete(root);
  return script;
}

void logRun(const Script& script, int argc, char** argv) {
  std::ofstream log(kRunLog, std::ios::app);
  log << script.outcome;
  for (int i = 1; i < argc; ++i) {
    log << ' ' << argv[i];
  }
  log << '\n';
}

// The token in the store, "" when there is none or it cannot be read.
std::string storedToken() {
  int length = 0;
  if (getDeviceToken(nullptr, &length) != QV_CERT_OK || length <= 0 || length > 4096) {
    return "";
  }
  std::string token(static_cast<size_t>(length), '\0');
  if (getDeviceToken(reinterpret_cast<unsigned char*>(&token[0]), &length) != QV_CERT_OK || length < 0 ||
      static_cast<size_t>(length) > token.size()) {
    return "";
  }
  token.resize(static_cast<size_t>(length));
  return token;
}

int record(uint8_t code) {
  const uint8_t value[4] = {0, 0, 0, code};
  if (csi_set(CSI_XEV_DEV_MGR_STAER, value, sizeof value) != 0) {
    std::fprintf(stderr, "qvDeviceManager: CSI key 97 could not be written\n");
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Script script = readScript();
  logRun(script, argc, argv);
  if (script.outcome == "hang") {
    for (;;) {
      pause();
    }
  }
  if (script.outcome == "delinked") {
    record(150);
    return 1;
  }
  if (script.outcome != "linked") {
    record(static_cast<uint8_t>(script.code));
    return script.exitStatus;
  }
  if (storedToken() == script.token) {
    // Linked before: the store already holds the token.
    return record(0) == 0 ? 0 : 1;
  }
  mkdir(qvcertStorePath("xev").c_str(), 0700);
  const int rc = fsWriteEncryptedData(
      qvcertStorePath("xev/devtoken").c_str(), reinterpret_cast<const unsigned char*>(script.token.data()),
      static_cast<int>(script.token.size()), QV_CERT_APP_XEV, QV_CERT_KIND_TOKEN);
  if (rc != QV_CERT_OK) {
    std::fprintf(stderr, "qvDeviceManager: the device token could not be stored (%s)\n", qvcertErrorName(rc));
    record(133);
    return 1;
  }
  return record(0) == 0 ? 0 : 1;
}
