#include "shell/update/update.h"

#include "shell/app_paths.h"
#include "shell/logging.h"
#include "shell/restart.h"
#include "shell/update/package.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::update";

json offered_json(const OfferedUpdate& update) {
  json out = {{"version", update.version}, {"currentVersion", update.current_version}};
  if (update.notes) out["body"] = *update.notes;
  if (update.date) out["date"] = *update.date;
  return out;
}

Answer answer_of(const Result<json>& result) {
  if (result) return Answer{true, dump_compact(*result)};
  return Answer{false, dump_compact(json(result.error()))};
}

}  // namespace

UpdateSettings update_settings_for(const UpdaterConfig& updater, const std::optional<std::string>& feed_url) {
  UpdateSettings settings;
  settings.endpoints = feed_url ? std::vector<std::string>{feed_endpoint(*feed_url)} : updater.endpoints;
  settings.pubkey = updater.pubkey;
  settings.current_version = kAppVersion;
  settings.executable = installed_executable();
  return settings;
}

Result<json> update_check(UpdateService& service) {
  const UpdateSettings& s = service.settings;
  // Without a key no package could be verified, so none is offered.
  if (s.pubkey.empty()) return json(nullptr);
  FeedQuery query{s.endpoints, s.target, s.arch, s.current_version, s.timeouts};
  auto checked = check_feed(query);
  if (!checked) return checked.take_error();
  std::lock_guard<std::mutex> lock(service.mutex);
  service.offered = *checked;
  if (!*checked) return json(nullptr);
  log::info(kLogTarget, "update " + (*checked)->version + " offered (running " + s.current_version + ")");
  return offered_json(**checked);
}

Result<json> update_download_and_install(UpdateService& service, const std::function<void(const json&)>& on_event) {
  OfferedUpdate update;
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    if (!service.offered) return err("no update has been offered; check for one first");
    if (service.installing) return err("an update is already being installed");
    update = *service.offered;
    service.installing = true;
  }
  DownloadProgress events;
  events.started = [&](std::optional<uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    on_event({{"event", "Started"}, {"data", data}});
  };
  events.progress = [&](uint64_t chunk) { on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); };
  events.finished = [&] { on_event({{"event", "Finished"}}); };
  const UpdateSettings& s = service.settings;
  auto installed = download_and_install(update, InstallTarget{s.executable, s.pubkey, s.timeouts}, events);
  std::lock_guard<std::mutex> lock(service.mutex);
  service.installing = false;
  if (!installed) return installed.take_error();
  return json(nullptr);
}

bool run_update_call(ShellContext& ctx, const std::string& name, std::function<void(Answer)> resolve) {
  if (name != kUpdateCheckCall && name != kUpdateInstallCall) return false;
  auto service = ctx.registry.get<UpdateService>();
  if (!service) {
    resolve(answer_of(err("self-update is not set up in this host")));
    return true;
  }
  // The job runs on its own; nothing waits for its future.
  (void)ctx.runtime.spawn_blocking([&ctx, service, name, resolve = std::move(resolve)] {
    Result<json> result = err("the update call failed");
    try {
      if (name == kUpdateCheckCall) {
        result = update_check(*service);
      } else {
        result = update_download_and_install(*service, [&ctx](const json& event) {
          ctx.post_main([&ctx, payload = dump_compact(event)] { ctx.emit(kUpdateProgressEvent, payload); });
        });
      }
    } catch (const std::exception& e) {
      result = err(std::string("the update call failed: ") + e.what());
    }
    // Queued after the job's progress events, so the interface sees them before the answer.
    ctx.post_main([resolve, answer = answer_of(result)] { resolve(answer); });
  });
  return true;
}

}  // namespace quarn
