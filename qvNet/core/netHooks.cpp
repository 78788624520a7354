#include "netHooks.h"

namespace {

// Constant-initialised, so the higher modules' initialisers find it empty
// and ready whatever order they run in.
NetHooks g_hooks = {};

}  // namespace

NetHooks& net_hooks() {
  return g_hooks;
}
