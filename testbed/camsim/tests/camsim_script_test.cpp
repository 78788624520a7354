// The script language: parsing of every command, splitting of script texts
// and the order in which fault rules apply.
#include <gtest/gtest.h>

#include "camsimScript.h"

namespace camsim {
namespace {

ScriptCommand parse(const std::string& line) {
  ScriptCommand c;
  std::string why;
  EXPECT_TRUE(parseScriptLine(line, &c, &why)) << line << ": " << why;
  return c;
}

TEST(CamsimScript, Faults) {
  ScriptCommand c = parse("fault 7,30 none");
  ASSERT_EQ(ScriptCommand::Kind::kFault, c.kind);
  EXPECT_EQ(FaultTarget::Kind::kApi, c.fault.target.kind);
  EXPECT_EQ(7, c.fault.target.group);
  EXPECT_EQ(30, c.fault.target.action);
  EXPECT_TRUE(c.fault.action.silent);
  EXPECT_TRUE(c.fault.action.refuses());
  EXPECT_EQ(-1, c.fault.remaining);

  c = parse("fault 8,11 error -2 delay 1500 count 3");
  EXPECT_TRUE(c.fault.action.hasError);
  EXPECT_EQ(-2, c.fault.action.error);
  EXPECT_EQ(1500, c.fault.action.delayMs);
  EXPECT_EQ(3, c.fault.remaining);

  c = parse("fault 2,2 short 9");
  EXPECT_EQ(9, c.fault.action.cut);
  EXPECT_FALSE(c.fault.action.refuses());

  c = parse("  fault next nak  ");
  EXPECT_EQ(FaultTarget::Kind::kNext, c.fault.target.kind);
  EXPECT_EQ(1, c.fault.remaining) << "next means one request unless counted";
  EXPECT_TRUE(c.fault.action.nak);

  c = parse("fault next off count 2");
  EXPECT_TRUE(c.fault.action.off);
  EXPECT_EQ(2, c.fault.remaining);

  c = parse("fault SH delay 100");
  EXPECT_EQ(FaultTarget::Kind::kCode, c.fault.target.kind);
  EXPECT_EQ("SH", c.fault.target.code);

  c = parse("fault any error 0xfe");
  EXPECT_EQ(FaultTarget::Kind::kAny, c.fault.target.kind);
  EXPECT_EQ(-2, c.fault.action.error);
}

TEST(CamsimScript, OtherCommands) {
  ScriptCommand c = parse("notice SU");
  ASSERT_EQ(ScriptCommand::Kind::kNotice, c.kind);
  EXPECT_EQ("SU", c.notice.code);
  EXPECT_TRUE(c.notice.arg.empty());
  EXPECT_EQ(10, c.notice.category);
  EXPECT_EQ("/to_wif", c.notice.from);
  EXPECT_EQ("/to_qvnet", c.notice.to);

  c = parse("notice HR hex:00:03 cat 10 from /to_camera to /to_qvnet");
  EXPECT_EQ((std::vector<uint8_t>{0, 3}), c.notice.arg);
  EXPECT_EQ("/to_camera", c.notice.from);

  c = parse("notice LC text:abc cat 2 to /to_udp");
  EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}), c.notice.arg);
  EXPECT_EQ(2, c.notice.category);
  EXPECT_EQ("/to_udp", c.notice.to);

  c = parse("setting 2 13");
  EXPECT_EQ(ScriptCommand::Kind::kSetting, c.kind);
  EXPECT_EQ(2, c.id);
  EXPECT_EQ(13u, c.value);

  c = parse("status 54 0x100000000");
  EXPECT_EQ(ScriptCommand::Kind::kStatus, c.kind);
  EXPECT_EQ(0x100000000ull, c.value);

  c = parse("mode 1");
  EXPECT_EQ(ScriptCommand::Kind::kMode, c.kind);
  EXPECT_FALSE(c.hasSubMode);
  c = parse("mode 2 1");
  EXPECT_TRUE(c.hasSubMode);
  EXPECT_EQ(1, c.subMode);

  c = parse("poke status 265 hex:fd");
  EXPECT_EQ(ScriptCommand::Kind::kPoke, c.kind);
  EXPECT_TRUE(c.statusBlob);
  EXPECT_EQ(265, c.offset);
  EXPECT_EQ((std::vector<uint8_t>{0xfd}), c.bytes);

  c = parse("after 500 status 8 1");
  EXPECT_EQ(ScriptCommand::Kind::kAfter, c.kind);
  EXPECT_EQ(500, c.delayMs);
  EXPECT_EQ("status 8 1", c.line);

  c = parse("get setting 2");
  EXPECT_EQ(ScriptCommand::Kind::kGet, c.kind);
  EXPECT_FALSE(c.statusBlob);
  c = parse("csi 79 text:1:2:100:100ZELKO\\ZELK0001_T.MP4");
  EXPECT_EQ(ScriptCommand::Kind::kCsi, c.kind);
  EXPECT_EQ(79, c.id);
  EXPECT_EQ("1:2:100:100ZELKO\\ZELK0001_T.MP4", std::string(c.bytes.begin(), c.bytes.end()));
  c = parse("csi 0x67 hex:01000000");
  EXPECT_EQ(103, c.id);
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), c.bytes);
  c = parse("clear");
  EXPECT_TRUE(c.clearAll);
  c = parse("clear 7,30");
  EXPECT_FALSE(c.clearAll);
  EXPECT_EQ(30, c.target.action);

  EXPECT_EQ(ScriptCommand::Kind::kNone, parse("").kind);
  EXPECT_EQ(ScriptCommand::Kind::kNone, parse("# a comment").kind);
  EXPECT_EQ(ScriptCommand::Kind::kNone, parse("\v\f").kind) << "white space of other kinds";
}

TEST(CamsimScript, BadLinesAreRefusedWithAReason) {
  const char* bad[] = {
      "fault",                  // no target
      "fault 7,30",             // no action
      "fault 7,300 nak",        // action out of range
      "fault 7 nak",            // neither a pair nor a command
      "fault 7,30 explode",     // unknown action
      "fault 7,30 delay",       // no value
      "fault 7,30 delay -5",    // negative delay
      "fault 7,30 short 1501",  // longer than a message
      "fault 7,30 count 2",     // a count without an action
      "notice",                 // no command
      "notice SUX",             // not two letters
      "notice SU hex:0",        // odd digits
      "notice SU cat",          // option without value
      "notice SU to to_qvnet",  // not a mailbox name
      "notice SU from /a/b",    // not a mailbox name
      "setting 2",              // no value
      "setting 2 -1",           // negative
      "status x 1",             // not a number
      "mode",                   // no mode
      "mode 256",               // out of range
      "poke status 1",          // no bytes
      "poke flash 1 hex:00",    // no such blob
      "after 10",               // no command
      "after 10 explode",       // a command that is not understood
      "get mode",               // neither setting nor status
      "clear 1 2",              // two targets
      "csi 79",                 // no value
      "csi 256 text:a",         // no such key
      "csi 79 hex:012",         // odd digits
      "csi 79 text:a b",        // two values
      "explode",                // unknown verb
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    ScriptCommand c;
    std::string why;
    EXPECT_FALSE(parseScriptLine(line, &c, &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(CamsimScript, SplitAtLinesAndSemicolons) {
  EXPECT_EQ((std::vector<std::string>{"fault 7,30 nak", "notice SU", "setting 2 9"}),
            splitScript("fault 7,30 nak; notice SU\n\n  setting 2 9  \n"));
  // The rest of an "after" line is its command, split again when it runs.
  EXPECT_EQ((std::vector<std::string>{"mode 1", "after 100 status 8 1; setting 2 9", "get setting 2"}),
            splitScript("mode 1; after 100 status 8 1; setting 2 9\nget setting 2"));
}

RequestKey api(int group, int action) {
  RequestKey k;
  k.code = "YY";
  k.api = true;
  k.group = group;
  k.action = action;
  return k;
}

FaultRule rule(const std::string& line) {
  return parse(line).fault;
}

TEST(CamsimFaultBook, OrderCountsAndReplacement) {
  FaultBook book;
  FaultAction a;
  book.add(rule("fault any error 5"));
  book.add(rule("fault 7,30 none"));
  book.add(rule("fault next nak count 2"));
  book.add(rule("fault next off"));

  // "next" rules first, oldest first, each for its count.
  ASSERT_TRUE(book.take(api(8, 11), &a));
  EXPECT_TRUE(a.nak);
  ASSERT_TRUE(book.take(api(7, 30), &a));
  EXPECT_TRUE(a.nak);
  ASSERT_TRUE(book.take(api(7, 30), &a));
  EXPECT_TRUE(a.off);
  // Then the request's own rule, then "any".
  ASSERT_TRUE(book.take(api(7, 30), &a));
  EXPECT_TRUE(a.silent);
  ASSERT_TRUE(book.take(api(8, 11), &a));
  EXPECT_TRUE(a.hasError);
  EXPECT_EQ(2u, book.size());

  // A new rule for the same target replaces the old one.
  book.add(rule("fault 7,30 short 3 count 1"));
  EXPECT_EQ(2u, book.size());
  ASSERT_TRUE(book.take(api(7, 30), &a));
  EXPECT_EQ(3, a.cut);
  EXPECT_FALSE(a.silent);
  ASSERT_TRUE(book.take(api(7, 30), &a));
  EXPECT_TRUE(a.hasError) << "its count ran out; any applies";

  FaultTarget anyTarget;
  anyTarget.kind = FaultTarget::Kind::kAny;
  EXPECT_EQ(1, book.clear(&anyTarget));
  EXPECT_FALSE(book.take(api(7, 30), &a));

  book.add(rule("fault SH nak"));
  RequestKey sh;
  sh.code = "SH";
  ASSERT_TRUE(book.take(sh, &a));
  book.add(rule("fault next none"));
  book.add(rule("fault any none"));
  RequestKey hs;
  hs.camera = false;
  hs.code = "HS";
  EXPECT_FALSE(book.take(hs, &a)) << "a notice on /to_wif uses up neither next nor any";
  EXPECT_EQ(1, book.clear(&anyTarget));
  ASSERT_TRUE(book.take(sh, &a));
  EXPECT_TRUE(a.silent) << "next before the command's own rule";
  ASSERT_TRUE(book.take(sh, &a));
  EXPECT_TRUE(a.nak);
  EXPECT_FALSE(book.take(api(2, 27), &a)) << "a command rule does not match the remote API";
  EXPECT_EQ(1, book.clear(nullptr));
}

}  // namespace
}  // namespace camsim
