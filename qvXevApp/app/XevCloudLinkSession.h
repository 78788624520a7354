// The upload controller's cloud link over the cloud session of the run
// (XevCloudSession.h) and the REST client's device status report.
#pragma once

#include <memory>

#include "XevCloudLink.h"

class XevCloudSession;

// The link owns the session.
std::unique_ptr<XevCloudLink> MakeXevCloudLink(std::unique_ptr<XevCloudSession> session);
