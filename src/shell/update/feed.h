#pragma once
// The update feed: where the check goes and what the feed's answer means.
//
// The feed is asked with GET at each configured address, its placeholders {{target}}, {{arch}}
// and {{current_version}} filled in. It answers 204 when there is no update, or 200 with a JSON
// object {"version", "notes"?, "pub_date"? (RFC 3339), "url", "signature"}; any other answer is
// an error. Only a version strictly newer than the running one is offered.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http_get.h"
#include "util/result.h"

namespace quarn {

struct FeedQuery {
  std::vector<std::string> endpoints;  // tried in turn until one answers
  std::string target;                  // "linux"
  std::string arch;                    // "x86_64" or "aarch64"
  std::string current_version;
  HttpTimeouts timeouts;
  // The whole check, over every address tried, ends within this.
  std::chrono::milliseconds deadline{60000};
};

// What the feed offers.
struct OfferedUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // RFC 3339 in UTC
  std::string url;                  // where the package is downloaded from
  std::string signature;            // the package's minisign signature file, as text
};

// The processor architecture this program was built for, as the feed names it.
std::string build_arch();

// `endpoint` with its placeholders replaced by the query's values (escaped for a URL).
std::string fill_feed_placeholders(std::string_view endpoint, const FeedQuery& query);

// The standard feed address below `base` ("https://host/updater" or a test server's address):
// `base` with the channel and the three placeholders as its query.
std::string feed_endpoint(std::string_view base);

// The feed's answer to one request: status and body.
Result<std::optional<OfferedUpdate>> read_feed_answer(long status, std::string_view body,
                                                      std::string_view current_version);

// Asks the feed. Nothing when it has no newer version. A check that has not finished by the
// query's deadline ends with an error.
Result<std::optional<OfferedUpdate>> check_feed(const FeedQuery& query);

}  // namespace quarn
