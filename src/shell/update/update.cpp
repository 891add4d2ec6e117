/*
 * Connects the interface's two update calls to the feed check and the package install through one
 * UpdateService, whose mutex guards the offered update, the installing flag and the list of
 * callers waiting on a check. A check stores what the feed offered, and an install must first
 * claim that offer with claim_install, which sets installing. install_claimed clears the flag
 * again whatever the outcome. run_update_call runs both jobs on the network pool and hands every
 * answer and progress event back to the main thread through ctx.post_main, turning thrown
 * exceptions into error answers.
 */
#include "shell/update/update.h"

#include "shell/app_paths.h"
#include "shell/logging.h"
#include "shell/restart.h"
#include "shell/update/package.h"
#include "shell/update/staged_file.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::update";

// The check's answer: "body" and "date" appear only when the feed supplied notes or a date, so
// missing ones are left out rather than sent as null.
json offered_json(const OfferedUpdate& update) {
  json out = {{"version", update.version}, {"currentVersion", update.current_version}};
  if (update.notes) out["body"] = *update.notes;
  if (update.date) out["date"] = *update.date;
  return out;
}

// The bridge's answer is a success flag plus compact JSON text, either the value or the error's
// JSON form.
Answer answer_of(const Result<json>& result) {
  if (result) return Answer{true, dump_compact(*result)};
  return Answer{false, dump_compact(json(result.error()))};
}

// Takes the install for the caller: the offered update, or why there is none to install now.
Result<OfferedUpdate> claim_install(UpdateService& service) {
  // Testing offered and installing and setting installing happen under one lock, so two install
  // requests that race cannot both pass.
  std::lock_guard<std::mutex> lock(service.mutex);
  if (!service.offered) return err("no update has been offered; check for one first");
  if (service.installing) return err("an update is already being installed");
  service.installing = true;
  // The offer is copied out, so a later check that replaces service.offered does not change the
  // update being installed.
  return *service.offered;
}

Result<json> install_claimed(UpdateService& service, const OfferedUpdate& update,
                             const std::function<void(const json&)>& on_event) {
  // These callbacks capture on_event by reference; they are used only inside download_and_install
  // below, while on_event is still alive.
  DownloadProgress events;
  events.started = [&](std::optional<uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    on_event({{"event", "Started"}, {"data", data}});
  };
  events.progress = [&](uint64_t chunk) { on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); };
  events.finished = [&] { on_event({{"event", "Finished"}}); };
  const UpdateSettings& s = service.settings;
  Status installed = err("the update call failed");
  // Exceptions are caught here rather than left to the caller so that installing is always cleared
  // below; a throw that escaped would leave every later install refused as already under way.
  try {
    installed = download_and_install(update, InstallTarget{s.executable, s.pubkey, s.timeouts, s.download}, events);
  } catch (const std::exception& e) {
    installed = err(std::string("the update call failed: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(service.mutex);
  service.installing = false;
  if (!installed) return installed.take_error();
  return json(nullptr);
}

// Turns an exception from `job` into an error result, so the pool thread still reaches the code
// that answers its waiters.
Result<json> guarded(const std::function<Result<json>()>& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return err(std::string("the update call failed: ") + e.what());
  }
}

}  // namespace

UpdateSettings update_settings_for(const UpdaterConfig& updater, const std::optional<std::string>& feed_url) {
  UpdateSettings settings;
  // A given feed_url replaces all compiled-in endpoints with the single address built from it.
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
  // Each check first sweeps leftover staged files beside the executable; the sweep is skipped when
  // the executable path is empty.
  if (!s.executable.empty()) StagedFile::remove_leftovers_beside(s.executable);
  FeedQuery query{s.endpoints, s.target, s.arch, s.current_version, s.timeouts, s.check_deadline};
  auto checked = check_feed(query);
  if (!checked) return checked.take_error();
  // The feed query above runs without the lock, so a slow feed never blocks an install claim; only
  // storing the result takes the lock.
  std::lock_guard<std::mutex> lock(service.mutex);
  // An empty outcome is stored as well, so a check that finds nothing withdraws an earlier offer
  // and a following install is refused.
  service.offered = *checked;
  if (!*checked) return json(nullptr);
  log::info(kLogTarget, "update " + (*checked)->version + " offered (running " + s.current_version + ")");
  return offered_json(**checked);
}

Result<json> update_download_and_install(UpdateService& service, const std::function<void(const json&)>& on_event) {
  auto update = claim_install(service);
  if (!update) return update.take_error();
  return install_claimed(service, *update, on_event);
}

bool run_update_call(ShellContext& ctx, const std::string& name, std::function<void(Answer)> resolve) {
  // Returning false lets the host handle any other call name itself.
  if (name != kUpdateCheckCall && name != kUpdateInstallCall) return false;
  auto service = ctx.registry.get<UpdateService>();
  if (!service) {
    resolve(answer_of(err("self-update is not set up in this host")));
    return true;
  }
  // At most one check and one install run at a time, which the network pool's threads always
  // have room for.
  if (name == kUpdateCheckCall) {
    {
      std::lock_guard<std::mutex> lock(service->mutex);
      // A check is already running, so this caller joins its waiter list and gets the same answer
      // instead of starting a second request.
      if (service->check_waiters) {
        service->check_waiters->push_back(std::move(resolve));
        return true;
      }
      // Starts the waiter list with this caller; the list being present is what marks a check as
      // in flight.
      service->check_waiters.emplace(1, std::move(resolve));
    }
    // ctx is captured by reference, so the context must outlive the job; the service handle is
    // copied into it.
    ctx.runtime.spawn_network([&ctx, service] {
      Answer answer = answer_of(guarded([&] { return update_check(*service); }));
      std::vector<std::function<void(Answer)>> waiters;
      {
        std::lock_guard<std::mutex> lock(service->mutex);
        // The list is taken and reset under the same lock that joiners use, so a caller arriving
        // after this point starts a new check instead of joining one that has already answered.
        waiters = std::move(*service->check_waiters);
        service->check_waiters.reset();
      }
      // Every waiter is called on the main thread with the same answer.
      ctx.post_main([waiters = std::move(waiters), answer = std::move(answer)] {
        for (const auto& waiter : waiters) waiter(answer);
      });
    });
    return true;
  }

  // The install is claimed here on the main thread before any job is spawned, so a refused install
  // is answered at once.
  auto update = claim_install(*service);
  if (!update) {
    resolve(answer_of(update.take_error()));
    return true;
  }
  ctx.runtime.spawn_network([&ctx, service, update = std::move(*update), resolve = std::move(resolve)] {
    auto result = install_claimed(*service, update, [&ctx](const json& event) {
      // Each event is serialized on the pool thread and emitted later on the main thread.
      ctx.post_main([&ctx, payload = dump_compact(event)] { ctx.emit(kUpdateProgressEvent, payload); });
    });
    // Queued after the job's progress events, so the interface sees them before the answer.
    ctx.post_main([resolve, answer = answer_of(result)] { resolve(answer); });
  });
  return true;
}

}  // namespace quarn
