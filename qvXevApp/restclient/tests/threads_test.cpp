// Several threads use one settings object while its token is renewed: a
// transport stand-in rejects the stale token and hands out new ones, so the
// recoveries of the threads meet on the settings lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "restclient/qvsdk_orvanta.h"

namespace {

// Guards gValid, which Perform reads and changes from several threads.
std::mutex gMutex;
std::set<std::string> gValid;  // every token handed out stays good
std::atomic<int> gRefreshes{0};
// Numbers the tokens, so every renewal hands out a different pair.
std::atomic<int> gCounter{0};

// Belongs to one exchange on one thread, so its fields need no lock.
struct Request {
  std::string url;
  std::vector<std::string> headers;
  intptr_t write = 0;
  intptr_t writeData = 0;
  // Set by the perform function and read by Getinfo, which therefore has to be called after it.
  long status = 0;
};

qvsdk_orvanta_http_request* Create() {
  return reinterpret_cast<qvsdk_orvanta_http_request*>(new Request);
}
int Destroy(qvsdk_orvanta_http_request* r) {
  delete reinterpret_cast<Request*>(r);
  return 0;
}
int Setopt(qvsdk_orvanta_http_request* req, int option, intptr_t value) {
  auto* r = reinterpret_cast<Request*>(req);
  if (option == QVSDK_HTTP_OPT_URL) {
    r->url = reinterpret_cast<const char*>(value);
  } else if (option == QVSDK_HTTP_OPT_HEADER) {
    r->headers.push_back(reinterpret_cast<const char*>(value));
  } else if (option == QVSDK_HTTP_OPT_WRITE_FUNCTION) {
    r->write = value;
  } else if (option == QVSDK_HTTP_OPT_WRITE_DATA) {
    r->writeData = value;
  }
  return 0;
}
int Getinfo(qvsdk_orvanta_http_request* req, int, void* out) {
  *static_cast<long*>(out) = reinterpret_cast<Request*>(req)->status;
  return 0;
}
// Plays two endpoints: the token URL issues a new pair, and any other URL answers 200 or 401
// depending on the bearer token.
int Perform(qvsdk_orvanta_http_request* req) {
  auto* r = reinterpret_cast<Request*>(req);
  std::string answer;
  if (r->url.find("/v1/oauth2/token") != std::string::npos) {
    // Keeps the number returned by the increment; reading the counter again later could give
    // another thread's number.
    int n = ++gCounter;
    ++gRefreshes;
    {
      std::lock_guard<std::mutex> hold(gMutex);
      // The token becomes valid before the answer is delivered, so no thread can present it too
      // early.
      gValid.insert("at-" + std::to_string(n));
    }
    answer = R"({"access_token":"at-)" + std::to_string(n) + R"(","refresh_token":"rt-)" + std::to_string(n) +
             R"(","expires_in":60})";
    r->status = 200;
  } else {
    bool good = false;
    for (const auto& line : r->headers) {
      // Searching backwards from position 0 is a prefix test. The prefix has 22 characters, so
      // substr(22) below is the bare token.
      if (line.rfind("Authorization: Bearer ", 0) == 0) {
        std::lock_guard<std::mutex> hold(gMutex);
        good = gValid.count(line.substr(22)) != 0;
      }
    }
    r->status = good ? 200 : 401;
    answer = good ? R"({"zelko_user_id":"u","email":"e"})" : R"({"error":"unauthorized"})";
  }
  auto write = reinterpret_cast<size_t (*)(char*, size_t, size_t, void*)>(r->write);
  write(&answer[0], 1, answer.size(), reinterpret_cast<void*>(r->writeData));
  return 0;
}
const qvsdk_orvanta_http_ifc kFake = {Create, Destroy, Setopt, Getinfo, nullptr, nullptr, Perform};

TEST(Threads, ConcurrentRecoveriesAllEndWithAGoodToken) {
  qvsdk_orvanta_settings* s = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_settings_create(&s, "https://cloud.test", "id", "secret", "ua"));
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_http_ifc(s, &kFake));
  // "stale" was never put into gValid, so the first requests get a 401 and start the recovery.
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_oauth2_tokens(s, "stale", "rt-0", 0));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures by reference, so the threads must be joined before the settings object is destroyed
    // and the counter goes out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        qvsdk_orvanta_get_zelko_user_id_response* out = nullptr;
        if (qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s, &out) != 0) {
          ++failures;
        }
        qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(out);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(0, failures.load());
  // Issued tokens stay valid, so a renewal can only follow a request that carried "stale".
  EXPECT_GE(gRefreshes.load(), 1);
  EXPECT_LE(gRefreshes.load(), 4);  // at most one per thread that saw the stale token
  char access[32] = "";
  qvsdk_orvanta_settings_get_oauth2_tokens(s, access, sizeof access, nullptr, 0, nullptr);
  // Which number wins depends on timing, so only the prefix is compared.
  EXPECT_EQ(0, strncmp(access, "at-", 3));
  qvsdk_orvanta_settings_destroy(s);
}

// Two requests meet the same expired token: the stand-in answers neither
// before both have arrived, so both recoveries start together. The first
// renews the token; the second must see that under the settings lock and
// repeat with the new token instead of renewing (and so rotating the
// refresh token) again.
std::atomic<int> gStaleArrivals{0};
// Keeps growing over the rounds, so token names do not repeat and the test compares differences.
std::atomic<int> gPairRefreshes{0};
std::mutex gPairMutex;
std::string gPairToken;  // the one good token

// Works like Perform, but each renewal replaces the one good token, so a second renewal would make
// the first one's token useless.
int PerformPair(qvsdk_orvanta_http_request* req) {
  auto* r = reinterpret_cast<Request*>(req);
  std::string answer;
  if (r->url.find("/v1/oauth2/token") != std::string::npos) {
    const int n = ++gPairRefreshes;
    {
      std::lock_guard<std::mutex> hold(gPairMutex);
      gPairToken = "at-" + std::to_string(n);
    }
    answer = R"({"access_token":"at-)" + std::to_string(n) + R"(","refresh_token":"rt-)" + std::to_string(n) +
             R"(","expires_in":60})";
    r->status = 200;
  } else {
    bool good = false;
    for (const auto& line : r->headers) {
      if (line.rfind("Authorization: Bearer ", 0) == 0) {
        std::lock_guard<std::mutex> hold(gPairMutex);
        good = line.substr(22) == gPairToken;
      }
    }
    if (!good) {
      // Both stale requests are answered at the same moment (spinning, so
      // neither waits to be woken).
      ++gStaleArrivals;
      // The limit ends the wait when a second stale request does not come, for example because the
      // other thread started late and already sent the new token.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (gStaleArrivals.load() < 2 && std::chrono::steady_clock::now() < limit) {
      }
    }
    r->status = good ? 200 : 401;
    answer = good ? R"({"zelko_user_id":"u","email":"e"})" : R"({"error":"unauthorized"})";
  }
  auto write = reinterpret_cast<size_t (*)(char*, size_t, size_t, void*)>(r->write);
  write(&answer[0], 1, answer.size(), reinterpret_cast<void*>(r->writeData));
  return 0;
}
const qvsdk_orvanta_http_ifc kPair = {Create, Destroy, Setopt, Getinfo, nullptr, nullptr, PerformPair};

TEST(Threads, TwoRequestsWithAnExpiredTokenRenewItOnce) {
  qvsdk_orvanta_settings* s = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_settings_create(&s, "https://cloud.test", "id", "secret", "ua"));
  ASSERT_EQ(0, qvsdk_orvanta_settings_set_http_ifc(s, &kPair));
  // Repeated because the way the two recoveries meet differs from run to run.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, qvsdk_orvanta_settings_set_oauth2_tokens(s, "expired", "rt-0", 0));
    // Reset before the threads start; with the last round's count of 2 the first stale request
    // would not wait for the other.
    gStaleArrivals = 0;
    const int before = gPairRefreshes.load();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        qvsdk_orvanta_get_zelko_user_id_response* out = nullptr;
        if (qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s, &out) != 0) {
          ++failures;
        }
        qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(out);
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    // Checked after the joins, because an ASSERT leaves the function and must not do so with
    // threads still running.
    ASSERT_EQ(0, failures.load());
    ASSERT_EQ(1, gPairRefreshes.load() - before);
    char refresh[32] = "";
    qvsdk_orvanta_settings_get_oauth2_tokens(s, nullptr, 0, refresh, sizeof refresh, nullptr);
    // The stored refresh token must come from the single renewal: with 0 renewals before the round
    // it is rt-1, and a second renewal would have left rt-2.
    EXPECT_EQ("rt-" + std::to_string(before + 1), refresh);
  }
  qvsdk_orvanta_settings_destroy(s);
}

}  // namespace
