// The upload of one media file: reconcile what the item and the file know
// with what the cloud holds, create what is missing, send the remaining
// parts straight from the file and mark the upload and derivative complete.
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "TranscodeRules.h"
#include "ZelkoSharePluginImpl.h"
#include "mediareader/FileIOFactory.h"
#include "mediareader/QVMediaFileReaderJPEG.h"
#include "mediareader/QVMediaFileReaderMOV.h"
#include "quicktime64/FileIO.h"
#include "qvLog.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/UploadItem.h"

namespace {

// The read callback returns this in place of a byte count. At 268435456 it is far above the
// largest count the callback can produce, one part of 5345280 bytes, so the two cannot be
// confused.
const size_t kReadAbort = 0x10000000;

// Feeds the body of one part to the transfer straight from the file, with no copy of the part held
// in memory. It reads from wherever directUpload's seek left the file and relies on the context's
// bytesLeft to stop at the part's end, because the file itself usually goes on. Returning 0 means
// the body is finished.
size_t zelko_send_file_callback(char* buffer, size_t size, size_t count, void* data) {
  auto* context = static_cast<ZelkoTransferContext*>(data);
  if (!context) {
    cloudLog(1, "  [ERROR]: %s: (%llu bytes) upload callback failed with null userp\n",
             "zelko_send_file_callback", static_cast<unsigned long long>(size * count));
    return kReadAbort;
  }
  const size_t n = size * count;
  if (n == 0)
    return 0;
  // Checked on each call, so a cancel or stop set by another thread ends the transfer in the
  // middle of a part rather than after it.
  if (*context->abort)
    return kReadAbort;
  size_t want = n;
  // Compared as signed 64-bit values so that a count of zero or less yields 0 instead of wrapping
  // to a huge size. With 1000 bytes left and a 16384-byte buffer, want becomes 1000 and the
  // following call returns 0.
  if (static_cast<int64_t>(context->bytesLeft) < static_cast<int64_t>(n)) {
    want = context->bytesLeft > 0 ? static_cast<size_t>(context->bytesLeft) : 0;
  }
  if (want == 0)
    return 0;
  uint64_t got = 0;
  if (context->file->read(buffer, want, &got) != 0) {
    cloudLog(1, "  [ERROR]: %s: Call to qv_read(%llu bytes) on upload item with ZUMI [%s] failed\n",
             "zelko_send_file_callback", static_cast<unsigned long long>(want),
             context->file->getZumi().c_str());
    context->error = -11;
    return kReadAbort;
  }
  // Counts what was read, not what was wanted, so after a short read the rest of the part is still
  // owed to the next call.
  context->bytesLeft -= static_cast<int32_t>(got);
  return static_cast<size_t>(got);
}

}  // namespace

// Asks the cloud for the part authorizations of the file's current upload and hangs them on the
// file. The previous answer is destroyed first, which invalidates the authorizations the file
// still points to. After a nonzero result a caller must therefore leave without using them, as
// directUpload and uploadFileSteps do; uploadFile then clears the pointer.
int ZelkoSharePluginImpl::getUploadPartInfo(MediaFile* file,
                                            qvsdk_orvanta_media2_upload_show_response** slot) {
  qvsdk_orvanta_media2_upload_show_response_destroy(*slot);
  *slot = nullptr;
  char size[32];
  snprintf(size, sizeof size, "%" PRIu64, file->getFileSize());
  char part[16];
  snprintf(part, sizeof part, "%d", static_cast<int>(kZelkoPartSize));
  // The request stores bare character pointers, so these copies must stay in scope until the call
  // below has returned.
  const std::string id = file->getUploadId();
  const std::string derivative = file->getDerivativeId();
  const std::string position = file->getCameraPosition();
  // Item numbers count from 0 in the file but are sent counting from 1, so item 0 goes out as 1.
  qvsdk_orvanta_media2_upload_show_request request = {id.c_str(),
                                                      derivative.c_str(),
                                                      static_cast<int32_t>(file->getItemNumber() + 1),
                                                      position.c_str(),
                                                      size,
                                                      part,
                                                      -1,
                                                      10000};
  const int rc = qvsdk_orvanta_media2_upload_show_v2(settings, &request, slot);
  if (rc == 0 && *slot) {
    file->setPartAuthorizations((*slot)->authorizations, static_cast<uint32_t>((*slot)->num_parts));
  } else {
    cloudLog(1, "  [ERROR]: %s:  upload show err %d httpcode(%d)(%s)\n", "getUploadPartInfo", rc,
             *slot ? (*slot)->header.status : 0,
             qvLogEscape(*slot && (*slot)->header.text ? (*slot)->header.text : "").c_str());
  }
  return rc;
}

// Sends the parts one after another, starting at the file's count of uploaded bytes.
// Authorizations must already have been fetched with getUploadPartInfo, and slot is passed on so
// that they can be renewed midway. A stop request also returns kUploadError_None, so the caller
// has to test stopFlag before it treats the file as fully sent.
UploadError ZelkoSharePluginImpl::directUpload(MediaFile* file,
                                               qvsdk_orvanta_media2_upload_show_response** slot) {
  const char* fn = "directUpload";
  const uint64_t fileSize = file->getFileSize();
  if (file->getBytesUploaded() >= fileSize)
    return kUploadError_None;
  const uint32_t opened = file->open();
  if (opened != 0) {
    cloudLog(1, "  [ERROR]: %s: \n\nZelko upload plugin can't open file: %s err (%d)\n\n", fn,
             qvLogEscape(file->getFilePath()).c_str(), static_cast<int>(opened));
    return kUploadError_FileIO;
  }
  // The shared pointer keeps the item alive while the raw pointer is used. The item only supplies
  // names for the log here, so a null one is tolerated.
  const std::shared_ptr<UploadItem> owner = file->getSourceMedia();
  auto* item = dynamic_cast<SimpleUploadItem*>(owner.get());
  const std::string itemZumi = item ? item->getZumi() : std::string();
  uint64_t offset = file->getBytesUploaded();
  const uint32_t partCount = file->getPartCount();
  // Whole parts already sent are subtracted from the total. For a file of 12000000 bytes with 3
  // parts and 5345280 bytes sent, remaining is 3 - 1 = 2, so the loop starts at index 1, part
  // number 2. That part is full size and the last one carries the other 1309440 bytes.
  int64_t remaining = static_cast<int64_t>(partCount) - static_cast<int64_t>(offset / kZelkoPartSize);
  // Fewer authorizations than the file has parts would leave its end unsent
  // while the upload is marked complete.
  const uint64_t needed = fileSize / kZelkoPartSize + (fileSize % kZelkoPartSize ? 1 : 0);
  if (partCount < needed) {
    cloudLog(1, "  [ERROR]: %s: %u part authorizations for a file of %" PRIu64 " parts\n", fn,
             static_cast<unsigned>(partCount), needed);
    file->close();
    return kUploadError_Authentication;
  }
  int refreshes = 0;
  // One context serves all parts. It points to the abort flag rather than copying it, so a change
  // is seen during a transfer; bytesLeft and error are set afresh for each attempt.
  ZelkoTransferContext context = {file, &abortFlag, 0, 0};
  while (remaining > 0) {
    // Read again on each pass, because a refresh destroys the answer the previous pointer led
    // into.
    auto* authorizations =
        static_cast<const qvsdk_orvanta_upload_authorization*>(file->getPartAuthorizations());
    const uint32_t index = partCount - static_cast<uint32_t>(remaining);
    const int32_t partNumber = static_cast<int32_t>(index) + 1;
    // Needed before each attempt, not just the first: a failed transfer leaves the file position
    // somewhere inside the part, while offset still marks its start.
    file->seek(offset);
    const uint64_t left = fileSize - offset;
    const int32_t partSize = static_cast<int32_t>(left >= kZelkoPartSize ? kZelkoPartSize : left);
    context.bytesLeft = partSize;
    context.error = 0;
    // The table must be in part order, with entry 0 for part 1 and so on. A mismatch ends the
    // upload, since the bytes would otherwise go out under another part's authorization.
    if (!authorizations || authorizations[index].part != partNumber) {
      file->close();
      return kUploadError_Authentication;
    }
    cloudLog(8,
             "   [INFO]: %s:.Uploading part %d, size = %d bytes, filename = [%s], srcZUMI = [%s], DervZUMI = "
             "[%s]\n",
             fn, partNumber, partSize,
             qvLogEscape(item ? item->getSourceFileName(file->getItemNumber()).c_str() : "").c_str(),
             itemZumi.c_str(), file->getDerivativeZumi().c_str());
    const std::string uploadId = file->getUploadId();
    const std::string path = file->getFilePath();
    qvsdk_orvanta_media2_upload_part_request request = {};
    request.upload_id = uploadId.c_str();
    request.file_path = path.c_str();
    request.bytes_to_send = partSize;
    request.authorization = &authorizations[index];
    request.read_callback = zelko_send_file_callback;
    request.read_data = &context;
    request.progress_callback = uploadProgressCallback;
    request.progress_data = &context;
    request.low_speed_limit = 100;
    request.low_speed_time = 30;
    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    const int rc = qvsdk_orvanta_media2_upload_part_v2(settings, &request, &status);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Tested before the result, so a part that finished just as the abort came in is not counted
    // and is sent again on resume. stopFlag tells the two causes apart: a stop ends without an
    // error, a cancel with kUploadError_Canceled.
    if (abortFlag) {
      file->close();
      if (stopFlag)
        return kUploadError_None;
      cloudLog(8, "   [INFO]: %s: Cancelling upload, err %d\n", fn, rc);
      return kUploadError_Canceled;
    }
    if (rc == 0) {
      // Bytes per second times 8, in units of 1048576 bits: 5345280 bytes in 4 seconds gives
      // 10.20. The test on elapsed avoids a division by zero.
      const double speed = elapsed > 0.0 ? partSize / elapsed * 8 / 1048576 : 0.0;
      cloudLog(8, "   [INFO]: %s:.Uploaded part %d, size = %d bytes, speed = %.2lf Mbps\n", fn, partNumber,
               partSize, speed);
      // The local offset and the file's own count move together, and only after a complete part.
      // Until the last part is sent the count thus stays on a part boundary, which the division
      // that sets remaining depends on when a later attempt resumes.
      offset += static_cast<uint64_t>(partSize);
      file->addBytesUploaded(static_cast<uint64_t>(partSize));
      --remaining;
      continue;
    }
    cloudLog(2, "[WARNING]: %s: media2_upload_part ret %d httpcode(%d)\n", fn, rc, status);
    // The counter covers the whole call, not a single part, and is not reset by a success. It
    // allows 101 refreshes; the 102nd failed transfer gives up.
    if (refreshes > 100) {
      cloudLog(1, "  [ERROR]: %s: Max refresh tries hit, err %d\n", fn, rc);
      file->close();
      return kUploadError_Upload;
    }
    cloudLog(8, "   [INFO]: ===============================\n");
    cloudLog(8, "   [INFO]: REFRESHING AUTHORIZATIONS......\n");
    cloudLog(8, "   [INFO]: ===============================\n");
    // A failed part is answered with new authorizations whatever the cause. As offset and
    // remaining are unchanged, the next pass sends the same part again from its first byte.
    const int refreshed = getUploadPartInfo(file, slot);
    if (refreshed != 0) {
      cloudLog(1, "  [ERROR]: %s: Error refreshing auths, err %d\n", fn, refreshed);
      file->close();
      return kUploadError_Create;
    }
    cloudLog(8, "   [INFO]: ===============================\n");
    cloudLog(8, "   [INFO]: USING REFRESHED AUTHORIZATIONS!\n");
    cloudLog(8, "   [INFO]: ===============================\n");
    // The index is worked out from the partCount taken before the loop, so an answer with another
    // number of parts would pair the remaining data with the wrong entries.
    if (file->getPartCount() != partCount) {
      cloudLog(1, "  [ERROR]: %s: Error refreshing auths total chunks unequal got [%d] was [%d], err %d\n",
               fn, static_cast<int>(file->getPartCount()), static_cast<int>(partCount), refreshed);
      file->close();
      return kUploadError_Authentication;
    }
    ++refreshes;
  }
  file->close();
  cloudLog(8, "   [INFO]: %s: Upload complete (%s)\n", fn, qvLogEscape(file->getFilePath()).c_str());
  return kUploadError_None;
}

// Registers the item's source as a derivative of its own, without sending any of its bytes.
// uploadFileSteps calls it when a transcoded file is the first to reach a newly created medium.
// Dimensions come from the item's first source file, not from the transcoded one, and failing to
// read an image's size is not fatal: width and height then stay 0.
UploadError ZelkoSharePluginImpl::createSourceRecord(MediaFile* file, ZelkoUploadItem* item) {
  const char* fn = "uploadFile";
  const std::string first = item->getSourceFileName(0);
  cloudLog(8, "   [INFO]: %s: Derv is new, no SRC derv exists, so create. derv file (%s) src file(%s)\n", fn,
           qvLogEscape(file->getFilePath()).c_str(), qvLogEscape(first).c_str());
  uint32_t width = 0;
  uint32_t height = 0;
  if (item->getMediaType() != kMediaType_SessionFile) {
    if (file->getDerivativeType() == kDerivativeType_Image) {
      if (!fileIOFactory) {
        cloudLog(2, "[WARNING]: %s: Error opening file on %s, using default vals\n", fn,
                 qvLogEscape(first).c_str());
      } else if (FileIO* io = fileIOFactory->open(first, "r")) {
        QVMediaFileReaderJPEG reader;
        int32_t w = 0, h = 0;
        // Both values are taken only if every step succeeds, so a half-read header cannot leave a
        // width without a height.
        if (io->isOpenFlag() && reader.parse(io) == 0 && reader.getDimensions(&w, &h) == 0 && w > 0 &&
            h > 0) {
          width = static_cast<uint32_t>(w);
          height = static_cast<uint32_t>(h);
        }
        // The reader was parsing from io, so it is closed before io is closed and deleted.
        reader.close();
        io->close();
        delete io;
      }
    } else if (file->getDerivativeType() == kDerivativeType_Video) {
      QVMediaFileReaderMOV* reader = createNewVideoReader(fileIOFactory, first);
      // No null check is needed, as createNewVideoReader returns a reader even for an unreadable
      // path. The caller owns it.
      reader->getVideoDimensions(&width, &height);
      delete reader;
    } else {
      cloudLog(1, "  [ERROR]: %s: %d invalid mediaFile type, trying to create SRC mediaFile\n", fn,
               static_cast<int>(file->getDerivativeType()));
    }
  }
  const std::string zumi = item->getZumi();
  if (zumi.empty()) {
    cloudLog(1, "  [ERROR]: %s: Error trying to create source mediaFile: Source zumi empty!\n", fn);
    return kUploadError_ZUMI;
  }
  // A temporary that lives only for the createDerivative call. Being marked as needing no
  // transcode and carrying the item's ZUMI as its derivative ZUMI too is what makes it describe
  // the source itself.
  MediaFile source(file->getDerivativeType(), width, height, 0, MediaFile::MediumFormat_Source);
  source.setSourceMedia(item);
  source.setTranscodeRequired(false);
  const auto rate = file->getFrameRate();
  source.setFrameRate(rate.first, rate.second);
  source.setZumi(zumi);
  source.setDerivativeZumi(zumi);
  // Forgets the medium just created along with the file's ids and progress, so the next attempt
  // begins with the look-up by ZUMI instead of trusting a half-built record.
  if (createDerivative(&source) != 0) {
    item->setMediumId("");
    file->setDerivativeId("", true);
    file->setUploadId("");
    file->setBytesUploaded(0);
    return kUploadError_Create;
  }
  return kUploadError_None;
}

// Checks the item's type and owns the part answer around uploadFileSteps, which does the work.
// Having a single place that releases the answer lets the steps return early anywhere.
UploadError ZelkoSharePluginImpl::uploadFile(MediaFile* file, std::string title, std::string description,
                                             std::string location, std::string tags, std::string /*unused*/,
                                             SharingLevel level) {
  // The stop requests are cleared by the caller (clearStopRequests) right
  // before this call, under its own lock: clearing them here could lose a
  // cancel or pause that arrived in between.
  const char* fn = "uploadFile";
  // Held until the return, because the steps work with the raw item pointer. A null file gives a
  // null owner, which fails the cast below and ends as kUploadError_InvalidParam.
  const std::shared_ptr<UploadItem> owner = file ? file->getSourceMedia() : nullptr;
  auto* item = dynamic_cast<ZelkoUploadItem*>(owner.get());
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) file %s\n", fn,
             qvLogEscape(file ? file->getFilePath().c_str() : "").c_str());
    return kUploadError_InvalidParam;
  }
  qvsdk_orvanta_media2_upload_show_response* slot = nullptr;
  const UploadError rc = uploadFileSteps(file, item, title, description, location, tags, level, &slot);
  // The authorizations point into the answer: forget them with it.
  file->setPartAuthorizations(nullptr, 0);
  qvsdk_orvanta_media2_upload_show_response_destroy(slot);
  return rc;
}

// Works down from medium to derivative to upload to parts, creating each only if neither the
// stored ids nor the cloud has it, and then marks completion in the reverse direction, upload
// before derivative. Ids are stored in the item and the file as they are found, so a later attempt
// can skip those look-ups.
UploadError ZelkoSharePluginImpl::uploadFileSteps(MediaFile* file, ZelkoUploadItem* item,
                                                  const std::string& title, const std::string& description,
                                                  const std::string& location, const std::string& tags,
                                                  uint32_t flag,
                                                  qvsdk_orvanta_media2_upload_show_response** slot) {
  const char* fn = "uploadFile";
  const std::string path = file->getFilePath();
  const std::string first = item->getSourceFileName(0);
  file->open();
  file->close();
  cloudLog(8, "   [INFO]: Zelko Uploading file [%s] [%u] bytes wxh (%dx%d) src [%s]\n",
           qvLogEscape(path).c_str(), static_cast<unsigned>(file->getFileSize()),
           static_cast<int>(file->getWidth()), static_cast<int>(file->getHeight()),
           qvLogEscape(first).c_str());
  if (file->getZumi().empty()) {
    cloudLog(1, "  [ERROR]: %s: Error zumi empty!\n", fn);
    return kUploadError_ZUMI;
  }
  bool sourceFound = false;
  bool available = false;
  std::string mediumId = item->getMediumId();
  if (mediumId.empty()) {
    bool found = false;
    const UploadError rc =
        checkForSourceZumiOnCloud(item->getZumi(), item->getSourceFileCount(), &found, &available, &mediumId);
    if (rc != kUploadError_None) {
      cloudLog(
          1, "  [ERROR]: %s: src zumi checkForSourceZumiOnCloud error: %d exists: %d SrcMediumId empty: %d\n",
          fn, rc, found, mediumId.empty());
      return rc;
    }
    if (found && mediumId.empty()) {
      cloudLog(1, "  [ERROR]: %s: src zumi exists on cloud, but media id is empty mediaid: [%s]\n", fn,
               qvLogEscape(mediumId).c_str());
      return kUploadError_Registration;
    }
    if (found) {
      item->setMediumId(mediumId);
      sourceFound = true;
    }
  } else {
    // A stored medium id is taken as proof that the medium exists and saves the look-up. A stale
    // id is caught further down, when a source file turns out to have no derivative.
    sourceFound = true;
  }

  bool derivativeExists = false;
  std::string derivativeId;
  if (sourceFound) {
    derivativeId = file->getDerivativeId();
    if (!derivativeId.empty()) {
      derivativeExists = true;
    } else {
      bool exists = false;
      bool derivativeAvailable = false;
      const UploadError rc =
          checkForDerivativeOnCloud(mediumId, file, &exists, &derivativeAvailable, &derivativeId);
      if (rc != kUploadError_None || (exists && derivativeId.empty())) {
        cloudLog(1, "  [ERROR]: %s: derv checkForZumiOnCloud error %d exists %d dervid empty? %d\n", fn, rc,
                 exists, derivativeId.empty());
        return rc != kUploadError_None ? rc : kUploadError_Registration;
      }
      // Replaces the answer for the source: a medium may be available while this derivative is
      // not, and keeping the earlier true would report an unsent file as a duplicate.
      available = derivativeAvailable;
      if (exists) {
        file->setDerivativeId(derivativeId, true);
        derivativeExists = true;
      }
    }
  }

  // Leaves before anything is created. The flag on the file lets a caller tell this outcome from a
  // failed upload.
  if (available) {
    cloudLog(
        2, "[WARNING]: %s: Derivative id [%s] medium id [%s] for ZUMI [%s] Already uploaded and available!\n",
        fn, qvLogEscape(derivativeId).c_str(), qvLogEscape(mediumId).c_str(), file->getZumi().c_str());
    file->setAlreadyUploaded(true);
    return kUploadError_DuplicateRequest;
  }

  bool needUpload = true;
  if (!derivativeExists) {
    const bool isSource = !file->isTranscodeRequired();
    // A source file's derivative should exist wherever its medium does. If it does not, the ids
    // and progress are dropped and this attempt fails, leaving the next one to start from the
    // look-up by ZUMI.
    if (isSource && sourceFound) {
      cloudLog(
          1,
          "  [ERROR]: %s: Error: File not found on cloud, but MediaId found locally (%s) Deleting local id\n",
          fn, qvLogEscape(item->getMediumId()).c_str());
      item->setMediumId("");
      file->setDerivativeId("", true);
      file->setUploadId("");
      file->setBytesUploaded(0);
      return kUploadError_Registration;
    }
    if (!sourceFound) {
      const UploadError rc = createMedia(item, title, description, location, tags, "", flag);
      if (rc != kUploadError_None)
        return rc;
      // A transcoded file needs the source's record created first. For a source file the
      // createDerivative call below makes that very record.
      if (!isSource) {
        const UploadError src = createSourceRecord(file, item);
        if (src != kUploadError_None)
          return src;
      }
    }
    if (createDerivative(file) != 0)
      return kUploadError_Create;
    // The derivative was created a moment ago, so a stored upload id must belong to an earlier
    // one. Its byte count goes too, or directUpload would skip the first parts of the new upload.
    if (!file->getUploadId().empty()) {
      cloudLog(1,
               "  [ERROR]: %s: Error: File not found on cloud, but UploadId found locally (%s) Deleting "
               "local id\n",
               fn, qvLogEscape(file->getUploadId()).c_str());
      file->setUploadId("");
      file->setBytesUploaded(0);
    }
  } else if (!file->getUploadId().empty()) {
    // Derivative and upload are both known, so the byte count is kept and sending continues after
    // the last complete part.
    needUpload = false;  // resume
  }
  if (needUpload) {
    const UploadError rc = createUpload(file);
    if (rc != kUploadError_None)
      return rc;
  }
  // Also needed on resume, since uploadFile drops the authorizations at the end of each call.
  if (getUploadPartInfo(file, slot) != 0)
    return kUploadError_Create;
  // False when an earlier attempt sent all the bytes but did not get through completion; then only
  // the marking below is repeated.
  if (file->getFileSize() > file->getBytesUploaded()) {
    const UploadError rc = directUpload(file, slot);
    if (rc != kUploadError_None)
      return rc;
  }
  // directUpload reports a stop as success, so without this test a partly sent file would be
  // marked complete.
  if (stopFlag) {
    file->close();
    return kUploadError_None;
  }
  if (markUploadComplete(file) != 0)
    return kUploadError_Complete;
  const uint32_t count = getDerivativeItemCount(file);
  // Item numbers count from 0, so with 3 files items 0 and 1 skip this and item 2 matches 2 + 1 =
  // 3. Only the number is compared, which means the files of a derivative have to be uploaded in
  // item order.
  if (count == 1 || count == file->getItemNumber() + 1) {
    if (markDerivativeComplete(file, flag) != 0)
      return kUploadError_Complete;
  }
  return kUploadError_None;
}
