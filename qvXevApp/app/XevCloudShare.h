// The cloud login's hand-over to the share service, apart from the session
// so that the share service's types and the media list's stay in separate
// translation units.
#pragma once

#include <string>

#include "restclient/qvsdk_settings.h"

class ShareService;

// Gives share service type 0 the settings (not owned) and the client
// information; the share service keeps its own copies of the texts.
void XevGiveShareCredentials(ShareService* share, qvsdk_orvanta_settings* settings,
                             const std::string& baseUrl, const std::string& clientId,
                             const std::string& clientSecret, const std::string& deviceId);
