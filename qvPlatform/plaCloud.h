// The cloud client values of the camera: client id, client secret and the
// cloud API's base URL for the camera model (19 or 21) and the server
// environment in CSI_XEV_SERVER_ENV (0 production, also the fallback, 1
// staging, 2 QA), written to their status keys on every resume. The values
// come from the settings file, each item falling back to its built-in value;
// the hello page of the internet check is a setting of the same file.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* PLA_SETTINGS_FILE = "/usr/local/zelko/etc/qvplatform.json";
constexpr int PLA_SERVER_ENVS = 3;
constexpr int PLA_CLOUD_MODELS = 2;

struct PlaCloudValues {
  std::string baseUrl[PLA_SERVER_ENVS];                         // HTTPS origin per environment
  std::string clientId[PLA_CLOUD_MODELS][PLA_SERVER_ENVS];      // 64 lower-case hex digits
  std::string clientSecret[PLA_CLOUD_MODELS][PLA_SERVER_ENVS];  // 64 lower-case hex digits
  std::string helloUrl;                                         // the internet check's page
};

// Reads the settings file: items that are present and well-formed replace
// the built-in ones, others are logged (never their values) and ignored.
// 0 when the file was read, -1 when it is missing or not a JSON object
// (built-in values stay).
int pla_cloud_load(const char* path = PLA_SETTINGS_FILE);
// Back to the built-in values.
void pla_cloud_reset();
const PlaCloudValues& pla_cloud_values();

// The environment of CSI_XEV_SERVER_ENV, 0 when it cannot be read or is 3
// or more.
uint32_t getXEVServerEnv();
// Writes the three keys for the camera model and environment, in the order
// client secret, client id, base URL, stopping at the first failure. 0 when
// all three hold the chosen values; -1 otherwise (unsupported model, a read
// or write that failed).
int setXEVServerValues();
// Writes key with value (length bytes, no terminator) unless the stored
// text already equals it. 0 when equal or written; -1 when the key cannot
// be read, reads empty, or the write fails.
int checkAndSetXEVServerValue(uint32_t key, const char* value, uint32_t length);
