// The cloud REST client as a whole: settings, runtime, the HTTP binding and
// request layer, JSON and URL helpers, and the media, derivative, upload and
// device operations.
#pragma once

#include "restclient/qvsdk_derivative.h"
#include "restclient/qvsdk_device.h"
#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_http_ifc.h"
#include "restclient/qvsdk_json.h"
#include "restclient/qvsdk_media.h"
#include "restclient/qvsdk_result.h"
#include "restclient/qvsdk_runtime.h"
#include "restclient/qvsdk_settings.h"
#include "restclient/qvsdk_upload.h"
