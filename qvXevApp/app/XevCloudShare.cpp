/*
 * Passes the caller's settings pointer and login texts straight on to share service type 0,
 * settings first, and reports no result.
 */
#include "XevCloudShare.h"

#include "share/ShareService.h"

void XevGiveShareCredentials(ShareService* share, qvsdk_orvanta_settings* settings,
                             const std::string& baseUrl, const std::string& clientId,
                             const std::string& clientSecret, const std::string& deviceId) {
  share->setClientOpaqueSettings(0, settings);
  share->setClientInfo(0, baseUrl, clientId, clientSecret, deviceId, "qv-xev-controller/");
}
