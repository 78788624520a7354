// Hands the cloud plug-in to the share service's plug-in handles.
#include "cloud/ZelkoSharePlugin.h"

#include "ZelkoSharePluginImpl.h"
#include "share/SharePluginInterface.h"

namespace {

SharePluginImpl* makeZelkoSharePlugin() {
  return new ZelkoSharePluginImpl;
}

}  // namespace

void installZelkoSharePlugin() {
  SharePluginInterface::sCloudPluginFactory = &makeZelkoSharePlugin;
}
