/*
 * Ties each API path to the function that answers it and to the policy list it is judged by. The
 * rows go into the server's default configuration and are registered from there in this order.
 */
#include "handler_table.h"

#include "cert_handler.h"
#include "legacy_cgi.h"
#include "media/media_list.h"
#ifdef QVHTTP_HAVE_MEDIA_METADATA
#include "media/media_metadata.h"
#endif
#include "media/media_op.h"
#include "qvcontrol.h"
#include "qvpolicy.h"
#include "update_handler.h"

// The registry stores just the pointer, so these lists have static storage; the closing
// QV_POLICY_COUNT marks their end.
const int qvhttp_policies_all[] = {QV_POLICY_WIRELESS_OFFLOAD, QV_POLICY_QVTUNNEL, QV_POLICY_USER_ENDPOINTS,
                                   QV_POLICY_COUNT};
const int qvhttp_policies_user[] = {QV_POLICY_USER_ENDPOINTS, QV_POLICY_COUNT};
const int qvhttp_policies_tunnel[] = {QV_POLICY_QVTUNNEL, QV_POLICY_COUNT};

// The non-zero return tells the trampoline that the request was answered. Keeping a row for the
// path stops such requests from being served as files.
int qvhttp_not_built_handler(mg_connection* conn, void*) {
  mg_send_http_error(conn, 501, "%s", "Not implemented");
  return 501;
}

std::vector<HandlerRegistration> qvhttp_handler_table() {
  // The media handlers join here as their module is built.
  return {
      {"/modlet", qvModletHandler, qvhttp_policies_all},
      {"/qv/qvModlet", qvModletHandler, qvhttp_policies_all},
      {"/qv/qvCamera", qvCameraHandler, qvhttp_policies_all},
      {QVCONTROL_URI, qvcontrol_handler, qvhttp_policies_all},
      {"/qv/qvMediaOp", qvMediaOpHandler, qvhttp_policies_all},
      {"/qv/qvMediaList", qvMediaListHandler, qvhttp_policies_all},
#ifdef QVHTTP_HAVE_MEDIA_METADATA
      {"/qv/qvMediaMetadata", qvMediaMetadataHandler, qvhttp_policies_all},
#else
      {"/qv/qvMediaMetadata", qvhttp_not_built_handler, qvhttp_policies_all},
#endif
      {"/qv/qvUpdate", qvUpdateHandler, qvhttp_policies_user},
      {"/qv/qvCert", qvCertHandler, qvhttp_policies_tunnel},
  };
}
