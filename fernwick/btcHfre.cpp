// The hands-free audio gateway: the server port, the remote unit's port,
// the control indicators, the mSBC codec and the audio connection.
#include <cstdio>
#include <cstring>

#include "btc.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

// btc_audio_enable proposes this codec and the codec confirmation in HFRE_Event_Callback accepts
// no other, so both sides of the exchange must keep using the same constant.
constexpr uint16_t CODEC_MSBC = 2;

// Position ties a name to its value: entry i here goes with entry i of kIndicatorInitial and of
// hf.indicators, so 5 at index 4 belongs to SIGNAL. A new or moved entry has to change in both
// tables and in the count passed by publish_indicators.
const char* const kIndicatorNames[6] = {"SERVICE", "CALL", "CALL_SETUP", "CALLSETUP", "SIGNAL", "BATTCHG"};
const uint8_t kIndicatorInitial[6] = {1, 0, 0, 0, 5, 5};

// Sends the current values to whichever port the caller names: the server port at start-up, the
// unit's port on connect, or the asking port when a unit requests them. The stack's result is
// passed through, 0 meaning success.
int publish_indicators(Btc* b, uint32_t port) {
  return bts_hfre_update_indicators(b->stack_id, port, 6, kIndicatorNames, b->hf.indicators);
}

// Changes only the stored values; nothing reaches a unit until publish_indicators runs.
void reset_indicators(Btc* b) {
  std::memcpy(b->hf.indicators, kIndicatorInitial, sizeof kIndicatorInitial);
}

}  // namespace

// Forgets the remote port but leaves the indicators, the remote features and the server port as
// they are. The null conn also makes HFRE_Event_Callback ignore further events until a new
// connection is set.
void btc_clear_hfr(Btc* b) {
  b->hf.port = 0;
  b->hf.audio = 0;
  b->hf.conn = nullptr;
}

// Opens the server, registers its service record and publishes the starting indicators, undoing
// the open if registration fails. It returns 0 on every path, so server_port, not the result,
// tells whether a server is open.
int HFREOpenAudioGatewayServer(Btc* b) {
  QV_DMSG(FWK_VERBOSE, "%s entered\n", __func__);
  if (b->stack_id == 0)
    return 0;
  // A second call must not open another server over the one already held, whose port number would
  // be lost.
  if (b->server_port != 0) {
    QV_DMSG(FWK_INFO, "%s Audio Gateway Server Port already open\n", __func__);
    return 0;
  }
  int port = bts_hfre_open_server(b->stack_id, 1, HF_FEATURES, HFRE_Event_Callback, b);
  if (port < 1) {
    QV_DMSG(FWK_ERR, "%s: ERROR - HFRE_Open_Audio_Gateway_Server_Port: %d\n", __func__, port);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s HFRE_Open_Audio_Gateway_Server_Port: %d.\n", __func__, port);
  // Stored before registration because both the registration and the closing on failure read the
  // port from here.
  b->server_port = static_cast<uint32_t>(port);
  char name[32];
  std::snprintf(name, sizeof name, "Audio Gateway Port %u", 1u);
  QV_DMSG(FWK_INFO, "%s registering SDP record for port %d network type %x service name \"%s\"\n", __func__,
          port, 1, name);
  int ret = bts_hfre_register_sdp(b->stack_id, b->server_port, name, &b->server_record);
  if (ret == 0) {
    QV_DMSG(FWK_INFO, "%s HFRE_Register_Audio_Gateway_SDP_Record: Function Successful.\n", __func__);
    // The reset comes first so that the values published are the starting ones, not those left by
    // an earlier connection.
    reset_indicators(b);
    publish_indicators(b, b->server_port);
    return 0;
  }
  QV_DMSG(FWK_ERR, "%s: ERROR - HFRE_Register_Audio_Gateway_SDP_Record: %d\n", __func__, ret);
  b->server_record = 0;
  ret = bts_hfre_close_server(b->stack_id, b->server_port);
  QV_DMSG(ret == 0 ? FWK_INFO : FWK_ERR,
          ret == 0 ? "%s HFRE_Close_Server_Port: Function Successful\n"
                   : "%s ERROR - HFRE_Close_Server_Port: %d\n",
          __func__, ret);
  // Cleared even when the close failed, so the next call tries a fresh open instead of stopping at
  // the already-open check.
  b->server_port = 0;
  return 0;
}

// Starts an outgoing connection and records port and conn for the callback. A 0 result means the
// open was started; the hook hears of success only at the service level indication.
int btc_connect_hfr(Btc* b, const uint8_t addr[6], BtcConnection* conn) {
  // One remote port is held at a time, and 0 means none.
  if (b->hf.port != 0)
    return BTC_ERR_HF_PORT;
  BtcBond* e = btc_wl_find(b, addr);
  // A bonded unit supplies its stored channel; an address with no bond entry goes out with channel
  // 0.
  uint32_t channel = e ? static_cast<uint32_t>(e->hf_rfcomm) : 0;
  int port = bts_hfre_open_remote(b->stack_id, addr, channel, HF_FEATURES, HFRE_Event_Callback, b);
  if (port < 0) {
    QV_DMSG(FWK_ERR, "%s ERROR unable to open remote HFR port %u ret_val %d\n", __func__, channel, port);
    btc_switch_state(b, e_bt_cn_mgr_st_on);
    uint8_t a[6];
    // The copy keeps the address usable for the hook even if addr points into the connection entry
    // that is removed next.
    std::memcpy(a, addr, 6);
    btc_conn_remove(b, a);
    btc_clear_hfr(b);
    if (b->hooks.connect_status)
      b->hooks.connect_status(a, false);
    return BTC_ERR_HF_PORT;
  }
  b->hf.port = static_cast<uint32_t>(port);
  b->hf.conn = conn;
  // While pairing, the port is kept but no indicators are sent, and HFRE_Event_Callback drops the
  // port's events in this state.
  if (b->state == e_bt_cn_mgr_st_pair)
    return 0;
  QV_DMSG(FWK_INFO, "%s updating control indicator\n", __func__);
  int ret = publish_indicators(b, b->hf.port);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s ERROR updating control indicators %d\n", __func__, ret);
    return BTC_ERR_HF_PORT;
  }
  return 0;
}

// Audio is released before the port that carries it is closed. If the release fails, both fields
// keep their values, so the call can be repeated from the start.
int btc_disconnect_hfr(Btc* b) {
  if (!b->hf.audio)
    return 0;
  int ret = bts_hfre_release_audio(b->stack_id, b->hf.port);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s ERROR releasing audio connection %d\n", __func__, ret);
    return BTC_ERR_DISCONNECT;
  }
  b->hf.audio = 0;
  ret = bts_hfre_close_port(b->stack_id, b->hf.port);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s ERROR closing port %d\n", __func__, ret);
    return BTC_ERR_DISCONNECT;
  }
  b->hf.port = 0;
  return 0;
}

// Only begins the audio set-up: it sends the codec choice and returns. The codec confirmation then
// calls bts_hfre_setup_audio, and the audio connection indication sets hf.audio, so 0 here does
// not mean that audio is running.
int btc_audio_enable(Btc* b) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "%s entered\n", __func__);
  if (b->stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s Stack ID Invalid.\n", __func__);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  if (b->hf.port == 0) {
    QV_DMSG(FWK_ERR, "%s No Device Connected.\n", __func__);
    return BTC_ERR_NO_CONNECTION;
  }
  QV_DMSG(FWK_INFO, "%s sending select codec to %u\n", __func__, b->hf.port);
  int ret = bts_hfre_select_codec(b->stack_id, b->hf.port, CODEC_MSBC);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s HFRE_Send_Select_Codec() Failure: %d\n", __func__, ret);
    return BTC_ERR_AUDIO;
  }
  return 0;
}

// Releases the audio connection only; the port and the connection entry stay, so audio can be
// enabled again without reconnecting.
int btc_audio_disable(Btc* b) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "%s entered\n", __func__);
  if (b->stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s Stack ID Invalid.\n", __func__);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  if (b->hf.port == 0) {
    QV_DMSG(FWK_ERR, "%s No Device Connected.\n", __func__);
    return BTC_ERR_NO_CONNECTION;
  }
  int ret = bts_hfre_release_audio(b->stack_id, b->hf.port);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s HFRE_Release_Audio_Connection() Failure: %d\n", __func__, ret);
    return BTC_ERR_AUDIO;
  }
  return 0;
}

// Receives the events of both the server port and the remote port, since both are opened with this
// function and the same Btc as param.
void HFRE_Event_Callback(unsigned stack_id, const BtsHfreEvent* ev, void* param) {
  auto* b = static_cast<Btc*>(param);
  if (stack_id == 0 || ev == nullptr || b == nullptr)
    return;
  // Held through the whole event, hooks included. The mutex is recursive, so a hook may call
  // btc_audio_enable or btc_audio_disable on this thread without deadlock.
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_VERBOSE, "%s entered with event %d\n", __func__, ev->type);
  bool live = b->state == e_bt_cn_mgr_st_pend_conn || b->state == e_bt_cn_mgr_st_on ||
              b->state == e_bt_cn_mgr_st_sleep;
  // Only while the manager is connecting, on or asleep, and only with a
  // current connection: a unit that opens a port to the camera on its own
  // is not taken; the camera connects its unit itself (BL 0x0E).
  if (!live || b->hf.conn == nullptr)
    return;
  // Every event but a unit's new port belongs to the port the daemon holds;
  // a late event of a port it already gave up (a pairing that ended, a
  // port since reopened) would tear down the current connection.
  if (ev->type != BTS_HFRE_OPEN_PORT_INDICATION && ev->port != b->hf.port) {
    QV_DMSG(FWK_INFO, "%s: event %d of port %u dropped, the open port is %u\n", __func__, ev->type, ev->port,
            b->hf.port);
    return;
  }
  const uint8_t* a = ev->addr;
  switch (ev->type) {
    case BTS_HFRE_OPEN_PORT_INDICATION: {
      QV_DMSG(FWK_INFO, "%s: HFRE Open Port Indication, ID: 0x%04X, Board: %02x:%02x:%02x:%02x:%02x:%02x\n",
              __func__, ev->port, a[0], a[1], a[2], a[3], a[4], a[5]);
      // The three checks run before anything is changed, so a refused unit leaves the connection
      // list and the current port untouched.
      if (btc_wl_find(b, a) == nullptr) {
        QV_DMSG(FWK_ERR, "%s: device is not white listed!!!\n", __func__);
        return;
      }
      if (btc_conn_find(b, a) != nullptr) {
        QV_DMSG(FWK_ERR, "%s: ERROR - connection event to an already connected device!!!\n", __func__);
        return;
      }
      if (b->connections.size() >= BTC_MAX_CONNECTIONS) {
        QV_DMSG(FWK_ERR, "%s ERROR: Unable to allocate connection structure\n", __func__);
        return;
      }
      BtcConnection c;
      std::memcpy(c.addr, a, 6);
      c.connected = 1;
      b->connections.push_back(c);
      // The reset must precede the two assignments, which it would otherwise wipe. conn has to
      // point at the stored element, because the local c ends with this block.
      b->hf = HfPort{};
      b->hf.conn = &b->connections.back();
      b->hf.port = ev->port;
      btc_switch_state(b, e_bt_cn_mgr_st_on);
      break;
    }
    case BTS_HFRE_OPEN_PORT_CONFIRMATION: {
      const uint8_t* cur = b->hf.conn->addr;
      QV_DMSG(FWK_INFO,
              "%s: HFRE Open Port Confirmation, Board: %02x:%02x:%02x:%02x:%02x:%02x ID: 0x%04X, Status: "
              "0x%04X\n",
              __func__, cur[0], cur[1], cur[2], cur[3], cur[4], cur[5], ev->port, ev->status);
      if (ev->status != 0) {
        // Copied first because btc_clear_hfr nulls hf.conn and btc_conn_remove drops the entry
        // that holds the address.
        uint8_t c[6];
        std::memcpy(c, b->hf.conn->addr, 6);
        if (b->hooks.connect_status)
          b->hooks.connect_status(c, false);
        btc_clear_hfr(b);
        btc_conn_remove(b, c);
        btc_switch_state(b, e_bt_cn_mgr_st_on);
        return;
      }
      b->hf.port = ev->port;
      b->hf.audio = 0;
      // Marks the entry connected without calling the hook; the service level indication that
      // follows reports it.
      b->hf.conn->connected = 1;
      break;
    }
    case BTS_HFRE_SLC_INDICATION:
      QV_DMSG(FWK_INFO,
              "%s: HFRE Open Service Level Conn. Ind., ID=0x%04X, Remote: FeatureValid=%s, "
              "SupportedFeatures=0x%08lX, CH/MPSupport=0x%08lX\n",
              __func__, ev->port, ev->features_valid ? "TRUE" : "FALSE",
              static_cast<unsigned long>(ev->features), static_cast<unsigned long>(ev->call_hold_support));
      // Each new service level starts from the initial values; they are sent when the unit asks
      // for them.
      reset_indicators(b);
      b->hf.remote_features = ev->features;
      if (b->hooks.connect_status)
        b->hooks.connect_status(b->hf.conn->addr, true);
      btc_switch_state(b, e_bt_cn_mgr_st_on);
      break;
    case BTS_HFRE_SPEAKER_GAIN_INDICATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Speaker Gain Indication, ID: 0x%04X, Speaker Gain 0x%04X\n", __func__,
              ev->port, ev->speaker_gain);
      break;
    case BTS_HFRE_AUDIO_CONNECTION_INDICATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Audio Connection Indication, Port: %u, Status: 0x%04X\n", __func__,
              ev->port, ev->status);
      // Any non-zero status counts as no audio, so a failed set-up also clears the flag.
      b->hf.audio = ev->status == 0 ? 1 : 0;
      break;
    case BTS_HFRE_AUDIO_DISCONNECTION_INDICATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Audio Disconnection Indication, ID: 0x%04X\n", __func__, ev->port);
      break;
    case BTS_HFRE_CLOSE_PORT_INDICATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Close Port Indication, ID: 0x%04X, Status: 0x%04X\n", __func__, ev->port,
              ev->status);
      // A close that reports an error leaves the connection and port fields unchanged; only status
      // 0 tears them down.
      if (ev->status != 0) {
        QV_DMSG(FWK_ERR, "%s ERROR: etHFRE_Close_Port_Indication got status %d\n", __func__, ev->status);
      } else {
        uint8_t c[6];
        std::memcpy(c, b->hf.conn->addr, 6);
        if (b->hooks.connect_status)
          b->hooks.connect_status(c, false);
        btc_conn_remove(b, c);
        btc_clear_hfr(b);
        btc_switch_state(b, e_bt_cn_mgr_st_on);
      }
      break;
    case BTS_HFRE_RESPONSE_HOLD_STATUS_INDICATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Response Hold Status Indication, ID: 0x%04x\n", __func__, ev->port);
      bts_hfre_send_result(stack_id, ev->port, true);
      break;
    case BTS_HFRE_CONTROL_INDICATOR_REQUEST_INDICATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Control Indicator Request Indication, ID: 0x%04X\n", __func__, ev->port);
      publish_indicators(b, ev->port);
      break;
    case BTS_HFRE_CODEC_SELECT_CONFIRMATION:
      QV_DMSG(FWK_INFO, "%s: HFRE Codec Select Confirmation, Board: Result %d\n", __func__, ev->codec);
      // The unit's answer is acknowledged before audio is set up. If the set-up fails, the error
      // is logged and the connection stays.
      if (ev->codec == CODEC_MSBC) {
        bts_hfre_send_result(stack_id, ev->port, true);
        int ret = bts_hfre_setup_audio(stack_id, ev->port);
        if (ret != 0)
          QV_DMSG(FWK_ERR, "%s HFRE_Setup_Audio_Connection() Failure: %d\n", __func__, ret);
      } else {
        // Any other codec is answered with a negative result and ends the connection: the hook is
        // told false, then the entry and the port fields are dropped.
        bts_hfre_send_result(stack_id, ev->port, false);
        uint8_t c[6];
        std::memcpy(c, b->hf.conn->addr, 6);
        if (b->hooks.connect_status)
          b->hooks.connect_status(c, false);
        btc_conn_remove(b, c);
        btc_clear_hfr(b);
      }
      break;
    default:
      QV_DMSG(FWK_INFO, "%s: Unhandled HFRE Event %d Received\n", __func__, ev->type);
      break;
  }
}
