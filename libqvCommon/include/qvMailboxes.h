// The mailbox names of the system: the one place that spells them. Every
// program names a mailbox through these constants; the depths are in
// qvMbox.h.
#pragma once

// Inboxes (the reader creates each unless its comment says otherwise).
constexpr const char* QVMBOXtoQVNET = "/to_qvnet";      // network manager, the router of all traffic
constexpr const char* QVMBOXtoCAMERA = "/to_camera";    // real-time side: camera commands
constexpr const char* QVMBOXtoWIF = "/to_wif";          // real-time side: Wi-Fi notices
constexpr const char* QVMBOXtoUDP = "/to_udp";          // real-time side: remote-control display
constexpr const char* QVMBOXtoATH = "/to_ath";          // Wi-Fi manager
constexpr const char* QVMBOXtoBLE = "/to_ble";          // Bluetooth manager
constexpr const char* QVMBOXtoFWK = "/to_fwk";          // Bluetooth daemon
constexpr const char* QVMBOXtoDUTY = "/to_duty";        // subscriber slot of the CSI store
constexpr const char* QVMBOXtoPLA = "/to_pla";          // platform daemon
constexpr const char* QVMBOXtoQVCTLD = "/to_qvCtlD";    // control daemon
constexpr const char* QVMBOXtoQVCTLD2 = "/to_qvCtlD2";  // control daemon: remote-API replies
constexpr const char* QVMBOXtoNRA = "/to_nra";          // subscriber slot of the CSI store
constexpr const char* QVMBOXtoWMS = "/to_wms";          // subscriber slot of the CSI store
constexpr const char* QVMBOXtoYVO = "/to_yvo";          // offload supervisor (opened read-write)
constexpr const char* QVMBOXtoBLESDK = "/to_blesdk";    // BLE command daemon: CSI notices
constexpr const char* QVMBOXtoQVBLED = "/to_qvBleD";    // BLE command daemon: pushes
constexpr const char* QVMBOXtoEXAMPLE = "/to_example";  // example peer of the router ("EX")
constexpr const char* QVMBOXtoQVHTTP = "/to_qvhttp";    // HTTP server: CSI notices
constexpr const char* QVMBOXtoDB = "/to_DB";            // media database ("exit" of its test program)

// Raw queues between the Bluetooth daemon and the BLE command daemon (not
// TLV; created by the Bluetooth daemon).
constexpr const char* QVMQtoBLESDK = "/Mq_to_BleSdk";
constexpr const char* QVMQtoFERNWICK = "/Mq_to_Fernwick";

// Reply mailboxes: a prefix followed by the owner's process id in decimal,
// or a printf format taking that id.
constexpr const char* QVMBOX_CSI_PREFIX = "/to_csi";        // CSI library client
constexpr const char* QVMBOX_YVO_PREFIX = "/to_yvo_";       // platform daemon, answers of the supervisor
constexpr const char* QVMBOX_KQCGI_PREFIX = "/to_kqcgi";    // HTTP server, legacy commands
constexpr const char* QVMBOX_KXPAIR_PREFIX = "/to_kxpair";  // HTTP server, Wi-Fi pairing
constexpr const char* QVMBOX_QVCU_FMT = "/to_QVCU%d";       // camera control library's host
constexpr const char* QVMBOX_QVCC_FMT = "/to_QVCC%d";       // HTTP server, Bluetooth commands
constexpr const char* QVMBOX_QVCU_PREFIX = "/to_QVCU";      // QVMBOX_QVCU_FMT without its id
constexpr const char* QVMBOX_QVCC_PREFIX = "/to_QVCC";      // QVMBOX_QVCC_FMT without its id
// Every reply mailbox form of the system above, for the removal of those
// whose owner ended (qvMboxSweep.h).
constexpr const char* const QVMBOX_REPLY_PREFIXES[] = {
    QVMBOX_CSI_PREFIX,    QVMBOX_YVO_PREFIX,  QVMBOX_KQCGI_PREFIX,
    QVMBOX_KXPAIR_PREFIX, QVMBOX_QVCU_PREFIX, QVMBOX_QVCC_PREFIX,
};

// Control mailboxes of the stand-ins under testbed/ (test infrastructure:
// no program of the system opens them).
constexpr const char* QVMBOX_CAMSIM_CONTROL = "/to_camsim_ctl";
constexpr const char* QVMBOX_BLEPEER_CONTROL = "/to_blepeer_ctl";
constexpr const char* QVMBOX_BLEPEER_REPLY_PREFIX = "/to_blepeer_t";
