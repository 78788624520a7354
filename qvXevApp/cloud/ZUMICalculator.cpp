/*
 * Computes the ZUMI of a media file: an extractor picks the bytes that identify the file, and a
 * CityHash object turns them into text. The constructor fills a list with one extractor per
 * upper-case extension. Both calculate overloads look one up there, by path extension or by kind,
 * and let it produce a heap buffer. That buffer then goes to finish, which dumps it on request,
 * hashes it and frees it. Outcomes are kZumi codes, and the text comes back through the zumi
 * pointer.
 */
#include "cloud/ZUMICalculator.h"

#include "CityHash.h"

#include <cstdio>

#include "quicktime64/FileIO.h"

namespace {

// Changes ASCII letters alone and ignores the locale, so bytes of multi-byte characters in a path
// pass through as they are.
std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

}  // namespace

ZUMICalculator::ZUMICalculator() : hasher(new CityHash()) {
  for (const char* extension : {".MP4", ".LRV", ".TRV", ".MOV"}) {
    registerExtractor(new MP4MediaExtractor(extension));
  }
  for (const char* extension : {".JPG", ".JPEG", ".THM"}) {
    registerExtractor(new JPEGMediaExtractor(extension));
  }
  registerExtractor(new SessionFileMediaExtractor(".SES"));
}

ZUMICalculator::~ZUMICalculator() = default;

void ZUMICalculator::registerExtractor(MediaUniqueDataExtractor* extractor) {
  if (extractor == nullptr) {
    return;
  }
  // An extension has one extractor at most: a later registration deletes the earlier one, which
  // also ends any pointer findExtractor gave out for it.
  for (auto it = extractors.begin(); it != extractors.end(); ++it) {
    if ((*it)->getExtension() == extractor->getExtension()) {
      extractors.erase(it);
      break;
    }
  }
  extractors.emplace_back(extractor);
}

MediaUniqueDataExtractor* ZUMICalculator::findExtractor(const std::string& extension) const {
  for (const auto& extractor : extractors) {
    if (extractor->getExtension() == extension) {
      return extractor.get();
    }
  }
  return nullptr;
}

uint32_t ZUMICalculator::hashBuffer(const ZumiBuffer* buffer, std::string* zumi) {
  // Cleared before the null test, so a caller that passes no buffer does not keep an earlier hash.
  zumi->clear();
  if (buffer == nullptr) {
    return kZumiNothingToHash;
  }
  *zumi = hasher->hash(buffer->data, buffer->size);
  return kZumiOk;
}

uint32_t ZUMICalculator::finish(ZumiBuffer* buffer, std::string* zumi, bool dump) {
  // Takes over the buffer, so it is freed on return whether or not it was dumped. A null buffer
  // skips the dump and ends as kZumiNothingToHash.
  std::unique_ptr<ZumiBuffer> owned(buffer);
  if (dump && owned) {
    std::fputs(ZumiDumpText(owned->data, owned->size).c_str(), stdout);
    std::fflush(stdout);
  }
  return hashBuffer(owned.get(), zumi);
}

uint32_t ZUMICalculator::calculate(const std::string& path, std::string* zumi, bool dump) {
  std::string ignored;
  if (zumi == nullptr) {
    zumi = &ignored;
  }
  zumi->clear();
  // The extension runs from the last dot to the end, whatever lies between
  // (a dot in a folder name gives no known extension).
  const std::string upper = UpperCase(path);
  const size_t dot = upper.rfind('.');
  if (dot == std::string::npos) {
    return kZumiNoExtension;
  }
  // "clip.mp4" is looked up as ".MP4". The extractor below still gets the path as given, because
  // the upper-case form may name no file where case matters.
  MediaUniqueDataExtractor* extractor = findExtractor(upper.substr(dot));
  if (extractor == nullptr) {
    return kZumiNoExtractor;
  }
  ZumiBuffer* buffer = nullptr;
  const uint32_t result = extractor->extract(path, &buffer);
  if (result != kZumiOk) {
    // A failing extractor may already have set the buffer; deleting a null pointer does nothing.
    delete buffer;
    return result;
  }
  return finish(buffer, zumi, dump);
}

uint32_t ZUMICalculator::calculate(FileIO* file, int kind, std::string* zumi, bool dump) {
  std::string ignored;
  if (zumi == nullptr) {
    zumi = &ignored;
  }
  if (file == nullptr) {
    return kZumiNothingToHash;
  }
  // With no path to read an extension from, kind picks the extractor: 0 for MP4, 1 for JPG. Other
  // values end as kZumiNoExtractor.
  const char* extension = kind == 0 ? ".MP4" : kind == 1 ? ".JPG" : nullptr;
  MediaUniqueDataExtractor* extractor = extension != nullptr ? findExtractor(extension) : nullptr;
  if (extractor == nullptr) {
    return kZumiNoExtractor;
  }
  ZumiBuffer* buffer = nullptr;
  const uint32_t result = extractor->extract(file, &buffer);
  if (result != kZumiOk) {
    delete buffer;
    return result;
  }
  return finish(buffer, zumi, dump);
}

std::string ZumiDumpText(const uint8_t* data, uint32_t size) {
  std::string text = "=================== ZUMI Data ===================\n";
  char value[8];
  for (uint32_t i = 0; i < size; ++i) {
    std::snprintf(value, sizeof value, "0x%02x ", data[i]);
    text += value;
    // Ten bytes go on a line. Twelve bytes give a full line and one of two, which the test after
    // the loop ends; twenty need no extra line break.
    if (i % 10 == 9) {
      text += '\n';
    }
  }
  if (size % 10 != 0) {
    text += '\n';
  }
  text += "=================================================\n\n";
  return text;
}
