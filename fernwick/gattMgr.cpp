/*
 * Brings up the GATT layer with its standard services, dispatches the events they raise, and wraps
 * the advertising instances. gatt_init_gatt stores the stack id that the other steps read and
 * registers the GattMgr itself as callback parameter, so the object must stay in place until
 * gatt_deinit_gatt has run. Connection events go on to the hooks. Battery notifications depend on
 * shared state: bas_callback keeps the subscription flag, and gatt_notify_battery checks it and
 * records the last level sent.
 */
#include "gattMgr.h"

#include <cstring>

#include "attrDb.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

constexpr uint16_t APPEARANCE_GENERIC_CAMERA = 128;
constexpr int8_t TX_POWER_LEVEL = 9;

// Zero-filled buffers for the two values read from the attribute database, so each starts as an
// empty string. The sizes include the terminator.
struct DisStrings {
  char model[51] = {};
  char firmware[ADBS_MAX_LEN + 1] = {};
};

// The GATT connection events the camera does not act on, by event type
// (from BTS_GC_DEVICE_CONNECTION_REQUEST on).
const char* const kUnhandledConnEvents[] = {nullptr,
                                            nullptr,
                                            nullptr,
                                            "etGATT_Connection_Device_Connection_Request",
                                            "etGATT_Connection_Device_Connection_Confirmation",
                                            "etGATT_Connection_Device_Connection_MTU_Update",
                                            "etGATT_Connection_Server_Indication",
                                            "etGATT_Connection_Service_Database_Update",
                                            "etGATT_Connection_Service_Changed_Read_Request",
                                            "etGATT_Connection_Service_Changed_Confirmation",
                                            "etGATT_Connection_Device_Buffer_Empty",
                                            "etGATT_Connection_Service_Changed_CCCD_Read_Request",
                                            "etGATT_Connection_Service_Changed_CCCD_Update"};

void dis_strings(DisStrings* d) {
  adbs_get(e_adbs_model_number, d->model, sizeof d->model);
  adbs_get(e_adbs_firmware_version, d->firmware, sizeof d->firmware);
}

}  // namespace

// Only a new connection and a server notification are passed on, each to a hook that may be empty.
// The event is handed over by pointer during the callback.
void GATT_Connection_Event_Callback(unsigned stack_id, const BtsGattConnEvent* ev, void* param) {
  auto* g = static_cast<GattMgr*>(param);
  if (ev == nullptr || g == nullptr || stack_id == 0) {
    QV_DMSG(FWK_ERR, "GATT Connection Callback Data: Event_Data = NULL.\n");
    return;
  }
  switch (ev->type) {
    case BTS_GC_DEVICE_CONNECTION:
      if (ev->without_data) {
        QV_DMSG(FWK_ERR, "Error - Null Connection Data.\n");
        break;
      }
      if (g->hooks.device_connection)
        g->hooks.device_connection(ev);
      break;
    case BTS_GC_DEVICE_DISCONNECTION:
      if (ev->without_data) {
        QV_DMSG(FWK_ERR, "Error - Null Disconnection Data.\n");
        break;
      }
      QV_DMSG(FWK_INFO, "%s: etGATT_Connection_Device_Disconnection\n", __func__);
      break;
    case BTS_GC_SERVER_NOTIFICATION:
      QV_DMSG(FWK_INFO, "%s: etGATT_Connection_Server_Notification\n", __func__);
      if (g->hooks.notification)
        g->hooks.notification(ev);
      break;
    case BTS_GC_DEVICE_CONNECTION_REQUEST:
    case BTS_GC_DEVICE_CONNECTION_CONFIRMATION:
    case BTS_GC_DEVICE_CONNECTION_MTU_UPDATE:
    case BTS_GC_SERVER_INDICATION:
    case BTS_GC_SERVICE_DATABASE_UPDATE:
    case BTS_GC_SERVICE_CHANGED_READ_REQUEST:
    case BTS_GC_SERVICE_CHANGED_CONFIRMATION:
    case BTS_GC_DEVICE_BUFFER_EMPTY:
    case BTS_GC_SERVICE_CHANGED_CCCD_READ_REQUEST:
    case BTS_GC_SERVICE_CHANGED_CCCD_UPDATE:
      // The event type is used directly as the index, and only the types labelled above get here.
      // A label added to this group needs its name at the matching position in the table.
      QV_DMSG(FWK_INFO, "%s - unhandled event:  %s\n", __func__, kUnhandledConnEvents[ev->type]);
      break;
    default:
      QV_DMSG(FWK_ERR, "UNKNOWN GATT_Connection_Event_Data->Event_Data_Type: %d\n", ev->type);
      break;
  }
}

// A failure of the GATT layer ends the call at once, since the services are built on it. Later
// failures are logged and the sequence goes on.
int gatt_init_gatt(GattMgr* g, unsigned stack_id, const LeConfig& cfg, const char* device_name) {
  g->stack_id = stack_id;
  int ret = bts_gatt_initialize(stack_id, GATT_Connection_Event_Callback, g);
  if (ret != 0)
    return ret;
  // Only a positive result is an instance id. On 0 or an error the stored instance keeps its
  // value, 0 on a fresh GattMgr, and gatt_deinit_gatt then skips this service; the same holds for
  // the two services below.
  int instance = bts_gaps_init(stack_id, device_name, APPEARANCE_GENERIC_CAMERA, &g->gaps.service);
  if (instance > 0)
    g->gaps.instance = static_cast<uint32_t>(instance);
  else
    QV_DMSG(FWK_ERR, "%s: Error return from GAPS_Initialize_Service=%d\n", __func__, instance);
  instance = bts_tps_init(stack_id, TX_POWER_LEVEL, &g->tps.service);
  if (instance > 0)
    g->tps.instance = static_cast<uint32_t>(instance);
  else
    QV_DMSG(FWK_ERR, "%s: Error return from TPS_Initialize_Service=%d\n", __func__, instance);
  // The battery service is the one here with a callback: its reads and CCC changes are answered by
  // bas_callback, which gets g back as param.
  instance = bts_bas_init(stack_id, bas_callback, g, &g->bas.service);
  if (instance > 0)
    g->bas.instance = static_cast<uint32_t>(instance);
  else
    QV_DMSG(FWK_ERR, "%s: Error return from BAS_Initialize_Service=%d\n", __func__, instance);
  ret = gatt_update_dis(g, cfg);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error return from DIS_Initialize_Service=%d\n", __func__, ret);
  // The legacy access-point service comes after the standard ones. A
  // failed step does not take the GATT layer down: it also carries the
  // camera's own services, registered before, and the GATT connection
  // events of the links where the camera is central.
  g->standard_services = true;
  ret = RegisterQVAPC(&g->apc, stack_id, nullptr);
  // Nothing is undone on this path: the GATT layer and the services already started stay up, so
  // gatt_deinit_gatt is still needed after this error.
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error return from RegisterQVAPC=%d\n", __func__, ret);
    return FERNWICK_ERROR_REGISTER_APC;
  }
  return 0;
}

// Takes the services down before the GATT layer that carries them. A stack id of 0 means that
// initialisation never began, and nothing is done.
int gatt_deinit_gatt(GattMgr* g) {
  if (g->stack_id == 0)
    return 0;
  if (g->gaps.instance != 0)
    bts_std_service_cleanup(g->stack_id, "gaps", g->gaps.instance);
  QV_DMSG(FWK_INFO, "%s: unregister QVAPC Service\n", __func__);
  qvapc_unregister(&g->apc);
  // Holds pointers to the id pairs, so the loop sees the current instances. A cleanup that fails
  // is logged and the remaining services are still removed.
  struct {
    const char* service;
    const char* name;
    StdServiceIds* ids;
  } const services[] = {{"tps", "TPS", &g->tps}, {"bas", "BAS", &g->bas}, {"dis", "DIS", &g->dis}};
  for (const auto& s : services) {
    if (s.ids->instance == 0)
      continue;
    int ret = bts_std_service_cleanup(g->stack_id, s.service, s.ids->instance);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s: Error: %s_Cleanup_Service returns=%d, %sInstanceID=%u, %sServiceID=%u\n",
              __func__, s.name, ret, s.name, s.ids->instance, s.name, s.ids->service);
  }
  // Must follow the cleanups, which need these ids. Instance 0 then marks all four services as not
  // up.
  g->gaps = g->tps = g->bas = g->dis = StdServiceIds{};
  bts_gatt_cleanup(g->stack_id);
  g->standard_services = false;
  g->bas_notify = 0;
  return 0;
}

// Reads g->stack_id, so it works only after gatt_init_gatt has stored it. Each call fetches model
// and firmware afresh, while serial, hardware and software come from cfg.
int gatt_update_dis(GattMgr* g, const LeConfig& cfg) {
  DisStrings d;
  dis_strings(&d);
  // The model and firmware pointers refer to d, which lives only until this function returns.
  BtsDisInfo info{"Zelko", d.model, cfg.serial, cfg.hardware, d.firmware, cfg.software};
  int instance = bts_dis_init(g->stack_id, &info, &g->dis.service);
  if (instance < 0)
    return instance;
  g->dis.instance = static_cast<uint32_t>(instance);
  return 0;
}

// The two read events are requests from a client that waits for an answer, so each sends its
// response under the event's own transaction id.
void bas_callback(unsigned stack_id, const BtsBasEvent* ev, void* param) {
  QV_DMSG(FWK_INFO, "BAS callback, stack id: %u\n", stack_id);
  auto* g = static_cast<GattMgr*>(param);
  if (ev == nullptr || g == nullptr) {
    QV_DMSG(FWK_ERR,
            "%s - FATAL ERROR BAS_Event_Data or BAS_Event_Data->Event_Data is NULL, BT stack may hang "
            "until disconnect\n",
            __func__);
    return;
  }
  QV_DMSG(FWK_INFO, "BAS callback, Event_Data_Size: %d, Event_Data_Type: %d\n", static_cast<int>(sizeof *ev),
          ev->type);
  switch (ev->type) {
    case BTS_BAS_CCC_UPDATE:
      // Any nonzero CCC value counts as enabled. Only the change from off to on sends the level at
      // once, so a client that writes the same value again gets no extra notification.
      if (ev->ccc == 0) {
        g->bas_notify = 0;
        QV_DMSG(FWK_INFO, "BAS notifications disabled\n");
      } else if (g->bas_notify == 0) {
        // Set before the call below, because gatt_notify_battery refuses to send while the flag is
        // not 1.
        g->bas_notify = 1;
        QV_DMSG(FWK_INFO, "BAS notifications enabled\n");
        gatt_notify_battery(g, ev->conn_id);
      }
      break;
    case BTS_BAS_READ_CCC: {
      // Answers with the stored flag, so the client reads 0 or 1 whatever nonzero value it wrote.
      int ret = bts_bas_read_ccc_response(stack_id, ev->transaction_id, g->bas_notify);
      if (ret != 0)
        QV_DMSG(FWK_ERR, "BAS_Read_Client_Configuration_Response error: %d\n", ret);
      break;
    }
    case BTS_BAS_READ_LEVEL: {
      int ret = bts_bas_read_level_response(stack_id, ev->transaction_id,
                                            static_cast<uint8_t>(adbi_get(e_adbi_battery_level)));
      if (ret != 0)
        QV_DMSG(FWK_ERR, "BAS_Battery_Level_Read_Request_Response error: %d\n", ret);
      break;
    }
    default:
      QV_DMSG(FWK_ERR,
              "%s - FATAL ERROR unhandled BAS_Event_Data->Event_Data_Type, BT stack may hang until "
              "disconnect\n",
              __func__);
      break;
  }
}

int gatt_notify_battery(GattMgr* g, uint32_t conn_id) {
  if (g->bas_notify != 1)
    return FERNWICK_ERROR_NOT_SUBSCRIBED;
  QV_DMSG(FWK_INFO, "notify battery\n");
  uint8_t level = static_cast<uint8_t>(adbi_get(e_adbi_battery_level));
  // The level is remembered only when the stack accepted it. If 80 was sent and sending 79 fails,
  // bas_last_level stays 80, and the next gatt_battery_level_changed sees a difference and tries
  // 79 again.
  int ret = bts_bas_notify_level(g->stack_id, conn_id, level);
  if (ret == 0)
    g->bas_last_level = level;
  return ret;
}

// The checks run in a fixed order, so without a connection the result is
// FERNWICK_ERROR_NO_CONNECTION even when notifications are off as well.
int gatt_battery_level_changed(GattMgr* g, uint32_t conn_id) {
  if (conn_id == 0)
    return FERNWICK_ERROR_NO_CONNECTION;
  if (g->bas_notify != 1)
    return FERNWICK_ERROR_NOT_SUBSCRIBED;
  // The level is narrowed to a byte, as it is when stored, so both sides compare alike. The
  // initial -1 lies outside 0 to 255, so the first level is never taken for unchanged.
  if (g->bas_last_level == static_cast<int>(static_cast<uint8_t>(adbi_get(e_adbi_battery_level))))
    return 1;
  return gatt_notify_battery(g, conn_id);
}

// Only logs; no state changes here, and the end of an advertising set is reported with its reason
// and connection handle.
void btle_ANDL_Event_Callback_X(unsigned, const BtsAdvEvent* ev, unsigned long param) {
  QV_DMSG(FWK_VERBOSE, "%s: CallbackParameter == %08lX\n", __func__, param);
  if (ev == nullptr) {
    QV_DMSG(FWK_ERR, "%s: ANDL_Event_Data == null\n", __func__);
    return;
  }
  QV_DMSG(FWK_VERBOSE, "%s: ANDL_Event_Data->Event_Data_Type == %d\n", __func__, ev->type);
  if (ev->type == BTS_ADV_SET_TERMINATED)
    QV_DMSG(FWK_INFO, "%s: Advertising_Instance(%d)  Reason(%d)  Connection_Handle(%d)  \n", __func__,
            ev->instance, ev->reason, ev->connection_handle);
  else
    QV_DMSG(FWK_INFO, "%s: ANDL_Event_Data->Event_Data_Type == %d (unhandled)\n", __func__, ev->type);
}

// A result of 0 or more is kept and returned by later calls without asking the stack again. A
// negative result is not treated as final, so the next call tries once more. g->stack_id must be
// set first.
int btle_ANDL_Init(GattMgr* g) {
  if (g->max_adv_instances >= 0)
    return g->max_adv_instances;
  g->max_adv_instances = bts_adv_instances_init(g->stack_id, btle_ANDL_Event_Callback_X, 0);
  QV_DMSG(FWK_INFO, "%s: MaxAdvertisingInstances= %d\n", __func__, g->max_adv_instances);
  return g->max_adv_instances;
}

// Writes one manufacturer-specific advertising structure and returns its total length, 27. UUID,
// major and minor are copied as given; the format expects their most significant byte first.
int btle_build_ibeacon(uint8_t* out, int size, const uint8_t uuid[16], const uint8_t major[2],
                       const uint8_t minor[2]) {
  // Asks for room for a full 31-byte legacy advertising payload, although only 27 bytes are
  // written.
  if (out == nullptr || size < 31)
    return -1;
  int i = 0;
  // The length byte counts what follows it: 1 type byte, 2 for the company id, 2 for the beacon
  // type and length, 16 for the UUID, 4 for major and minor, and 1 for the power, 26 in all
  // (0x1A).
  out[i++] = 0x1A;
  out[i++] = 0xFF;
  out[i++] = 0x4C;
  out[i++] = 0x00;
  out[i++] = 0x02;
  // The beacon's own length: 16 + 2 + 2 + 1 = 21 (0x15) bytes from the UUID to the end.
  out[i++] = 0x15;
  std::memcpy(out + i, uuid, 16);
  i += 16;
  out[i++] = major[0];
  out[i++] = major[1];
  out[i++] = minor[0];
  out[i++] = minor[1];
  // The measured power at one metre as a signed byte: 0xC5 is 197 - 256 = -59 dBm.
  out[i++] = 0xC5;
  return i;
}

// The stack's call takes the length before the data, the reverse of this wrapper's order.
int btle_ANDL_set_data(unsigned stack_id, uint8_t instance, const uint8_t* data, uint8_t length) {
  return bts_adv_instance_set_data(stack_id, instance, length, data);
}

int btle_ANDL_enable(unsigned stack_id, uint8_t instance, const uint8_t own_addr[6],
                     const BtsAdvParams& params) {
  return bts_adv_instance_enable(stack_id, instance, own_addr, &params);
}

int btle_ANDL_disable(unsigned stack_id, uint8_t instance) {
  return bts_adv_instance_disable(stack_id, instance);
}
