#include "netTables.h"

#include "accessoryQueries.h"
#include "analytics.h"
#include "apCredentials.h"
#include "btLink.h"
#include "camCmds.h"
#include "camRelay.h"
#include "csiHandlers.h"
#include "csiReactions.h"
#include "identity.h"
#include "legacyCmds.h"
#include "netConfigRelay.h"
#include "netDebug.h"
#include "netIo.h"
#include "netRouter.h"
#include "netTraffic.h"
#include "pairing.h"
#include "pnRelay.h"
#include "powerProto.h"
#include "powerResume.h"
#include "powerSuspend.h"
#include "qvLegacyCmds.h"
#include "qvLog.h"
#include "qvNra.h"
#include "qvTlv.h"
#include "rcDisplay.h"
#include "rcSelect.h"
#include "testCommands.h"
#include "tftpService.h"
#include "wifiLink.h"
#include "wifiSettings.h"

namespace {

// A key string holds two characters per row and ends with the default "??".
constexpr bool keysMatch(const char* keys, unsigned long rows) {
  unsigned long n = 0;
  while (keys[n] != '\0') {
    ++n;
  }
  return n == 2 * rows && n >= 2 && keys[n - 2] == '?' && keys[n - 1] == '?';
}

// The rows of a table but its default are the commands of `commands`, in
// their order and with their limits.
constexpr bool rowsAre(const char* keys, const qvTLcmd* rows, int count, const qvLegacyCommand* commands,
                       int commandCount) {
  if (count != commandCount + 1) {
    return false;
  }
  for (int i = 0; i < commandCount; ++i) {
    const qvLegacyCommand& c = commands[i];
    if (keys[2 * i] != c.code[0] || keys[2 * i + 1] != c.code[1] || rows[i].min != c.min ||
        rows[i].max != c.max) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Rows: {handler, max, min, flags}.

// categories 0, 1, 10
constexpr qvTLcmd rtos_kq_cmds_rows[] = {
    {KQsetDB, 9, 0, 0},       // "DB"
    {KQsetWM, 1, 1, 0},       // "WM"
    {KQsetWE, 1, 1, 0},       // "WE"
    {KQsetNE, 1, 1, 0},       // "NE"
    {KQfwdNI, 2, 2, 0},       // "NI"
    {KQfwdCLCT, 97, 97, 0},   // "CL"
    {KQfwdCLCT, 97, 97, 0},   // "CT"
    {KQfwdCQ, 66, 2, 0},      // "CQ"
    {KQfwdCD, 97, 1, 0},      // "CD"
    {QVsetNA, 1500, 0, 0},    // "NA"
    {QVsetNR, 1500, 0, 0},    // "NR"
    {KQfwdAL, 5, 4, 0},       // "al"
    {KQsetPD, 2, 2, 0},       // "PD"
    {KQsetPX, 0, 0, 0},       // "PX"
    {KQsetIC, 1, 1, 0},       // "IC"
    {KQsetHR, 2, 0, 0},       // "HR"
    {KQsetSU, 0, 0, 0},       // "SU"
    {KQsetSO, 0, 0, 0},       // "SO"
    {KQfwdBC, 33, 1, 0},      // "BC"
    {KQfwdLC, 600, 600, 0},   // "LC"
    {KQsetKX, 17, 2, 0},      // "KX"
    {PRBsetRP, 20, 0, 0},     // "RP"
    {PRBsetSP, 1500, 0, 0},   // "SP"
    {PRBsetOP, 1500, 0, 0},   // "OP"
    {PBgetRP, 0, 0, 0},       // "rp"
    {PBgetSP, 0, 0, 0},       // "sp"
    {KQsetCI, 1500, 5, 0},    // "CI"
    {KQsetCR, 257, 2, 0},     // "CR"
    {KQsetFC, 1, 1, 0},       // "FC"
    {KQsetTF, 1, 1, 0},       // "TF"
    {KQgetCI, 1, 1, 0},       // "ci"
    {KQgetPZ, 0, 0, 0},       // "pz"
    {KQgetQV, 0, 0, 0},       // "qv"
    {KQgetWM, 0, 0, 0},       // "wm"
    {KQgetWE, 0, 0, 0},       // "we"
    {KQgetNE, 0, 0, 0},       // "ne"
    {KQfwdNN, 0, 0, 0},       // "NN"
    {KQfwdTC, 1500, 1, 0},    // "TC"
    {KQsetSH1, 1, 1, 0},      // "SH"
    {KQsetPW1, 1, 1, 0},      // "PW"
    {KQsetCP, 1, 1, 0},       // "CP"
    {KQsetEV, 97, 1, 0},      // "EV"
    {KQsetNO, 0, 0, 0},       // "NO"
    {KQsetOF, 1, 1, 0},       // "OF"
    {KQsetOO1, 1, 1, 0},      // "OO"
    {KQsetRS, 0, 0, 0},       // "RS"
    {KQsetWP, 66, 11, 0},     // "WP"
    {KQsetLD, 1, 1, 0},       // "LD"
    {KQsetSN, 33, 33, 0},     // "SN"
    {KQsetAP, 336, 1, 0},     // "AP"
    {KQgetCV, 0, 0, 0},       // "cv"
    {KQgetEV, 32, 1, 0},      // "ev"
    {KQgetLC1, 1, 0, 0},      // "lc"
    {KQgetPF, 0, 0, 0},       // "pf"
    {KQgetPW, 0, 0, 0},       // "pw"
    {KQgetAP, 0, 0, 0},       // "ap"
    {KQgetSD, 0, 0, 0},       // "sd"
    {KQgetSE, 0, 0, 0},       // "se"
    {KQgetSH, 0, 0, 0},       // "sh"
    {KQgetVS, 0, 0, 0},       // "vs"
    {KQgetWP, 0, 0, 0},       // "wp"
    {KQgetSN, 0, 0, 0},       // "sn"
    {KQgetWT, 1, 0, 0},       // "wt"
    {ATfwdRR, 0, 0, 0},       // "RR"
    {BTfwdRB, 0, 0, 0},       // "RB"
    {stubForward, 0, 0, 0},   // "HW"
    {RTfwdBL, 1500, 0, 0},    // "BL"
    {KQtlcFail, 1500, 0, 0},  // "??"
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

// category 2: the legacy HTTP clients. "SU" and "SN" have no row here, so
// the default row refuses them: a suspend the real-time side did not ask
// for leaves the daemon suspended with no Hello Ready to follow, and the
// camera's identity is the factory's (DESIGN.md, Guards).
constexpr qvTLcmd cgi_kq_cmds_rows[] = {
    {KQsetDB, 9, 0, 0},       // "DB"
    {KQsetWM, 1, 1, 0},       // "WM"
    {KQsetWE, 1, 1, 0},       // "WE"
    {KQsetNE, 1, 1, 0},       // "NE"
    {KQfwdNI, 2, 2, 0},       // "NI"
    {KQfwdCLCT, 97, 97, 0},   // "CL"
    {KQfwdCLCT, 97, 97, 0},   // "CT"
    {KQfwdCQ, 66, 2, 0},      // "CQ"
    {KQfwdCD, 97, 1, 0},      // "CD"
    {KQfwdAL, 5, 4, 0},       // "al"
    {KQsetPD, 2, 2, 0},       // "PD"
    {KQsetPX, 0, 0, 0},       // "PX"
    {KQsetIC, 1, 1, 0},       // "IC"
    {KQsetHR, 2, 0, 0},       // "HR"
    {KQsetSO, 0, 0, 0},       // "SO"
    {KQfwdBC, 33, 1, 0},      // "BC"
    {KQfwdLC, 600, 600, 0},   // "LC"
    {KQsetKX, 17, 2, 0},      // "KX"
    {PRBsetRP, 20, 0, 0},     // "RP"
    {PRBsetSP, 1500, 0, 0},   // "SP"
    {PRBsetOP, 1500, 0, 0},   // "OP"
    {PBgetRP, 0, 0, 0},       // "rp"
    {PBgetSP, 0, 0, 0},       // "sp"
    {KQsetFC, 1, 1, 0},       // "FC"
    {KQsetTF, 1, 1, 0},       // "TF"
    {KQgetPZ, 0, 0, 0},       // "pz"
    {KQgetQV, 0, 0, 0},       // "qv"
    {KQgetWM, 0, 0, 0},       // "wm"
    {KQgetWE, 0, 0, 0},       // "we"
    {KQgetNE, 0, 0, 0},       // "ne"
    {KQfwdNN, 0, 0, 0},       // "NN"
    {KQfwdTC, 1500, 1, 0},    // "TC"
    {KQsetSH1, 1, 1, 0},      // "SH"
    {KQsetPW1, 1, 1, 0},      // "PW"
    {KQsetCP, 1, 1, 0},       // "CP"
    {KQsetEV, 97, 1, 0},      // "EV"
    {KQsetNO, 0, 0, 0},       // "NO"
    {KQsetOF, 1, 1, 0},       // "OF"
    {KQsetOO1, 1, 1, 0},      // "OO"
    {KQsetRS, 0, 0, 0},       // "RS"
    {KQsetLD, 1, 1, 0},       // "LD"
    {KQsetAP, 336, 1, 0},     // "AP"
    {KQgetCV, 0, 0, 0},       // "cv"
    {KQgetEV, 32, 1, 0},      // "ev"
    {KQgetLC1, 1, 0, 0},      // "lc"
    {KQgetPF, 0, 0, 0},       // "pf"
    {KQgetPW, 0, 0, 0},       // "pw"
    {KQgetAP, 0, 0, 0},       // "ap"
    {KQgetSD, 0, 0, 0},       // "sd"
    {KQgetSE, 0, 0, 0},       // "se"
    {KQgetSH, 0, 0, 0},       // "sh"
    {KQgetVS, 0, 0, 0},       // "vs"
    {KQgetSN, 0, 0, 0},       // "sn"
    {KQgetWT, 1, 0, 0},       // "wt"
    {KHfwdBL, 1500, 0, 0},    // "BL"
    {KQgetET, 0, 0, 0},       // "et"
    {KHtlcFail, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("DBWMWENENICLCTCQCDalPDPXICHRSOBCLCKXRPSPOPrpspFCTFpzqvwmweneNNTCSHPWCPEVNOOFOORSLDAP"
                        "cvevlcpfpwapsdseshvssnwtBLet??",
                        57) &&
                  sizeof cgi_kq_cmds_rows / sizeof cgi_kq_cmds_rows[0] == 57,
              "cgi_kq_cmds");
const qvTLcmdTable cgi_kq_cmds = {
    "DBWMWENENICLCTCQCDalPDPXICHRSOBCLCKXRPSPOPrpspFCTFpzqvwmweneNNTCSHPWCPEVNOOFOORSLDAPcvevlcpfpwapsdseshvs"
    "snwt"
    "BLet??",
    cgi_kq_cmds_rows, 57};
// The HTTP server tells from the common list whether a legacy request runs.
static_assert(
    rowsAre("DBWMWENENICLCTCQCDalPDPXICHRSOBCLCKXRPSPOPrpspFCTFpzqvwmweneNNTCSHPWCPEVNOOFOORSLDAPcvevlcpfpw"
            "apsdseshvssnwtBLet??",
            cgi_kq_cmds_rows, 57, QV_LEGACY_COMMANDS, QV_LEGACY_COMMAND_COUNT),
    "cgi_kq_cmds and QV_LEGACY_COMMANDS");

// category 6
constexpr qvTLcmd udp_kq_cmds_rows[] = {
    {KQsetSH1, 1, 1, 0},      // "SH"
    {KQsetPW1, 1, 1, 0},      // "PW"
    {KQsetOO1, 1, 1, 0},      // "OO"
    {KQgetCV, 0, 0, 0},       // "cv"
    {KQgetLC1, 1, 0, 0},      // "lc"
    {KQgetPW, 0, 0, 0},       // "pw"
    {KQgetSE, 0, 0, 0},       // "se"
    {KQgetSH, 0, 0, 0},       // "sh"
    {KQgetVS, 0, 0, 0},       // "vs"
    {KQgetWT, 1, 0, 0},       // "wt"
    {KUtlcFail, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("SHPWOOcvlcpwseshvswt??", 11) &&
                  sizeof udp_kq_cmds_rows / sizeof udp_kq_cmds_rows[0] == 11,
              "udp_kq_cmds");
const qvTLcmdTable udp_kq_cmds = {"SHPWOOcvlcpwseshvswt??", udp_kq_cmds_rows, 11};

// categories 3, 7, 11
constexpr qvTLcmd kq_rsps_rows[] = {
    {KQsetSH2, 1, 1, 0},         // "SH"
    {stubForward, 1, 1, 0},      // "OO"
    {stubForward, 1, 1, 0},      // "PW"
    {stubForward, 33, 1, 0},     // "BC"
    {stubDrop, 2, 0, 0},         // "IT"
    {stubDrop, 0, 0, 0},         // "HS"
    {stubForward, 0, 0, 0},      // "RR"
    {BTrspRB, 0, 0, 0},          // "RB"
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
    {CAfwdCM, 1, 1, 0},      // "CM"
    {CAfwdSH, 1, 1, 0},      // "SH"
    {CAfwdYY, 1500, 0, 0},   // "YY"
    {CAfwdSY, 1500, 0, 0},   // "sy"
    {CAfwdCMD, 1500, 0, 0},  // "??"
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
    {CAfwdCM, 1, 1, 0},      // "CM"
    {CAfwdSH, 1, 1, 0},      // "SH"
    {CAfwdCF, 26, 0, 0},     // "cf"
    {stubForward, 0, 0, 0},  // "st"
    {CAfwdCMD, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("CMSHcfst??", 5) && sizeof udp_cam_cmds_rows / sizeof udp_cam_cmds_rows[0] == 5,
              "udp_cam_cmds");
const qvTLcmdTable udp_cam_cmds = {"CMSHcfst??", udp_cam_cmds_rows, 5};

// category 9
constexpr qvTLcmd udp_cam_rsps_rows[] = {
    {CAfwdCV, 0, 0, 0},         // "cv"
    {CAfwdSTr, 0, 0, 0},        // "st"
    {CArspCF, 26, 0, 0},        // "cf"
    {CArspSE, 0, 0, 0},         // "se"
    {stubForward, 1500, 0, 0},  // "??"
};
static_assert(keysMatch("cvstcfse??", 5) && sizeof udp_cam_rsps_rows / sizeof udp_cam_rsps_rows[0] == 5,
              "udp_cam_rsps");
const qvTLcmdTable udp_cam_rsps = {"cvstcfse??", udp_cam_rsps_rows, 5};

// categories 12, 14, 18
constexpr qvTLcmd internal_cmds_rows[] = {
    {KQsetDB, 9, 0, 0},         // "DB"
    {ATfwdNS, 1, 1, 0},         // "NS"
    {ATsetCY, 1, 0, 0},         // "CY"
    {ATfwdCZ, 100, 0, 0},       // "CZ"
    {ATsetWA, 2, 2, 0},         // "WA"
    {ATsetPC, 1, 1, 0},         // "PC"
    {ATsetIP, 5, 1, 0},         // "IP"
    {ATsetND, 9, 9, 0},         // "ND"
    {BTsetPZ, 1, 1, 0},         // "PZ"
    {BTsetWC, 0, 0, 0},         // "WC"
    {BTsetAP, 1, 1, 0},         // "AP"
    {BTsetBU, 0, 0, 0},         // "BU"
    {BTsetBE, 1, 0, 0},         // "BE"
    {BTsetBA, 1, 1, 0},         // "BA"
    {stubForward, 1500, 0, 0},  // "BT"
    {stubForward, 1500, 0, 0},  // "BM"
    {KQsetCI, 1500, 5, 0},      // "CI"
    {KQsetCR, 257, 2, 0},       // "CR"
    {ATsetWW, 0, 0, 0},         // "WW"
    {KQgetCI, 1, 1, 0},         // "ci"
    {KQsetKX, 17, 2, 0},        // "KX"
    {PRBsetPB, 1500, 0, 0},     // "PB"
    {PRBsetPN, 1500, 0, 0},     // "PN"
    {PRBsetRP, 20, 0, 0},       // "RP"
    {PRBsetSP, 1500, 0, 0},     // "SP"
    {PRBsetOP, 1500, 0, 0},     // "OP"
    {PBgetRP, 0, 0, 0},         // "rp"
    {PBgetSP, 0, 0, 0},         // "sp"
    {BTgetWC, 0, 0, 0},         // "wc"
    {KQsetCN, 1500, 5, 0},      // "CN"
    {KQsetSH1, 1, 1, 0},        // "SH"
    {INfwdEX, 1500, 0, 0},      // "EX"
    {QVsetNA, 1500, 0, 0},      // "NA"
    {QVsetNR, 1500, 0, 0},      // "NR"
    {KQsetNE, 1, 1, 0},         // "NE"
    {INtlcFail, 1500, 0, 0},    // "??"
};
static_assert(keysMatch("DBNSCYCZWAPCIPNDPZWCAPBUBEBABTBMCICRWWciKXPBPNRPSPOPrpspwcCNSHEXNANRNE??", 36) &&
                  sizeof internal_cmds_rows / sizeof internal_cmds_rows[0] == 36,
              "internal_cmds");
const qvTLcmdTable internal_cmds = {
    "DBNSCYCZWAPCIPNDPZWCAPBUBEBABTBMCICRWWciKXPBPNRPSPOPrpspwcCNSHEXNANRNE??", internal_cmds_rows, 36};

// categories 13, 15, 19
constexpr qvTLcmd internal_rsps_rows[] = {
    {ATrspWS, 1, 0, 0},           // "WS"
    {ATrspWR, 1, 0, 0},           // "WR"
    {ATrspAL, 5, 4, 0},           // "al"
    {stubForward, 2, 2, 0},       // "NI"
    {stubDrop, 3, 0, 0},          // "WP"
    {stubDrop, 3, 0, 0},          // "WX"
    {ATrspWI, 3, 0, 0},           // "WI"
    {ATrspMD, 6, 6, 0},           // "MD"
    {stubDrop, 3, 0, 0},          // "LD"
    {BTrspBS, 1, 1, 0},           // "BS"
    {BTrspBR, 2, 2, 0},           // "BR"
    {BTrspBP, 9, 0, 0},           // "BP"
    {BTrspBD, 0, 0, 0},           // "BD"
    {stubDrop, 3, 0, 0},          // "BX"
    {stubDrop, 4, 3, 0},          // "BI"
    {stubForward, 1500, 0, 0},    // "BT"
    {stubForward, 1500, 0, 0},    // "BL"
    {stubForward, 1500, 0, 0},    // "BM"
    {stubDrop, 1500, 2, 0},       // "CR"
    {BTrspFR, 0, 0, 0},           // "FR"
    {ATrspCLCTCD, 97, 97, 0},     // "CL"
    {ATrspCLCTCD, 97, 97, 0},     // "CT"
    {ATrspCLCTCD, 66, 2, 0},      // "CQ"
    {ATrspCLCTCD, 97, 1, 0},      // "CD"
    {ATrspWF, 1, 1, 0},           // "WF"
    {INrspCN, 1500, 5, 0},        // "CN"
    {stubDrop, 1, 1, 0},          // "SH"
    {stubDrop, 9, 9, 0},          // "nd"
    {stubDrop, 1500, 5, 0},       // "CI"
    {stubForward, 0, 0, 0},       // "NN"
    {PRBrspPN, 1500, 0, 0},       // "PN"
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
    {PLrspPS, 1, 0, 0},         // "PS"
    {PLrspPR, 1, 0, 0},         // "PR"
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
