// The form library's process-wide request over a CivetWeb connection.
#include <civetweb.h>

#include "qvFormWeb.h"

namespace {

// Keeps one FormRequest for the whole process and forwards the form functions to it. formInputOf()
// turns a CivetWeb connection into a FormInput, formBeginRequest() hands it over,
// formParseRequest() reads the body through the reader stored there, and the accessors answer from
// the entries until formReleaseRequest() drops them. The object is built on the first call.
FormRequest& current() {
  static FormRequest request;
  return request;
}

}  // namespace

FormInput formInputOf(struct mg_connection* conn) {
  FormInput in;
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri != nullptr) {
    in.method = ri->request_method != nullptr ? ri->request_method : "";
    in.queryString = ri->query_string != nullptr ? ri->query_string : "";
    // Every negative length becomes the -1 that FormInput uses for unknown.
    in.contentLength = ri->content_length >= 0 ? static_cast<int64_t>(ri->content_length) : -1;
  }
  const char* type = mg_get_header(conn, "Content-Type");
  in.contentType = type != nullptr ? type : "";
  // The reader holds only the connection pointer, so conn must stay valid until parsing is done.
  in.read = [conn](char* buffer, size_t size) -> long { return mg_read(conn, buffer, size); };
  return in;
}

void formBeginRequest(struct mg_connection* conn) {
  current().begin(formInputOf(conn));
}

int formParseRequest(struct mg_connection*) {
  return current().parse();
}

void formReleaseRequest() {
  current().release();
}

const FormRequest& formCurrentRequest() {
  return current();
}

FormResult formString(const char* name, char* buffer, int size) {
  return current().getString(name, buffer, size);
}

FormResult formFileName(const char* name, char* buffer, int size) {
  return current().getFileName(name, buffer, size);
}

FormResult formInteger(const char* name, int* result, int defaultValue) {
  return current().getInteger(name, result, defaultValue);
}

FormResult formPresent(const char* name) {
  return current().isPresent(name);
}

FormResult formFileOpen(const char* name, FormFile** handle) {
  return current().openFile(name, handle);
}

void formValueEscape(struct mg_connection* conn, const char* text) {
  std::string escaped = formValueEscaped(text);
  mg_write(conn, escaped.data(), escaped.size());
}
