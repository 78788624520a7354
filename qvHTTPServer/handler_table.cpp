#include "handler_table.h"

#include "qvcontrol.h"
#include "qvpolicy.h"

const int qvhttp_policies_all[] = {QV_POLICY_WIRELESS_OFFLOAD, QV_POLICY_QVTUNNEL, QV_POLICY_USER_ENDPOINTS,
                                   QV_POLICY_COUNT};
const int qvhttp_policies_user[] = {QV_POLICY_USER_ENDPOINTS, QV_POLICY_COUNT};
const int qvhttp_policies_tunnel[] = {QV_POLICY_QVTUNNEL, QV_POLICY_COUNT};

int qvhttp_not_built_handler(mg_connection* conn, void*) {
  mg_send_http_error(conn, 501, "%s", "Not implemented");
  return 501;
}

std::vector<HandlerRegistration> qvhttp_handler_table() {
  // The legacy CGI, media, firmware-update and certificate handlers join
  // here as their modules are built.
  return {
      {"/modlet", qvhttp_not_built_handler, qvhttp_policies_all},
      {"/qv/qvModlet", qvhttp_not_built_handler, qvhttp_policies_all},
      {"/qv/qvCamera", qvhttp_not_built_handler, qvhttp_policies_all},
      {QVCONTROL_URI, qvcontrol_handler, qvhttp_policies_all},
      {"/qv/qvMediaOp", qvhttp_not_built_handler, qvhttp_policies_all},
      {"/qv/qvMediaList", qvhttp_not_built_handler, qvhttp_policies_all},
      {"/qv/qvMediaMetadata", qvhttp_not_built_handler, qvhttp_policies_all},
      {"/qv/qvUpdate", qvhttp_not_built_handler, qvhttp_policies_user},
      {"/qv/qvCert", qvhttp_not_built_handler, qvhttp_policies_tunnel},
  };
}
