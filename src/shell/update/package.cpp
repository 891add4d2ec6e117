/*
 * Downloads a signed update into a staged file beside the installed executable and commits it only
 * after its minisign signature verifies. install parses the configured key and the offered
 * signature and compares their key ids before any download. It then streams the body through
 * callbacks that check the status and size, write each chunk to the staged file and report
 * progress. download_and_install wraps install and logs the outcome either way.
 */
#include "shell/update/package.h"

#include <algorithm>

#include "shell/logging.h"
#include "shell/update/minisign.h"
#include "shell/update/staged_file.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::update";

std::string too_large(uint64_t max_bytes) {
  return "the update package is larger than the limit of " + std::to_string(max_bytes) + " bytes";
}

Status install(const OfferedUpdate& update, const InstallTarget& target, const DownloadProgress& events) {
  // These settings are checked before any parsing, so a missing one gets its own message.
  if (target.pubkey.empty()) return err("no update public key is configured");
  if (target.executable.empty()) return err("the installed executable's path is unknown");
  auto key = parse_minisign_public_key(target.pubkey);
  if (!key) return key.take_error();
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return signature.take_error();
  // A package signed by another key is refused before it is downloaded.
  if (auto same_key = check_key_id(*key, *signature); !same_key) return same_key;

  // Whatever an earlier download that was killed left behind goes first.
  StagedFile::remove_leftovers_beside(target.executable);
  auto staged = StagedFile::beside(target.executable);
  if (!staged) return staged.take_error();

  const DownloadLimits& limits = target.limits;
  uint64_t received = 0;
  HttpBodySink sink;
  sink.deadline_for = [&](const HttpHead& head) -> std::optional<std::chrono::milliseconds> {
    return download_deadline(limits, head.content_length);
  };
  sink.on_head = [&](const HttpHead& head) -> Status {
    if (head.status != 200) return err("the update server answered with status " + std::to_string(head.status));
    if (head.content_length && *head.content_length > limits.max_bytes) return err(too_large(limits.max_bytes));
    if (events.started) events.started(head.content_length);
    return ok_status();
  };
  sink.on_chunk = [&](std::string_view chunk) -> Status {
    // Compared against the room left under the limit instead of adding to `received`, so nothing
    // can wrap around; `received` never exceeds max_bytes, so the subtraction cannot wrap either.
    if (chunk.size() > limits.max_bytes - received) return err(too_large(limits.max_bytes));
    received += chunk.size();
    auto written = staged->write(chunk);
    if (!written) return written;
    if (events.progress) events.progress(chunk.size());
    return ok_status();
  };
  auto head = http_get(update.url, target.timeouts, limits.deadline, sink);
  if (!head) return err("the update download failed: " + head.error());
  if (events.finished) events.finished();

  // Verification reads the staged file through its descriptor once the whole body is written; only
  // a package that verifies reaches commit.
  auto verified = verify_minisign_file(*key, *signature, staged->fd());
  if (!verified) return verified;
  return staged->commit();
}

}  // namespace

std::chrono::milliseconds download_deadline(const DownloadLimits& limits, std::optional<uint64_t> length) {
  // An announced 10 MiB at 128 KiB/s adds 80000 ms to a 60000 ms deadline, and the division rounds
  // up. Without a length, or with one above the limit, max_bytes is used; a min_rate of 0 counts
  // as 1.
  const uint64_t bytes = std::min(length.value_or(limits.max_bytes), limits.max_bytes);
  const uint64_t rate = std::max<uint64_t>(limits.min_rate, 1);
  return limits.deadline + std::chrono::milliseconds((bytes * 1000 + rate - 1) / rate);
}

Status download_and_install(const OfferedUpdate& update, const InstallTarget& target, const DownloadProgress& events) {
  log::info(kLogTarget, "installing update " + update.version + " from " + update.url);
  auto installed = install(update, target, events);
  if (installed) {
    log::info(kLogTarget, "update " + update.version + " installed at " + target.executable.string());
  } else {
    log::warn(kLogTarget, "update " + update.version + " not installed: " + installed.error());
  }
  return installed;
}

}  // namespace quarn
