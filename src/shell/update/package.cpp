#include "shell/update/package.h"

#include "shell/logging.h"
#include "shell/update/minisign.h"
#include "shell/update/staged_file.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::update";

Status install(const OfferedUpdate& update, const InstallTarget& target, const DownloadProgress& events) {
  if (target.pubkey.empty()) return err("no update public key is configured");
  if (target.executable.empty()) return err("the installed executable's path is unknown");
  auto key = parse_minisign_public_key(target.pubkey);
  if (!key) return key.take_error();
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return signature.take_error();
  // A package signed by another key is refused before it is downloaded.
  if (auto same_key = check_key_id(*key, *signature); !same_key) return same_key;

  auto staged = StagedFile::beside(target.executable);
  if (!staged) return staged.take_error();

  HttpBodySink sink;
  sink.on_head = [&](const HttpHead& head) -> Status {
    if (head.status != 200) return err("the update server answered with status " + std::to_string(head.status));
    if (events.started) events.started(head.content_length);
    return ok_status();
  };
  sink.on_chunk = [&](std::string_view chunk) -> Status {
    auto written = staged->write(chunk);
    if (!written) return written;
    if (events.progress) events.progress(chunk.size());
    return ok_status();
  };
  auto head = http_get(update.url, target.timeouts, sink);
  if (!head) return err("the update download failed: " + head.error());
  if (events.finished) events.finished();

  auto verified = verify_minisign_file(*key, *signature, staged->fd());
  if (!verified) return verified;
  return staged->commit();
}

}  // namespace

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
