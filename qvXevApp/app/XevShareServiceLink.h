// The upload controller's link to the real share service: the link owns the
// share service (its threads start with the link) and the transcode manager
// it creates for the run; destroying the link ends the share service's
// threads first, then the transcoder's.
#pragma once

#include <memory>

#include "XevShareLink.h"

class SharePluginImpl;

// Installs the cloud plug-in and starts a share service. Tests give the
// maker of a cloud destination of their own instead.
std::unique_ptr<XevShareLink> MakeXevShareServiceLink(SharePluginImpl* (*cloudPlugin)() = nullptr);
