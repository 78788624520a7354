#include "XevCloudShare.h"

#include "share/ShareService.h"

void XevGiveShareCredentials(ShareService* share, qvsdk_orvanta_settings* settings,
                             const std::string& baseUrl, const std::string& clientId,
                             const std::string& clientSecret, const std::string& deviceId) {
  share->setClientOpaqueSettings(0, settings);
  ShareClientInfo info;
  info.baseUrl = baseUrl;
  info.clientId = clientId;
  info.clientSecret = clientSecret;
  info.deviceId = deviceId;
  info.contentSource = "qv-xev-controller/";
  share->setClientInfo(0, info);
}
