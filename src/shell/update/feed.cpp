/*
 * Builds the update feed's request address and turns its answer into an offered update or an
 * error. check_feed tries each configured address in turn. fill_feed_placeholders escapes the
 * query's values into the address, http_get gathers the body through a size-capped sink, and
 * read_feed_answer checks the status, the JSON and each field. One deadline covers every address,
 * so a later address gets only the time that is left. The first answer that parses ends the loop,
 * even "nothing newer"; a failing one is logged and the next address is tried.
 */
#include "shell/update/feed.h"

#include <chrono>

#include "shell/logging.h"
#include "shell/update/minisign.h"
#include "shell/update/version.h"
#include "util/json.h"
#include "util/time.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::update";
// A feed answer is a few lines of JSON; anything far larger is not one.
constexpr size_t kMaxFeedBody = 1 << 20;

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX.
std::string url_escape(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  // Output is at least as long as the input and at most three times as long, when every byte is
  // escaped.
  escaped.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      // The high four bits pick the first digit and the low four the second, so a space (0x20)
      // becomes "%20".
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    }
  }
  return escaped;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

Result<std::string> required_string(const json& answer, const char* key) {
  auto it = answer.find(key);
  // A missing key, a non-string value and an empty string all give the same "lacks" error, so an
  // empty version, url or signature is refused like an absent one.
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return err(std::string("the update feed's answer lacks \"") + key + "\"");
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const json& answer, const char* key) {
  auto it = answer.find(key);
  // An absent key and JSON null both mean no value; only a present value that is not a string is
  // an error.
  if (it == answer.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return err(std::string("the update feed's \"") + key + "\" is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Chosen at compile time: a build for any other processor fails to compile.
std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "updates are published for x86_64 and aarch64 only"
#endif
}

std::string fill_feed_placeholders(std::string_view endpoint, const FeedQuery& query) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", url_escape(query.target));
  replace_all(url, "{{arch}}", url_escape(query.arch));
  replace_all(url, "{{current_version}}", url_escape(query.current_version));
  return url;
}

std::string feed_endpoint(std::string_view base) {
  std::string url(base);
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "channel=stable&target={{target}}&arch={{arch}}&current_version={{current_version}}";
  return url;
}

Result<std::optional<OfferedUpdate>> read_feed_answer(long status, std::string_view body,
                                                      std::string_view current_version) {
  using FeedResult = Result<std::optional<OfferedUpdate>>;
  // 204 is checked before the running version is parsed, so a feed with nothing to offer succeeds
  // even when the current version is not semantic.
  if (status == 204) return FeedResult(std::nullopt);
  if (status != 200) return err("the update feed answered with status " + std::to_string(status));
  auto current = parse_semantic_version(current_version);
  if (!current) return err("the running version \"" + std::string(current_version) + "\" is not a semantic version");

  std::string why;
  auto parsed = parse_json_tracking_duplicates(body, &why);
  if (!parsed) return err("the update feed's answer is not JSON: " + why);
  const json& answer = parsed->value;
  if (!answer.is_object()) return err("the update feed's answer is not a JSON object");

  OfferedUpdate update;
  update.current_version = std::string(current_version);
  auto version = required_string(answer, "version");
  if (!version) return version.take_error();
  auto offered = parse_semantic_version(*version);
  if (!offered) return err("the update feed's version \"" + *version + "\" is not a semantic version");
  // An offered version equal to or older than the running one counts as no update. This happens
  // before url and signature are read, so such an answer succeeds even without them; for example,
  // 1.2.0 offered to 1.2.0 gives nothing.
  if (compare_versions(*offered, *current) <= 0) return FeedResult(std::nullopt);
  update.version = *version;

  auto url = required_string(answer, "url");
  if (!url) return url.take_error();
  update.url = *url;

  auto signature = required_string(answer, "signature");
  if (!signature) return signature.take_error();
  // The feed carries the signature file as Base64; the decoded text is what install later hands to
  // parse_minisign_signature.
  auto signature_file = decode_base64(*signature);
  if (!signature_file) return err("the update feed's signature is not Base64 text");
  update.signature = *signature_file;

  auto notes = optional_string(answer, "notes");
  if (!notes) return notes.take_error();
  update.notes = *notes;

  auto date = optional_string(answer, "pub_date");
  if (!date) return date.take_error();
  if (*date) {
    auto when = parse_rfc3339(**date);
    if (!when) return err("the update feed's pub_date \"" + **date + "\" is not an RFC 3339 date-time");
    // The date is parsed and written out again, so the stored text takes format_rfc3339's form
    // whatever form the feed used.
    update.date = format_rfc3339(*when);
  }
  return FeedResult(std::move(update));
}

Result<std::optional<OfferedUpdate>> check_feed(const FeedQuery& query) {
  // Refusing an empty list here also guarantees that last_failure is set after the loop, since
  // each pass either returns or records a failure.
  if (query.endpoints.empty()) return err("no update feed is configured");
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::optional<Error> last_failure;
  for (const auto& endpoint : query.endpoints) {
    // Time spent on earlier addresses is subtracted. With a 60000 ms deadline and 45000 ms already
    // used, this address gets 15000 ms; zero or less ends the check.
    const auto left = query.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (left <= std::chrono::milliseconds(0))
      return err("the update check failed: it did not finish within " + duration_text(query.deadline));
    const std::string url = fill_feed_placeholders(endpoint, query);
    std::string body;
    HttpBodySink sink;
    // The body may reach exactly kMaxFeedBody bytes; a chunk that would pass that is refused with
    // an error and not appended.
    sink.on_chunk = [&body](std::string_view chunk) -> Status {
      if (body.size() + chunk.size() > kMaxFeedBody) return err("the update feed's answer is too large");
      body.append(chunk);
      return ok_status();
    };
    auto head = http_get(url, query.timeouts, left, sink);
    // A transport failure is wrapped as an ordinary error, so it is logged and the next address is
    // tried, as with a bad answer.
    auto answer = head ? read_feed_answer(head->status, body, query.current_version)
                       : Result<std::optional<OfferedUpdate>>(err("the update check failed: " + head.error()));
    if (answer) return answer;
    log::warn(kLogTarget, "update feed " + url + ": " + answer.error());
    last_failure = answer.take_error();
  }
  // Only the last address's failure is returned; the earlier ones were only logged.
  return *last_failure;
}

}  // namespace quarn
