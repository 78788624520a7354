/*
 * Defines the two tables that tie two-letter keys to handlers. The position links them: the first
 * pair of letters belongs to the first row, and so on, so a row and its key must be added, moved
 * or removed together.
 */
#include "plaTables.h"

#include "plaCgi.h"
#include "plaCommands.h"
#include "plaDispatch.h"
#include "plaInternet.h"
#include "plaPower.h"

namespace {

constexpr uint32_t kOrdinary = 1;
constexpr uint32_t kDefault = 2;

constexpr qvTLcmd kCmdRows[] = {
    {PLsetDB, 8, 8, kOrdinary},         // "DB"
    {PLack, 33, 1, kOrdinary},          // "BC"
    {PLsetPS, 0, 0, kOrdinary},         // "PS"
    {PLsetPR, 0, 0, kOrdinary},         // "PR"
    {PLsetCN, 1500, 5, kOrdinary},      // "CN"
    {PLsetFB, 0, 0, kOrdinary},         // "FB"
    {PLsetOD, 0, 0, kOrdinary},         // "OD"
    {PLsetGC, 2048, 0, kOrdinary},      // "GC"
    {PLsetet, 0, 0, kOrdinary},         // "et"
    {PLcmdDefault, 1500, 0, kDefault},  // "??"
};
constexpr char kCmdKeys[] = "DBBCPSPRCNFBODGCet??";
// Here 20 letters match 10 rows. Only the count is checked; a swapped order would still compile.
static_assert(sizeof kCmdKeys - 1 == 2 * (sizeof kCmdRows / sizeof kCmdRows[0]), "one key per row");

// The answers to "CR" and "ET" are dropped, so no reply to a reply goes out for them.
constexpr qvTLcmd kRspRows[] = {
    {PLdrop, 1500, 2, kOrdinary},       // "CR"
    {PLdrop, 1, 1, kOrdinary},          // "ET"
    {PLcmdDefault, 1500, 0, kDefault},  // "??"
};
constexpr char kRspKeys[] = "CRET??";
static_assert(sizeof kRspKeys - 1 == 2 * (sizeof kRspRows / sizeof kRspRows[0]), "one key per row");

}  // namespace

const qvTLcmdTable pla_cmd_table = {kCmdKeys, kCmdRows, sizeof kCmdRows / sizeof kCmdRows[0]};
const qvTLcmdTable pla_rsp_table = {kRspKeys, kRspRows, sizeof kRspRows / sizeof kRspRows[0]};
