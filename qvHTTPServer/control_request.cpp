#include "control_request.h"

#include <utility>

mg_connection* g_cgi_connection = nullptr;

namespace {

// Guarded by the control mutex, as the connection above.
QvcontrolDeferredReply s_deferred;

}  // namespace

void qvcontrol_defer_reply(QvcontrolDeferredReply send) {
  s_deferred = std::move(send);
}

QvcontrolDeferredReply qvcontrol_take_deferred_reply() {
  QvcontrolDeferredReply taken = std::move(s_deferred);
  s_deferred = nullptr;
  return taken;
}
