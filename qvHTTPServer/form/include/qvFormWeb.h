#pragma once
// The form library over the web server's connection, with one process-wide
// request: the firmware update handler's way to read its upload form. The
// caller holds its own lock (the update mutex) from formBeginRequest to
// formReleaseRequest; nothing here locks.
//
//   formBeginRequest(conn);
//   if (formParseRequest(conn) != 0) ... 500 "Error reading form data"
//   formPresent("update"), formFileName("file", ...), formString("sha1", ...),
//   formInteger("DirectToSD", ...), formFileOpen/formFileRead/formFileClose
//   formReleaseRequest();   // also removes the stored package file
#include "qvForm.h"

struct mg_connection;

// What CivetWeb knows of the request: method, query string, Content-Type,
// content length (-1 when unknown) and mg_read as the body's reader.
FormInput formInputOf(struct mg_connection* conn);

void formBeginRequest(struct mg_connection* conn);
// The body is read from the connection captured by formBeginRequest; a
// FormParseResult.
int formParseRequest(struct mg_connection* conn);
void formReleaseRequest();
// The process-wide request (its script name for the upload page).
const FormRequest& formCurrentRequest();

FormResult formString(const char* name, char* buffer, int size);
FormResult formFileName(const char* name, char* buffer, int size);
FormResult formInteger(const char* name, int* result, int defaultValue);
FormResult formPresent(const char* name);
FormResult formFileOpen(const char* name, FormFile** handle);
// Writes the text as an attribute value (double quotes as "&#34;").
void formValueEscape(struct mg_connection* conn, const char* text);
