/*
 * Grants or refuses a CSI request by key and source mailbox, using one constant table of permitted
 * names. The public checks find the key's row, reduce the source to a program or mailbox name, and
 * compare that name with the list for the operation. Reading and subscribing use the table for
 * secret keys alone, while writing consults it for each key. The proc root is the only state that
 * changes, and each process lookup reads it afresh.
 */
#include "csiAccess.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "csiKeys.h"
#include "qvMailboxes.h"

namespace {

struct Rule {
  int key;
  const char* const* writers;    // null: "CI" open to everyone
  const char* const* readers;    // "ci" of a secret
  const char* const* listeners;  // "CR" of a secret
};

// Lists end with a null entry; a list holding only the null entry is no one.
constexpr const char* kNobody[] = {nullptr};
constexpr const char* kControlLibraryHosts[] = {"qvHTTPServer", "qvControlD", "qvBleSdkD", nullptr};
constexpr const char* kPlatform[] = {"qvPlatform", nullptr};
// The upload program logs in to the cloud with the client secret the
// platform daemon stores.
constexpr const char* kCloudClients[] = {"qvPlatform", "qvXevApp", nullptr};
constexpr const char* kBleCommand[] = {"qvBleSdkD", nullptr};
constexpr const char* kBluetooth[] = {QVMBOXtoBLE, nullptr};

// A key needs a row if it is secret or if its writers are limited. The null reader and listener
// lists stand only on keys that are not secret, where they are not consulted; for a secret key,
// listed() would take null as a refusal.
constexpr Rule kRules[] = {
    {CSI_APP_PASSPHRASE, kNobody, kControlLibraryHosts, kNobody},
    {CSI_ORVANTA_BASE_URL, kPlatform, nullptr, nullptr},
    {CSI_ORVANTA_OAUTH2_CLIENT_SECRET, kNobody, kNobody, kNobody},
    {CSI_ORVANTA_OAUTH2_AUTH_CODE, kNobody, kNobody, kNobody},
    {CSI_HTTP_PASSWORD, kPlatform, kPlatform, kBluetooth},
    {CSI_APP_PW_SSID, kNobody, kNobody, kBluetooth},
    {CSI_XEV_CLIENT_ID, kPlatform, nullptr, nullptr},
    {CSI_XEV_CLIENT_SECRET, kPlatform, kCloudClients, kNobody},
    {CSI_XEV_AUTH_CODE, kBleCommand, kNobody, kNobody},
};

std::string g_procRoot = "/proc";

const Rule* ruleOf(int key) {
  for (const Rule& r : kRules) {
    if (r.key == key) {
      return &r;
    }
  }
  return nullptr;
}

bool listed(const char* const* list, const char* source) {
  if (list == nullptr) {
    return false;
  }
  std::string who = csi_requester(source);
  // A process that has already exited gives an empty name, which is refused before the list is
  // searched.
  if (who.empty()) {
    return false;
  }
  for (; *list != nullptr; ++list) {
    if (who == *list) {
      return true;
    }
  }
  return false;
}

// A secret without a rule is read and subscribed by no one.
bool secretAllowed(int key, const char* source, bool subscribe) {
  if (!csi_key_secret(key)) {
    return true;
  }
  const Rule* r = ruleOf(key);
  if (r == nullptr) {
    return false;
  }
  return listed(subscribe ? r->listeners : r->readers, source);
}

}  // namespace

std::string csi_requester(const char* source) {
  if (source == nullptr) {
    return "";
  }
  size_t prefix = std::strlen(QVMBOX_CSI_PREFIX);
  if (std::strncmp(source, QVMBOX_CSI_PREFIX, prefix) != 0) {
    return source;
  }
  const char* digits = source + prefix;
  long pid = 0;
  // The bare prefix, or one followed by anything but digits such as "/to_csi12a", counts as an
  // ordinary mailbox name and is returned whole.
  if (*digits == '\0') {
    return source;
  }
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || pid > INT_MAX / 10) {
      return source;
    }
    pid = pid * 10 + (*p - '0');
  }
  if (pid <= 0) {
    return "";
  }
  std::string link = g_procRoot + "/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for the NUL added below.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) {
    return "";
  }
  target[n] = '\0';
  // A program replaced on disk while running reads "<path> (deleted)".
  const char* deleted = " (deleted)";
  size_t len = static_cast<size_t>(n);
  size_t dlen = std::strlen(deleted);
  // The suffix goes before the file name is taken: "/usr/bin/qvPlatform (deleted)" becomes
  // "qvPlatform".
  if (len > dlen && std::strcmp(target + len - dlen, deleted) == 0) {
    target[len - dlen] = '\0';
  }
  const char* slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

bool csi_read_allowed(int key, const char* source) {
  return secretAllowed(key, source, false);
}

bool csi_subscribe_allowed(int key, const char* source) {
  return secretAllowed(key, source, true);
}

bool csi_write_allowed(int key, const char* source) {
  const Rule* r = ruleOf(key);
  if (r == nullptr || r->writers == nullptr) {
    // With no writer list to search, an ordinary key is open and a secret one is closed.
    return !csi_key_secret(key);
  }
  return listed(r->writers, source);
}

void csi_set_proc_root(const char* root) {
  g_procRoot = root != nullptr ? root : "/proc";
}
