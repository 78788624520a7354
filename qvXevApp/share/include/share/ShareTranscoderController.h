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
// The current file is the one the thread holds: it is taken off the queue
// and made current in one step under the mutex, and stays current until
// its final state has been reported. A canceller of the current file
// returns only once the thread has let go of it, as the caller may free the
// file's item right after.
//
// Locking: the thread's recursive mutex guards the queues, the thread
// state, the current file and the cancel handshake; the count lock guards
// the count of outputs not yet deleted and the files' output-present marks.
// Neither is held while a file's state is reported or while the transcoder
// is called: the status callbacks reach the upload thread and the share
// service, and the transcoder's own thread reports progress under the
// thread's mutex.
#pragma once

#include <list>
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
  // Whether the transcoder can make this derivative at all (the camera
  // makes videos from videos and photo sequences only).
  virtual bool canProduce(const MediaFile& /*file*/, int /*sourceMediaType*/) { return true; }
};

struct MediaFileShell {
  MediaFile* file = nullptr;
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

  void enqueueTranscode(MediaFile* file);
  void deleteTranscode(MediaFile* file);
  std::string getCurrentZumi();
  int getTranscodedCount();
  ShareTranscoderInterface* getTranscoder();

 protected:
  // Milliseconds between two looks at the count while an output waits.
  uint32_t mHoldBackPollMs = 100;

 private:
  ShareTranscoderInterface* mTranscoder = nullptr;
  MediaFile* mCurrentFile = nullptr;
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
