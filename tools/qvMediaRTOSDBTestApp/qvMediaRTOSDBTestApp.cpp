// qvMediaRTOSDBTestApp: calls each operation of the media database client
// from the command line and prints what comes back. With a command word
// and its arguments it runs that command and ends; without arguments it
// reads commands from standard input until "exit".
#include <fcntl.h>
#include <mqueue.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "checkConsistency.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMediaDBJson.h"
#include "qvMediaRTOSDB.h"
#include "qvUtil.h"

namespace {

// ask hands fgets one less than this, so an answer holds at most 1499 characters with its newline;
// the rest of a longer line is what the next read returns.
constexpr int kLineSize = 1501;
// The size counts the terminating null, so the longest query is 99 characters. setQuery refuses
// longer text instead of cutting it.
constexpr int kQuerySize = 100;
constexpr int kDbInterfaceVersion = 4;
// Capacity of the array that runVsi passes to the client. An answer that reports more highlights
// than this ends the program.
constexpr uint32_t kMaxHighlights = 100;
// A group spans at most 10000 numbers (four-digit file numbers; the client
// refuses longer groups), so one bitmap copy is at most 1251 bytes.
constexpr size_t kBitmapBytes = 1256;

// The position of a word here is its case number in dispatch, so a new word goes at the end and
// gets a case there. Matching looks only at the start of the line and takes the first hit, so no
// word may begin with an earlier one.
const char* const kCommands[] = {"exit", "ci",         "mi",         "hist", "lvl", "gci",
                                 "vsi",  "zumibyfile", "filebyzumi", "dur",  "vid", "list",
                                 "meta", "pl",         "cl",         "mus",  "cc"};

const char* const kUsage[] = {
    "Usage: qvMediaRTOSDBTestApp <command> or interactive without command",
    "        COMMANDS:",
    "           db_content_info:        ci <dirName> <fileName> <loopCount> <log_lvl>",
    "           db_group_content_info:  gci <dirName> <fileName> <loopCount> <log_lvl>",
    "           db_video_specific_info: vsi <dirName> <fileName> <loopCount> <log_lvl>",
    "           get ZUMI by file:       zumibyfile <dirName> <fileName> <loopCount> <log_lvl>",
    "           get file by ZUMI:       filebyzumi <ZUMI> <loopCount> <log_lvl>",
    "           get video duration:     dur <dirName> <fileName> <loopCount> <log_lvl>",
    "           get video info:         vid <dirName> <fileName> <loopCount> <log_lvl>",
    "           get media list:         list <filterOperation> <loopCount> <log_lvl>",
    "           get metadata:           meta <filterOperation> <loopCount> <log_lvl>",
    "           get x paged_list(s):    pl <numPages> <itemPerPage> <startIndex> <listOptions> "
    "<queryOptions> "
    "<loopCount> <log_lvl>",
    "           db_more_info:           mi <dirName> <fileName> <loopCount> <logLvl>",
    "           get XEV list            cl <numItems> <startIndex> <loopCount> <logLvl>",
    "           set media upload status mus <dirName> <fileName> <newStatus> <loopCount> <logLvl>",
    "           check consistency       cc <pageSize> <loopCount> <logLvl>",
    "           set debug level:        lvl <log_lvl>",
    "               UTIL_LOG_LEVEL_OFF     = 0",
    "               UTIL_LOG_LEVEL_FATAL   = 1",
    "               UTIL_LOG_LEVEL_ERROR   = 2",
    "               UTIL_LOG_LEVEL_WARNING = 3",
    "               UTIL_LOG_LEVEL_DEBUG   = 4",
    "               UTIL_LOG_LEVEL_INFO    = 5",
    "               UTIL_LOG_LEVEL_TRACE   = 6",
    "               UTIL_LOG_LEVEL_LAST    = 7",
    "",
    "           \"exit\" to quit\n",
};

// Returns either the client's name for types 0 to 11 or text written into buf, so buf must live as
// long as the result is used. The type is unsigned, so a value that was negative before conversion
// counts as large and lands in the invalid branch, where the cast shows it with its sign again.
const char* typeName(uint32_t type, char* buf, size_t size) {
  if (type <= 11) {
    return dbContentTypeName(static_cast<int32_t>(type));
  }
  std::snprintf(buf, size, "invalid(%d)", static_cast<int>(type));
  return buf;
}

void printBanner() {
  std::printf("Created %s-%s, DB VERSION %d\n", __DATE__, __TIME__, kDbInterfaceVersion);
  std::printf("Sending to Media RTOS DB - NOT SIMULATED (\"exit\" to quit):\n");
}

void printUsage() {
  printBanner();
  for (const char* line : kUsage) {
    std::printf("%s\n", line);
  }
}

// Handlers call this from deep inside a command, so neither dispatch nor main sees the failure.
// The shell receives only the low eight bits of the status: -1 arrives as 255.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// A failed client call ends the program with its result.
void check(int ret, const char* what) {
  // Only negative results are failures; zero and positive values let the command go on.
  if (ret < 0) {
    std::printf("%s returned %d\n", what, ret);
    finish(ret);
  }
}

// Same rule as check, for calls whose failure is reported as a bare "return" line. The line break
// comes first so that the report starts on a line of its own.
void checkAnswer(int ret) {
  if (ret < 0) {
    std::printf("\n");
    std::printf("return %d\n", ret);
    finish(ret);
  }
}

// The state of one command: what its arguments or answers gave.
struct Command {
  // Chooses where a handler gets its values: from ask when true, from argv through arg when false.
  // In interactive mode argc stays 0 and argv null.
  bool interactive = false;
  int argc = 0;
  char** argv = nullptr;
  // Holds the command word first and then each answer in turn, because ask reuses it. A handler
  // has to copy or convert an answer before it asks the next question.
  char line[kLineSize] = {};
  // The name fields have a fixed width and no terminator when a name fills them, so they are
  // printed with a precision and copied before use as C strings.
  db_file_spec fs = {};
  char query[kQuerySize] = {};
  uint8_t zumi[DB_ZUMI_LEN] = {};
  // The initial values are what a one-shot run uses when its arguments stop early; interactive
  // runs replace them with the fallbacks given to askNumber.
  int loopCount = 1;
  int pages = 1;
  int itemsPerPage = 1;
  int startIndex = 0;
  uint32_t listOptions = 0;
  uint32_t queryOptions = 0;
  // Number of items per request for "cl" and page size for "cc".
  int items = 1;
  uint32_t uploadStatus = 0;
  // Set by ask when a read gives nothing. main checks it after the command too, since the input
  // may end in the middle of a command's questions.
  bool endOfInput = false;

  // One-shot: argument `i` (from 2), or null.
  const char* arg(int i) const { return i < argc ? argv[i] : nullptr; }

  // Interactive: prints the prompt and reads one answer line.
  const char* ask(const char* prompt) {
    // The prompt has no newline, so without the flush it could stay in the output buffer while the
    // program already waits for the answer.
    std::printf("%s", prompt);
    std::fflush(stdout);
    std::memset(line, 0, sizeof line);
    if (std::fgets(line, kLineSize - 1, stdin) == nullptr) {
      // A failed read gives an empty string rather than null, so callers can use the result
      // without a test and askNumber falls back to its default.
      line[0] = '\0';
      endOfInput = true;
    }
    return line;
  }
};

// Clears the whole field first, so a short name is padded with zeros and nothing of a longer
// earlier name remains. Text of exactly width characters or more leaves no terminator.
void setName(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  for (size_t i = 0; i < width && text[i] != '\0'; ++i) {
    field[i] = text[i];
  }
}

// Called before arguments are looked at, so a one-shot command without names, or with only the
// directory, still has a complete file to ask about.
void setDefaultNames(Command* c) {
  setName(c->fs.dir_name, DB_DIR_NAME_LEN, "100ZELKO");
  setName(c->fs.file_name, DB_FILE_NAME_LEN, "ZELK0001.MP4");
}

// Text that does not start with a number gives 0, and conversion stops at the first other
// character. In base 10 "0xA" is therefore 0, not 10.
long number(const char* text, int base = 10) {
  return std::strtol(text, nullptr, base);
}

// An interactive number: the default with its notice for an empty answer,
// else the converted answer, echoed.
long askNumber(Command* c, const char* prompt, long fallback, const char* notice, const char* echo,
               int base = 10) {
  const char* answer = c->ask(prompt);
  // An empty answer is a lone newline, length 1, or the empty string of ended input, length 0.
  // Both take the fallback.
  if (std::strlen(answer) <= 1) {
    if (notice != nullptr) {
      std::printf("%s\n", notice);
    }
    return fallback;
  }
  // Base 0 lets the prefix decide, so "0x10" gives 16 and "010" gives 8, and it uses the unsigned
  // conversion to cover the whole range of a 32-bit status.
  const long v = base == 0 ? static_cast<long>(std::strtoul(answer, nullptr, 0)) : number(answer, base);
  if (echo != nullptr) {
    // echo is itself the format, so it must contain exactly one conversion that takes an int-sized
    // value, such as %d or %08X.
    std::printf(echo, static_cast<int>(v));
  }
  return v;
}

// Each answer is copied into its field before the next ask overwrites the line. The field width
// also cuts off the newline behind a name that fills the field.
void askNames(Command* c) {
  setName(c->fs.dir_name, DB_DIR_NAME_LEN, c->ask("Enter directory name: "));
  setName(c->fs.file_name, DB_FILE_NAME_LEN, c->ask("Enter file name: "));
}

// Unlike a one-shot argument, an answer of 0 is kept, and the loops of most commands then do not
// run at all.
void askLoopCount(Command* c) {
  c->loopCount = static_cast<int>(
      askNumber(c, "Enter loop count (default 1 - enter number of times command will loop): ", 1,
                " buffer len 0, using loopCount 1 ", "Using loopCount: %d\n"));
}

// One-shot: a loop count argument (0 becomes 1) and the log level after it.
void oneShotTail(Command* c, int at) {
  if (const char* loops = c->arg(at)) {
    c->loopCount = static_cast<int>(number(loops));
    // Non-numeric text also converts to 0, so it too means one pass. A negative count stays as it
    // is and fails the loop condition at once.
    if (c->loopCount == 0) {
      c->loopCount = 1;
    }
  }
  // The level is set while the arguments are read, before the command's first client call, so it
  // applies to all passes.
  if (const char* level = c->arg(at + 1)) {
    qvUtilSetLogLevel(static_cast<uint32_t>(number(level)));
  }
}

// Names, loop count and log level of the commands on one file.
void fileArguments(Command* c) {
  setDefaultNames(c);
  if (c->interactive) {
    askNames(c);
    askLoopCount(c);
    return;
  }
  if (const char* dir = c->arg(2)) {
    setName(c->fs.dir_name, DB_DIR_NAME_LEN, dir);
  }
  if (const char* file = c->arg(3)) {
    setName(c->fs.file_name, DB_FILE_NAME_LEN, file);
  }
  // Loop count and log level follow the two names, hence position 4. Commands with other arguments
  // pass the position behind their own last one.
  oneShotTail(c, 4);
}

// Passes are numbered from 0, and a single pass gets no header, so its output is just the answer.
void loopHeader(const Command& c, int i) {
  if (c.loopCount != 1) {
    std::printf("======== LOOP %d\n\n", i);
  }
}

// sizeLine is a format that must hold exactly one %llu. Callers vary only the line breaks after
// it: two when the command's output ends with this block, one when more follows.
void printContent(const db_content_info& ci, const char* sizeLine) {
  std::printf("Received db_content_info: %.08s/%.12s\n", ci.dir_name, ci.file_name);
  std::printf("                      content_type %u\n", static_cast<unsigned>(ci.content_type));
  std::printf("                      creation_time %u\n", ci.creation_time);
  std::printf("                      modification_time %u\n", ci.modification_time);
  std::printf(sizeLine, static_cast<unsigned long long>(ci.size));
  std::printf("                      highlight_count %u\n", ci.highlight_count);
  // The properties are packed from bit 0 upwards, one bit each except for the three-bit
  // arvolt_audio. For example 0x805 prints clipped 1, arvolt_audio (0x805 >> 2) & 7 = 1,
  // metadata_present 1 and 0 for the others.
  const uint32_t p = ci.mediaProperties;
  std::printf("                      mediaProperties 0x%x\n", p);
  std::printf("                          clipped %u\n", p & 1);
  std::printf("                          has_EIS %u\n", (p >> 1) & 1);
  std::printf("                          arvolt_audio %u\n", (p >> 2) & 7);
  std::printf("                          audio_option_stereo %u\n", (p >> 5) & 1);
  std::printf("                          audio_option_wind %u\n", (p >> 6) & 1);
  std::printf("                          audio_option_auto %u\n", (p >> 7) & 1);
  std::printf("                          has_WDR %u\n", (p >> 8) & 1);
  std::printf("                          has_RAW %u\n", (p >> 9) & 1);
  std::printf("                          is_a_transcode %u\n", (p >> 10) & 1);
  std::printf("                          metadata_present %u\n", (p >> 11) & 1);
  std::printf("                      uploadStatus %u\n", ci.uploadStatus);
}

// The members of a group whose bit is clear, at most `limit` of them.
void printClearMembers(const char* title, const db_group_content_info& g, const uint8_t* bitmap,
                       uint32_t limit) {
  std::printf("%s", title);
  uint32_t printed = 0;
  // The counter is 64 bits wide so that it can pass a last_number at the 32-bit maximum; a 32-bit
  // counter would wrap to 0 and go on. If last_number is below first_number nothing is printed.
  for (uint64_t n = g.first_number; n <= g.last_number && printed < limit; ++n) {
    const uint64_t k = n - g.first_number;
    // first_number and last_number come from the answer, so the range is checked against the
    // buffer before each read. The 1256 bytes cover offsets 0 to 10047.
    if (k / 8 >= kBitmapBytes) {
      break;
    }
    // Bit 0 of the group is the highest bit of byte 0. With first_number 1, member 11 has offset
    // 10, which is byte 1 and mask 0x80 >> 2 = 0x20.
    if ((bitmap[k / 8] & (0x80u >> (k % 8))) == 0) {
      std::printf("\"%d\" ", static_cast<int>(n));
      ++printed;
    }
  }
  std::printf("\n\n");
}

void runCi(Command* c) {
  fileArguments(c);
  std::printf("Getting content info for file : %.08s/%.12s\n", c->fs.dir_name, c->fs.file_name);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    db_content_info ci = {};
    // ci is created anew in each pass, so a printed value cannot be left over from an earlier
    // loop. A failure here ends the program, and the remaining passes are not run.
    check(dbGetContentInfo(0, &c->fs, &ci), "dbGetContentInfo");
    printContent(ci, "                      size %llu\n\n");
  }
}

void runMi(Command* c) {
  fileArguments(c);
  std::printf("Getting more info for file : %.08s/%.12s\n", c->fs.dir_name, c->fs.file_name);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    db_more_info mi = {};
    check(dbGetMoreInfo(0, &c->fs, &mi), "dbGetMoreInfo");
    std::printf("                      width %d\n", static_cast<int>(mi.width));
    std::printf("                      height %d\n", static_cast<int>(mi.height));
    std::printf("                      frame_rate_numerator %d\n", static_cast<int>(mi.frame_rate_numerator));
    std::printf("                      frame_rate_denominator %d\n",
                static_cast<int>(mi.frame_rate_denominator));
    std::printf("                      is_progressive %d\n", static_cast<int>(mi.is_progressive));
    std::printf("                      is_subsampled %d\n", static_cast<int>(mi.is_subsampled));
  }
}

void runGci(Command* c) {
  fileArguments(c);
  std::printf("Getting group content info for file : %.08s/%.12s\n", c->fs.dir_name, c->fs.file_name);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    db_content_info ci = {};
    db_group_content_info g = {};
    static uint8_t missing[kBitmapBytes];
    static uint8_t keymarks[kBitmapBytes];
    // Static buffers keep their content between passes and commands, so both are cleared before
    // each call. Bytes the client leaves alone then read as clear bits, which the limit given to
    // printClearMembers bounds.
    std::memset(missing, 0, sizeof missing);
    std::memset(keymarks, 0, sizeof keymarks);
    check(dbGetGroupContentInfo(0, &c->fs, &g, &ci, missing, keymarks), "dbGetGroupContentInfo");
    printContent(ci, "                      size %llu\n");
    std::printf("\nReceived db_group_content_info: group_number %u\n", g.group_number);
    std::printf("                           first_number %u\n", g.first_number);
    std::printf("                           last_number %u\n", g.last_number);
    std::printf("                           num_missing %u\n", g.num_missing);
    std::printf("                           group_size %llu\n\n",
                static_cast<unsigned long long>(g.group_size));
    // The count from the answer is both the switch for the line and its limit: printing stops
    // after num_missing numbers even if more bits are clear.
    if (g.num_missing != 0) {
      printClearMembers("Missing: ", g, missing, g.num_missing);
    }
    if (ci.highlight_count != 0) {
      printClearMembers("Keymarks: ", g, keymarks, ci.highlight_count);
    }
  }
}

void runVsi(Command* c) {
  fileArguments(c);
  std::printf("Getting video specific info for file : %.08s/%.12s\n", c->fs.dir_name, c->fs.file_name);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    db_content_info ci = {};
    db_video_specific_info v = {};
    uint32_t highlights[kMaxHighlights] = {};
    check(dbGetVideoSpecificInfo(0, &c->fs, &v, &ci, highlights, kMaxHighlights), "dbGetVideoSpecificInfo");
    printContent(ci, "                      size %llu\n");
    std::printf("\nReceived db_video_specific_info: lrv_size %u\n", v.lrv_size);
    std::printf("                            duration %u\n", v.duration);
    std::printf("                            avc_level %u\n", v.avc_level);
    std::printf("                            avc_profile %u\n", v.avc_profile);
    std::printf("                            highlight_count %u\n", v.highlight_count);
    std::printf("                            is_clipped_file %u\n\n", v.is_clipped_file);
    if (v.highlight_count != 0) {
      // The count is the client's, not the number of array elements, so it must be tested before
      // the loop below reads highlights. Exactly 100 is still printed; 101 ends the program with
      // -1.
      if (v.highlight_count > kMaxHighlights) {
        std::printf("Highlights: %u, TOO MANY - exiting\n", v.highlight_count);
        finish(-1);
      }
      std::printf("Highlights: ");
      for (uint32_t k = 0; k < v.highlight_count; ++k) {
        std::printf("%u ", highlights[k]);
      }
      std::printf("\n\n");
    }
  }
}

void printHex(const uint8_t* bytes) {
  for (int i = 0; i < DB_ZUMI_LEN; ++i) {
    std::printf("%02X", bytes[i]);
  }
}

void runZumiByFile(Command* c) {
  fileArguments(c);
  std::printf("Getting ZUMI info for file : %.08s/%.12s\n", c->fs.dir_name, c->fs.file_name);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    uint8_t zumi[DB_ZUMI_LEN] = {};
    uint8_t parent[DB_ZUMI_LEN] = {};
    check(dbGetZUMIByFileName(0, &c->fs, zumi, parent), "dbGetZUMIByFileName");
    std::printf("Received ZUMI: ");
    printHex(zumi);
    std::printf("\n");
    std::printf("Received PZUMI: ");
    printHex(parent);
    std::printf("\n");
  }
}

// 32 hexadecimal digits into the 16 ZUMI bytes; false for other text.
bool parseZumi(const char* text, uint8_t* out) {
  for (int i = 0; i < DB_ZUMI_LEN; ++i) {
    // The second digit of a pair is read only if the first was valid, so text that ends early is
    // not read past its terminator. "4A" gives 4 << 4 | 10 = 0x4A.
    int hi = qvHexValue(text[2 * i]);
    int lo = hi < 0 ? -1 : qvHexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The bytes before the bad digit are already in out, so a caller that must not use a partial
      // value has to test the result. Text behind the 32nd digit is not looked at, which lets an
      // answer keep its newline.
      return false;
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void runFileByZumi(Command* c) {
  std::memset(c->zumi, 0, sizeof c->zumi);
  if (c->interactive) {
    parseZumi(c->ask("Enter ZUMI: "), c->zumi);
    askLoopCount(c);
  } else {
    if (const char* zumi = c->arg(2)) {
      if (!parseZumi(zumi, c->zumi)) {
        std::printf("A ZUMI is 32 hexadecimal digits: %s\n", zumi);
        finish(-1);
      }
    }
    // This command has one argument of its own, so its loop count is argument 3.
    oneShotTail(c, 3);
  }
  std::printf("Getting file for ZUMI: ");
  printHex(c->zumi);
  std::printf("\n");
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    db_file_spec fs = {};
    check(dbGetFileNameByZUMI(0, c->zumi, &fs), "dbGetFileNameByZUMI");
    std::printf("Received file_name : %.08s/%.12s\n", fs.dir_name, fs.file_name);
  }
}

void runDurOrVid(Command* c, const char* type) {
  fileArguments(c);
  // Lifts zero and negative counts to 1, so "dur" and "vid" make at least one request, also after
  // an interactive answer of 0.
  if (c->loopCount < 1) {
    c->loopCount = 1;
  }
  // Builds for example "p=100ZELKO/ZELK0001.MP4&t=dur". The precisions stop at the field widths
  // because the names may have no terminator.
  std::snprintf(c->query, sizeof c->query, "p=%.8s/%.12s&t=%s", c->fs.dir_name, c->fs.file_name, type);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    checkAnswer(generateMetadata(nullptr, c->query));
  }
}

// The query text up to its first line end; false (with a notice) when it
// does not fit the query buffer.
bool setQuery(Command* c, const char* text) {
  // Stops before the newline that fgets keeps, so it neither counts towards the length nor reaches
  // the client.
  const size_t len = std::strcspn(text, "\r\n");
  if (len >= sizeof c->query) {
    std::printf("query longer than %d characters, not sent\n", kQuerySize - 1);
    // The query buffer is left untouched here, still empty from dispatch.
    return false;
  }
  std::memcpy(c->query, text, len);
  c->query[len] = '\0';
  return true;
}

void runListOrMeta(Command* c, bool list) {
  bool ok = true;
  if (c->interactive) {
    ok = setQuery(c, c->ask(list ? "Enter list filter param ('f=video') or whitelist fields ('fields=\"\"'): "
                                 : "Enter query string ('p=<pathname>&t=v4info')"));
    // Asked even when the query was refused: input fed from a file then stays in step, and its
    // loop count line is not taken for the next command.
    askLoopCount(c);
  } else {
    ok = setQuery(c, c->arg(2) != nullptr ? c->arg(2) : "");
    oneShotTail(c, 3);
  }
  // A refused query ends a one-shot run with -1, while an interactive user gets back to the prompt
  // and can try again.
  if (!ok) {
    if (!c->interactive) {
      finish(-1);
    }
    return;
  }
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    checkAnswer(list ? generateMediaList(nullptr, c->query) : generateMetadata(nullptr, c->query));
  }
}

void runPl(Command* c) {
  if (c->interactive) {
    c->pages = static_cast<int>(askNumber(c, "Enter number of pages: ", 1, " buffer len 0, using pages: 1 ",
                                          "Using number of pages: %d\n"));
    c->itemsPerPage =
        static_cast<int>(askNumber(c, "Enter number of items per page: ", 1,
                                   " buffer len 0, items per page: 1 ", "Using items per page: %d\n"));
    c->startIndex = static_cast<int>(
        askNumber(c, "Enter start index: ", 0, " buffer len 0, start index: 0 ", "Using start index: %d\n"));
    // Typed in decimal but echoed in hexadecimal, so the bits can be checked: 10 is shown as
    // 0x0000000A.
    c->listOptions = static_cast<uint32_t>(
        askNumber(c, "Enter list options (decimal - enter \"10\" for list options bitmask=0xA): ", 0,
                  " buffer len 0, using listOptions 0 ", "Using listOptions: 0x%08X\n"));
    c->queryOptions = static_cast<uint32_t>(
        askNumber(c, "Enter query options (decimal - enter \"10\" for query options bitmask=0xA): ", 0,
                  " buffer len 0, using queryOptions 0 ", "Using queryOptions: 0x%08X\n"));
    askLoopCount(c);
  } else {
    if (const char* a = c->arg(2))
      c->pages = static_cast<int>(number(a));
    if (const char* a = c->arg(3))
      c->itemsPerPage = static_cast<int>(number(a));
    if (const char* a = c->arg(4))
      c->startIndex = static_cast<int>(number(a));
    if (const char* a = c->arg(5))
      c->listOptions = static_cast<uint32_t>(number(a));
    if (const char* a = c->arg(6))
      c->queryOptions = static_cast<uint32_t>(number(a));
    // Five arguments come before the loop count. Each one is optional only from the right, since a
    // value is known by its position alone.
    oneShotTail(c, 7);
  }
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    checkAnswer(dbGetPagedList(nullptr, c->pages, c->itemsPerPage, static_cast<uint32_t>(c->startIndex),
                               c->listOptions, c->queryOptions));
  }
}

void askItems(Command* c, const char* prompt) {
  c->items = static_cast<int>(
      askNumber(c, prompt, 1, " buffer len 0, using items: 1 ", "Using number of items: %d\n"));
}

// Callback that runCl gives to the client for its list items; printFile is its partner for file
// names. The context is only printed, as a pointer, and is not dereferenced.
void printItem(void* context, xev_item_s* item) {
  // Has room for the longest result of typeName, "invalid(-2147483648)", which takes 21 bytes with
  // its terminator.
  char invalid[24];
  const char* name = typeName(item->content_type, invalid, sizeof invalid);
  std::printf("%s\n", std::string(75, '=').c_str());
  std::printf("0x%p: type=%s, us=%d, size=%llu, ZUMI=", context, name, static_cast<int>(item->upload_status),
              static_cast<unsigned long long>(item->size));
  if (item->zumi != nullptr) {
    std::printf("'%s' ", item->zumi);
  } else {
    std::printf("NULL ");
  }
  if (item->parent_zumi != nullptr) {
    std::printf("Parent='%s'\n", item->parent_zumi);
  } else {
    std::printf("Parent=NULL\n");
  }
  const time_t created = static_cast<time_t>(item->creation_time);
  struct tm t;
  char text[32] = "?\n";
  // asctime_r needs at least 26 bytes and ends its text with a newline, so the printf below adds
  // none and the "?" replacement brings its own. The time is UTC: 86400 prints as Fri Jan  2
  // 00:00:00 1970.
  if (gmtime_r(&created, &t) != nullptr && asctime_r(&t, text) == nullptr) {
    std::snprintf(text, sizeof text, "?\n");
  }
  std::printf("creation time: %s", text);
  if (item->highlight_count != 0) {
    std::printf("highlight_count=%d\n", static_cast<int>(item->highlight_count));
  }
  // Group number 0 marks an item outside any group, whose group fields are left out.
  if (item->group_number != 0) {
    std::printf("group_number=%d, group_first=%d, group_last=%d, group_missing=%d\n\n",
                static_cast<int>(item->group_number), static_cast<int>(item->group_first),
                static_cast<int>(item->group_last), static_cast<int>(item->group_missing));
  }
}

void printFile(void* context, const char* dir, const char* file) {
  std::printf("0x%p: %s/%s\n", context, dir, file);
}

void runCl(Command* c) {
  if (c->interactive) {
    askItems(c, "Enter number of items: ");
    c->startIndex = static_cast<int>(
        askNumber(c, "Enter start index: ", 0, " buffer len 0, start index: 0 ", "Using start index: %d\n"));
    askLoopCount(c);
  } else {
    if (const char* a = c->arg(2))
      c->items = static_cast<int>(number(a));
    if (const char* a = c->arg(3))
      c->startIndex = static_cast<int>(number(a));
    oneShotTail(c, 4);
  }
  // Tested by hand because there is no loop below: the command makes one pass and then ends the
  // program with the last result, in interactive mode too.
  if (c->loopCount < 1) {
    if (!c->interactive) {
      finish(0);
    }
    return;
  }
  loopHeader(*c, 0);
  const uint32_t items = static_cast<uint32_t>(c->items);
  uint32_t sessionId = 0;
  uint32_t total = 0;
  std::printf("\ncalling dbGetXEVList()");
  // Without callbacks this call prints no items; it is made for the total, which decides how the
  // start index splits between the two lists.
  int ret = dbGetXEVItems(items, 0, kTestAppToken, nullptr, nullptr, nullptr, nullptr, &sessionId, &total);
  std::printf(
      "\ndbGetXEVList ret:%d, totalMediaCount from start index 0:%d, calling dbGetXEVSessionFileList()", ret,
      static_cast<int>(total));
  uint32_t mediaCount = 0;
  uint32_t sessionStart = 0;
  // The media list and the session's files are numbered as one sequence. With a total of 10, start
  // 4 reads media from 4 and session files from 0, while start 12 skips the media and reads
  // session files from 12 - 10 = 2. A negative start takes the first branch, which also keeps the
  // subtraction below from wrapping.
  if (c->startIndex < 0 || static_cast<uint32_t>(c->startIndex) < total) {
    ret = dbGetXEVItems(items, static_cast<uint32_t>(c->startIndex), kTestAppToken, printItem, nullptr,
                        printFile, nullptr, &sessionId, &mediaCount);
    std::printf(
        "\ndbGetXEVList ret:%d, mediaCount from start index:%d, calling dbGetXEVSessionFileList, adjust "
        "start "
        "ndex to 0",
        ret, static_cast<int>(mediaCount));
  } else {
    sessionStart = static_cast<uint32_t>(c->startIndex) - total;
    std::printf("\ncalling dbGetXEVSessionFileList, adjust start index from %d to %d", c->startIndex,
                static_cast<int>(sessionStart));
  }
  uint32_t sessionFiles = 0;
  ret = dbGetXEVSessionFileList(items, sessionStart, kTestAppToken, printItem, nullptr, printFile, nullptr,
                                &sessionId, &sessionFiles);
  std::printf("\ndbGetXEVSessionFileList ret:%d, startIndex:%d, sessionFileCount:%d", ret,
              static_cast<int>(sessionStart), static_cast<int>(sessionFiles));
  std::printf("\n");
  std::printf("sessionId=0x%08X\n", sessionId);
  // mediaCount is still 0 when the start index lay behind the media list, so the sum then counts
  // session files only.
  std::printf("total items=%u\n", sessionFiles + mediaCount);
  std::printf("\n");
  std::printf("return %d\n", ret);
  // Only the result of the session file call becomes the exit status; those of the two earlier
  // calls are just printed.
  finish(ret);
}

void runMus(Command* c) {
  setDefaultNames(c);
  if (c->interactive) {
    askNames(c);
    // Base 0 accepts hexadecimal and octal answers, as the one-shot branch does with strtoul.
    // Without notice and echo the value first shows in the line printed below.
    c->uploadStatus = static_cast<uint32_t>(askNumber(c, "Enter upload status: ", 0, nullptr, nullptr, 0));
    std::printf("Setting upload status of %u for file : %.08s/%.12s\n", c->uploadStatus, c->fs.dir_name,
                c->fs.file_name);
    askLoopCount(c);
  } else {
    if (const char* dir = c->arg(2))
      setName(c->fs.dir_name, DB_DIR_NAME_LEN, dir);
    if (const char* file = c->arg(3))
      setName(c->fs.file_name, DB_FILE_NAME_LEN, file);
    if (const char* status = c->arg(4))
      c->uploadStatus = static_cast<uint32_t>(std::strtoul(status, nullptr, 0));
    oneShotTail(c, 5);
  }
  // One byte longer than the fields and zeroed, so the copies are terminated even when a name
  // fills its field. The call below takes plain strings.
  char dir[DB_DIR_NAME_LEN + 1] = {};
  char file[DB_FILE_NAME_LEN + 1] = {};
  std::memcpy(dir, c->fs.dir_name, DB_DIR_NAME_LEN);
  std::memcpy(file, c->fs.file_name, DB_FILE_NAME_LEN);
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    checkAnswer(dbSetXEVUploadStatus(dir, file, c->uploadStatus, 0));
  }
}

void runCc(Command* c) {
  if (c->interactive) {
    askItems(c, "Enter page size: ");
    askLoopCount(c);
  } else {
    if (const char* a = c->arg(2))
      c->items = static_cast<int>(number(a));
    oneShotTail(c, 3);
  }
  for (int i = 0; i < c->loopCount; ++i) {
    loopHeader(*c, i);
    const int ret = checkConsistency(c->items);
    std::printf("\n");
    // Any result other than 0 counts as failure here, not just a negative one, and the first
    // failing pass ends the program.
    if (ret != 0) {
      std::printf("return %d\n", ret);
      finish(ret);
    }
  }
}

void runHist() {
  std::printf("Getting upload histogram\n");
  // One counter per upload status, with the status value as index, so bin numbers in the output
  // can be read directly as statuses.
  uint32_t histogram[UPLOAD_STATUS_HISTOGRAM_SIZE] = {};
  check(dbGetUploadStatusHistogram(kTestAppToken, nullptr, histogram), "dbGetUploadStatusHistogram");
  for (int i = 0; i < UPLOAD_STATUS_HISTOGRAM_SIZE; ++i) {
    std::printf("    BIN %d: COUNT %d\n", i, static_cast<int>(histogram[i]));
  }
}

void runLvl(Command* c) {
  // With command line arguments this command changes nothing; one-shot runs of the other commands
  // set the level through oneShotTail.
  if (!c->interactive) {
    return;
  }
  const long level =
      askNumber(c, "Enter logging level (default 1 - enter number of times command will loop): ", 2, nullptr,
                "Using log lvl: %d\n");
  qvUtilSetLogLevel(static_cast<uint32_t>(level));
}

// "exit" in interactive mode tells the queue "/to_DB"; nothing waits for
// it, so a queue that is missing or full changes nothing.
void sendExit(const char* line) {
  // Opened without O_CREAT, so a queue that does not exist is not made here, and non-blocking, so
  // a full one cannot hold up the exit.
  mqd_t q = mq_open(QVMBOXtoDB, O_WRONLY | O_NONBLOCK);
  if (q != static_cast<mqd_t>(-1)) {
    // The length includes the terminator, so the receiver gets a complete C string. The newline of
    // the typed line is still in it: "exit" travels as 6 bytes.
    mq_send(q, line, std::strlen(line) + 1, 0);
    mq_close(q);
  }
}

// Runs one command line; false when the program is to end with 0.
bool dispatch(Command* c) {
  int word = -1;
  for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i) {
    // Compares only as many characters as the word has, which ignores the newline of a typed line.
    // Anything after the word is ignored as well: "list f=video" at the prompt still asks for its
    // filter.
    if (std::strncmp(c->line, kCommands[i], std::strlen(kCommands[i])) == 0) {
      word = static_cast<int>(i);
      break;
    }
  }
  std::memset(c->query, 0, sizeof c->query);
  switch (word) {
    case 0:
      // Only an exit typed at the prompt is passed on to the queue; "exit" as a command line
      // argument just ends this process.
      if (c->interactive) {
        sendExit(c->line);
      }
      return false;
    case 1:
      runCi(c);
      break;
    case 2:
      runMi(c);
      break;
    case 3:
      runHist();
      break;
    case 4:
      runLvl(c);
      break;
    case 5:
      runGci(c);
      break;
    case 6:
      runVsi(c);
      break;
    case 7:
      runZumiByFile(c);
      break;
    case 8:
      runFileByZumi(c);
      break;
    case 9:
      runDurOrVid(c, "dur");
      break;
    case 10:
      runDurOrVid(c, "videoinfo");
      break;
    case 11:
      runListOrMeta(c, true);
      break;
    case 12:
      runListOrMeta(c, false);
      break;
    case 13:
      runPl(c);
      break;
    case 14:
      runCl(c);
      break;
    case 15:
      runMus(c);
      break;
    case 16:
      runCc(c);
      break;
    default:
      // An empty line matches no word and also ends up here, so pressing return at the prompt
      // shows the usage.
      printUsage();
      break;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    Command c;
    c.argc = argc;
    c.argv = argv;
    std::snprintf(c.line, sizeof c.line, "%s", argv[1]);
    // The result does not matter here because the program ends with 0 either way. A command that
    // fails has already left through finish with its own status.
    dispatch(&c);
    finish(0);
  }
  printBanner();
  for (;;) {
    // A new object for each command, so names, options and loop counts from one command do not
    // leak into the next.
    Command c;
    c.interactive = true;
    c.ask("> ");
    // The end of the input ends the program: every later read would be empty.
    if (c.endOfInput && c.line[0] == '\0') {
      finish(0);
    }
    // Input that ended during the command's questions stops the program after the command has run
    // with its defaults.
    if (!dispatch(&c) || c.endOfInput) {
      finish(0);
    }
  }
}
