// mqtool: create, send to, receive from and answer on the system's mailboxes.
// See usage() for the commands; tests and people use it to play any daemon.
#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mqtool_codec.h"
#include "qvLog.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace {

// Set by the signal handler and polled by cmdPeer's loop and by sleepMs. The type volatile
// sig_atomic_t is what makes a store from a handler visible to the loop that reads it.
volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
  g_stop = 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: mqtool COMMAND ...\n"
               "  create NAME [--depth N] [--msgsize N]     create a mailbox\n"
               "  unlink NAME                               remove a mailbox\n"
               "  info NAME                                 depth, message size, messages waiting\n"
               "  send [--via MBOX] [--no-end] [--dump] ELEMENT...\n"
               "  send --via MBOX --raw HEX                 send bytes as they are\n"
               "  request [--via MBOX] [--timeout S] [--dump] ELEMENT...\n"
               "                                            send, then wait for the reply in the\n"
               "                                            mailbox named by SRC (made afresh)\n"
               "  recv NAME [--create] [--depth N] [--timeout S] [--count N] [--dump]\n"
               "  peer NAME [--depth N] [--reply-to MBOX] [--on CMD=ACTION]... [--default-rsp VALUE]\n"
               "            [--count N] [--timeout S] [--keep] [--dump]\n"
               "       answers each command: category + 1, SRC and DST swapped in place,\n"
               "       RSPARG before the end marker, sent to SRC (or --reply-to).\n"
               "       ACTION: rsp:VALUE | none | noarg | delay:MS | cat:N  (repeat --on to combine)\n"
               "  decode HEX                                print the line of a message\n"
               "ELEMENT: NAME=VALUE, e.g. CAT=16 CMD=PS ARG=hex:0102 SRC=/to_x DST=/to_pla\n"
               "VALUE: hex:0102, text:abc or abc\n"
               "Each message is printed on one line: RX/TX, mailbox, len, total, cat, valid,\n"
               "the elements and raw=HEX.\n");
}

// Outcome of parseArgs. An option with a value keeps every value in the order given, because --on
// may be repeated, and opt() picks the last. Words hold the mailbox name, the elements or the hex
// digits, depending on the command.
struct Options {
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> opts;
  std::map<std::string, bool> flags;
};

// Options with a value, and flags; everything else is a word.
bool parseArgs(int argc, char** argv, int first, Options* o) {
  static const char* withValue[] = {"--via",      "--depth", "--msgsize",     "--timeout", "--count",
                                    "--reply-to", "--on",    "--default-rsp", "--raw"};
  static const char* flags[] = {"--no-end", "--dump", "--create", "--keep"};
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    bool done = false;
    for (const char* f : withValue) {
      if (a == f) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "mqtool: %s needs a value\n", f);
          return false;
        }
        // Takes the next argument whatever it looks like, so a value may itself start with "--".
        // The increment keeps that argument from being read again as a word.
        o->opts[a].push_back(argv[++i]);
        done = true;
      }
    }
    for (const char* f : flags) {
      if (a == f) {
        o->flags[a] = true;
        done = true;
      }
    }
    if (!done) {
      // A bare "--" is too short for this test and is kept as a word.
      if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
        std::fprintf(stderr, "mqtool: unknown option %s\n", a.c_str());
        return false;
      }
      o->words.push_back(a);
    }
  }
  return true;
}

// The last value given wins. Calling back() needs a non-empty list, which holds because parseArgs
// creates an entry just when it has a value to push.
std::string opt(const Options& o, const char* name, const std::string& def = "") {
  auto it = o.opts.find(name);
  return it == o.opts.end() ? def : it->second.back();
}

// Base 0 lets strtol read 16, 0x10 and 020 as the same number. An empty value gives the default,
// while text that does not start with a number gives 0.
long optNum(const Options& o, const char* name, long def) {
  std::string v = opt(o, name);
  return v.empty() ? def : std::strtol(v.c_str(), nullptr, 0);
}

void printLine(const char* dir, const char* mbox, const uint8_t* buf, int len, bool dump) {
  std::printf("%s mbox=%s %s\n", dir, mbox, mqtool::describe(buf, len).c_str());
  if (dump) {
    char text[QVMSG_MAX * 6];
    snhexdump0(text, sizeof text, buf, len, "  ");
    std::fputs(text, stdout);
  }
  // Stdout into a pipe is block buffered, so without the flush a script that waits for a line
  // would not see it while the tool keeps running.
  std::fflush(stdout);
}

// Turns the words into message bytes in their order on the command line. The reason for a failure
// is printed here, so callers just return their exit code.
bool buildFromWords(const Options& o, std::vector<uint8_t>* msg) {
  mqtool::MessageSpec message;
  std::string err;
  for (const std::string& w : o.words) {
    if (!mqtool::addWord(w, &message, &err)) {
      std::fprintf(stderr, "mqtool: %s\n", err.c_str());
      return false;
    }
  }
  if (!mqtool::buildMessage(message, !o.flags.count("--no-end"), msg, &err)) {
    std::fprintf(stderr, "mqtool: %s\n", err.c_str());
    return false;
  }
  return true;
}

// The slots index kAddrPolicy and the reader built from it, so their order must match the entries
// of that table. kAddrSlots stays last, as it is the size.
enum { kSrc, kDst, kAddrSlots };
constexpr qvTlvPolicy kAddrPolicy[kAddrSlots] = {{TLV_SRC, 0, TLV_NAME_MAX}, {TLV_DST, 0, TLV_NAME_MAX}};

// A mailbox name as text, up to its first NUL; "" when missing or empty.
std::string nameText(const qvTlvSlot& slot) {
  char text[QVMSG_MAX];
  return sntlv_slot_str(slot, text, sizeof text) > 0 ? text : "";
}

// The TLV_SRC and TLV_DST names of a message the user gave.
struct Addresses {
  std::string from;
  std::string to;
};

// Both names stay empty when there is not even a full header, which can happen with --raw. Callers
// test for empty names.
Addresses addressesOf(const std::vector<uint8_t>& msg) {
  Addresses a;
  if (msg.size() < TLV_HDR_LEN) {
    return a;
  }
  // The reader gets a pointer without a length, so the bytes are first placed in a zero-filled
  // buffer of full message size. Longer input is cut to that size here; sendBytes refuses it
  // later.
  std::vector<uint8_t> copy(QVMSG_MAX, 0);
  std::memcpy(copy.data(), msg.data(), msg.size() < copy.size() ? msg.size() : copy.size());
  const qvTlvRead in(copy.data(), kAddrPolicy);
  a.from = nameText(in[kSrc]);
  a.to = nameText(in[kDst]);
  return a;
}

// Opens the mailbox for this one message and closes it again before looking at the result, so no
// path leaves it open. The TX line is printed after a successful send, so a TX line means that the
// mailbox took the message. Returns 0 or 1, which commands pass on as their exit code.
int sendBytes(const std::string& mbox, const std::vector<uint8_t>& msg, bool dump) {
  if (msg.size() > static_cast<size_t>(QVMSG_MAX)) {
    std::fprintf(stderr, "mqtool: message of %zu bytes is longer than %d\n", msg.size(), QVMSG_MAX);
    return 1;
  }
  qvMboxAttr tx;
  if (qvMbox_txopen(mbox.c_str(), &tx) != 0) {
    std::fprintf(stderr, "mqtool: cannot open %s: %s\n", mbox.c_str(), std::strerror(errno));
    return 1;
  }
  int rc = qvMbox_send(msg.data(), static_cast<int>(msg.size()), &tx);
  qvMbox_close(&tx);
  if (rc != 0) {
    std::fprintf(stderr, "mqtool: %s refused the message (full)\n", mbox.c_str());
    return 1;
  }
  printLine("TX", mbox.c_str(), msg.data(), static_cast<int>(msg.size()), dump);
  return 0;
}

int cmdCreate(const Options& o) {
  if (o.words.size() != 1) {
    usage();
    return 2;
  }
  qvMboxAttr h;
  if (qvMbox_rxopen_ext(o.words[0].c_str(), optNum(o, "--depth", QVMSG_MAX_COUNT_MD),
                        optNum(o, "--msgsize", QVMSG_MAX), &h) != 0) {
    std::fprintf(stderr, "mqtool: cannot create %s: %s\n", o.words[0].c_str(), std::strerror(errno));
    return 1;
  }
  // Closing drops just this handle. A POSIX message queue lives on until it is unlinked, so the
  // mailbox is there for later commands.
  qvMbox_close(&h);
  return 0;
}

int cmdInfo(const Options& o) {
  if (o.words.size() != 1) {
    usage();
    return 2;
  }
  // Opened without O_CREAT, so asking about a missing mailbox reports an error and does not create
  // one.
  mqd_t q = mq_open(o.words[0].c_str(), O_RDONLY);
  struct mq_attr a;
  if (q == static_cast<mqd_t>(-1) || mq_getattr(q, &a) != 0) {
    std::fprintf(stderr, "mqtool: %s: %s\n", o.words[0].c_str(), std::strerror(errno));
    return 1;
  }
  mq_close(q);
  std::printf("mbox=%s depth=%ld msgsize=%ld messages=%ld\n", o.words[0].c_str(),
              static_cast<long>(a.mq_maxmsg), static_cast<long>(a.mq_msgsize),
              static_cast<long>(a.mq_curmsgs));
  return 0;
}

int cmdSend(const Options& o) {
  std::vector<uint8_t> msg;
  std::string raw = opt(o, "--raw");
  // With --raw the words are ignored and none of the checks of buildMessage apply, which allows
  // malformed messages to be sent on purpose.
  if (!raw.empty()) {
    if (!mqtool::parseHex(raw, &msg)) {
      std::fprintf(stderr, "mqtool: bad hex\n");
      return 2;
    }
  } else if (!buildFromWords(o, &msg)) {
    return 2;
  }
  // An explicit --via wins over the DST in the message. It changes where the bytes go, not the
  // bytes: with --via /to_x and DST=/to_pla, the mailbox /to_x gets a message that still names
  // /to_pla.
  std::string via = opt(o, "--via", addressesOf(msg).to);
  if (via.empty()) {
    std::fprintf(stderr, "mqtool: no mailbox: give --via or DST\n");
    return 2;
  }
  return sendBytes(via, msg, o.flags.count("--dump") > 0);
}

int cmdRequest(const Options& o) {
  std::vector<uint8_t> msg;
  if (!buildFromWords(o, &msg)) {
    return 2;
  }
  const Addresses addr = addressesOf(msg);
  std::string from = addr.from;
  std::string via = opt(o, "--via", addr.to);
  if (from.empty() || via.empty()) {
    std::fprintf(stderr, "mqtool: a request needs SRC (the reply mailbox) and DST or --via\n");
    return 2;
  }
  g_timedreceive = static_cast<uint32_t>(optNum(o, "--timeout", 10));
  // Replies left over from an earlier run would be taken for the answer, so the old mailbox goes
  // first. The new one must exist before the send, or a fast peer would find nowhere to put its
  // reply. This also removes a mailbox of that name that another process is using.
  qvMbox_unlink(from.c_str());
  qvMboxAttr rx;
  if (qvMbox_rxopen(from.c_str(), QVMSG_MAX_COUNT_SM, &rx) != 0) {
    std::fprintf(stderr, "mqtool: cannot create %s: %s\n", from.c_str(), std::strerror(errno));
    return 1;
  }
  bool dump = o.flags.count("--dump") > 0;
  int rc = sendBytes(via, msg, dump);
  if (rc == 0) {
    uint8_t buf[QVMSG_MAX];
    // Waits for one message and prints whatever arrives first; it is not matched against the
    // request. A result of -1 is a time-out, any other negative value an error.
    int len = snqvMbox_timedreceive(buf, sizeof buf, &rx);
    if (len >= 0) {
      printLine("RX", from.c_str(), buf, len, dump);
    } else {
      std::fprintf(stderr, "mqtool: no reply in %s (%s)\n", from.c_str(), len == -1 ? "time-out" : "error");
      rc = 1;
    }
  }
  qvMbox_close(&rx);
  qvMbox_unlink(from.c_str());
  return rc;
}

int cmdRecv(const Options& o) {
  if (o.words.size() != 1) {
    usage();
    return 2;
  }
  const char* name = o.words[0].c_str();
  qvMboxAttr rx;
  // Without --create the mailbox must already exist, and --depth has no effect.
  int rc = o.flags.count("--create") ? qvMbox_rxopen(name, optNum(o, "--depth", QVMSG_MAX_COUNT_MD), &rx)
                                     : qvMbox_open_ext(name, O_RDONLY, QVMSG_MAX_COUNT_MD, QVMSG_MAX, &rx);
  if (rc != 0) {
    std::fprintf(stderr, "mqtool: cannot open %s: %s\n", name, std::strerror(errno));
    return 1;
  }
  g_timedreceive = static_cast<uint32_t>(optNum(o, "--timeout", 10));
  long count = optNum(o, "--count", 1);
  // Sized from the mailbox, not from QVMSG_MAX, because mq_receive fails with EMSGSIZE when the
  // buffer is smaller than the queue's message size.
  std::vector<uint8_t> buf(static_cast<size_t>(rx.attr.mq_msgsize > 0 ? rx.attr.mq_msgsize : QVMSG_MAX));
  // A count of 0 or less receives without end. The time-out applies to each message anew, and
  // running into it returns 1 even if earlier messages were printed.
  for (long i = 0; count <= 0 || i < count; ++i) {
    int len = snqvMbox_timedreceive(buf.data(), static_cast<int>(buf.size()), &rx);
    if (len < 0) {
      std::fprintf(stderr, "mqtool: nothing in %s (%s)\n", name, len == -1 ? "time-out" : "error");
      qvMbox_close(&rx);
      return 1;
    }
    printLine("RX", name, buf.data(), len, o.flags.count("--dump") > 0);
  }
  qvMbox_close(&rx);
  return 0;
}

// How peer treats one command. The defaults describe a command without a rule: answer at once,
// with the default RSPARG. rspSet tells an explicitly empty "rsp:" from no value given, and a
// negative category keeps the one set by the reply.
struct PeerRule {
  bool answer = true;
  bool rsparg = true;
  std::vector<uint8_t> rsp;
  bool rspSet = false;
  long delayMs = 0;
  int category = -1;
};

// Splits text such as "PS=delay:200" into the key "PS" and the action "delay:200", which starts at
// index 3 because the "=" must be at index 2.
bool parseRule(const std::string& text, std::map<std::string, PeerRule>* rules) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq != 2) {
    std::fprintf(stderr, "mqtool: --on wants CMD=ACTION with a two-letter CMD: %s\n", text.c_str());
    return false;
  }
  // A reference into the map, so repeated --on options for one command add up: PS=delay:200 and
  // then PS=rsp:hex:01 give one rule with both. Giving the same kind of action twice keeps the
  // later value.
  PeerRule& r = (*rules)[text.substr(0, 2)];
  std::string action = text.substr(3);
  std::string err;
  if (action == "none") {
    r.answer = false;
  } else if (action == "noarg") {
    r.rsparg = false;
  } else if (action.compare(0, 6, "delay:") == 0) {
    r.delayMs = std::strtol(action.c_str() + 6, nullptr, 0);
  } else if (action.compare(0, 4, "cat:") == 0) {
    r.category = static_cast<int>(std::strtol(action.c_str() + 4, nullptr, 0));
  } else if (action.compare(0, 4, "rsp:") == 0) {
    if (!mqtool::parseValue(action.substr(4), &r.rsp, &err)) {
      std::fprintf(stderr, "mqtool: %s\n", err.c_str());
      return false;
    }
    r.rspSet = true;
  } else {
    std::fprintf(stderr, "mqtool: unknown action %s\n", action.c_str());
    return false;
  }
  return true;
}

// Splits 1500 ms into 1 s and 500000000 ns, since tv_nsec must stay below one second. nanosleep
// writes the time left back into t, so an unrelated signal resumes the wait, while a stop request
// ends it.
void sleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && !g_stop) {
  }
}

// Turns the received message into its reply within the same buffer, which therefore must hold
// QVMSG_MAX bytes, and sends it. A failure is printed as an ERR line and does not end the peer.
void answer(uint8_t* buf, int len, const PeerRule& rule, const std::vector<uint8_t>& defaultRsp,
            const std::string& replyTo, bool dump) {
  (void)len;
  // The delay blocks the whole peer: messages that arrive meanwhile wait in the mailbox.
  if (rule.delayMs > 0) {
    sleepMs(rule.delayMs);
  }
  const std::vector<uint8_t>& rsp = rule.rspSet ? rule.rsp : defaultRsp;
  // A length of -1 asks for no RSPARG at all (noarg), whereas 0 gives one with an empty value.
  int n = qvmsg_reply_inplace(buf, QVMSG_MAX, rsp.data(), rule.rsparg ? static_cast<int>(rsp.size()) : -1);
  if (n < 0) {
    std::printf("ERR no reply: message lacks SRC or DST, or the reply is too long\n");
    std::fflush(stdout);
    return;
  }
  // Must follow the reply call, which writes its own category into the header and would undo this.
  if (rule.category >= 0) {
    buf[3] = static_cast<uint8_t>(rule.category);
  }
  std::string to = replyTo;
  if (to.empty()) {
    // The addresses have been swapped by now, so DST holds the SRC of the request, that is, the
    // sender.
    to = nameText(qvTlvRead(buf, kAddrPolicy)[kDst]);
  }
  std::vector<uint8_t> out(buf, buf + n);
  if (sendBytes(to, out, dump) != 0) {
    std::printf("ERR reply to %s not sent\n", to.c_str());
    std::fflush(stdout);
  }
}

int cmdPeer(const Options& o) {
  if (o.words.size() != 1) {
    usage();
    return 2;
  }
  const char* name = o.words[0].c_str();
  std::map<std::string, PeerRule> rules;
  auto on = o.opts.find("--on");
  if (on != o.opts.end()) {
    for (const std::string& r : on->second) {
      if (!parseRule(r, &rules)) {
        return 2;
      }
    }
  }
  // One byte of value 0, not an empty list: this is the RSPARG when neither a rule nor
  // --default-rsp gives one.
  std::vector<uint8_t> defaultRsp{0};
  std::string err;
  if (!opt(o, "--default-rsp").empty() && !mqtool::parseValue(opt(o, "--default-rsp"), &defaultRsp, &err)) {
    std::fprintf(stderr, "mqtool: %s\n", err.c_str());
    return 2;
  }
  qvMboxAttr rx;
  if (qvMbox_rxopen(name, optNum(o, "--depth", QVMSG_MAX_COUNT_MD), &rx) != 0) {
    std::fprintf(stderr, "mqtool: cannot create %s: %s\n", name, std::strerror(errno));
    return 1;
  }
  // Tells a waiting script that the mailbox exists and that messages may be sent.
  std::printf("READY mbox=%s depth=%ld\n", name, static_cast<long>(rx.attr.mq_maxmsg));
  std::fflush(stdout);
  // Receives wait one second at a time, so that the loop regularly looks at g_stop. This also
  // makes idle a count of seconds: --timeout 5 ends the peer with 1 after five empty waits in a
  // row.
  g_timedreceive = 1;
  long idleLimit = optNum(o, "--timeout", 0);
  long count = optNum(o, "--count", 0);
  std::string replyTo = opt(o, "--reply-to");
  bool dump = o.flags.count("--dump") > 0;
  long handled = 0;
  long idle = 0;
  // At least QVMSG_MAX even for a mailbox with smaller messages, because answer() builds the reply
  // in this buffer and the reply may be longer than the request.
  std::vector<uint8_t> buf(
      static_cast<size_t>(rx.attr.mq_msgsize > QVMSG_MAX ? rx.attr.mq_msgsize : QVMSG_MAX));
  int rc = 0;
  while (!g_stop && (count <= 0 || handled < count)) {
    // Clears what a longer earlier message left behind, as the TLV reader below is given no
    // length.
    std::fill(buf.begin(), buf.end(), 0);
    int len = snqvMbox_timedreceive(buf.data(), static_cast<int>(buf.size()), &rx);
    if (len == -1) {
      if (idleLimit > 0 && ++idle >= idleLimit) {
        rc = 1;
        break;
      }
      continue;
    }
    if (len < 0) {
      rc = 1;
      break;
    }
    idle = 0;
    // Counts everything received, including messages that get no answer, so --count limits
    // messages and not replies.
    ++handled;
    printLine("RX", name, buf.data(), len, dump);
    // A reply has the category of its request plus 1, so requests are even and replies odd: 16 is
    // answered with 17, and 17 is left alone. Without this test two peers could answer each other
    // forever.
    if (len > QVMSG_MAX || sntlv_validate(buf.data(), len) != 0 || (buf[3] & 1)) {
      continue;  // malformed messages and replies get no answer
    }
    static constexpr qvTlvPolicy kCmdPolicy[] = {{TLV_CMD, 2, TLV_VALUE_MAX}};
    const qvTlvRead in(buf.data(), kCmdPolicy);
    std::string key;
    if (in[0].value != nullptr) {
      // Just the first two bytes select the rule, so a CMD of "PSX" uses the rule for PS. Without
      // a usable CMD the key stays empty, which matches no rule because parseRule stores keys of
      // two characters.
      key.assign(reinterpret_cast<const char*>(in[0].value), 2);
    }
    auto it = rules.find(key);
    PeerRule rule = it == rules.end() ? PeerRule{} : it->second;
    if (rule.answer) {
      answer(buf.data(), len, rule, defaultRsp, replyTo, dump);
    }
  }
  qvMbox_close(&rx);
  // Reached after a stop, a full count, an idle limit or an error alike, so the mailbox is removed
  // in each of these cases unless --keep is given.
  if (!o.flags.count("--keep")) {
    qvMbox_unlink(name);
  }
  return rc;
}

int cmdDecode(const Options& o) {
  std::vector<uint8_t> msg;
  std::string hex;
  // The words are joined before parsing, so the hex may be spread over several arguments.
  for (const std::string& w : o.words) {
    hex += w;
  }
  if (!mqtool::parseHex(hex, &msg)) {
    std::fprintf(stderr, "mqtool: bad hex\n");
    return 2;
  }
  // The buffer is padded with zeros to full message size, but describe() gets the real length, so
  // the padding does not show in the line.
  std::vector<uint8_t> buf(QVMSG_MAX > msg.size() ? QVMSG_MAX : msg.size(), 0);
  std::copy(msg.begin(), msg.end(), buf.begin());
  std::printf("%s\n", mqtool::describe(buf.data(), static_cast<int>(msg.size())).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  // Library lines go to the system log only; the tool prints its own.
  g_debug_level &= ~(QV_DBG_STDOUT | QV_DBG_LOGFILE);
  // The flags stay 0, without SA_RESTART, so a signal makes a blocking system call return with
  // EINTR and the peer loop gets to see g_stop.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Options o;
  // Options are parsed before the command is looked at. An unknown option fails for every command,
  // while a known one that the command does not use is ignored. Exit codes are 2 for wrong usage
  // and 1 for an operation that failed.
  if (!parseArgs(argc, argv, 2, &o)) {
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "create") {
    return cmdCreate(o);
  }
  if (cmd == "unlink") {
    if (o.words.size() != 1) {
      usage();
      return 2;
    }
    return mq_unlink(o.words[0].c_str()) == 0 ? 0 : 1;
  }
  if (cmd == "info") {
    return cmdInfo(o);
  }
  if (cmd == "send") {
    return cmdSend(o);
  }
  if (cmd == "request") {
    return cmdRequest(o);
  }
  if (cmd == "recv") {
    return cmdRecv(o);
  }
  if (cmd == "peer") {
    return cmdPeer(o);
  }
  if (cmd == "decode") {
    return cmdDecode(o);
  }
  usage();
  return 2;
}
