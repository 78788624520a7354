#include "netTables.h"

#include "analytics.h"
#include "camRelay.h"
#include "csiHandlers.h"
#include "identity.h"
#include "netDebug.h"
#include "netIo.h"
#include "netRouter.h"
#include "netTraffic.h"
#include "qvLog.h"
#include "qvTlv.h"

namespace {

// A key string holds two characters per row and ends with the default "??".
constexpr bool keysMatch(const char* keys, unsigned long rows) {
  unsigned long n = 0;
  while (keys[n] != '\0') {
    ++n;
  }
  return n == 2 * rows && n >= 2 && keys[n - 2] == '?' && keys[n - 1] == '?';
}

}  // namespace

// Rows: {handler, max, min, flags}. A row served by the placeholder names
// the handler that takes it over in its comment.

// categories 0, 1, 10
constexpr qvTLcmd rtos_kq_cmds_rows[] = {
    {KQsetDB, 9, 0, 0},            // "DB"
    {QVplaceholder, 1, 1, 0},      // "WM" KQsetWM
    {QVplaceholder, 1, 1, 0},      // "WE" KQsetWE
    {QVplaceholder, 1, 1, 0},      // "NE" KQsetNE
    {QVplaceholder, 2, 2, 0},      // "NI" KQfwdNI
    {QVplaceholder, 97, 97, 0},    // "CL" network-ownership guard
    {QVplaceholder, 97, 97, 0},    // "CT" network-ownership guard
    {QVplaceholder, 66, 2, 0},     // "CQ" KQfwdCQ
    {QVplaceholder, 97, 1, 0},     // "CD" KQfwdCD
    {QVplaceholder, 1500, 0, 0},   // "NA" QVsetNA
    {QVplaceholder, 1500, 0, 0},   // "NR" QVsetNR
    {KQfwdAL, 5, 4, 0},            // "al"
    {QVplaceholder, 2, 2, 0},      // "PD" KQsetPD
    {QVplaceholder, 0, 0, 0},      // "PX" KQsetPX
    {QVplaceholder, 1, 1, 0},      // "IC" KQsetIC
    {QVplaceholder, 2, 0, 0},      // "HR" KQsetHR
    {QVplaceholder, 0, 0, 0},      // "SU" KQsetSU
    {QVplaceholder, 0, 0, 0},      // "SO" KQsetSO
    {QVplaceholder, 33, 1, 0},     // "BC" KQfwdBC
    {QVplaceholder, 600, 600, 0},  // "LC" KQfwdLC
    {QVplaceholder, 17, 2, 0},     // "KX" KQsetKX
    {QVplaceholder, 20, 0, 0},     // "RP" PRBsetRP
    {QVplaceholder, 1500, 0, 0},   // "SP" PRBsetSP
    {QVplaceholder, 1500, 0, 0},   // "OP" PRBsetOP
    {QVplaceholder, 0, 0, 0},      // "rp" PBgetRP
    {QVplaceholder, 0, 0, 0},      // "sp" PBgetSP
    {KQsetCI, 1500, 5, 0},         // "CI"
    {KQsetCR, 257, 2, 0},          // "CR"
    {QVplaceholder, 1, 1, 0},      // "FC" KQsetFC
    {QVplaceholder, 1, 1, 0},      // "TF" KQsetTF
    {KQgetCI, 1, 1, 0},            // "ci"
    {QVplaceholder, 0, 0, 0},      // "pz" KQgetPZ
    {QVplaceholder, 0, 0, 0},      // "qv" KQgetQV
    {QVplaceholder, 0, 0, 0},      // "wm" KQgetWM
    {QVplaceholder, 0, 0, 0},      // "we" KQgetWE
    {QVplaceholder, 0, 0, 0},      // "ne" KQgetNE
    {QVplaceholder, 0, 0, 0},      // "NN" KQfwdNN
    {QVplaceholder, 1500, 1, 0},   // "TC" KQfwdTC
    {QVplaceholder, 1, 1, 0},      // "SH" KQsetSH1
    {QVplaceholder, 1, 1, 0},      // "PW" KQsetPW1
    {QVplaceholder, 1, 1, 0},      // "CP" KQsetCP
    {QVplaceholder, 97, 1, 0},     // "EV" KQsetEV
    {QVplaceholder, 0, 0, 0},      // "NO" KQsetNO
    {QVplaceholder, 1, 1, 0},      // "OF" KQsetOF
    {QVplaceholder, 1, 1, 0},      // "OO" KQsetOO1
    {QVplaceholder, 0, 0, 0},      // "RS" KQsetRS
    {QVplaceholder, 66, 11, 0},    // "WP" KQsetWP
    {QVplaceholder, 1, 1, 0},      // "LD" KQsetLD
    {KQsetSN, 33, 33, 0},          // "SN"
    {QVplaceholder, 336, 1, 0},    // "AP" KQsetAP
    {QVplaceholder, 0, 0, 0},      // "cv" KQgetCV
    {QVplaceholder, 32, 1, 0},     // "ev" KQgetEV
    {QVplaceholder, 1, 0, 0},      // "lc" KQgetLC1
    {QVplaceholder, 0, 0, 0},      // "pf" KQgetPF
    {QVplaceholder, 0, 0, 0},      // "pw" KQgetPW
    {QVplaceholder, 0, 0, 0},      // "ap" KQgetAP
    {QVplaceholder, 0, 0, 0},      // "sd" KQgetSD
    {QVplaceholder, 0, 0, 0},      // "se" KQgetSE
    {QVplaceholder, 0, 0, 0},      // "sh" KQgetSH
    {QVplaceholder, 0, 0, 0},      // "vs" KQgetVS
    {QVplaceholder, 0, 0, 0},      // "wp" KQgetWP
    {QVplaceholder, 0, 0, 0},      // "sn" KQgetSN
    {QVplaceholder, 1, 0, 0},      // "wt" KQgetWT
    {QVplaceholder, 0, 0, 0},      // "RR" ATfwdRR
    {QVplaceholder, 0, 0, 0},      // "RB" BTfwdRB
    {stubForward, 0, 0, 0},        // "HW"
    {RTfwdBL, 1500, 0, 0},         // "BL"
    {KQtlcFail, 1500, 0, 0},       // "??"
};
static_assert(keysMatch("DBWMWENENICLCTCQCDNANRalPDPXICHRSUSOBCLCKXRPSPOPrpspCICRFCTFcipzqvwmweneNNTCSHPWCPEV"
                        "NOOFOORSWPLDSNAPcvevlcpfpwapsdseshvswpsnwtRRRBHWBL??",
                        68) &&
                  sizeof rtos_kq_cmds_rows / sizeof rtos_kq_cmds_rows[0] == 68,
              "rtos_kq_cmds");
const qvTLcmdTable rtos_kq_cmds = {
    "DBWMWENENICLCTCQCDNANRalPDPXICHRSUSOBCLCKXRPSPOPrpspCICRFCTFcipzqvwmweneNNTCSHPWCPEVNOOFOORSWPLDSNAPcvev"
    "lcpfpwapsdseshvswpsnwtRRRBHWBL??",
    rtos_kq_cmds_rows, 68};

// category 2
constexpr qvTLcmd cgi_kq_cmds_rows[] = {
    {KQsetDB, 9, 0, 0},            // "DB"
    {QVplaceholder, 1, 1, 0},      // "WM" KQsetWM
    {QVplaceholder, 1, 1, 0},      // "WE" KQsetWE
    {QVplaceholder, 1, 1, 0},      // "NE" KQsetNE
    {QVplaceholder, 2, 2, 0},      // "NI" KQfwdNI
    {QVplaceholder, 97, 97, 0},    // "CL" network-ownership guard
    {QVplaceholder, 97, 97, 0},    // "CT" network-ownership guard
    {QVplaceholder, 66, 2, 0},     // "CQ" KQfwdCQ
    {QVplaceholder, 97, 1, 0},     // "CD" KQfwdCD
    {KQfwdAL, 5, 4, 0},            // "al"
    {QVplaceholder, 2, 2, 0},      // "PD" KQsetPD
    {QVplaceholder, 0, 0, 0},      // "PX" KQsetPX
    {QVplaceholder, 1, 1, 0},      // "IC" KQsetIC
    {QVplaceholder, 2, 0, 0},      // "HR" KQsetHR
    {QVplaceholder, 0, 0, 0},      // "SU" KQsetSU
    {QVplaceholder, 0, 0, 0},      // "SO" KQsetSO
    {QVplaceholder, 33, 1, 0},     // "BC" KQfwdBC
    {QVplaceholder, 600, 600, 0},  // "LC" KQfwdLC
    {QVplaceholder, 17, 2, 0},     // "KX" KQsetKX
    {QVplaceholder, 20, 0, 0},     // "RP" PRBsetRP
    {QVplaceholder, 1500, 0, 0},   // "SP" PRBsetSP
    {QVplaceholder, 1500, 0, 0},   // "OP" PRBsetOP
    {QVplaceholder, 0, 0, 0},      // "rp" PBgetRP
    {QVplaceholder, 0, 0, 0},      // "sp" PBgetSP
    {QVplaceholder, 1, 1, 0},      // "FC" KQsetFC
    {QVplaceholder, 1, 1, 0},      // "TF" KQsetTF
    {QVplaceholder, 0, 0, 0},      // "pz" KQgetPZ
    {QVplaceholder, 0, 0, 0},      // "qv" KQgetQV
    {QVplaceholder, 0, 0, 0},      // "wm" KQgetWM
    {QVplaceholder, 0, 0, 0},      // "we" KQgetWE
    {QVplaceholder, 0, 0, 0},      // "ne" KQgetNE
    {QVplaceholder, 0, 0, 0},      // "NN" KQfwdNN
    {QVplaceholder, 1500, 1, 0},   // "TC" KQfwdTC
    {QVplaceholder, 1, 1, 0},      // "SH" KQsetSH1
    {QVplaceholder, 1, 1, 0},      // "PW" KQsetPW1
    {QVplaceholder, 1, 1, 0},      // "CP" KQsetCP
    {QVplaceholder, 97, 1, 0},     // "EV" KQsetEV
    {QVplaceholder, 0, 0, 0},      // "NO" KQsetNO
    {QVplaceholder, 1, 1, 0},      // "OF" KQsetOF
    {QVplaceholder, 1, 1, 0},      // "OO" KQsetOO1
    {QVplaceholder, 0, 0, 0},      // "RS" KQsetRS
    {QVplaceholder, 1, 1, 0},      // "LD" KQsetLD
    {KQsetSN, 33, 33, 0},          // "SN"
    {QVplaceholder, 336, 1, 0},    // "AP" KQsetAP
    {QVplaceholder, 0, 0, 0},      // "cv" KQgetCV
    {QVplaceholder, 32, 1, 0},     // "ev" KQgetEV
    {QVplaceholder, 1, 0, 0},      // "lc" KQgetLC1
    {QVplaceholder, 0, 0, 0},      // "pf" KQgetPF
    {QVplaceholder, 0, 0, 0},      // "pw" KQgetPW
    {QVplaceholder, 0, 0, 0},      // "ap" KQgetAP
    {QVplaceholder, 0, 0, 0},      // "sd" KQgetSD
    {QVplaceholder, 0, 0, 0},      // "se" KQgetSE
    {QVplaceholder, 0, 0, 0},      // "sh" KQgetSH
    {QVplaceholder, 0, 0, 0},      // "vs" KQgetVS
    {QVplaceholder, 0, 0, 0},      // "sn" KQgetSN
    {QVplaceholder, 1, 0, 0},      // "wt" KQgetWT
    {KHfwdBL, 1500, 0, 0},         // "BL"
    {QVplaceholder, 0, 0, 0},      // "et" KQgetET
    {KHtlcFail, 1500, 0, 0},       // "??"
};
static_assert(keysMatch("DBWMWENENICLCTCQCDalPDPXICHRSUSOBCLCKXRPSPOPrpspFCTFpzqvwmweneNNTCSHPWCPEVNOOFOORSLD"
                        "SNAPcvevlcpfpwapsdseshvssnwtBLet??",
                        59) &&
                  sizeof cgi_kq_cmds_rows / sizeof cgi_kq_cmds_rows[0] == 59,
              "cgi_kq_cmds");
const qvTLcmdTable cgi_kq_cmds = {
    "DBWMWENENICLCTCQCDalPDPXICHRSUSOBCLCKXRPSPOPrpspFCTFpzqvwmweneNNTCSHPWCPEVNOOFOORSLDSNAPcvevlcpfpwapsdse"
    "shvssnwtBLet??",
    cgi_kq_cmds_rows, 59};

// category 6
constexpr qvTLcmd udp_kq_cmds_rows[] = {
    {QVplaceholder, 1, 1, 0},  // "SH" KQsetSH1
    {QVplaceholder, 1, 1, 0},  // "PW" KQsetPW1
    {QVplaceholder, 1, 1, 0},  // "OO" KQsetOO1
    {QVplaceholder, 0, 0, 0},  // "cv" KQgetCV
    {QVplaceholder, 1, 0, 0},  // "lc" KQgetLC1
    {QVplaceholder, 0, 0, 0},  // "pw" KQgetPW
    {QVplaceholder, 0, 0, 0},  // "se" KQgetSE
    {QVplaceholder, 0, 0, 0},  // "sh" KQgetSH
    {QVplaceholder, 0, 0, 0},  // "vs" KQgetVS
    {QVplaceholder, 1, 0, 0},  // "wt" KQgetWT
    {KUtlcFail, 1500, 0, 0},   // "??"
};
static_assert(keysMatch("SHPWOOcvlcpwseshvswt??", 11) &&
                  sizeof udp_kq_cmds_rows / sizeof udp_kq_cmds_rows[0] == 11,
              "udp_kq_cmds");
const qvTLcmdTable udp_kq_cmds = {"SHPWOOcvlcpwseshvswt??", udp_kq_cmds_rows, 11};

// categories 3, 7, 11
constexpr qvTLcmd kq_rsps_rows[] = {
    {QVplaceholder, 1, 1, 0},    // "SH" KQsetSH2
    {stubForward, 1, 1, 0},      // "OO"
    {stubForward, 1, 1, 0},      // "PW"
    {stubForward, 33, 1, 0},     // "BC"
    {stubDrop, 2, 0, 0},         // "IT"
    {stubDrop, 0, 0, 0},         // "HS"
    {stubForward, 0, 0, 0},      // "RR"
    {QVplaceholder, 0, 0, 0},    // "RB" BTrspRB
    {stubForward, 0, 0, 0},      // "HW"
    {stubForward, 1500, 1, 0},   // "TC"
    {stubForward, 1, 0, 0},      // "lc"
    {stubForward, 2, 2, 0},      // "NI"
    {stubForward, 1500, 0, 0},   // "BL"
    {stubDrop, 9, 0, 0},         // "DB"
    {KQtlcFailRsp, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("SHOOPWBCITHSRRRBHWTClcNIBLDB??", 15) &&
                  sizeof kq_rsps_rows / sizeof kq_rsps_rows[0] == 15,
              "kq_rsps");
const qvTLcmdTable kq_rsps = {"SHOOPWBCITHSRRRBHWTClcNIBLDB??", kq_rsps_rows, 15};

// category 4
constexpr qvTLcmd cgi_cam_cmds_rows[] = {
    {QVplaceholder, 1, 1, 0},     // "CM" CAfwdCM
    {QVplaceholder, 1, 1, 0},     // "SH" CAfwdSH
    {CAfwdYY, 1500, 0, 0},        // "YY"
    {CAfwdSY, 1500, 0, 0},        // "sy"
    {QVplaceholder, 1500, 0, 0},  // "??" CAfwdCMD
};
static_assert(keysMatch("CMSHYYsy??", 5) && sizeof cgi_cam_cmds_rows / sizeof cgi_cam_cmds_rows[0] == 5,
              "cgi_cam_cmds");
const qvTLcmdTable cgi_cam_cmds = {"CMSHYYsy??", cgi_cam_cmds_rows, 5};

// category 5
constexpr qvTLcmd cgi_cam_rsps_rows[] = {
    {CArspYY, 1500, 0, 0},      // "YY"
    {CArspSY, 1500, 0, 0},      // "sy"
    {stubForward, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("YYsy??", 3) && sizeof cgi_cam_rsps_rows / sizeof cgi_cam_rsps_rows[0] == 3,
              "cgi_cam_rsps");
const qvTLcmdTable cgi_cam_rsps = {"YYsy??", cgi_cam_rsps_rows, 3};

// category 8
constexpr qvTLcmd udp_cam_cmds_rows[] = {
    {QVplaceholder, 1, 1, 0},     // "CM" CAfwdCM
    {QVplaceholder, 1, 1, 0},     // "SH" CAfwdSH
    {QVplaceholder, 26, 0, 0},    // "cf" CAfwdCF
    {stubForward, 0, 0, 0},       // "st"
    {QVplaceholder, 1500, 0, 0},  // "??" CAfwdCMD
};
static_assert(keysMatch("CMSHcfst??", 5) && sizeof udp_cam_cmds_rows / sizeof udp_cam_cmds_rows[0] == 5,
              "udp_cam_cmds");
const qvTLcmdTable udp_cam_cmds = {"CMSHcfst??", udp_cam_cmds_rows, 5};

// category 9
constexpr qvTLcmd udp_cam_rsps_rows[] = {
    {QVplaceholder, 0, 0, 0},   // "cv" CAfwdCV
    {QVplaceholder, 0, 0, 0},   // "st" CAfwdSTr
    {QVplaceholder, 26, 0, 0},  // "cf" CArspCF
    {CArspSE, 0, 0, 0},         // "se"
    {stubForward, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("cvstcfse??", 5) && sizeof udp_cam_rsps_rows / sizeof udp_cam_rsps_rows[0] == 5,
              "udp_cam_rsps");
const qvTLcmdTable udp_cam_rsps = {"cvstcfse??", udp_cam_rsps_rows, 5};

// categories 12, 14, 18
constexpr qvTLcmd internal_cmds_rows[] = {
    {KQsetDB, 9, 0, 0},           // "DB"
    {QVplaceholder, 1, 1, 0},     // "NS" ATfwdNS
    {QVplaceholder, 1, 0, 0},     // "CY" ATsetCY
    {QVplaceholder, 100, 0, 0},   // "CZ" ATfwdCZ
    {QVplaceholder, 2, 2, 0},     // "WA" ATsetWA
    {QVplaceholder, 1, 1, 0},     // "PC" ATsetPC
    {QVplaceholder, 5, 1, 0},     // "IP" ATsetIP
    {QVplaceholder, 9, 9, 0},     // "ND" ATsetND
    {QVplaceholder, 1, 1, 0},     // "PZ" BTsetPZ
    {QVplaceholder, 0, 0, 0},     // "WC" BTsetWC
    {QVplaceholder, 1, 1, 0},     // "AP" BTsetAP
    {QVplaceholder, 0, 0, 0},     // "BU" BTsetBU
    {QVplaceholder, 1, 0, 0},     // "BE" BTsetBE
    {QVplaceholder, 1, 1, 0},     // "BA" BTsetBA
    {stubForward, 1500, 0, 0},    // "BT"
    {stubForward, 1500, 0, 0},    // "BM"
    {KQsetCI, 1500, 5, 0},        // "CI"
    {KQsetCR, 257, 2, 0},         // "CR"
    {QVplaceholder, 0, 0, 0},     // "WW" ATsetWW
    {KQgetCI, 1, 1, 0},           // "ci"
    {QVplaceholder, 17, 2, 0},    // "KX" KQsetKX
    {QVplaceholder, 1500, 0, 0},  // "PB" PRBsetPB
    {QVplaceholder, 1500, 0, 0},  // "PN" PRBsetPN
    {QVplaceholder, 20, 0, 0},    // "RP" PRBsetRP
    {QVplaceholder, 1500, 0, 0},  // "SP" PRBsetSP
    {QVplaceholder, 1500, 0, 0},  // "OP" PRBsetOP
    {QVplaceholder, 0, 0, 0},     // "rp" PBgetRP
    {QVplaceholder, 0, 0, 0},     // "sp" PBgetSP
    {QVplaceholder, 0, 0, 0},     // "wc" BTgetWC
    {QVplaceholder, 1500, 5, 0},  // "CN" KQsetCN
    {QVplaceholder, 1, 1, 0},     // "SH" KQsetSH1
    {INfwdEX, 1500, 0, 0},        // "EX"
    {QVplaceholder, 1500, 0, 0},  // "NA" QVsetNA
    {QVplaceholder, 1500, 0, 0},  // "NR" QVsetNR
    {QVplaceholder, 1, 1, 0},     // "NE" KQsetNE
    {INtlcFail, 1500, 0, 0},      // "??"
};
static_assert(keysMatch("DBNSCYCZWAPCIPNDPZWCAPBUBEBABTBMCICRWWciKXPBPNRPSPOPrpspwcCNSHEXNANRNE??", 36) &&
                  sizeof internal_cmds_rows / sizeof internal_cmds_rows[0] == 36,
              "internal_cmds");
const qvTLcmdTable internal_cmds = {
    "DBNSCYCZWAPCIPNDPZWCAPBUBEBABTBMCICRWWciKXPBPNRPSPOPrpspwcCNSHEXNANRNE??", internal_cmds_rows, 36};

// categories 13, 15, 19
constexpr qvTLcmd internal_rsps_rows[] = {
    {QVplaceholder, 1, 0, 0},     // "WS" ATrspWS
    {QVplaceholder, 1, 0, 0},     // "WR" ATrspWR
    {QVplaceholder, 5, 4, 0},     // "al" ATrspAL
    {stubForward, 2, 2, 0},       // "NI"
    {stubDrop, 3, 0, 0},          // "WP"
    {stubDrop, 3, 0, 0},          // "WX"
    {QVplaceholder, 3, 0, 0},     // "WI" ATrspWI
    {QVplaceholder, 6, 6, 0},     // "MD" ATrspMD
    {stubDrop, 3, 0, 0},          // "LD"
    {QVplaceholder, 1, 1, 0},     // "BS" BTrspBS
    {QVplaceholder, 2, 2, 0},     // "BR" BTrspBR
    {QVplaceholder, 9, 0, 0},     // "BP" BTrspBP
    {QVplaceholder, 0, 0, 0},     // "BD" BTrspBD
    {stubDrop, 3, 0, 0},          // "BX"
    {stubDrop, 4, 3, 0},          // "BI"
    {stubForward, 1500, 0, 0},    // "BT"
    {stubForward, 1500, 0, 0},    // "BL"
    {stubForward, 1500, 0, 0},    // "BM"
    {stubDrop, 1500, 2, 0},       // "CR"
    {QVplaceholder, 0, 0, 0},     // "FR" BTrspFR
    {QVplaceholder, 97, 97, 0},   // "CL" ATrspCLCTCD
    {QVplaceholder, 97, 97, 0},   // "CT" ATrspCLCTCD
    {QVplaceholder, 66, 2, 0},    // "CQ" ATrspCLCTCD
    {QVplaceholder, 97, 1, 0},    // "CD" ATrspCLCTCD
    {QVplaceholder, 1, 1, 0},     // "WF" ATrspWF
    {INrspCN, 1500, 5, 0},        // "CN"
    {stubDrop, 1, 1, 0},          // "SH"
    {stubDrop, 9, 9, 0},          // "nd"
    {stubDrop, 1500, 5, 0},       // "CI"
    {stubForward, 0, 0, 0},       // "NN"
    {QVplaceholder, 1500, 0, 0},  // "PN" PRBrspPN
    {INdropDefault, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("WSWRalNIWPWXWIMDLDBSBRBPBDBXBIBTBLBMCRFRCLCTCQCDWFCNSHndCINNPN??", 32) &&
                  sizeof internal_rsps_rows / sizeof internal_rsps_rows[0] == 32,
              "internal_rsps");
const qvTLcmdTable internal_rsps = {"WSWRalNIWPWXWIMDLDBSBRBPBDBXBIBTBLBMCRFRCLCTCQCDWFCNSHndCINNPN??",
                                    internal_rsps_rows, 32};

// category 16
constexpr qvTLcmd plt_cmds_rows[] = {
    {KQsetCR, 257, 2, 0},       // "CR"
    {PLsetET, 1, 1, 0},         // "ET"
    {stubForward, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("CRET??", 3) && sizeof plt_cmds_rows / sizeof plt_cmds_rows[0] == 3, "plt_cmds");
const qvTLcmdTable plt_cmds = {"CRET??", plt_cmds_rows, 3};

// category 17
constexpr qvTLcmd plt_rsps_rows[] = {
    {stubDrop, 8, 0, 0},        // "DB"
    {QVplaceholder, 1, 0, 0},   // "PS" PLrspPS
    {QVplaceholder, 1, 0, 0},   // "PR" PLrspPR
    {stubDrop, 1, 0, 0},        // "JS"
    {stubDrop, 1, 0, 0},        // "JR"
    {stubDrop, 0, 0, 0},        // "FB"
    {INrspCN, 1500, 5, 0},      // "CN"
    {stubDrop, 0, 0, 0},        // "et"
    {stubForward, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("DBPSPRJSJRFBCNet??", 9) && sizeof plt_rsps_rows / sizeof plt_rsps_rows[0] == 9,
              "plt_rsps");
const qvTLcmdTable plt_rsps = {"DBPSPRJSJRFBCNet??", plt_rsps_rows, 9};

const qvTLcmdTable empty_cmds = {"", nullptr, 0};
const qvTLcmdTable empty_rsps = {"", nullptr, 0};

const CategoryRow category_table[CATEGORY_ROWS] = {
    {"CAT_UNDEFINED_CMD", 13, 16, &rtos_kq_cmds, TRAFFIC_NONE},
    {"CAT_UNDEFINED_RSP", 13, 16, &rtos_kq_cmds, TRAFFIC_NONE},
    {"CAT_CGI_KQ_CMD", 13, 16, &cgi_kq_cmds, TRAFFIC_TCP},
    {"CAT_CGI_KQ_RSP", 13, 16, &kq_rsps, TRAFFIC_NONE},
    {"CAT_CGI_CAM_CMD", 13, 14, &cgi_cam_cmds, TRAFFIC_TCP},
    {"CAT_CGI_CAM_RSP", 15, 16, &cgi_cam_rsps, TRAFFIC_NONE},
    {"CAT_UDP_KQ_CMD", 13, 16, &udp_kq_cmds, TRAFFIC_UDP},
    {"CAT_UDP_KQ_RSP", 15, 16, &kq_rsps, TRAFFIC_NONE},
    {"CAT_UDP_CAM_CMD", 13, 14, &udp_cam_cmds, TRAFFIC_UDP},
    {"CAT_UDP_CAM_RSP", 15, 16, &udp_cam_rsps, TRAFFIC_NONE},
    {"CAT_RTOS_CMD", 15, 14, &rtos_kq_cmds, TRAFFIC_NONE},
    {"CAT_RTOS_RSP", 13, 14, &kq_rsps, TRAFFIC_NONE},
    {"CAT_WIFI_CMD", 15, 14, &internal_cmds, TRAFFIC_NONE},
    {"CAT_WIFI_RSP", 15, 14, &internal_rsps, TRAFFIC_NONE},
    {"CAT_BLE_CMD", 15, 14, &internal_cmds, TRAFFIC_NONE},
    {"CAT_BLE_RSP", 15, 14, &internal_rsps, TRAFFIC_NONE},
    {"CAT_PLT_CMD", 15, 14, &plt_cmds, TRAFFIC_NONE},
    {"CAT_PLT_RSP", 15, 14, &plt_rsps, TRAFFIC_NONE},
    {"CAT_QVNET_CMD", 15, 14, &internal_cmds, TRAFFIC_NONE},
    {"CAT_QVNET_RSP", 15, 14, &internal_rsps, TRAFFIC_NONE},
    {"CAT_QVCTRL_CMD", 0, 0, &empty_cmds, TRAFFIC_NONE},
    {"CAT_QVCTRL_RSP", 0, 0, &empty_rsps, TRAFFIC_NONE},
    {"CAT_QVCTRL_EVENT_CMD", 0, 0, &empty_cmds, TRAFFIC_NONE},
    {"CAT_QVCTRL_EVENT_RSP", 0, 0, &empty_rsps, TRAFFIC_NONE},
    {"CAT_YVO_CMD", 0, 0, &empty_cmds, TRAFFIC_NONE},
    {"CAT_YVO_RSP", 0, 0, &empty_rsps, TRAFFIC_NONE},
    {"CAT_BLESDK_CMD", 0, 0, &empty_cmds, TRAFFIC_NONE},
    {"CAT_BLESDK_RSP", 0, 0, &empty_rsps, TRAFFIC_NONE},
};

void process_arriving_message(uint8_t* msg, int len, int cap) {
  route_message(category_table, msg, len, cap);
}

int QVplaceholder(uint8_t* msg, int len, int cap, int row) {
  char cmd[32];
  net_elem_text(msg, TLV_CMD, cmd, sizeof cmd);
  int category = msg[3];
  QV_DMSG(16, "'%s' in %s (row %d) has no handler in this build: default answer\n", cmd,
          qvCategoryName(category), row);
  if (category < CATEGORY_ROWS) {
    const qvTLcmdTable* table = category_table[category].table;
    if (table != nullptr && table->count > 0) {
      qvTLhandler fallback = table->rows[table->count - 1].handler;
      if (fallback != nullptr && fallback != QVplaceholder) {
        return fallback(msg, len, cap, row);
      }
    }
  }
  return net_tlc_fail("QVplaceholder", msg, len, cap);
}
