/*
 * Checks the daemon's parameters, then has the bond store zero its file and hands any error code
 * back unchanged.
 */
#include "factoryReset.h"

#include "bondStore.h"
#include "fwkDmsg.h"
#include "fwkErr.h"

int btle_factory_reset(const char* path) {
  int ret = btle_server_zero_file(path);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s, btle_server_zero_file returns err=%d\n", __func__, ret);
  return ret;
}

int bt_factory_reset(const daemon_params* params) {
  // The order matters: params is tested for null before its fields are read.
  if (params == nullptr || params->config.bond_store_path == nullptr || params->baud_rate != 115200) {
    QV_DMSG(FWK_ERR, "%s: invalid parameters\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  return btle_factory_reset(params->config.bond_store_path);
}
