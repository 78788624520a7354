/*
 * Decides whether a request may go on, and prints the rules behind that decision. qvpolicy_check
 * gathers the connection's source, the access mode and the handler for the path, and
 * qvpolicy_decide turns them into a verdict by going from the matrix to a policy number and from
 * there to the policy's two permissions. Refusals share one function that logs and sends the 403.
 * The printing functions read the same tables, so their output shows the rules in force.
 */
#include "qvpolicy.h"

#include <cstring>

#include "conn_source.h"
#include "csi_lock.h"
#include "legacy_message.h"
#include "qvLog.h"

// Indexed by http_policy_number, so the order of the rows must follow the enum: the matrix entry
// QV_POLICY_WIRELESS_OFFLOAD, 3, has to find "Wireless-Offload" here.
const http_policy qvpolicy_table[QV_POLICY_COUNT] = {
    {"Allow-None", 0, 0},       {"qvTunnel", 1, 1},       {"TLS-Pairing(disabled)", 0, 0},
    {"Wireless-Offload", 1, 1}, {"User-Endpoints", 1, 1},
};

// [source][mode]: modes "Access point", "Camera as hub", "Network mode".
const int qvpolicy_matrix[QV_CONN_SOURCES][QV_ACCESS_MODES] = {
    {QV_POLICY_USER_ENDPOINTS, QV_POLICY_ALLOW_NONE, QV_POLICY_TLS_PAIRING},       // UNKNOWN_SELF_SIGNED
    {QV_POLICY_USER_ENDPOINTS, QV_POLICY_ALLOW_NONE, QV_POLICY_WIRELESS_OFFLOAD},  // PAIRED_DEVICE
    {QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE},            // CA_ERROR
    {QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE},            // UNKNOWN_USER
    {QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE},            // KNOWN_CA_ERROR
    {QV_POLICY_USER_ENDPOINTS, QV_POLICY_ALLOW_NONE, QV_POLICY_WIRELESS_OFFLOAD},  // REGISTERED_DEVICE
    {QV_POLICY_USER_ENDPOINTS, QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE},        // NON_TLS_CONNECTION
    {QV_POLICY_QVTUNNEL, QV_POLICY_QVTUNNEL, QV_POLICY_QVTUNNEL},                  // INTERNAL_CONNECTION_8000
    {QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE},            // INTERNAL_CONNECTION_8001
    {QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE, QV_POLICY_ALLOW_NONE},            // CONN_SOURCE_UNKNOWN
};

namespace {

// Bounds the scan of a subscription list that lacks its QV_POLICY_COUNT end mark. A policy placed
// after the sixteenth entry is not seen.
constexpr int kMaxListLength = 16;
const char* const kModeNames[QV_ACCESS_MODES] = {"Access point", "Camera as hub", "Network mode"};

// A handler without a list subscribes to nothing, so a null list gives false and the handler is
// refused.
bool listNames(policy_subscription_list list, int policy) {
  if (list == nullptr) {
    return false;
  }
  for (int i = 0; i < kMaxListLength && list[i] != QV_POLICY_COUNT; ++i) {
    if (list[i] == policy) {
      return true;
    }
  }
  return false;
}

// Does not stop at the first match, so a list that names the policy twice prints the path twice.
void printSubscribers(FILE* out, const RegisteredHandler* const* list, int count, int policy) {
  for (int i = 0; i < count; ++i) {
    const policy_subscription_list subscribed = list[i]->policies;
    for (int j = 0; subscribed != nullptr && j < kMaxListLength && subscribed[j] != QV_POLICY_COUNT; ++j) {
      if (subscribed[j] == policy) {
        std::fprintf(out, " %s", list[i]->path);
      }
    }
  }
}

// Fills the caller's array with borrowed pointers and returns how many entries are set; the rest
// stay uninitialised and must not be read.
int registeredList(const RegisteredHandler* list[QVHTTP_MAX_HANDLERS]) {
  const int count = qvhttp_handler_count();
  for (int i = 0; i < count; ++i) {
    list[i] = qvhttp_handler_at(i);
  }
  return count;
}

// Logs the refusal and sends the reply; the caller still has to return 1 so that the request goes
// no further.
void refuse(mg_connection* conn, const char* kind, const mg_request_info* ri, int source, uint32_t mode) {
  const char* modeName = qvpolicy_mode_name(mode);
  char modeNumber[16];
  if (modeName == nullptr) {
    // A mode without a name is logged as its number. The largest uint32_t has ten digits, so 16
    // bytes hold it with the terminator.
    std::snprintf(modeNumber, sizeof modeNumber, "%u", mode);
    modeName = modeNumber;
  }
  // Nothing read the request: a passphrase spelled into its path is masked,
  // as a legacy request that runs no command masks it.
  QV_KLOG(UTIL_LOG_ERROR, "%s FORBIDDEN - Policy for '%s %s' from %s in mode %s", kind,
          qvLogEscape(ri->request_method).c_str(),
          qvLogEscape(legacy_mask_refused_path(ri->local_uri)).c_str(), conn_source_name(source), modeName);
  mg_send_http_error(conn, 403, "%s", "Connection forbidden");
}

}  // namespace

const char* qvpolicy_mode_name(uint32_t mode) {
  return mode < QV_ACCESS_MODES ? kModeNames[mode] : nullptr;
}

// Pure decision without I/O. Example: source 1 (PAIRED_DEVICE) in mode 2 (Network mode) gives
// policy 3, Wireless-Offload; a GET of a file is then admitted, and a handler only if its list
// contains 3.
PolicyVerdict qvpolicy_decide(int source, uint32_t mode, const char* method, bool handler,
                              policy_subscription_list list) {
  // Must come before the matrix is read, because both values serve as indexes. Sources above
  // CONN_INTERNAL_8001 are refused here whatever their matrix row says.
  if (mode >= QV_ACCESS_MODES || source < 0 || source > CONN_INTERNAL_8001) {
    return PolicyVerdict::kRefuseInvalid;
  }
  const int number = qvpolicy_matrix[source][mode];
  const http_policy& policy = qvpolicy_table[number];
  // The comparison is exact, so "HEAD", "get" and a null method are refused even where the policy
  // permits downloads.
  if (!handler) {
    const bool get = method != nullptr && std::strcmp(method, "GET") == 0;
    return policy.file_download_allowed == 1 && get ? PolicyVerdict::kAdmit : PolicyVerdict::kRefuseFile;
  }
  // Both conditions are needed: a handler that lists Allow-None is still refused, since that
  // policy has handlers_allowed 0.
  return policy.handlers_allowed != 0 && listNames(list, number) ? PolicyVerdict::kAdmit
                                                                 : PolicyVerdict::kRefuseHandler;
}

int qvpolicy_check(mg_connection* conn, const RegisteredHandler** handler) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const int source = get_conn_source(conn);
  uint32_t mode = 0;
  const int rc = qvhttp_csi_get_u32(QV_CSI_ACCESS_MODE, &mode);
  // Without the mode (the network manager down) the request is refused.
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get CSI_ACCESS_MODE returns %d\n", rc);
    // The first value past the valid modes, so qvpolicy_decide answers kRefuseInvalid and the log
    // shows "3" instead of a mode name.
    mode = 3;
  }
  const RegisteredHandler* found = qvhttp_find_handler(ri->local_uri);
  const PolicyVerdict verdict =
      qvpolicy_decide(source, mode, ri->request_method, found != nullptr, found ? found->policies : nullptr);
  switch (verdict) {
    case PolicyVerdict::kAdmit:
      // The caller's pointer is written on admission only; after a refusal it keeps its former
      // value.
      if (handler != nullptr) {
        *handler = found;
      }
      return 0;
    case PolicyVerdict::kRefuseInvalid:
      // Logs the raw numbers in addition to the line from refuse, because the values themselves
      // are the reason here.
      QV_KLOG(UTIL_LOG_ERROR, "%s %s: Invalid net_mode %u or source %d",
              qvLogEscape(ri->request_method).c_str(),
              qvLogEscape(legacy_mask_refused_path(ri->local_uri)).c_str(), mode, source);
      refuse(conn, "Handler", ri, source, mode);
      return 1;
    case PolicyVerdict::kRefuseFile:
      refuse(conn, "File access", ri, source, mode);
      return 1;
    case PolicyVerdict::kRefuseHandler:
      refuse(conn, "Handler", ri, source, mode);
      return 1;
  }
  // Reached only by a verdict without a case above, which then counts as a refusal.
  return 1;
}

void qvpolicy_print_table_to(FILE* out, const RegisteredHandler* const* list, int count) {
  std::fputs("\nPOLICIES\n", out);
  for (int policy = 0; policy < QV_POLICY_COUNT; ++policy) {
    std::fprintf(out, "\n== %s ==\n", qvpolicy_table[policy].name);
    // Subscribers are still listed below for such a policy, although their subscription has no
    // effect.
    if (qvpolicy_table[policy].handlers_allowed == 0) {
      std::fputs("All handlers blocked\n", out);
    }
    std::fputs("Subscribers: ", out);
    printSubscribers(out, list, count, policy);
    std::fprintf(out, "\nFile download %s\n",
                 qvpolicy_table[policy].file_download_allowed == 1 ? "permitted" : "forbidden");
  }
  std::fprintf(out, "\n%-25s", "POLICY TABLE");
  for (const char* mode : kModeNames) {
    std::fprintf(out, "%-25s", mode);
  }
  std::fputc('\n', out);
  for (int source = 0; source < QV_CONN_SOURCES; ++source) {
    std::fprintf(out, "%-25s", conn_source_name(source));
    for (int mode = 0; mode < QV_ACCESS_MODES; ++mode) {
      std::fprintf(out, "%-25s", qvpolicy_table[qvpolicy_matrix[source][mode]].name);
    }
    std::fputc('\n', out);
  }
  std::fputs("\n\n", out);
  std::fflush(out);
}

void qvpolicy_print_table(const mg_context*) {
  const RegisteredHandler* list[QVHTTP_MAX_HANDLERS];
  const int count = registeredList(list);
  qvpolicy_print_table_to(stdout, list, count);
}

void qvpolicy_print_subscribers(const mg_context*, int policy) {
  const RegisteredHandler* list[QVHTTP_MAX_HANDLERS];
  const int count = registeredList(list);
  printSubscribers(stdout, list, count, policy);
}
