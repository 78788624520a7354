// The access policy: for every request, before the web server handles it,
// the camera's access mode (CSI key 103) and the source of the connection
// select one of five policies; a policy blocks everything, or admits the
// handlers that subscribed to it and plain file downloads (GET only).
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <cstdio>

#include "handler_registry.h"

enum http_policy_number : int {
  QV_POLICY_ALLOW_NONE = 0,
  QV_POLICY_QVTUNNEL = 1,
  QV_POLICY_TLS_PAIRING = 2,
  QV_POLICY_WIRELESS_OFFLOAD = 3,
  QV_POLICY_USER_ENDPOINTS = 4,
  QV_POLICY_COUNT = 5,  // ends every subscription list
};

struct http_policy {
  const char* name;
  int handlers_allowed;       // non-zero: subscribed handlers may run
  int file_download_allowed;  // 1: GET of a file is admitted
};

constexpr uint32_t QV_CSI_ACCESS_MODE = 103;
constexpr int QV_ACCESS_MODES = 3;  // "Access point", "Camera as hub", "Network mode"
constexpr int QV_CONN_SOURCES = 10;

extern const http_policy qvpolicy_table[QV_POLICY_COUNT];
extern const int qvpolicy_matrix[QV_CONN_SOURCES][QV_ACCESS_MODES];

// "Access point", "Camera as hub", "Network mode"; null for other modes.
const char* qvpolicy_mode_name(uint32_t mode);

enum class PolicyVerdict { kAdmit, kRefuseInvalid, kRefuseFile, kRefuseHandler };

// The decision for one request. `handler` tells whether a registered handler
// will serve the request; `list` is its subscription list (may be null). A
// file access is admitted only for the method "GET" exactly. The list is
// read up to its terminating QV_POLICY_COUNT, at most 16 entries.
PolicyVerdict qvpolicy_decide(int source, uint32_t mode, const char* method, bool handler,
                              policy_subscription_list list);

// The access check that the web server's begin_request runs: 0 lets the
// request go on; 1 after refusing it with 403 "Connection forbidden" (logged). When
// `handler` is given it receives the handler that will serve an admitted
// request, or null for a file access.
int qvpolicy_check(mg_connection* conn, const RegisteredHandler** handler);

// The policies and the matrix on standard output, with the registered
// handlers as subscribers.
void qvpolicy_print_table(const mg_context* ctx);
// A blank and the path, for each registered handler once per entry of its
// list equal to the policy.
void qvpolicy_print_subscribers(const mg_context* ctx, int policy);
// The same output into any stream, over any list of handlers.
void qvpolicy_print_table_to(FILE* out, const RegisteredHandler* const* list, int count);
