/*
 * Converts share messages to and from cJSON trees. A message's constructor lists the addresses of
 * its fields in mFields, and ShareMsg's two hooks walk that list in either direction. Nested
 * records name their fields in their own SerializeValue and DeserializeValue, and arrays of
 * records go through the record's own conversion.
 */
#include "share/ShareMessages.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>

namespace QVMessageBus {

// Unset records are left out, so the JSON array can be shorter than mValue: three records with one
// unset give two elements.
template <class T>
void RecordArrayValueObj<T>::SerializeValue(cJSON* object) {
  cJSON* array = cJSON_CreateArray();
  if (!array) {
    return;
  }
  for (T& record : this->mValue) {
    if (!record.isSet()) {
      continue;
    }
    // The record writes itself as a member of a scratch object; its value
    // goes into the array.
    cJSON* holder = cJSON_CreateObject();
    record.Serialize(holder);
    // Detaching takes the value out of holder, so deleting holder below does not free it. The
    // result is null when the record added nothing under its key.
    cJSON* written = cJSON_DetachItemFromObject(holder, record.getKey().c_str());
    if (written) {
      cJSON_AddItemToArray(array, written);
    }
    cJSON_Delete(holder);
  }
  cJSON_AddItemToObject(object, this->getKey().c_str(), array);
}

template <class T>
void RecordArrayValueObj<T>::DeserializeValue(cJSON* item) {
  const int n = cJSON_GetArraySize(item);
  for (int i = 0; i < n; ++i) {
    cJSON* child = cJSON_GetArrayItem(item, i);
    if (!child) {
      continue;
    }
    T record;
    record.DeserializeItem(child);
    addVal(record);
  }
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here; a new record type needs its own line.
template class RecordArrayValueObj<MediaInfo>;
template class RecordArrayValueObj<ShareItemStatus>;

namespace {

void writeAll(cJSON* object, const std::vector<SerializableObj*>& fields) {
  for (SerializableObj* field : fields) {
    field->Serialize(object);
  }
}

void readAll(cJSON* object, const std::vector<SerializableObj*>& fields) {
  for (SerializableObj* field : fields) {
    field->Deserialize(object);
  }
}

}  // namespace

// Removes one match and keeps later duplicates: erasing "a" from {a, b, a} leaves {b, a}. Removing
// the last name also marks the list unset, while a name that is not found leaves the set flag as
// it was.
void MediaInfo::Names::eraseFirst(const std::string& v) {
  auto found = std::find(mValue.begin(), mValue.end(), v);
  if (found == mValue.end()) {
    return;
  }
  mValue.erase(found);
  mSet = !mValue.empty();
}

void MediaInfo::SerializeValue(cJSON* object) {
  cJSON* record = cJSON_CreateObject();
  if (!record) {
    return;
  }
  writeAll(record, {&fileName, &preTranscodedFileName, &zumi, &parentZumi, &mediaType, &mediaSubtype,
                    &rotation, &telementryJSON, &hasTelementry});
  cJSON_AddItemToObject(object, getKey().c_str(), record);
}

void MediaInfo::DeserializeValue(cJSON* item) {
  readAll(item, {&fileName, &preTranscodedFileName, &zumi, &parentZumi, &mediaType, &mediaSubtype, &rotation,
                 &telementryJSON, &hasTelementry});
}

// mediaSubtype and hasTelemetry do not count here: a record that holds nothing else is unset, and
// an array leaves it out.
bool ShareItemStatus::isSet() const {
  return url.isSet() || filename.isSet() || zumi.isSet() || mediaType.isSet() || uploadStatus.isSet() ||
         errorState.isSet() || progress.isSet() || transcodeProgress.isSet();
}

void ShareItemStatus::SerializeValue(cJSON* object) {
  cJSON* record = cJSON_CreateObject();
  if (!record) {
    return;
  }
  writeAll(record, {&uploadStatus, &errorState, &filename, &zumi, &mediaType, &mediaSubtype, &url,
                    &hasTelemetry, &progress, &transcodeProgress});
  cJSON_AddItemToObject(object, getKey().c_str(), record);
}

void ShareItemStatus::DeserializeValue(cJSON* item) {
  readAll(item, {&uploadStatus, &errorState, &filename, &zumi, &mediaType, &mediaSubtype, &url, &hasTelemetry,
                 &progress, &transcodeProgress});
}

namespace ShareService {

void ShareMsg::SerializeUniqueFields(void* object) {
  writeAll(static_cast<cJSON*>(object), mFields);
}

void ShareMsg::DeserializeUniqueFields(void* object) {
  readAll(static_cast<cJSON*>(object), mFields);
}

QVMsgShareFile::QVMsgShareFile() {
  priority.setVal(50);
  // These are addresses of this object's own members, so a memberwise copy of the list would still
  // point at the fields of the source object.
  mFields = {&shareService, &title,      &description, &activities, &location,
             &equipment,    &shareLevel, &priority,    &mediaInfo};
}

QVMsgShareCollection::QVMsgShareCollection() {
  mFields = {&shareService, &title, &description, &activities, &shareLevel, &collection};
}

QVMessageShareCredentials::QVMessageShareCredentials() {
  mFields = {&shareService, &userId, &accessToken, &refreshToken};
}

// Masks the tokens in the object itself, because serialization reads the members through mFields,
// and then puts the saved values back. The object must not be read by another thread meanwhile. An
// unset token stays unset and gets no mask.
std::string QVMessageShareCredentials::describe() {
  const StringValueObj access = accessToken;
  const StringValueObj refresh = refreshToken;
  if (accessToken.isSet()) {
    accessToken.setVal("********");
  }
  if (refreshToken.isSet()) {
    refreshToken.setVal("********");
  }
  std::string text = SerializeToString();
  accessToken = access;
  refreshToken = refresh;
  return text;
}

QVMsgUploadStatus::QVMsgUploadStatus() {
  mFields = {&jobId,         &shareService, &uploadStatus,  &errorState, &isACollection,
             &collectionURL, &priority,     &shareItemList, &progress,   &transcodeProgress};
}

int QVMsgUploadStatus::getUploadedItemCount() const {
  int n = 0;
  for (const ShareItemStatus& s : shareItemList.getVal()) {
    n += s.getUploadStatus() == 2 ? 1 : 0;
  }
  return n;
}

// Independent of the upload status: an item with status 2 and a non-zero error state is counted
// here and in getUploadedItemCount.
int QVMsgUploadStatus::getErrorItemCount() const {
  int n = 0;
  for (const ShareItemStatus& s : shareItemList.getVal()) {
    n += s.getErrorState() != 0 ? 1 : 0;
  }
  return n;
}

}  // namespace ShareService
}  // namespace QVMessageBus
