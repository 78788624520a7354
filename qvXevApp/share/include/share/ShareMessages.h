// The share service's messages: commands under "zelko/share/command/" and
// status under "zelko/share/status/", each one flat JSON object of the
// envelope's keys followed by the message's own, with the records and
// record arrays they carry.
#pragma once

#include <string>
#include <vector>

#include "share/QVMessage.h"

namespace QVMessageBus {

// An array of records, each written as an object; reading appends.
template <class T>
class RecordArrayValueObj : public ArrayValueObj<T> {
 public:
  using ArrayValueObj<T>::ArrayValueObj;
  // Marks the array as set, without which it would not be written. The record is copied in, so it
  // must be complete before the call: later changes to the caller's object do not reach the array.
  void addVal(T value) {
    // The base class depends on T, so its members are found only through this->.
    this->mValue.push_back(value);
    this->mSet = true;
  }
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

// One media entry of a share request. The fields are public so that a caller can ask isSet(): a
// getter gives the same "" for a text that was never set and for one set to "".
class MediaInfo : public SerializableObj {
 public:
  MediaInfo() : SerializableObj("mediaInfo") {}
  // Constant, so the record counts as present even when none of its fields is set; each field
  // still answers for itself.
  bool isSet() const override { return true; }
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
  // The two name lists are independent: adding or removing a name in one leaves the other as it
  // is, and nothing pairs their entries by index.
  void addFileName(const std::string& name) { fileName.addVal(name); }
  void addPreTranscodedFileName(const std::string& name) { preTranscodedFileName.addVal(name); }
  void removeFileName(const std::string& name) { remove(fileName, name); }
  void removePreTranscodedFileName(const std::string& name) { remove(preTranscodedFileName, name); }
  // The index must be below the list's size, as it is not checked. getVal() copies the whole list
  // on each call, so a loop over many names should take fileName.getVal() once and walk that copy.
  std::string getFileName(size_t index) const { return fileName.getVal()[index]; }
  std::string getPreTranscodedFileName(size_t index) const { return preTranscodedFileName.getVal()[index]; }
  void setZumi(const std::string& v) { zumi.setVal(v); }
  std::string getZumi() const { return zumi.getVal(); }
  void setParentZumi(const std::string& v) { parentZumi.setVal(v); }
  std::string getParentZumi() const { return parentZumi.getVal(); }
  void setRotation(const std::string& v) { rotation.setVal(v); }
  std::string getRotation() const { return rotation.getVal(); }
  void setTelementryJSON(const std::string& v) { telementryJSON.setVal(v); }
  std::string getTelementryJSON() const { return telementryJSON.getVal(); }

  // Adds appending and removal by name to the plain string array. It is declared ahead of the
  // fields and of remove(), whose declarations need the type; the inline functions above may use
  // it because their bodies are compiled once the class is complete.
  class Names : public StringArrayValueObj {
   public:
    using StringArrayValueObj::StringArrayValueObj;
    // Names are kept in the order they were added, and a name added twice is stored twice.
    void addVal(const std::string& v) {
      mValue.push_back(v);
      mSet = true;
    }
    void eraseFirst(const std::string& v);
  };
  Names fileName{"fileName"};
  Names preTranscodedFileName{"preTranscodedFileName"};
  StringValueObj zumi{"zumi"};
  StringValueObj parentZumi{"parentZumi"};
  // This field and the subtype have no setter in the class, so callers use setVal() on the field.
  // Until then getVal() gives 0, which only isSet() tells apart from a real 0.
  IntValueObj mediaType{"mediaType"};
  IntValueObj mediaSubtype{"mediaSubtype"};
  StringValueObj rotation{"rotation"};
  // The key is spelled as it appears in the JSON, and ShareItemStatus uses another spelling for
  // its own flag. Changing either one changes the message format.
  StringValueObj telementryJSON{"telementryJSON"};
  // Not derived from telementryJSON: setting the text leaves this flag unset, so a sender has to
  // set both.
  BoolValueObj hasTelementry{"hasTelementry"};

 private:
  static void remove(Names& list, const std::string& name) { list.eraseFirst(name); }
};

// The state of one file within an upload status message. Unlike MediaInfo, its isSet() is not a
// constant, so a record may count as unset.
class ShareItemStatus : public SerializableObj {
 public:
  ShareItemStatus() : SerializableObj("shareItemStatus") {}
  bool isSet() const override;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
  void setUploadStatus(int v) { uploadStatus.setVal(v); }
  int getUploadStatus() const { return uploadStatus.getVal(); }
  void setErrorState(int v) { errorState.setVal(v); }
  int getErrorState() const { return errorState.getVal(); }
  void setMediaType(int v) { mediaType.setVal(v); }
  int getMediaType() const { return mediaType.getVal(); }
  void setMediaSubtype(int v) { mediaSubtype.setVal(v); }
  void setFilename(const std::string& v) { filename.setVal(v); }
  std::string getFilename() const { return filename.getVal(); }
  void setZumi(const std::string& v) { zumi.setVal(v); }
  std::string getZumi() const { return zumi.getVal(); }
  void setUrl(const std::string& v) { url.setVal(v); }
  std::string getUrl() const { return url.getVal(); }
  void setHasTelemetry(bool v) { hasTelemetry.setVal(v); }

  // Needs at least its numerator before it counts as set. With setNumerator(0.5) alone it reads
  // 0.5 over 1.0; for 30 of 120 both parts have to be set.
  QVMsgProgress progress{"progress"};
  QVMsgProgress transcodeProgress{"transcodeProgress"};
  IntValueObj uploadStatus{"uploadStatus"};
  IntValueObj errorState{"errorState"};
  StringValueObj filename{"filename"};
  StringValueObj zumi{"zumi"};
  IntValueObj mediaType{"mediaType"};
  IntValueObj mediaSubtype{"mediaSubtype"};
  StringValueObj url{"url"};
  BoolValueObj hasTelemetry{"hasTelemetry"};
};

using MediaInfoArray = RecordArrayValueObj<MediaInfo>;
using ShareItemList = RecordArrayValueObj<ShareItemStatus>;

namespace ShareService {

// A message whose own members are written and read in one fixed order.
class ShareMsg : public QVMsgBase {
 public:
  // Implemented once for the messages below, so a derived message only fills mFields and does not
  // override this pair.
  void SerializeUniqueFields(void* object) override;
  void DeserializeUniqueFields(void* object) override;

 protected:
  // Points at the derived message's own fields, in message order, and owns nothing. This list is
  // how the base reaches those fields, so a new field must be added to it. A copied message would
  // carry the addresses of the original's fields, so pass messages by reference.
  std::vector<SerializableObj*> mFields;
};

// Asks for one media entry to be shared, so the entry is a plain member and not an array.
class QVMsgShareFile : public ShareMsg {
 public:
  // The inherited setPriority() and getPriority() work on the envelope's value; the request's own
  // is reached through the priority field.
  QVMsgShareFile();
  std::string getTypeName() const override { return "ShareService::QVMsgShareFile"; }
  std::string getTopic() const override { return "zelko/share/command/shareFile"; }
  void setTitle(const std::string& v) { title.setVal(v); }
  std::string getTitle() const { return title.getVal(); }
  void setDescription(const std::string& v) { description.setVal(v); }
  std::string getDescription() const { return description.getVal(); }
  void setActivities(const std::string& v) { activities.setVal(v); }
  std::string getActivities() const { return activities.getVal(); }
  void setLocation(const std::string& v) { location.setVal(v); }
  std::string getLocation() const { return location.getVal(); }
  void setEquipment(const std::string& v) { equipment.setVal(v); }
  std::string getEquipment() const { return equipment.getVal(); }

  MediaInfo mediaInfo;
  // The key begins with a capital, unlike the member's name, and is written the same way in each
  // message here that has this field.
  IntValueObj shareService{"ShareService"};
  StringValueObj title{"title"};
  StringValueObj description{"description"};
  StringValueObj activities{"activities"};
  StringValueObj location{"location"};
  StringValueObj equipment{"equipment"};
  IntValueObj shareLevel{"shareLevel"};
  // The request's own priority (50 and set when made), beside the
  // envelope's.
  IntValueObj priority{"priority"};
};

// Shares several media entries under one title. It has no location, equipment or priority of its
// own, so getPriority() here can only mean the envelope's.
class QVMsgShareCollection : public ShareMsg {
 public:
  QVMsgShareCollection();
  // The string differs from the class name (QVMessage, not QVMsg), so compare against the string
  // and do not derive it from the class.
  std::string getTypeName() const override { return "ShareService::QVMessageShareCollection"; }
  std::string getTopic() const override { return "zelko/share/command/shareCollection"; }
  void setTitle(const std::string& v) { title.setVal(v); }
  std::string getTitle() const { return title.getVal(); }
  void setDescription(const std::string& v) { description.setVal(v); }
  std::string getDescription() const { return description.getVal(); }
  void setActivities(const std::string& v) { activities.setVal(v); }
  std::string getActivities() const { return activities.getVal(); }

  // Entries are added with addVal(). To change one afterwards, take getVal(), edit the copy and
  // give it back with setVal().
  MediaInfoArray collection{"collection"};
  IntValueObj shareService{"ShareService"};
  StringValueObj title{"title"};
  StringValueObj description{"description"};
  StringValueObj activities{"activities"};
  IntValueObj shareLevel{"shareLevel"};
};

// Has the same fields in the same order as its base, whose constructor also fills mFields for it;
// only the type name and topic differ. A cast to QVMsgShareCollection succeeds for this message
// too, so test for this type first.
class QVMsgCreateCollection : public QVMsgShareCollection {
 public:
  std::string getTypeName() const override { return "ShareService::QVMessageCreateCollection"; }
  std::string getTopic() const override { return "zelko/share/command/createCollection"; }
};

// Log this message through describe(): SerializeToString() is not overridden here and does no
// masking.
class QVMessageShareCredentials : public ShareMsg {
 public:
  QVMessageShareCredentials();
  std::string getTypeName() const override { return "ShareService::QVMessageShareCredentials"; }
  std::string getTopic() const override { return "zelko/share/command/setCredentials"; }
  void setUserId(const std::string& v) { userId.setVal(v); }
  std::string getUserId() const { return userId.getVal(); }
  void setAccessToken(const std::string& v) { accessToken.setVal(v); }
  std::string getAccessToken() const { return accessToken.getVal(); }
  void setRefreshToken(const std::string& v) { refreshToken.setVal(v); }
  std::string getRefreshToken() const { return refreshToken.getVal(); }
  // The message as text for logs: the two tokens masked.
  std::string describe();

  IntValueObj shareService{"ShareService"};
  StringValueObj userId{"userId"};
  StringValueObj accessToken{"accessToken"};
  StringValueObj refreshToken{"refreshToken"};
};

// Has the same single field as QVMsgRetryJob, so only the topic or the type name tells a cancel
// from a retry.
class QVMsgCancelJob : public ShareMsg {
 public:
  // mFields belongs to the base class, so it is assigned in the constructor's body, where the
  // message's own fields already exist.
  QVMsgCancelJob() { mFields = {&jobId}; }
  std::string getTypeName() const override { return "ShareService::QVMsgCancelJob"; }
  std::string getTopic() const override { return "zelko/share/command/cancel"; }
  StringValueObj jobId{"jobId"};
};

class QVMsgRetryJob : public ShareMsg {
 public:
  QVMsgRetryJob() { mFields = {&jobId}; }
  std::string getTypeName() const override { return "ShareService::QVMsgRetryJob"; }
  std::string getTopic() const override { return "zelko/share/command/retry"; }
  StringValueObj jobId{"jobId"};
};

// Uses the same topic as QVMsgControlUploads, so a receiver on that topic has to tell the two
// apart by something other than the topic.
class QVMsgFailZelkoUploads : public ShareMsg {
 public:
  QVMsgFailZelkoUploads() { mFields = {&failReason}; }
  std::string getTypeName() const override { return "ShareService::QVMsgFailZelkoUploads"; }
  std::string getTopic() const override { return "zelko/share/command/control"; }
  // A text, not a number, unlike the errorState fields of the status messages.
  StringValueObj failReason{"FailReason"};
};

class QVMsgControlUploads : public ShareMsg {
 public:
  QVMsgControlUploads() { mFields = {&control, &immediate}; }
  std::string getTypeName() const override { return "ShareService::QVMsgControlUploads"; }
  std::string getTopic() const override { return "zelko/share/command/control"; }
  IntValueObj control{"control"};
  // Reads as false when the sender left it out; isSet() tells that from a false that was sent.
  BoolValueObj immediate{"immediate"};
};

class QVMessageShareServiceState : public ShareMsg {
 public:
  QVMessageShareServiceState() { mFields = {&shareService, &shareState}; }
  std::string getTypeName() const override { return "ShareService::QVMessageShareServiceState"; }
  std::string getTopic() const override { return "zelko/share/status/shareServiceState"; }
  IntValueObj shareService{"ShareService"};
  IntValueObj shareState{"shareState"};
};

// Set both fields even for 0 and false, because an unset field is left out of the JSON.
class QVMsgShareServicePauseState : public ShareMsg {
 public:
  QVMsgShareServicePauseState() { mFields = {&uploadCount, &internetUnavailable}; }
  std::string getTypeName() const override { return "ShareService::QVMsgShareServicePauseState"; }
  std::string getTopic() const override { return "zelko/share/status/shareServicePauseState"; }
  IntValueObj uploadCount{"uploadCount"};
  BoolValueObj internetUnavailable{"internetUnavailable"};
};

class QVMsgCollectionCreated : public ShareMsg {
 public:
  QVMsgCollectionCreated() { mFields = {&collectionURL, &errorState}; }
  std::string getTypeName() const override { return "ShareService::QVMessageCollectionCreated"; }
  std::string getTopic() const override { return "zelko/share/status/collectionCreated"; }
  StringValueObj collectionURL{"collectionURL"};
  IntValueObj errorState{"errorState"};
};

// Reports one job: the fields here describe the job as a whole, and shareItemList holds a record
// for each file reported. The job's progress is separate from the records' progress, and setting
// one does not update the other.
class QVMsgUploadStatus : public ShareMsg {
 public:
  QVMsgUploadStatus();
  std::string getTypeName() const override { return "ShareService::QVMsgUploadStatus"; }
  std::string getTopic() const override { return "zelko/share/status/uploadStatus"; }
  void setJobId(const std::string& v) { jobId.setVal(v); }
  std::string getJobId() const { return jobId.getVal(); }
  void setShareServiceType(int v) { shareService.setVal(v); }
  void setUploadStatus(int v) { uploadStatus.setVal(v); }
  void setErrorState(int v) { errorState.setVal(v); }
  void setIsACollection(bool v) { isACollection.setVal(v); }
  // The item's priority: the message's own "priority", not the envelope's.
  void setUploadPriority(int v) { priority.setVal(v); }
  void setCollectionURL(const std::string& v) { collectionURL.setVal(v); }
  std::string getCollectionURL() const { return collectionURL.getVal(); }
  // Neither this count nor the next has a field or key of its own in the message.
  int getUploadedItemCount() const;
  int getErrorItemCount() const;

  ShareItemList shareItemList{"shareItemList"};
  QVMsgProgress progress{"progress"};
  QVMsgProgress transcodeProgress{"transcodeProgress"};
  StringValueObj jobId{"jobId"};
  IntValueObj shareService{"ShareService"};
  IntValueObj uploadStatus{"uploadStatus"};
  IntValueObj errorState{"errorState"};
  BoolValueObj isACollection{"isACollection"};
  StringValueObj collectionURL{"collectionURL"};
  IntValueObj priority{"priority"};
};

// Has no fields beyond the envelope, so it derives from QVMsgBase directly and keeps the empty
// SerializeUniqueFields(); its arrival is the whole command.
class LogItemsMsg : public QVMsgBase {
 public:
  std::string getTypeName() const override { return "ShareService::LogItemsMsg"; }
  std::string getTopic() const override { return "zelko/share/command/logItems"; }
};

}  // namespace ShareService
}  // namespace QVMessageBus
