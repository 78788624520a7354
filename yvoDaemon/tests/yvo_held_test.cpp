// The record of what the supervisor holds: its text, its whole writes, and
// the files a load refuses to take for one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qvtest/temp_dir.h"
#include "yvoHeld.h"

namespace {

using namespace YVO;

Held held(bool mode, bool network, uint8_t handle) {
  Held h;
  h.accessMode = mode;
  h.network = network;
  h.handle = handle;
  return h;
}

TEST(HeldText, ReadsBackExactlyWhatItWrites) {
  for (const Held& h :
       {held(true, false, 0), held(true, true, 0), held(true, true, 255), held(false, true, 33)}) {
    const std::string text = heldText(h);
    SCOPED_TRACE(text);
    Held back;
    ASSERT_TRUE(parseHeld(text, &back));
    // Comparing the two texts covers all three fields at once.
    EXPECT_EQ(text, heldText(back));
  }
  EXPECT_EQ("access_mode=1 network=1 handle=33\n", heldText(held(true, true, 33)));
}

TEST(HeldText, AnyOtherTextIsNoRecord) {
  const char* const texts[] = {
      "",
      "access_mode=1 network=1 handle=33",            // no end of line
      "access_mode=1 network=1 handle=33\n\n",        // more after it
      "access_mode=1 network=1 handle=256\n",         // not a handle
      "access_mode=1 network=1 handle=-1\n",          //
      "access_mode=1 network=1 handle=033\n",         // leading zero
      "access_mode=1 network=1 handle=+33\n",         //
      "access_mode=1  network=1 handle=33\n",         // spacing
      "access_mode=2 network=1 handle=33\n",          // not a flag
      "access_mode=1 network=0 handle=33\n",          // a handle without a network
      "access_mode=1 network=1 handle=33\nmore\n",    //
      "network=1 access_mode=1 handle=33\n",          // order
      "access_mode=1 network=1 handle=4294967329\n",  // wraps to 33
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The 9 is a marker that none of the texts contains: a parse that stored a handle before it
    // found the fault would overwrite it.
    Held out = held(false, false, 9);
    EXPECT_FALSE(parseHeld(text, &out));
    EXPECT_EQ(9, out.handle);
  }
  // A zero byte inside.
  Held out;
  // The explicit length of 35 takes in the 34 characters of a good record and the zero byte after
  // them. Without it the string would end at the zero and be a valid record.
  EXPECT_FALSE(parseHeld(std::string("access_mode=1 network=1 handle=33\n\0", 35), &out));
}

TEST(HeldFile, SavesWholeAndAnEmptyHoldingRemovesTheRecord) {
  TempDir dir;
  const std::string path = dir.file("held");
  HeldFile file(path);
  ASSERT_TRUE(file.save(held(true, true, 7)));
  EXPECT_EQ("access_mode=1 network=1 handle=7\n", TempDir::get(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask drops the file type bits and keeps the permissions, which must be exactly these.
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_NE(0, access((path + ".tmp").c_str(), F_OK));
  Held back;
  ASSERT_TRUE(file.load(&back));
  EXPECT_EQ(heldText(held(true, true, 7)), heldText(back));

  ASSERT_TRUE(file.save(Held()));
  EXPECT_NE(0, access(path.c_str(), F_OK));
  EXPECT_FALSE(file.load(&back));
  EXPECT_TRUE(file.save(Held())) << "nothing to remove is no failure";

  // A temporary file someone left (or put there) is replaced, not written
  // through.
  TempDir::put(path + ".tmp", "theirs");
  // The open descriptor stays with the old file even after its name is given to another. If the
  // save wrote through it, the first byte would be the 'a' of "access_mode" instead of the 't' of
  // "theirs".
  const int theirs = open((path + ".tmp").c_str(), O_RDONLY);
  ASSERT_TRUE(file.save(held(true, false, 0)));
  char c = 0;
  EXPECT_EQ(1, pread(theirs, &c, 1, 0));
  EXPECT_EQ('t', c);
  close(theirs);
  EXPECT_EQ("access_mode=1 network=0 handle=0\n", TempDir::get(path));
}

TEST(HeldFile, WithoutAPathKeepsNothing) {
  HeldFile file("");
  // A true result from save does not prove that a record exists: here the load that follows finds
  // none.
  EXPECT_TRUE(file.save(held(true, true, 7)));
  Held back;
  EXPECT_FALSE(file.load(&back));
}

TEST(HeldFile, TakesNoFileButItsOwn) {
  TempDir dir;
  const std::string path = dir.file("held");
  const std::string good = "access_mode=1 network=1 handle=7\n";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get the path, the good text and
    // the spare file name as arguments.
    void (*make)(const std::string& path, const std::string& good, const std::string& other);
  };
  const Case cases[] = {
      {"a link to a record",
       [](const std::string& p, const std::string& g, const std::string& o) {
         TempDir::put(o, g);
         // The target has the mode of a proper record, so the link itself is the only reason to
         // refuse it.
         chmod(o.c_str(), 0644);
         ASSERT_EQ(0, symlink(o.c_str(), p.c_str()));
       }},
      {"writable by the group",
       [](const std::string& p, const std::string& g, const std::string&) {
         TempDir::put(p, g);
         chmod(p.c_str(), 0664);
       }},
      {"writable by anyone",
       [](const std::string& p, const std::string& g, const std::string&) {
         TempDir::put(p, g);
         chmod(p.c_str(), 0646);
       }},
      {"a pipe, which is never waited on", [](const std::string& p, const std::string&,
                                              const std::string&) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
      {"a folder", [](const std::string& p, const std::string&,
                      const std::string&) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }},
      {"a large file that starts as a record",
       [](const std::string& p, const std::string& g, const std::string&) {
         // The first 33 bytes are a complete record, so a load that stopped at the first line end
         // would wrongly accept the file.
         TempDir::put(p, g + std::string(4096, 'x'));
         chmod(p.c_str(), 0644);
       }},
      {"an empty file",
       [](const std::string& p, const std::string&, const std::string&) {
         TempDir::put(p, "");
         chmod(p.c_str(), 0644);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left: unlink removes a file, link or pipe, and rmdir a folder.
    // One of the two fails each time, so the results are not checked.
    unlink(path.c_str());
    rmdir(path.c_str());
    unlink(dir.file("other").c_str());
    c.make(path, good, dir.file("other"));
    Held back;
    EXPECT_FALSE(HeldFile(path).load(&back));
  }
  rmdir(path.c_str());
  unlink(path.c_str());
  // Another user's file, where the test may give one away.
  if (geteuid() == 0) {
    // Giving a file away needs root, so other users skip this check. Text and mode are those of a
    // good record, which leaves the owner as the only difference.
    TempDir::put(path, good);
    chmod(path.c_str(), 0644);
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    Held back;
    EXPECT_FALSE(HeldFile(path).load(&back));
    unlink(path.c_str());
  }
  // The same bytes as the supervisor's own file are taken.
  TempDir::put(path, good);
  // Shows that the refusals above come from the kind of file, its mode, owner or size: this text
  // with this mode loads once the file is an ordinary one of our own.
  chmod(path.c_str(), 0644);
  Held back;
  EXPECT_TRUE(HeldFile(path).load(&back));
}

}  // namespace
