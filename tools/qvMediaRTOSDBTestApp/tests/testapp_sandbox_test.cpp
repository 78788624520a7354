// The test client as a developer runs it. World: the simulated camera
// (camsim, --no-csi --direct) serving the media database on "rtos_media_db"
// from a card in /tmp/fuse_d/DCIM; the client runs one-shot with a command
// and its arguments, or interactively with its answers on standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvtest/sandbox.h"

namespace {

// The paths here, the card directory and /tmp/app.in are fixed, so two of these tests running at
// once on the same /tmp would overwrite each other's files.
constexpr const char* kCamsimOutput = "/tmp/camsim.out";
// The trailing slash is needed, because file() appends the bare name to it.
constexpr const char* kDir = "/tmp/fuse_d/DCIM/100ZELKO/";

struct Result {
  std::string out;
  int status;  // exit status, or -1 when it did not exit
};

Result runApp(std::vector<std::string> args) {
  // The vector is taken by value, so putting the program's path in front leaves the caller's
  // arguments as they were.
  args.insert(args.begin(), TESTAPP_PATH);
  int status = 0;
  Result r;
  r.out = qvtest::Run(args, &status);
  // An exit status holds only eight bits, so a client that returns -1 is seen here as 255. The -1
  // of this struct can therefore only mean that the process ended some other way, for example by a
  // signal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The content is a run of 'x', not real media; what the tests look at is the name and the size. A
// size of 100 for ZELK0001.JPG, for example, comes back as "size 100" from the ci command.
void file(const std::string& name, size_t size = 1) {
  qvtest::WriteFile(kDir + name, std::string(size, 'x'));
}

// Each test gets a card with the same files and a simulator started on it, and then runs the
// client as a separate process against that simulator. State set by one client run is kept by the
// simulator and seen by the next run in the same test.
class TestApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the rest of SetUp and the test body, so nothing is written to the
    // card directory outside the sandbox.
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    for (const char* d : {"/tmp/fuse_d", "/tmp/fuse_d/DCIM", "/tmp/fuse_d/DCIM/100ZELKO"}) {
      // mkdir makes one level at a time, so parents come first. The result is ignored because the
      // directory may already exist from an earlier test.
      mkdir(d, 0777);
    }
    // The files are written before start(), since a file added to the card afterwards is unknown
    // to the database; ConsistencyCheck relies on that.
    file("ZELK0001.JPG", 100);
    file("ZELK0002.MP4", 300);
    file("ZELK0002.LRV", 30);
    // Three members of group 7 with number 3 left out: first 1, last 4, one missing. Their 10
    // bytes each add up to the size=30 that the item list shows for the burst.
    file("Z0070001.JPG", 10);
    file("Z0070002.JPG", 10);
    file("Z0070004.JPG", 10);
    file("ZELK0009.SES", 5);
    // The script gives the values that the expectations repeat: the duration 12345 is printed in
    // full by vsi and as 12 by dur, and the two tags make a highlight_count of 2.
    start(
        "db set 100ZELKO/ZELK0002.MP4 dur=12345 tags=1000,2000 clipped=1 level=41\n"
        "db set 100ZELKO/Z0070001.JPG tags=2\n");
  }
  void TearDown() override { camsim_.Stop(SIGTERM); }

  // Replaces the running simulator by one with another script, so a test can call it again after
  // adding files. The ASSERT leaves only this function; in SetUp it is the last step, so a
  // simulator that fails to start still keeps the test body from running.
  void start(const std::string& script) {
    camsim_.Stop(SIGTERM);
    ASSERT_TRUE(qvtest::StartMediaCamsim(&camsim_, CAMSIM_PATH, script, kCamsimOutput))
        << qvtest::ReadFile(kCamsimOutput);
  }

  qvtest::Process camsim_;
};

// A plain substring search. Expected texts that end in a line feed also pin the end of a value:
// "content_type 4\n" does not match a content type of 42.
bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Each row is a new client process, but all rows share one simulator and run in order. A row that
// changed an upload status would upset the count of 4 that the later hist row expects.
TEST_F(TestApp, OneShotCommands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> expect;
  };
  // A status of 255 is the client's -1. The mus row names ZELK001.JPG, which is not on the card,
  // so it fails and changes nothing. The unknown file's 4294967295 is -1 printed as an unsigned
  // 32-bit number. Rows with an empty list check the status only.
  const Case cases[] = {
      {{"ci", "100ZELKO", "ZELK0001.JPG"},
       0,
       {"Getting content info for file : 100ZELKO/ZELK0001.JPG\n",
        "Received db_content_info: 100ZELKO/ZELK0001.JPG\n                      content_type 4\n",
        "                      size 100\n\n                      highlight_count 0\n",
        "                          clipped 0\n", "                      uploadStatus 0\n"}},
      // The database answers an unknown file with the content type -1.
      {{"ci", "100ZELKO", "ZELK0099.JPG"}, 0, {"                      content_type 4294967295\n"}},
      {{"ci", "100ZELKO", "ZELK0001.JPG", "3"},
       0,
       {"======== LOOP 0\n\n", "======== LOOP 1\n\n", "======== LOOP 2\n\n"}},
      {{"vsi", "100ZELKO", "ZELK0002.MP4"},
       0,
       {"Received db_video_specific_info: lrv_size 30\n", "                            duration 12345\n",
        "                            highlight_count 2\n",
        "                            is_clipped_file 1\n\n", "Highlights: 1000 2000 \n\n"}},
      {{"vsi", "100ZELKO", "ZELK0001.JPG"}, 255, {"dbGetVideoSpecificInfo returned -1\n"}},
      {{"gci", "100ZELKO", "Z0070001.JPG"},
       0,
       {"content_type 5\n", "\nReceived db_group_content_info: group_number 7\n",
        "                           first_number 1\n", "                           last_number 4\n",
        "                           num_missing 1\n", "Missing: \"3\" \n\n"}},
      {{"gci", "100ZELKO", "ZELK0001.JPG"}, 255, {"dbGetGroupContentInfo returned -1\n"}},
      {{"mi", "100ZELKO", "ZELK0002.MP4"},
       0,
       {"Getting more info for file : 100ZELKO/ZELK0002.MP4\n", "width "}},
      {{"dur", "100ZELKO", "ZELK0002.MP4"},
       0,
       {"HTTP/1.1 200 \r\nContent-Type: "
        "application/json\r\n\r\n{\"dur\":\"12\",\"c\":\"1\",\"profile\":\"41\"}\r\n"}},
      // Only a directory: the file is ZELK0001.MP4, which this card lacks.
      {{"dur", "100ZELKO"}, 255, {"HTTP/1.1 404 \r\n", "\nreturn -1\n"}},
      {{"vid", "100ZELKO", "ZELK0002.MP4", "0"}, 0, {"{\"dur\":\"12\",\"c\":\"1\",\"avc_profile\":"}},
      {{"meta", "p=100ZELKO/ZELK0001.JPG&t=upload"}, 0, {"{\"us\":\"0\"}\r\n"}},
      {{"meta", "p=100ZELKO/ZELK0001.JPG&t=exif"}, 255, {"HTTP/1.1 501 \r\n", "\nreturn -1\n"}},
      {{"list", "fields=n"},
       0,
       {"\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"Z0070001.JPG\"},{\"n\":\"ZELK0001.JPG\"},{\"n\":"
        "\"ZELK0002.MP4\"}"}},
      {{"pl", "1", "10", "0", "0", "0x300"}, 0, {"{\"n\":\"ZELK0001.JPG\",\"mod\":"}},
      {{"mus", "100ZELKO", "ZELK001.JPG", "3"}, 255, {"\nreturn -1\n"}},
      {{"hist"}, 0, {"Getting upload histogram\n", "    BIN 0: COUNT 4\n", "    BIN 31: COUNT 0\n"}},
      {{"lvl"}, 0, {}},
      {{"exit"}, 0, {}},
      {{"nonsense"},
       0,
       {"Sending to Media RTOS DB - NOT SIMULATED (\"exit\" to quit):\n",
        "Usage: qvMediaRTOSDBTestApp <command> or interactive without command\n",
        "               UTIL_LOG_LEVEL_LAST    = 7\n\n           \"exit\" to quit\n\n"}},
      {{"filebyzumi", "not-hex"}, 255, {"A ZUMI is 32 hexadecimal digits"}},
      {{"meta", "p=100ZELKO/ZELK0001.JPG&t=upload&x=" + std::string(80, 'x')},
       255,
       {"query longer than 99 characters"}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) {
      name += a + " ";
    }
    // Names the failing command in the report, as every row goes through the same checks below.
    SCOPED_TRACE(name);
    const Result r = runApp(c.args);
    EXPECT_EQ(c.status, r.status) << r.out;
    // These are EXPECT checks, so one missing text does not hide the others or stop the remaining
    // rows.
    for (const std::string& e : c.expect) {
      EXPECT_TRUE(has(r.out, e)) << "missing: " << e << "\nin:\n" << r.out;
    }
  }
}

TEST_F(TestApp, UploadStatusAndHistogram) {
  // The status is given in hexadecimal here and in decimal in the table above; 0x3 must end up in
  // bin 3.
  Result r = runApp({"mus", "100ZELKO", "ZELK0001.JPG", "0x3"});
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("", r.out) << "nothing is printed on success";
  // A second process sees the change, so the status is held by the database and not by the client.
  // One of the four entries in bin 0 moves to bin 3, which leaves 3 and 1.
  r = runApp({"hist"});
  EXPECT_TRUE(has(r.out, "    BIN 0: COUNT 3\n")) << r.out;
  EXPECT_TRUE(has(r.out, "    BIN 3: COUNT 1\n")) << r.out;
  // Bins 0 to 31 are all printed, the empty ones included.
  EXPECT_EQ(32u, qvtest::Count(r.out, "    BIN "));
}

TEST_F(TestApp, ZumiBothWays) {
  Result r = runApp({"zumibyfile", "100ZELKO", "ZELK0001.JPG"});
  ASSERT_EQ(0, r.status) << r.out;
  const size_t at = r.out.find("Received ZUMI: ");
  ASSERT_NE(std::string::npos, at) << r.out;
  // The label "Received ZUMI: " is 15 characters long, and the 32 digits follow it. The PZUMI line
  // cannot be found by mistake, because its P stands between "Received " and "ZUMI".
  const std::string zumi = r.out.substr(at + 15, 32);
  // Only upper-case digits pass. A shorter value would pull the line feed into the substring and
  // fail here, and the next check, with its line feed, rejects a longer one.
  ASSERT_EQ(std::string::npos, zumi.find_first_not_of("0123456789ABCDEF")) << r.out;
  EXPECT_TRUE(has(r.out, "Received ZUMI: " + zumi + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Received PZUMI: 00000000000000000000000000000000\n")) << "not clipped";
  // The value just read goes back as the argument, so the two commands must agree on its text
  // form.
  r = runApp({"filebyzumi", zumi});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "Getting file for ZUMI: " + zumi + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Received file_name : 100ZELKO/ZELK0001.JPG\n")) << r.out;
}

TEST_F(TestApp, ItemListEndsWithTheSessionFileResult) {
  // Three media (the burst as one item) and one session file.
  Result r = runApp({"cl", "10", "0"});
  // The exit status is the 1 returned for the single session file, not the 3 of the media call
  // before it, while the total is 3 + 1 = 4.
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "\ndbGetXEVList ret:3, totalMediaCount from start index 0:3, calling")) << r.out;
  EXPECT_TRUE(has(r.out, "type=BURST_PHOTO, us=0, size=30, ZUMI=NULL Parent=NULL\n")) << r.out;
  EXPECT_TRUE(has(r.out, "group_number=7, group_first=1, group_last=4, group_missing=1\n\n")) << r.out;
  EXPECT_TRUE(has(r.out, ": 100ZELKO/Z0070004.JPG\n")) << r.out;
  EXPECT_TRUE(has(r.out, "type=METADATA_SESSION")) << r.out;
  EXPECT_TRUE(has(r.out, "total items=4\n\nreturn 1\n")) << r.out;
  // One rule of 75 equal signs is printed for each of the four items.
  EXPECT_EQ(4u, qvtest::Count(r.out, std::string(75, '=') + "\n"));

  // A start beyond the media goes to the session files only.
  r = runApp({"cl", "10", "4"});
  // The three media are taken off the start index, 4 - 3 = 1. The only session file has index 0,
  // so nothing is listed and the result is 0.
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "\ncalling dbGetXEVSessionFileList, adjust start index from 4 to 1")) << r.out;
  EXPECT_EQ(0u, qvtest::Count(r.out, std::string(75, '=')));
}

TEST_F(TestApp, ConsistencyCheck) {
  // A card file the database does not name is reported, not a failure.
  file("ABCD0001.JPG");
  // The page size of 2 is smaller than the three items, so the traversal needs more than one
  // request.
  Result r = runApp({"cc", "2"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "total items: 3, session id: 0x")) << r.out;
  // The time is matched up to its tens of seconds, which accepts anything below ten seconds.
  EXPECT_TRUE(has(r.out, "Phase 1...Done! Media list traversal took 00:00:0")) << r.out;
  EXPECT_TRUE(has(r.out, "Phase 3...Done!")) << r.out;
  // The escape sequences are part of the expected text: 33 turns the terminal yellow, 31 in the
  // assertion further down turns it red, and 0 resets it.
  EXPECT_TRUE(has(r.out,
                  "\033[33mqvml_scandir returned a file (100ZELKO/ABCD0001.JPG) that is not in the global "
                  "file map.\n\033[0m"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Phase 4...")) << r.out;
  EXPECT_TRUE(has(r.out, "Done! Scandir took 00:00:0")) << r.out;
  EXPECT_TRUE(has(r.out, "histogram[0] = 3\n")) << r.out;

  // Two runs, each complete.
  r = runApp({"cc", "5", "2"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(2u, qvtest::Count(r.out, "Done! Scandir took"));

  // The database changes after the first answer.
  start("db fault 0 session 77 count 1\n");
  r = runApp({"cc", "2"});
  EXPECT_EQ(255, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "\033[31mASSERT sid == sessionId failed\nSession id changed from 77 to ")) << r.out;
  EXPECT_TRUE(has(r.out, "\nreturn -1\n")) << r.out;
}

TEST_F(TestApp, Interactive) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::vector<std::string> expect;
    // Texts that must not appear, which shows that a command was not carried out.
    std::vector<std::string> absent;
  };
  // Each input line answers one prompt, and an empty line takes the default. The command is the
  // first word, so "ci and more" runs ci. After the failed gci the hist line stays unread, hence
  // no BIN in the output. The 768 typed for pl is the 0x300 of the one-shot row.
  const Case cases[] = {
      {"ci with defaults for the loop count",
       "ci and more\n100ZELKO\nZELK0001.JPG\n\nexit\n",
       0,
       {"Created ",
        "> Enter directory name: Enter file name: Enter loop count (default 1 - enter number of times "
        "command will loop):  buffer len 0, using loopCount 1 \n",
        "Received db_content_info: 100ZELKO/ZELK0001.JPG\n"},
       {}},
      {"loop count 0 makes no call",
       "ci\n100ZELKO\nZELK0001.JPG\n0\nexit\n",
       0,
       {"Using loopCount: 0\nGetting content info for file : 100ZELKO/ZELK0001.JPG\n"},
       {"Received db_content_info"}},
      {"empty line shows the usage", "\nexit\n", 0, {"Usage: qvMediaRTOSDBTestApp"}, {}},
      {"end of input ends the program", "hist\n", 0, {"    BIN 31: COUNT 0\n"}, {}},
      {"a failed call ends the program",
       "gci\n100ZELKO\nZELK0001.JPG\n\nhist\n",
       255,
       {"dbGetGroupContentInfo returned -1\n"},
       {"BIN"}},
      {"page size prompt of cc",
       "cc\n\n\nexit\n",
       0,
       {"Enter page size:  buffer len 0, using items: 1 \n", "Done! Scandir took"},
       {}},
      {"paged list",
       "pl\n1\n\n\n\n768\n\nexit\n",
       0,
       {"Using number of pages: 1\n", " buffer len 0, items per page: 1 \n",
        "Using queryOptions: 0x00000300\n", "{\"id\":\""},
       {}},
      {"log level", "lvl\n3\nexit\n", 0, {"Using log lvl: 3\n"}, {}},
      {"upload status",
       "mus\n100ZELKO\nZELK0001.JPG\n4\n\nhist\n",
       0,
       {"Setting upload status of 4 for file : 100ZELKO/ZELK0001.JPG\n", "    BIN 4: COUNT 1\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::WriteFile("/tmp/app.in", c.input);
    int status = 0;
    // The path after the -c text becomes $0 in the shell, so it needs no quoting inside the
    // command. With exec the client takes the shell's place, and the status is the client's own.
    const std::string out =
        qvtest::Run({"/bin/sh", "-c", std::string("exec \"$0\" < /tmp/app.in"), TESTAPP_PATH}, &status);
    EXPECT_EQ(c.status, WIFEXITED(status) ? WEXITSTATUS(status) : -1) << out;
    for (const std::string& e : c.expect) {
      EXPECT_TRUE(has(out, e)) << "missing: " << e << "\nin:\n" << out;
    }
    for (const std::string& a : c.absent) {
      EXPECT_FALSE(has(out, a)) << "present: " << a << "\nin:\n" << out;
    }
  }
}

TEST_F(TestApp, KeymarkTimesAndGroupBitmaps) {
  // The new files have to be on the card before start() launches the simulator that is to know
  // them.
  file("ZELK0003.MP4");
  file("ZELK0004.MP4");
  file("L0080001.JPG");
  file("L0080002.JPG");
  // Builds "10,20,...,1000", exactly 100 times.
  std::string hundred;
  for (int i = 1; i <= 100; ++i) {
    hundred += (i > 1 ? "," : "") + std::to_string(i * 10);
  }
  // ZELK0003.MP4 gets the 100 times and ZELK0004.MP4 one more, 1010, to test both sides of the
  // limit: 100 are listed, 101 end the program with 255.
  start("db set 100ZELKO/ZELK0003.MP4 tags=" + hundred + "\ndb set 100ZELKO/ZELK0004.MP4 tags=" + hundred +
        ",1010\ndb set 100ZELKO/Z0070001.JPG tags=2,4\n");
  Result r = runApp({"vsi", "100ZELKO", "ZELK0003.MP4"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "Highlights: 10 20 30 ")) << r.out;
  EXPECT_TRUE(has(r.out, " 990 1000 \n\n")) << r.out;
  r = runApp({"vsi", "100ZELKO", "ZELK0004.MP4"});
  EXPECT_EQ(255, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "Highlights: 101, TOO MANY - exiting\n")) << r.out;
  // Neither bitmap: nothing listed.
  r = runApp({"gci", "100ZELKO", "L0080001.JPG"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_FALSE(has(r.out, "Missing: ")) << r.out;
  EXPECT_FALSE(has(r.out, "Keymarks: ")) << r.out;
  // Both bitmaps: the missing member, and the Keymarked ones.
  r = runApp({"gci", "100ZELKO", "Z0070001.JPG"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "Missing: \"3\" \n\nKeymarks: \"2\" \"4\" \n\n")) << r.out;
}

}  // namespace
