// Media files, upload items and the upload queue: state derivations, sums
// and the queue walk, as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "share/FileHandle.h"
#include "share/UploadItem.h"
#include "share/UploadQueue.h"

namespace {

// The path is built from the ZUMI, so items with different ZUMIs also differ in file name. No test
// creates a file there: the tests that need a real file write their own in the temporary
// directory.
MediaShareInfo infoFor(const std::string& zumi, uint32_t type = kMediaType_Video) {
  MediaShareInfo info;
  info.fileNames = {"/tmp/fuse_d/DCIM/100ZELKO/" + zumi + ".MP4"};
  info.mediaType = type;
  info.zumi = zumi;
  info.mediumFormat = "source";
  return info;
}

// Items are held by shared_ptr, as the service holds them: their files and
// members link back to them weakly.
std::shared_ptr<ZelkoUploadItem> makeItem(const std::string& zumi, const std::string& user = "u",
                                          const std::string& job = "") {
  // The leading 0 is the destination that the queue tests pass to findItem and isDuplicate. User
  // and job are no constructor arguments, so they are set before the item is handed out.
  auto item = std::make_shared<ZelkoUploadItem>(0, "title", "d", "a", "l", "e", 0, infoFor(zumi));
  item->setUserId(user);
  item->setJobId(job);
  return item;
}

// Appends the two numbers of each report to a vector owned by the test, which must outlive every
// copy of the callback. A clone writes to the same vector, so the test sees the reports whether
// the receiver calls this object or a clone.
class Counter : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit Counter(std::vector<std::pair<uint32_t, uint32_t>>* sink) : mSink(sink) {}
  void Call() override { mSink->emplace_back(first, second); }
  GlobalCallerCallType* clone() const override { return new Counter(mSink); }

 private:
  std::vector<std::pair<uint32_t, uint32_t>>* mSink;
};

// Takes one file from its defaults through open, upload and a duplicate error to deletion. The
// steps depend on each other: the later checks need the path, the open handle and the size that
// the earlier ones set up.
TEST(MediaFile, NewFileAndDuplicateCountsAsUploaded) {
  MediaFile file(kDerivativeType_Video, 1920, 1080, 0, "source");
  EXPECT_EQ(file.getState(), kMediaFileState_Queued);
  // The default rate is a fraction, 30000 / 1001, or about 29.97 frames per second.
  EXPECT_EQ(file.getFrameRate(), std::make_pair(30000u, 1001u));
  EXPECT_EQ(file.getMediumFormat(), "none");
  EXPECT_EQ(file.getCameraPosition(), "default");
  EXPECT_TRUE(file.isTranscodeRequired());
  EXPECT_FALSE(file.isSourceUsedAsDerivative() || file.isTranscodedFilePresent() || file.isAlreadyUploaded());
  EXPECT_EQ(file.open(), 3u);  // no path
  EXPECT_EQ(file.read(nullptr, 1, nullptr), 3u);
  EXPECT_EQ(file.seek(1ull << 63), 3u);

  const std::string path = ::testing::TempDir() + "mediafile.bin";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("0123456789", f);
  std::fclose(f);
  file.setFilePath(path);
  std::vector<std::pair<uint32_t, uint32_t>> states;
  UploadCallbacks holder;
  Counter counter(&states);
  holder.status = &counter;
  file.setCallbacks(holder);
  ASSERT_EQ(file.open(), 0u);
  // Opening a file that is already open succeeds as well, so callers need not track whether it was
  // opened before.
  EXPECT_EQ(file.open(), 0u);
  EXPECT_EQ(file.getFileSize(), 10u);
  file.setState(kMediaFileState_Uploading, kUploadError_None);
  char c = 0;
  EXPECT_EQ(file.read(&c, 1, nullptr), 0u);  // still open
  // A duplicate error means the destination already has the content, so setState turns it into a
  // success: the state becomes Uploaded, the error is dropped, all 10 bytes count as sent and the
  // handle is closed. The reads before and after show that Uploading leaves the handle open and
  // this step does not.
  file.setState(kMediaFileState_Error, kUploadError_DuplicateRequest);
  EXPECT_EQ(file.getState(), kMediaFileState_Uploaded);
  EXPECT_EQ(file.getError(), kUploadError_None);
  EXPECT_EQ(file.getBytesUploaded(), 10u);
  EXPECT_EQ(file.read(&c, 1, nullptr), 3u);  // closed
  EXPECT_EQ(states.back(), std::make_pair(6u, 0u));
  EXPECT_EQ(file.deleteFile(), 0u);
  // The second deletion finds nothing left to delete and says so with an error code.
  EXPECT_EQ(file.deleteFile(), 3u);
}

// The files find each other through the item they belong to, so all four are added before any id
// is set. The first three agree in size and label; the last has the same label but another size
// and must stay without an id.
TEST(MediaFile, DerivativeIdGoesToTheFilesOfTheSameSizeAndLabel) {
  auto item = makeItem("z");
  auto* a = new MediaFile(kDerivativeType_Video, 1280, 720, 0, "proxy");
  auto* b = new MediaFile(kDerivativeType_Video, 1280, 720, 0, "proxy");
  auto* c = new MediaFile(kDerivativeType_Video, 1280, 720, 0, "proxy");
  auto* d = new MediaFile(kDerivativeType_Video, 1920, 1080, 0, "proxy");
  for (MediaFile* f : {a, b, c, d}) {
    item->addMediaFile(f);
  }
  a->setDerivativeId("id1", true);
  EXPECT_EQ(b->getDerivativeId(), "id1");
  EXPECT_EQ(c->getDerivativeId(), "id1");
  EXPECT_EQ(d->getDerivativeId(), "");
  // With false the id stays on this one file: the first file keeps id1 although it matches in size
  // and label.
  b->setDerivativeId("id2", false);
  EXPECT_EQ(a->getDerivativeId(), "id1");
  // Using the source as the derivative counts as having the transcoded file, though no transcode
  // ran.
  d->setSourceUsedAsDerivative(true);
  EXPECT_TRUE(d->isTranscodedFilePresent());
}

// Each row gives the members' states and errors and what the collection must make of them. A
// member still queued or uploading keeps the whole collection in that state, even beside a failed
// one. A cancelled member does not spoil an otherwise uploaded collection, but together with a
// failed one it makes the collection Cancelled. The error of a failed member shows even where the
// collection's state is not Error, as in the row that is Uploading with a network error.
TEST(UploadItems, CollectionStateFollowsItsMembers) {
  const struct {
    std::vector<ItemState> members;
    std::vector<UploadError> errors;
    ItemState state;
    UploadError error;
  } cases[] = {
      {{}, {}, kUploadStatus_Uploaded, kUploadError_None},
      {{kUploadStatus_Error}, {kUploadError_Network}, kUploadStatus_Error, kUploadError_Network},
      {{kUploadStatus_Uploaded, kUploadStatus_Cancelled, kUploadStatus_Uploaded},
       {},
       kUploadStatus_Uploaded,
       kUploadError_None},
      {{kUploadStatus_Uploaded, kUploadStatus_Cancelled, kUploadStatus_Error},
       {kUploadError_None, kUploadError_None, kUploadError_Upload},
       kUploadStatus_Cancelled,
       kUploadError_Upload},
      {{kUploadStatus_Uploaded, kUploadStatus_Error, kUploadStatus_Uploaded},
       {kUploadError_None, kUploadError_Create, kUploadError_None},
       kUploadStatus_Error,
       kUploadError_Create},
      {{kUploadStatus_Error, kUploadStatus_Uploading, kUploadStatus_Uploaded},
       {kUploadError_Network, kUploadError_None, kUploadError_None},
       kUploadStatus_Uploading,
       kUploadError_Network},
      {{kUploadStatus_Queued, kUploadStatus_Uploaded, kUploadStatus_Uploaded},
       {},
       kUploadStatus_Queued,
       kUploadError_None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.members));
    auto collection = std::make_shared<MediaUploadCollection>(0, "album", 2, "", "");
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    OwnedUploadCallbacks callbacks;
    callbacks.status = std::make_unique<Counter>(&reports);
    collection->setCallbacks(std::move(callbacks));
    for (size_t i = 0; i < c.members.size(); ++i) {
      // The temporary shared_ptr ends with this statement, so the member lives on only through the
      // hold that addItem takes during the call.
      collection->addItem(makeItem("m" + std::to_string(i)).get());
    }
    // The states are set only once all members are in, so the collection is judged on the full
    // set. A row may list fewer errors than members; the rest count as no error.
    for (size_t i = 0; i < c.members.size(); ++i) {
      collection->getItem(static_cast<uint32_t>(i))
          ->setState(c.members[i], i < c.errors.size() ? c.errors[i] : kUploadError_None);
    }
    // For the row without members no setState has run, so this call is what produces a report.
    // Without it reports.back() would be called on an empty vector.
    collection->updateState();
    EXPECT_EQ(collection->getState(), c.state);
    EXPECT_EQ(collection->getError(), c.error);
    EXPECT_EQ(reports.back(), std::make_pair(static_cast<uint32_t>(c.state), static_cast<uint32_t>(c.error)));
  }
}

// What a client's callback saw on each call: how many calls it remembers
// (itself included), and whether another thread could read the item's
// state meanwhile. The readers are joined once the reports are over.
struct CallLog {
  std::vector<int> remembered;
  std::vector<bool> itemFree;
  std::vector<std::thread> readers;
};

// Reads the item's state from a second thread, because a lock that lets its own holder in again
// would hide the problem on the calling thread. If the caller holds the item's lock, the reader
// blocks and the wait gives up after a second. The reader is not joined here, since that would
// then wait forever. The promise is shared so that a reader finishing after the timeout still has
// it to set.
bool itemReadableElsewhere(UploadItem* item, CallLog* log) {
  auto read = std::make_shared<std::promise<void>>();
  std::future<void> done = read->get_future();
  log->readers.emplace_back([item, read] {
    item->getState();
    read->set_value();
  });
  return done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

// Keeps its call count in the object itself, so the numbers it logs tell whether the same object
// is called each time. A clone starts from the count copied with it: cloning the untouched
// original for every report would log 1, 1, 1.
template <class Base>
class Remembering : public Base {
 public:
  Remembering(CallLog* log, UploadItem* item) : mLog(log), mItem(item) {}
  void Call() override {
    ++mCalls;
    mLog->remembered.push_back(mCalls);
    mLog->itemFree.push_back(itemReadableElsewhere(mItem, mLog));
  }
  GlobalCallerCallType* clone() const override { return new Remembering(*this); }

 private:
  CallLog* mLog;
  UploadItem* mItem;
  int mCalls = 0;
};

// The client's callbacks may ask the share service about the job, which
// reads the item: they run without the item's lock, and still remember
// their earlier calls.
TEST(UploadItems, ClientCallbacksRunWithoutTheItemLockAndRememberEarlierCalls) {
  // All three callbacks are installed in every case and write to the same log, but each case
  // triggers one kind of report. Three entries therefore also mean that no other callback was
  // called along the way.
  enum Report { kProgress, kTranscodeProgress, kCollectionState };
  const struct {
    const char* name;
    Report report;
  } cases[] = {{"upload progress", kProgress},
               {"transcode progress", kTranscodeProgress},
               {"collection state", kCollectionState}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    auto single = makeItem("one");
    auto collection = std::make_shared<MediaUploadCollection>(0, "album", 2, "", "");
    UploadItem* item =
        c.report == kCollectionState ? static_cast<UploadItem*>(collection.get()) : single.get();
    OwnedUploadCallbacks callbacks;
    callbacks.status = std::make_unique<Remembering<GlobalCallerCallType_uint32_uint32_string>>(&log, item);
    callbacks.progress = std::make_unique<Remembering<GlobalCallerCallType_double_double_string>>(&log, item);
    callbacks.transcodeProgress =
        std::make_unique<Remembering<GlobalCallerCallType_double_string>>(&log, item);
    item->setCallbacks(std::move(callbacks));
    for (int i = 1; i <= 3; ++i) {
      switch (c.report) {
        case kProgress:
          item->reportUploadProgress(i, 3);
          break;
        case kTranscodeProgress:
          item->reportTranscodeProgress(i * 10.0);
          break;
        case kCollectionState:
          collection->updateState();
          break;
      }
    }
    // The readers have to be joined before the log goes out of scope, as destroying a running
    // std::thread ends the program. By now no report is in progress, so even a reader that had
    // been blocked can finish.
    for (std::thread& reader : log.readers) {
      reader.join();
    }
    // The count must go on from call to call, and each reader must have got the state within its
    // second.
    EXPECT_EQ(log.remembered, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.itemFree, (std::vector<bool>{true, true, true}));
  }
}

// A client whose reports take a while: its first report of Uploading waits
// until the gate opens. It hears a report when its callback returns (the
// upload program sends a message from there), so two reports of one item
// that overlap reach it in the order their callbacks end.
struct SlowClient {
  // Guards the fields below. The test and the callback meet here: the callback sets entered and
  // waits for open, and the test does the reverse.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  std::vector<std::pair<uint32_t, uint32_t>> heard;
};

// Clones share the client, so the one-time wait and the list of heard reports hold across all
// copies of the callback.
class SlowStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit SlowStatus(std::shared_ptr<SlowClient> client) : mClient(std::move(client)) {}
  void Call() override {
    std::unique_lock<std::mutex> lock(mClient->m);
    if (first == kUploadStatus_Uploading && !mClient->entered) {
      mClient->entered = true;
      mClient->cv.notify_all();
      // Waiting releases the mutex, so a second report can enter and finish while this one is held
      // up. That overlap is what the test is about. The limit of 20 seconds turns a gate that
      // never opens into a finished test rather than a hang.
      mClient->cv.wait_for(lock, std::chrono::seconds(20), [&] { return mClient->open; });
    }
    mClient->heard.emplace_back(first, second);
  }
  GlobalCallerCallType* clone() const override { return new SlowStatus(mClient); }

 private:
  std::shared_ptr<SlowClient> mClient;
};

// One thread makes the item Uploading (its file started), another makes it
// failed while the client still takes the first report: the last report
// the client hears is the item's final state, for a single item and for a
// collection, which reports for its members.
TEST(UploadItems, TheLastReportIsTheItemsFinalState) {
  // The collection case sends the same state changes through a member while the callback sits on
  // the collection, so the order has to hold on that path too.
  for (bool inCollection : {false, true}) {
    SCOPED_TRACE(inCollection ? "collection" : "single item");
    auto client = std::make_shared<SlowClient>();
    auto collection = std::make_shared<MediaUploadCollection>(0, "album", 2, "", "");
    auto single = makeItem("one");
    ZelkoUploadItem* member = single.get();
    UploadItem* reporter = member;
    if (inCollection) {
      collection->addItem(member);
      reporter = collection.get();
    }
    OwnedUploadCallbacks callbacks;
    callbacks.status = std::make_unique<SlowStatus>(client);
    reporter->setCallbacks(std::move(callbacks));

    std::thread uploading([member] { member->setState(kUploadStatus_Uploading, kUploadError_None); });
    {
      std::unique_lock<std::mutex> lock(client->m);
      // Only once the first report is inside the callback do the two overlap for certain; without
      // this wait the error could be set before Uploading.
      ASSERT_TRUE(client->cv.wait_for(lock, std::chrono::seconds(20), [&] { return client->entered; }));
    }
    // The item turns to Error while the Uploading report is still held up. If both reports simply
    // ran side by side, this one would end first and the client would hear Error, then Uploading,
    // leaving it with a stale state.
    member->setState(kUploadStatus_Error, kUploadError_Network);
    {
      std::lock_guard<std::mutex> lock(client->m);
      client->open = true;
      client->cv.notify_all();
    }
    // After the join the held-up report has ended too, so the list of heard reports is complete
    // before its last entry is checked.
    uploading.join();

    EXPECT_EQ(reporter->getState(), kUploadStatus_Error);
    std::lock_guard<std::mutex> lock(client->m);
    ASSERT_FALSE(client->heard.empty());
    EXPECT_EQ(client->heard.back(), std::make_pair(static_cast<uint32_t>(kUploadStatus_Error),
                                                   static_cast<uint32_t>(kUploadError_Network)));
  }
}

TEST(UploadItems, SumsSubtypesAndNames) {
  auto item = makeItem("z");
  EXPECT_EQ(item->getPriority(), 50);
  EXPECT_EQ(item->getMediumFormat(), "source");
  EXPECT_EQ(item->getFrameRate(), std::make_pair(0u, 0u));
  // With no files yet there is nothing to average, and the progress is plain zero.
  EXPECT_EQ(item->getTranscodeProgress(), 0.0);
  auto* a = new MediaFile(kDerivativeType_Video, 1, 1, 0, "x");
  auto* b = new MediaFile(kDerivativeType_Video, 1, 1, 0, "y");
  auto* c = new MediaFile(kDerivativeType_Video, 1, 1, 0, "source");
  a->setTranscodeProgress(30);
  b->setTranscodeProgress(60);
  c->setTranscodeRequired(false);
  a->setFileSize(1ull << 30);
  a->setBytesUploaded(1ull << 30);
  b->setFileSize(3ull << 30);
  for (MediaFile* f : {a, b, c}) {
    item->addMediaFile(f);
  }
  // Each file has the same weight whatever its size, and one that needs no transcode counts as
  // 100. That gives 10 + 20 + 33.3, about 63.3 percent.
  EXPECT_DOUBLE_EQ(item->getTranscodeProgress(), 30.0 / 3 + 60.0 / 3 + 100.0 / 3);
  uint64_t up = 0;
  uint64_t total = 0;
  item->getByteCounts(&up, &total);
  EXPECT_EQ(up, 1ull << 30);
  // 1 GiB and 3 GiB make 4 GiB, or 2^32, which no longer fits into 32 bits; a sum kept in a 32-bit
  // number would come out as 0.
  EXPECT_EQ(total, 4ull << 30);
  // The item has one source file, at index 0. An index past the end gives an empty name.
  EXPECT_EQ(item->getSourceFileName(1), "");
  EXPECT_FALSE(item->isUploadComplete());

  // Types 1, 4 and 6 keep their own number as subtype, while 7, 10 and 11 come out as 0.
  const struct {
    uint32_t type;
    uint32_t subtype;
  } subtypes[] = {{0, 0}, {1, 1}, {4, 4}, {6, 6}, {7, 0}, {10, 0}, {11, 0}};
  for (const auto& s : subtypes) {
    // Nothing is added to these items, so no file or member needs a weak link back and a plain
    // pointer will do here.
    SingleUploadItem* single = new SimpleUploadItem(1, "", "", "", "", 0, infoFor("s", s.type));
    EXPECT_EQ(single->getMediaSubtype(), s.subtype) << s.type;
    delete single;
  }
  MediaShareInfo empty = infoFor("e");
  // The list still has one entry, but that entry is empty; this is the case isFileNameMissing must
  // detect.
  empty.fileNames = {""};
  SimpleUploadItem missing(1, "", "", "", "", 0, empty);
  EXPECT_TRUE(missing.isFileNameMissing());
  // A value outside the name table gives a fixed text in place of a null pointer or a read past
  // the table.
  EXPECT_STREQ(itemStateToString(5), "unknown_ItemState_update_table");
  EXPECT_STREQ(mediaFileStateToString(9), "unknown_MediaFileState_update_table");
  EXPECT_STREQ(mediaTypeToString(11), "unknown_MediaType_update_table");
}

// Two items share a job id, one item belongs to another user and the last entry is a collection
// with two members, so each lookup has something to confuse it. The test keeps its own hold on
// every item, which keeps the raw pointers below valid even after an item has left the queue.
TEST(UploadQueue, WalksFindsAndRemoves) {
  UploadQueue queue;
  EXPECT_EQ(queue.getFirst(), nullptr);
  EXPECT_EQ(queue.getLast(), nullptr);
  std::shared_ptr<UploadItem> heldA = makeItem("a", "u", "job");
  std::shared_ptr<UploadItem> heldB = makeItem("b", "u", "job");
  std::shared_ptr<UploadItem> heldC = makeItem("c", "other", "c");
  auto heldAlbum = std::make_shared<MediaUploadCollection>(0, "album", 2, "", "");
  UploadItem* a = heldA.get();
  UploadItem* b = heldB.get();
  UploadItem* c = heldC.get();
  MediaUploadCollection* album = heldAlbum.get();
  album->setUserId("u");
  album->addItem(makeItem("m1", "u").get());
  album->addItem(makeItem("m2", "u").get());
  // The collection is converted explicitly because every element of the braced list must have the
  // same type.
  for (std::shared_ptr<UploadItem> item : {heldA, heldB, heldC, std::shared_ptr<UploadItem>(heldAlbum)}) {
    queue.addItem(item);
  }
  auto stranger = makeItem("s");

  // The calls run from top to bottom while the table is built, and each walking step moves the
  // queue's one cursor for the next. Asking for the successor of the collection therefore starts
  // from an item that is not at the cursor. Of the two items sharing a job, the one accepted first
  // is returned, and a match inside a collection returns the member, not the collection.
  const struct {
    const char* name;
    UploadItem* got;
    UploadItem* expected;
  } walks[] = {
      {"first", queue.getFirst().get(), a},
      {"next of first", queue.getNext(a).get(), b},
      {"next of last", queue.getNext(album).get(), nullptr},
      {"prev of b", queue.getPrev(b).get(), a},
      {"next of a stranger", queue.getNext(stranger.get()).get(), nullptr},
      {"job shared by two", queue.findByJobId("job").get(), a},
      {"member of a collection", queue.findItem("m2", 0, "u"), album->getItem(1)},
      {"another user's item", queue.findItem("c", 0, "u"), nullptr},
      {"another destination", queue.findItem("a", 1, "u"), nullptr},
  };
  for (const auto& w : walks) {
    EXPECT_EQ(w.got, w.expected) << w.name;
  }
  // A new object with the ZUMI and user of a queued item: duplicates are judged by content, not by
  // address. Changing only the destination or only the user makes it a new upload.
  auto again = makeItem("a", "u");
  EXPECT_TRUE(queue.isDuplicate(0, again.get(), "u"));
  EXPECT_FALSE(queue.isDuplicate(1, again.get(), "u"));
  EXPECT_FALSE(queue.isDuplicate(0, again.get(), "v"));
  // A collection without members is reported as a duplicate, although no queued collection has its
  // title.
  MediaUploadCollection emptyAlbum(0, "x", 2, "", "");
  EXPECT_TRUE(queue.isDuplicate(0, &emptyAlbum, "u"));
  auto sameMembers = std::make_shared<MediaUploadCollection>(0, "album", 2, "", "");
  sameMembers->addItem(makeItem("m1", "u").get());
  sameMembers->addItem(makeItem("m2", "u").get());
  EXPECT_TRUE(queue.isDuplicate(0, sameMembers.get(), "u"));
  // The members are the same as in the queued album, so the title alone makes this one different.
  auto otherTitle = std::make_shared<MediaUploadCollection>(0, "other", 2, "", "");
  otherTitle->addItem(makeItem("m1", "u").get());
  otherTitle->addItem(makeItem("m2", "u").get());
  EXPECT_FALSE(queue.isDuplicate(0, otherTitle.get(), "u"));

  // A removed item leaves the walk, and lives on while it is held.
  EXPECT_EQ(queue.getNext(a).get(), b);
  EXPECT_TRUE(queue.contains(b));
  EXPECT_EQ(queue.removeItem(b), heldB);
  EXPECT_FALSE(queue.contains(b));
  // A repeated removal gives null, so only one caller can be handed what the queue held.
  EXPECT_EQ(queue.removeItem(b), nullptr);
  EXPECT_EQ(queue.getNext(a).get(), c);
  EXPECT_EQ(queue.getCount(), 3u);
  EXPECT_EQ(heldB->getJobId(), "job");
}

// Walks over items that leave the queue meanwhile, as the service's walks
// meet them: the cancel of everything takes each item's predecessor and
// then removes the item; a walk may also stand on an item as it leaves,
// with its neighbours or without. The walk holds the item it stands on and
// goes on from its place; an item that left elsewhere has no next.
TEST(UploadQueue, AWalkGoesOnPastItemsThatLeaveTheQueue) {
  // Runs a walk over five items and removes the listed ones as it reaches each. For example, with
  // "bc" at b, the cursor moves on to c when b leaves and on to d when c leaves, so the next step
  // from b gives d and the walk reads abde. With only "b" removed, c is still there and is
  // visited.
  enum Walk { kForward, kBackward, kBackwardPredecessorFirst };
  const struct {
    const char* name;
    Walk walk;
    std::string removedAt[5];  // per item a..e, the items removed when the walk reaches it
    std::string walked;
    std::string left;
  } cases[] = {
      {"forward, each item as the walk stands on it", kForward, {"a", "b", "c", "d", "e"}, "abcde", ""},
      {"backward, each item as the walk stands on it", kBackward, {"a", "b", "c", "d", "e"}, "edcba", ""},
      {"backward, each item once its predecessor is taken",
       kBackwardPredecessorFirst,
       {"a", "b", "c", "d", "e"},
       "edcba",
       ""},
      {"forward, the item and the next one", kForward, {"", "bc", "", "", ""}, "abde", "ade"},
      {"forward, the item, then the next one", kForward, {"", "b", "", "", ""}, "abcde", "acde"},
      {"forward, the next one, then the item", kForward, {"", "cb", "", "", ""}, "abde", "ade"},
      {"forward, the item and the one before", kForward, {"", "", "cb", "", ""}, "abcde", "ade"},
      {"backward, the item and the one before", kBackward, {"", "", "cb", "", ""}, "edca", "ade"},
      {"backward, the item and the one after", kBackward, {"", "", "cd", "", ""}, "edcba", "abe"},
      {"forward, another item further on", kForward, {"", "d", "", "", ""}, "abce", "abce"},
      {"forward, the last item", kForward, {"", "", "", "", "e"}, "abcde", "abcd"},
      {"backward, the first item", kBackward, {"a", "", "", "", ""}, "edcba", "bcde"},
      {"forward, the first and then the whole queue", kForward, {"abcde", "", "", "", ""}, "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadQueue queue;
    // The map keeps removed items alive, so their pointers can still be passed to the queue and
    // their addresses are not reused during the walk.
    std::map<std::string, std::shared_ptr<UploadItem>> items;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      items[name] = makeItem(name, "u", name);
      queue.addItem(items[name]);
    }
    const bool forward = c.walk == kForward;
    std::string walked;
    std::shared_ptr<UploadItem> item = forward ? queue.getFirst() : queue.getLast();
    while (item) {
      const std::string name = item->getJobId();
      walked += name;
      std::shared_ptr<UploadItem> previous;
      if (c.walk == kBackwardPredecessorFirst) {
        // Taking the predecessor first moves the cursor onto it, so the removal that follows
        // concerns a node beside the cursor and not the cursor's own.
        previous = queue.getPrev(item.get());
      }
      // The letters are removed one by one in the order written, which is why "bc" and "cb" are
      // separate cases: in one the item under the cursor leaves first, in the other its neighbour
      // does.
      for (char gone : c.removedAt[name[0] - 'a']) {
        EXPECT_EQ(queue.removeItem(items[std::string(1, gone)].get()), items[std::string(1, gone)]);
      }
      if (c.walk == kBackwardPredecessorFirst) {
        item = std::move(previous);
      } else {
        // The item may have left the queue by now. The step then relies on the place the cursor
        // kept, and nothing may move the cursor between the removal and here.
        item = forward ? queue.getNext(item.get()) : queue.getPrev(item.get());
      }
    }
    EXPECT_EQ(walked, c.walked);
    std::string left;
    // A fresh walk from the head shows that the remaining items are still properly linked and in
    // acceptance order.
    for (auto it = queue.getFirst(); it; it = queue.getNext(it.get())) {
      left += it->getJobId();
    }
    EXPECT_EQ(left, c.left);
    // Each name is one letter, so the length of the string is the number of items left.
    EXPECT_EQ(queue.getCount(), c.left.size());
  }
}

// The cursor's place where an item left is kept only for the item itself:
// another item not in the queue has no next, an append or a new walk moves
// the cursor, and a walk from an item elsewhere still finds it.
TEST(UploadQueue, TheCursorsPlaceServesOnlyTheItemThatLeft) {
  UploadQueue queue;
  std::map<std::string, std::shared_ptr<UploadItem>> items;
  for (const char* name : {"a", "b", "c", "d"}) {
    items[name] = makeItem(name, "u", name);
    queue.addItem(items[name]);
  }
  auto stranger = makeItem("s", "u", "s");
  ASSERT_EQ(queue.getFirst(), items["a"]);
  ASSERT_EQ(queue.getNext(items["a"].get()), items["b"]);
  queue.removeItem(items["b"].get());
  // A failed lookup must also leave the kept place alone: the step back from b right after it
  // still has to work.
  EXPECT_EQ(queue.getNext(stranger.get()), nullptr);
  EXPECT_EQ(queue.getPrev(items["b"].get()), items["a"]);
  // The walk stepped back from b: b's place is gone with it.
  EXPECT_EQ(queue.getNext(items["b"].get()), nullptr);
  // From a, the walk now reaches c, since b is gone; the cursor stands on c when c is removed
  // next.
  EXPECT_EQ(queue.getNext(items["a"].get()), items["c"]);
  queue.removeItem(items["c"].get());
  // Appending moves the cursor to the new item and so gives up the place kept for c, which is why
  // c has no next item below.
  queue.addItem(stranger);
  EXPECT_EQ(queue.getNext(items["c"].get()), nullptr);
  // The cursor is on the appended item at the tail and a is not beside it, so a has to be looked
  // for from the head.
  EXPECT_EQ(queue.getNext(items["a"].get()), items["d"]);
  EXPECT_EQ(queue.getPrev(stranger.get()), items["d"]);
  queue.clear();
  // Clearing drops the cursor along with the items; a place left over would point into a list node
  // that no longer exists.
  EXPECT_EQ(queue.getNext(items["d"].get()), nullptr);
  EXPECT_EQ(queue.getFirst(), nullptr);
}

TEST(FileHandle, ModesAndPermissions) {
  // With the mask at 0 the permissions seen below are exactly those FileHandleOpen asks for; a
  // usual mask would hide bits that are too generous. The mask belongs to the whole process, so
  // the old one is put back at the end.
  const mode_t old = umask(0);
  const std::string path = ::testing::TempDir() + "handle.txt";
  const std::string secret = ::testing::TempDir() + "handle.secret";
  // Files left by an earlier run would make the check for a missing file fail, and an existing
  // file would keep its old permissions instead of getting new ones.
  std::remove(path.c_str());
  std::remove(secret.c_str());
  zcore_file_t* handle = nullptr;
  // The value 8 is refused by itself, though it is accepted below together with 2.
  for (uint32_t bad : {0u, 3u, 5u, 6u, 8u}) {
    EXPECT_EQ(FileHandleOpen(&handle, path.c_str(), bad), 1) << bad;
  }
  EXPECT_EQ(FileHandleOpen(&handle, path.c_str(), 2), 1);  // missing, no create
  ASSERT_EQ(FileHandleOpen(&handle, path.c_str(), 2 | 8), 0);
  // The handle shows 42: the 10 that was asked for, with 32 added.
  EXPECT_EQ(handle->flags, 2u + 8u + 32u);
  EXPECT_EQ(FileHandleClose(handle), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // never world-writable
  ASSERT_EQ(FileHandleOpen(&handle, secret.c_str(), 2 | 8 | 32), 0);
  EXPECT_EQ(FileHandleClose(handle), 0);
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  // Asking for 32 as well limits the new file to its owner, 0600 where the file above got 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A null handle is answered with an error code, and a null path below counts as a file that does
  // not exist.
  EXPECT_EQ(FileHandleClose(nullptr), 3);
  EXPECT_EQ(FileExists(path.c_str()), 1);
  EXPECT_EQ(FileExists(nullptr), 0);
  EXPECT_EQ(FileRemove(path.c_str()), 0);
  EXPECT_EQ(FileRemove(path.c_str()), 1);
  EXPECT_EQ(FileRemove(secret.c_str()), 0);
  umask(old);
}

}  // namespace
