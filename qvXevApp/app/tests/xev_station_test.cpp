// The upload controller with scripted links: a media database of a few
// media, a share service played by the test (it posts the item's end the
// way the callbacks do), a scripted cloud, CSI in memory and the
// supervisor's mailbox of the test's own. Quiet ticks last 1 ms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qvCsiKeys.h"
#include "xev_media_doubles.h"

using namespace xevtest;

extern "C" int csi_get(uint32_t, uint32_t, uint32_t* len, void*) {
  *len = 0;
  return -1;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  CsiWrites& w = CsiWrites::Get();
  std::lock_guard<std::mutex> hold(w.m);
  w.writes.emplace_back(key, std::string(static_cast<const char*>(data), len));
  return 0;
}

namespace {

class TestController : public XevStationController {
 public:
  using XevStationController::XevStationController;
  uint64_t ticks() const { return quietTicks(); }
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

size_t CountOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override { CsiWrites::Get().Clear(); }
  void TearDown() override {
    if (controller && !stopped) {
      StopAndJoin();
    }
  }
  void Make() {
    controller = std::make_unique<TestController>(std::make_unique<ShareForwarder>(&share, &shareGone),
                                                  std::unique_ptr<XevMediaSource>(media),
                                                  std::unique_ptr<XevCloudLink>(cloud), mailbox.Writer(), 1);
  }
  void StopAndJoin() {
    EXPECT_EQ(0, controller->Stop());
    EXPECT_EQ(0, controller->Join());
    stopped = true;
  }
  // Photos in folder 100ZELKO, new unless a status is given.
  void AddPhotos(int n, uint32_t status = 0) {
    for (int i = 1; i <= n; ++i) {
      char path[32];
      std::snprintf(path, sizeof path, "100ZELKO/ZELK%04d.JPG", static_cast<int>(media->media.size()) + 1);
      Medium m;
      m.path = path;
      m.zumi = "Z" + std::to_string(media->media.size() + 1) + "0000000aaaabbbbccccdddd";
      m.status = status;
      media->media.push_back(m);
    }
  }
  // The key 87 and 99 records (as CsiWrites::Sequence writes them) written
  // before the last state record `state`, and so before the event it
  // announces; none when there is no such record.
  static std::vector<std::string> WrittenBefore(const std::string& state) {
    std::vector<std::string> sequence = CsiWrites::Get().Sequence();
    const auto s = std::find(sequence.rbegin(), sequence.rend(), state);
    sequence.erase(s == sequence.rend() ? sequence.begin() : s.base() - 1, sequence.end());
    return sequence;
  }
  // The key 87 and 99 records written after the last state record `state`,
  // and so after the event it announces; none when there is no such record.
  static std::vector<std::string> WrittenAfter(const std::string& state) {
    std::vector<std::string> sequence = CsiWrites::Get().Sequence();
    const auto s = std::find(sequence.rbegin(), sequence.rend(), state);
    sequence.erase(sequence.begin(), s == sequence.rend() ? sequence.end() : s.base());
    return sequence;
  }
  // Waits until `record` has been written after the state record `state`:
  // a failure that ends the run writes its last record after its event, so
  // a test woken by the event must not read the analytics at once.
  static bool WaitForRecordAfter(const std::string& state, const std::string& record) {
    return WaitFor([&] { return Contains(WrittenAfter(state), record); });
  }
  std::string Zumi(size_t i) { return media->media.at(i).zumi; }
  std::string Path(size_t i) { return media->media.at(i).path; }
  // Plays the share service finishing the n-th enqueued item.
  void Complete(size_t n) {
    ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() > n; }));
    const XevMedium m = share.Enqueued(n);
    ASSERT_EQ(0, controller->UploadItemComplete(m.fileName[0].substr(kXevMediaRootLength), m.zumi));
  }
  void Fail(size_t n, int code, const std::string& job) {
    ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() > n; }));
    const XevMedium m = share.Enqueued(n);
    ASSERT_EQ(0, controller->ProcessError(code, job, {m.zumi, m.fileName[0].substr(kXevMediaRootLength)}));
  }

  YvoMailbox mailbox;
  ScriptedShare share;
  bool shareGone = false;
  ScriptedMedia* media = new ScriptedMedia;  // owned by the controller once made
  ScriptedCloud* cloud = new ScriptedCloud;
  std::unique_ptr<TestController> controller;
  bool stopped = false;
};

TEST_F(Station, NoNetworkSixRetryNotesThenConnectFailedOnEveryFailure) {
  cloud->probes.assign(1000, 9);
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVConnectFailed, 2));
  StopAndJoin();
  const std::vector<std::string> records = CsiWrites::Get().StateRecords();
  ASSERT_GE(records.size(), 9u);
  EXPECT_EQ("01010100", records[0]);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ("01050109", records[i]) << i;  // notes: state unchanged, no event
  }
  EXPECT_EQ("01030109", records[7]);  // the seventh failure: error state
  EXPECT_EQ("08030109", records[8]);
  EXPECT_EQ("07010100", records.back());
  for (uint32_t e : mailbox.Events()) {
    EXPECT_EQ(kYvoEvent_XEVConnectFailed, e);
  }
  EXPECT_EQ(0u, cloud->Count("login"));
}

TEST_F(Station, StopWhileProbingReleasesEverythingWithoutADuration) {
  cloud->probes.assign(100000, 13);
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(WaitFor([&] { return cloud->Count("probe") >= 2; }));
  StopAndJoin();
  EXPECT_TRUE(shareGone);
  EXPECT_EQ(1u, cloud->Count("release"));
  EXPECT_EQ("07010100", CsiWrites::Get().StateRecords().back());
  for (const std::string& record : CsiWrites::Get().Analytics()) {
    EXPECT_NE("74", record.substr(0, 2)) << "no measurement without a start time: " << record;
    EXPECT_NE("75", record.substr(0, 2)) << "no measurement without a start time: " << record;
  }
}

// The supervisor hangs up on the program and reads its mailbox no more
// until the program has gone. A stop that comes while the controller's
// event waits for room there ends the wait (the event is reported as not
// sent) and the run stops as usual. (While the supervisor reads, the event
// waits for room and goes out: StateReports in xev_state_test.)
TEST_F(Station, StopEndsTheWaitOfAnEventForRoomInTheSupervisorsMailbox) {
  cloud->probes.assign(100000, 13);
  ASSERT_EQ(10, mailbox.Fill());
  Make();
  ASSERT_EQ(0, controller->Start());
  // The seventh failure's record: its event is due, and the mailbox is full.
  ASSERT_TRUE(WaitFor([&] { return Contains(CsiWrites::Get().StateRecords(), "0103010d"); }));
  std::atomic<bool> joined{false};
  std::thread stopping([&] {
    StopAndJoin();
    joined = true;
  });
  const bool stoppedAlone = WaitFor([&] { return joined.load(); });
  if (!stoppedAlone) {
    mailbox.Events();  // lets a controller still waiting for room go on to the stop
  }
  stopping.join();
  EXPECT_TRUE(stoppedAlone) << "the stop waited for the supervisor to read its mailbox";
  EXPECT_TRUE(shareGone);
  EXPECT_EQ(1u, cloud->Count("release"));
  EXPECT_TRUE(Contains(WrittenBefore("99:07010100"), "87:77010009"));  // the event not sent
  EXPECT_EQ("07010100", CsiWrites::Get().StateRecords().back());
  EXPECT_EQ(std::vector<uint32_t>(10, 0), mailbox.Events()) << "only what filled the mailbox";
}

TEST_F(Station, PauseBeforeStartIsRefusedThenPauseAndResumeReachShareAndSupervisor) {
  Make();
  EXPECT_EQ(1, controller->Pause());
  ASSERT_EQ(0, controller->Start());
  // Nothing matches: the run completes at once.
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVComplete));
  const size_t before = CsiWrites::Get().StateRecords().size();
  EXPECT_EQ(1, controller->SendMessage(kXevCmd_Reserved, nullptr));
  EXPECT_EQ(1, controller->SendMessage(42, nullptr));
  EXPECT_EQ(0, controller->Pause());
  EXPECT_EQ(0, controller->Resume());
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_Resume));
  const std::vector<std::string> records = CsiWrites::Get().StateRecords();
  ASSERT_EQ(before + 2, records.size());  // unknown commands wrote nothing
  EXPECT_EQ("09010100", records[before]);
  EXPECT_EQ("09010100", records[before + 1]);
  const std::vector<uint32_t> events = mailbox.Events();
  EXPECT_EQ((std::vector<uint32_t>{kYvoEvent_XEVConnected, kYvoEvent_XEVComplete, kYvoEvent_Pause,
                                   kYvoEvent_Resume}),
            events);
  const std::vector<std::string> calls = share.Calls();
  EXPECT_EQ((std::vector<std::string>{"attach", "pause", "resume"}), calls);
  EXPECT_TRUE(Contains(cloud->Calls(), "status upload_complete ok: err:"));
}

TEST_F(Station, StartUploadsEveryItemThenClosesTheBatch) {
  AddPhotos(3);
  share.bytes[Zumi(0)] = 1000;
  share.bytes[Zumi(1)] = 2000;
  share.bytes[Zumi(2)] = 3000;
  Make();
  ASSERT_EQ(0, controller->Start());
  for (size_t i = 0; i < 3; ++i) {
    Complete(i);
  }
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVComplete));
  EXPECT_EQ((std::vector<uint32_t>{kYvoEvent_XEVConnected, kYvoEvent_XEVOffloading, kYvoEvent_XEVComplete}),
            mailbox.Events());
  // Each file uploaded, then the whole batch told to the cloud.
  std::vector<std::string> expected;
  for (size_t i = 0; i < 3; ++i) {
    expected.push_back(Path(i) + "=1");
  }
  for (size_t i = 0; i < 3; ++i) {
    expected.push_back(Path(i) + "=2");
  }
  EXPECT_EQ(expected, media->StatusWrites());
  const std::vector<std::string> calls = cloud->Calls();
  EXPECT_EQ("probe", calls[0]);
  EXPECT_EQ("login", calls[1]);
  EXPECT_EQ("status idle", calls[2]);
  EXPECT_EQ("rules", calls[3]);
  EXPECT_EQ("status upload_complete ok:" + Zumi(0) + "," + Zumi(1) + "," + Zumi(2) + ", err:", calls.back());
  EXPECT_EQ(3, controller->completedCount());
  EXPECT_EQ(3, controller->totalFiles());
  EXPECT_EQ(6000u, controller->TotalBytesToUpload());
  EXPECT_EQ(6000u, controller->BytesUploaded());
  // The first progress text of each photo goes to key 94.
  EXPECT_EQ((std::vector<std::string>{"000001:000003:000", "000002:000003:000", "000003:000003:000"}),
            CsiWrites::Get().Texts(CSI_XEV_UPLOAD_PROGRESS));
  EXPECT_EQ(3u, CountOf(CsiWrites::Get().Analytics(), "700103ff"));  // 'p' photo
  StopAndJoin();
  const std::vector<std::string> records = CsiWrites::Get().StateRecords();
  EXPECT_TRUE(Contains(records, "04010100"));
  EXPECT_TRUE(Contains(records, "05010100"));
  EXPECT_TRUE(Contains(records, "06010100"));
  EXPECT_EQ("07010100", records.back());
  const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
  EXPECT_TRUE(Contains(analytics, "740602ff"));  // the run's duration announced
}

// Media an earlier run uploaded (status 1) whose batch never closed, that
// run's upload program having been killed: this run uploads only its
// `fresh` new media, and its batch end marks the earlier ones batch
// complete too and names them to the cloud, ahead of its own. (Without
// earlier media the run goes as StartUploadsEveryItemThenClosesTheBatch
// shows.)
class EarlierBatch : public Station {
 protected:
  void Check(int fresh) {
    AddPhotos(2, kXevUpload_Uploaded);
    AddPhotos(fresh);
    Make();
    ASSERT_EQ(0, controller->Start());
    for (int i = 0; i < fresh; ++i) {
      Complete(static_cast<size_t>(i));
    }
    ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVComplete));
    std::vector<std::string> writes;
    std::string reported;
    for (int i = 0; i < fresh; ++i) {
      writes.push_back(Path(2 + static_cast<size_t>(i)) + "=1");
    }
    for (size_t i = 0; i < 2 + static_cast<size_t>(fresh); ++i) {
      writes.push_back(Path(i) + "=2");
      reported += Zumi(i) + ",";
    }
    EXPECT_EQ(writes, media->StatusWrites());
    EXPECT_EQ("status upload_complete ok:" + reported + " err:", cloud->Calls().back());
    EXPECT_EQ(static_cast<size_t>(fresh), share.EnqueuedCount()) << "nothing uploaded twice";
    EXPECT_EQ(fresh, controller->totalFiles());
  }
};

TEST_F(EarlierBatch, ClosesWithThisRunsBatch) {
  Check(2);
}

// With no new media the earlier batch closes at the start.
TEST_F(EarlierBatch, ClosesAloneAtTheStart) {
  Check(0);
}

TEST_F(Station, KeepAliveOnceAfterThreeHundredAndOneQuietTicksWhileUploading) {
  AddPhotos(1);
  Make();
  uint64_t startTicks = 0;
  std::vector<uint64_t> pingTicks;
  std::mutex m;
  TestController* c = nullptr;
  cloud->onRules = [&] {
    std::lock_guard<std::mutex> hold(m);
    startTicks = c->ticks();
  };
  cloud->onStatus = [&](const XevDeviceStatus& s) {
    if (s.status == "uploading") {
      std::lock_guard<std::mutex> hold(m);
      pingTicks.push_back(c->ticks());
    }
  };
  c = controller.get();
  ASSERT_EQ(0, controller->Start());
  // The second keep-alive: however late the stop comes, the ticks of each
  // tell that one went out per 301 (the count starts again after each).
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(m);
    return pingTicks.size() >= 2;
  }));
  StopAndJoin();
  std::lock_guard<std::mutex> hold(m);
  EXPECT_EQ(startTicks + 301, pingTicks[0]);
  EXPECT_EQ(pingTicks[0] + 301, pingTicks[1]);
  EXPECT_TRUE(Contains(cloud->Calls(), "status uploading 0/1"));
}

TEST_F(Station, MarkedFailedItemIsRetriedInTheFailedPassAndLeavesTheFailureList) {
  AddPhotos(2);
  Make();
  ASSERT_EQ(0, controller->Start());
  Fail(0, 26, "job1");  // no name in the table: marked failed
  Complete(1);
  // Phase 2 (failed media) brings the first item back.
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 3; }));
  EXPECT_EQ(Zumi(0), share.Enqueued(2).zumi);
  EXPECT_EQ(2, controller->searchPhase());
  Complete(2);
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVComplete));
  EXPECT_TRUE(Contains(share.Calls(), "cancel job1"));
  EXPECT_EQ((std::vector<std::string>{Path(0) + "=4", Path(1) + "=1", Path(0) + "=1", Path(1) + "=2",
                                      Path(0) + "=2"}),
            media->StatusWrites());
  EXPECT_TRUE(controller->failureSet().empty());
  EXPECT_EQ(0, controller->failureCount());
  EXPECT_EQ("status upload_complete ok:" + Zumi(1) + "," + Zumi(0) + ", err:", cloud->Calls().back());
  const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
  EXPECT_TRUE(Contains(analytics, "730019ff"));  // upload error 26
  EXPECT_TRUE(Contains(analytics, "7206ffff"));  // an error of a job handled
}

TEST_F(Station, CompleteErrorIsRetriedOnceThenTriedLater) {
  AddPhotos(2);
  Make();
  ASSERT_EQ(0, controller->Start());
  Fail(0, 12, "job1");
  ASSERT_TRUE(WaitFor([&] { return Contains(share.Calls(), "retry job1"); }));
  EXPECT_EQ(1u, share.EnqueuedCount());
  Fail(0, 12, "job1");
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 2; }));
  EXPECT_EQ(Zumi(1), share.Enqueued(1).zumi);
  EXPECT_EQ((std::vector<std::string>{Path(0) + "=3"}), media->StatusWrites());
  EXPECT_EQ((std::vector<std::string>{"attach", "enqueue " + Zumi(0), "retry job1", "cancel job1",
                                      "enqueue " + Zumi(1)}),
            share.Calls());
  // The try-later pass gives it one more go; failing again there ends the run.
  Complete(1);
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 3; }));
  EXPECT_EQ(1, controller->searchPhase());
  Fail(2, 27, "job3");
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVFailed));
  ASSERT_TRUE(WaitForRecordAfter("99:0503041b", "87:7206ffff"));
  EXPECT_EQ("0503041b", CsiWrites::Get().StateRecords().back());  // upload error 27, from state 5
  // Both errors with a job that were handled (not the first retry): the
  // try-later one before the event, the one that ended the run after it.
  EXPECT_EQ(1u, CountOf(WrittenBefore("99:0503041b"), "87:7206ffff"));
  EXPECT_EQ(std::vector<std::string>{"87:7206ffff"}, WrittenAfter("99:0503041b"));
  EXPECT_EQ("status upload_complete ok:" + Zumi(1) + ", err:" + Zumi(0) + ",", cloud->Calls().back());
}

TEST_F(Station, ServerBusyWaitsQuietTicksThenRetriesTheSameJob) {
  AddPhotos(2);
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 1; }));
  const uint64_t before = controller->ticks();
  Fail(0, 28, "job1");
  ASSERT_TRUE(WaitFor([&] { return Contains(share.Calls(), "retry job1"); }));
  // 12 to 59 ticks of quiet, and no next item meanwhile.
  EXPECT_GE(controller->ticks() - before, 12u);
  EXPECT_EQ(1u, share.EnqueuedCount());
  EXPECT_TRUE(media->StatusWrites().empty());
}

TEST_F(Station, CloudQuotaReportsTheBatchCancelsAndEndsWithCloudFull) {
  AddPhotos(3);
  Make();
  ASSERT_EQ(0, controller->Start());
  Complete(0);
  Fail(1, 25, "job2");
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVCloudFull));
  ASSERT_TRUE(WaitForRecordAfter("99:05030419", "87:7206ffff"));
  EXPECT_TRUE(Contains(share.Calls(), "cancel job2"));
  EXPECT_EQ(2u, share.EnqueuedCount());
  EXPECT_EQ("05030419", CsiWrites::Get().StateRecords().back());
  EXPECT_EQ("status upload_complete ok:" + Zumi(0) + ", err:", cloud->Calls().back());
  // The quota's record before the event, the handled job's after it.
  EXPECT_EQ(1u, CountOf(WrittenBefore("99:05030419"), "87:7204ffff"));
  EXPECT_EQ(std::vector<std::string>{"87:7206ffff"}, WrittenAfter("99:05030419"));
}

TEST_F(Station, AnErrorNumberOutsideTheTableStopsTheRun) {
  AddPhotos(2);
  Make();
  ASSERT_EQ(0, controller->Start());
  Fail(0, 40, "job1");
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVFailed));
  ASSERT_TRUE(WaitForRecordAfter("99:05030428", "87:7206ffff"));
  EXPECT_EQ("05030428", CsiWrites::Get().StateRecords().back());
  EXPECT_EQ(1u, CountOf(WrittenBefore("99:05030428"), "87:77010005"));
  // The error's job handled, after the event.
  EXPECT_EQ(std::vector<std::string>{"87:7206ffff"}, WrittenAfter("99:05030428"));
  EXPECT_EQ(1u, share.EnqueuedCount());
}

TEST_F(Station, TranscodeErrorReportsTheTranscodersCodeAndMarksTheFileFailed) {
  AddPhotos(2);
  share.lastTranscodeError = -7;
  Make();
  ASSERT_EQ(0, controller->Start());
  Fail(0, 21, "job1");
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 2; }));
  EXPECT_EQ((std::vector<std::string>{Path(0) + "=4"}), media->StatusWrites());
  EXPECT_TRUE(Contains(CsiWrites::Get().Analytics(), "730014ff"));
}

TEST_F(Station, RulesMissingOrUnsortableFailTheRun) {
  cloud->rulesOk = false;
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVFailed));
  EXPECT_EQ("04030112", CsiWrites::Get().StateRecords().back());  // error 18, from state 4
}

TEST_F(Station, LoginFailureKeepsTheEventTheLoginChose) {
  cloud->loginOk = false;
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVDelinked));
  ASSERT_TRUE(WaitForRecordAfter("99:03030107", "87:7201ffff"));
  EXPECT_EQ("03030107", CsiWrites::Get().StateRecords().back());
  // The login's error before the event, the run's record after it.
  EXPECT_EQ(1u, CountOf(WrittenBefore("99:03030107"), "87:77010012"));  // error 18
  EXPECT_EQ(std::vector<std::string>{"87:7201ffff"}, WrittenAfter("99:03030107"));
  EXPECT_EQ(0u, cloud->Count("rules"));
}

TEST_F(Station, WithoutMediaRulesTheWalkSelectsNothing) {
  AddPhotos(2);
  cloud->rules.clear();
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(mailbox.WaitForEvent(kYvoEvent_XEVComplete));
  EXPECT_EQ(0u, share.EnqueuedCount());
  EXPECT_TRUE(controller->uploadList().empty());
  EXPECT_EQ("06010100", CsiWrites::Get().StateRecords().back());
}

TEST_F(Station, WalkListsEveryPhaseInOrderAndProgressCountsTheCurrentFile) {
  AddPhotos(3);
  AddPhotos(1, kXevUpload_TryLater);
  AddPhotos(1, kXevUpload_Uploaded);  // never visited
  share.bytes[Zumi(0)] = 100;
  share.bytes[Zumi(1)] = 200;
  share.bytes[Zumi(3)] = 400;
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 1; }));
  std::vector<UploadListEntry> list = controller->uploadList();
  ASSERT_EQ(4u, list.size());
  EXPECT_STREQ(Zumi(0).substr(0, 8).c_str(), list[0].key);
  EXPECT_STREQ(Zumi(3).substr(0, 8).c_str(), list[3].key);
  EXPECT_EQ(400u, list[3].bytesToUpload);
  EXPECT_EQ(700u, controller->TotalBytesToUpload());
  EXPECT_EQ(0u, controller->BytesUploaded());
  // The share service's own estimate replaces the walk's.
  controller->UploadProgress(Zumi(0), 50, 150);
  list = controller->uploadList();
  EXPECT_EQ(150u, list[0].bytesToUpload);
  EXPECT_EQ(UploadListEntry::kUploading, list[0].state);
  EXPECT_EQ(750u, controller->TotalBytesToUpload());
  EXPECT_EQ(50u, controller->BytesUploaded());
  Complete(0);
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 2; }));
  EXPECT_EQ(150u, controller->BytesUploaded());
}

TEST_F(Station, FirstItemMeasuresItsFilesAndAnnouncesItsKind) {
  const std::string dir = ::testing::TempDir() + "xev_station_files_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  auto file = [&](const char* name, size_t mib) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::string block(1 << 20, 'x');
    for (size_t i = 0; i < mib; ++i) {
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    return path;
  };
  Medium lapse;
  lapse.path = "100ZELKO/ZELK0001.JPG";  // not on disk: counted, no bytes
  lapse.zumi = "ab12cd34ef56ab12cd34ef56ab12cd34";
  lapse.mediaType = 3;  // time-lapse
  lapse.extraFiles = {file("a.bin", 1), file("b.bin", 2)};
  for (int i = 0; i < 99; ++i) {
    lapse.extraFiles.push_back(dir + "/missing" + std::to_string(i));
  }
  media->media.push_back(lapse);
  Make();
  ASSERT_EQ(0, controller->Start());
  ASSERT_TRUE(WaitFor([&] { return share.EnqueuedCount() == 1; }));
  const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
  const auto t = std::find(analytics.begin(), analytics.end(), "740103ff");
  ASSERT_NE(analytics.end(), t);
  ASSERT_NE(analytics.end(), t + 1);
  EXPECT_EQ("75000003", *(t + 1));               // 3 MiB of the two readable files
  EXPECT_TRUE(Contains(analytics, "700107ff"));  // 'p' time-lapse
  EXPECT_TRUE(Contains(analytics, "7003ffff"));  // more than 100 files
  // Not a photo: the first text goes to the transcode key.
  EXPECT_EQ((std::vector<std::string>{"000001:000001:000"}),
            CsiWrites::Get().Texts(CSI_XEV_TRANSCODE_PROGRESS));
  EXPECT_TRUE(CsiWrites::Get().Texts(CSI_XEV_UPLOAD_PROGRESS).empty());
}

TEST(MediaTypeNames, TableAndOutsideValues) {
  EXPECT_EQ("Photo", GetMediaTypeName(0));
  EXPECT_EQ("Looped Video", GetMediaTypeName(5));
  EXPECT_EQ("Photo-In-Video Photo", GetMediaTypeName(10));
  EXPECT_EQ("BAD MEDIA TYPE", GetMediaTypeName(11));
  EXPECT_EQ("BAD MEDIA TYPE", GetMediaTypeName(static_cast<uint32_t>(-1)));
}

}  // namespace
