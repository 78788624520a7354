// The result codes every function of the REST client returns: 0 for
// success, a negative code for each kind of failure. The codes a cloud
// answer's HTTP status maps to are listed by that status.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int qvsdk_orvanta_error;

enum qvsdk_orvanta_result {
  QVSDK_OK = 0,
  QVSDK_ERR_GENERAL = -1,
  QVSDK_ERR_NO_MEMORY = -2,
  QVSDK_ERR_INVALID = -3,
  QVSDK_ERR_FILE_OPEN = -10,
  QVSDK_ERR_UNAUTHORIZED = -17,
  QVSDK_ERR_NOT_FOUND = -18,
  QVSDK_ERR_HTTP = -19,  // a status without a code of its own
  QVSDK_ERR_TIMEOUT = -21,
  QVSDK_ERR_FILE_IFC = -23,
  QVSDK_ERR_NO_USER_AGENT = -24,
  // An HTTP table without one of its required entries.
  QVSDK_ERR_HTTP_IFC_CREATE = -28,
  QVSDK_ERR_HTTP_IFC_DESTROY = -29,
  QVSDK_ERR_HTTP_IFC_SETOPT = -30,
  QVSDK_ERR_HTTP_IFC_GETINFO = -31,
  QVSDK_ERR_HTTP_IFC_PERFORM = -32,
  QVSDK_ERR_RESPONSE_ALLOC = -33,
  QVSDK_ERR_JSON_MISSING = -34,
  QVSDK_ERR_JSON_TYPE = -35,
  QVSDK_ERR_CALLBACK = -36,
  QVSDK_ERR_CONNECTION_RESET = -37,
  QVSDK_ERR_DEVICE_FORBIDDEN = -43,
  QVSDK_ERR_DEVICE_GONE = -45,
  QVSDK_ERR_NO_DEVICE_CREDENTIALS = -48,
  QVSDK_ERR_DEVICE_UNAUTHORIZED = -58,
  QVSDK_ERR_HTTP_301 = -59,
  QVSDK_ERR_HTTP_304 = -60,
  QVSDK_ERR_HTTP_307 = -61,
  QVSDK_ERR_HTTP_308 = -62,
  QVSDK_ERR_HTTP_400 = -63,
  QVSDK_ERR_HTTP_405 = -64,
  QVSDK_ERR_HTTP_406 = -65,
  QVSDK_ERR_HTTP_408 = -66,
  QVSDK_ERR_HTTP_409 = -67,
  QVSDK_ERR_HTTP_410 = -68,
  QVSDK_ERR_HTTP_415 = -69,
  QVSDK_ERR_UNPROCESSABLE = -70,  // 422
  QVSDK_ERR_HTTP_429 = -71,
  QVSDK_ERR_HTTP_431 = -72,
  QVSDK_ERR_HTTP_500 = -73,
  QVSDK_ERR_HTTP_501 = -74,
  QVSDK_ERR_HTTP_502 = -75,
  QVSDK_ERR_HTTP_504 = -76,
  QVSDK_ERR_ABORTED = -1000  // a progress or read callback stopped the transfer
};

#ifdef __cplusplus
}
#endif
