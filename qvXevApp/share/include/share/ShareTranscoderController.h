// The share service's transcode thread. It ranks the media files that need
// a derivative made by the camera, and for one file at a time builds the
// transcode parameters, lets the transcoder (ShareTranscoderInterface, the
// transcode manager) produce the output, points the file at it and sets the
// file's state; Transcoded moves the file on to the upload thread. The next
// transcode waits until the previous output has been uploaded and deleted,
// so at most one transcoded file waits on the card at a time. It relays the
// transcoder's progress, cancels, pauses and resumes transcodes and deletes
// outputs.
//
// A queued transcode and the thread hold their file. The current file is
// taken off the queue and made current in one step under the mutex, and
// stays current until its final state is stored; the thread reports it
// after letting go. A canceller of the running transcode stops the
// transcoder, waits until it has ended and the thread has let go of the
// file, and then sets the file Cancelled itself; it never waits for a
// report, which may need the share service's lock that the canceller holds.
//
// Locking: the thread's recursive mutex guards the queues, the thread
// state, the current file and the cancel handshake; the count lock guards
// the count of outputs not yet deleted and the files' output-present marks.
// Neither is held while a file's state or progress is reported or while
// the transcoder is called: the reports reach the upload thread, the share
// service and the client, and the transcoder's own thread reports progress
// through transcodeProgress.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "share/MediaFile.h"
#include "zcore/EventThreadBase.h"

struct TranscodeParams {
  int Height = 0;
  int Width = 0;
  int Bitrate = 0;
  std::string MediumFormat;
  std::string TargetPath;
  std::string Reserved;
  std::string TranscodeOption;
  std::list<std::string> Sources;
  int FramerateNumerator = 0;
  int FramerateDenominator = 1;
  bool IsSequence = false;
  int SourceMediaType = 0;
  MediaFile* Derivative = nullptr;
};

// ErrorCode: 0 made; 1 stopped; 2 bad parameters and 5 no space are final;
// any other value is worth one more attempt.
struct TranscodeResult {
  int ErrorCode = 0;
  std::string OutputPath;
  std::string Message;
};

class ShareTranscoderCallbackInterface {
 public:
  virtual ~ShareTranscoderCallbackInterface() = default;
  virtual void transcodeProgress(double done, double total) = 0;
};

class ShareTranscoderInterface {
 public:
  virtual ~ShareTranscoderInterface() = default;
  // Blocks until the transcode has ended.
  virtual TranscodeResult Transcode(TranscodeParams params) = 0;
  virtual int stop() = 0;
  virtual int resume() = 0;
  virtual int pause() = 0;
  virtual bool shouldUseNativeTranscodeDelete() { return false; }
  virtual int deleteTranscode(std::string /*path*/) { return 2; }
  virtual void setCallback(ShareTranscoderCallbackInterface* callback) = 0;
  virtual void clearCallback() = 0;
};

struct MediaFileShell {
  std::shared_ptr<MediaFile> file;
};

class TranscodePriorityList : public TCList::RankedList<MediaFileShell> {
 public:
  bool Rank(MediaFileShell* queued, MediaFileShell* incoming) override;
};

class ShareTranscoderController : public zcore::EventThreadBase<MediaFileShell, TranscodePriorityList>,
                                  public ShareTranscoderCallbackInterface {
 public:
  ShareTranscoderController() = default;
  ~ShareTranscoderController() override = default;

  void terminate() override;
  // Takes the next file and makes it current under the mutex.
  MediaFileShell* getNextEvent() override;
  void processEvent(MediaFileShell* shell) override;
  // Always true.
  virtual bool cancelTranscode(MediaFile* file);
  virtual void pauseTranscodes();
  virtual void resumeTranscodes();
  virtual void setTranscoder(ShareTranscoderInterface* transcoder);
  void transcodeProgress(double done, double total) override;

  // The file must be held by a shared_ptr (its item holds it).
  void enqueueTranscode(MediaFile* file);
  void deleteTranscode(MediaFile* file);
  std::string getCurrentZumi();
  int getTranscodedCount();
  ShareTranscoderInterface* getTranscoder();

 protected:
  void* run(void* arg) override;
  // Milliseconds between two looks at the count while an output waits.
  uint32_t mHoldBackPollMs = 100;

 private:
  ShareTranscoderInterface* mTranscoder = nullptr;
  std::shared_ptr<MediaFile> mCurrentFile;
  // From taking the current file until the transcoder's result is in.
  bool mTranscoding = false;
  zcore::Condition mTranscodeDone;
  zcore::Condition mCancelAck;
  bool mCancelWaiting = false;
  bool mFinished = false;
  bool mCancelAcked = false;
  int mTranscodedCount = 0;
  zcore::Mutex mCountLock;
};
