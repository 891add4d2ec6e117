#include "store/store.h"

#include <utility>

#include "store/issue_list_build.h"

namespace quarn {

Store::Store(std::filesystem::path file, AppState state)
    : file_(std::move(file)), held_(Held{std::move(state), {}, false}) {}

Store::~Store() {
  // The threads that make the issue lists use the held state: they end first.
  build_.reset();
}

Poisonable<Store::Held>::Guard Store::lock_held() {
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  return std::move(*guard);
}

Poisonable<Store::Held>::Guard Store::lock_loaded() {
  await_issue_lists();
  return lock_held();
}

void Store::await_issue_lists() {
  if (build_) build_->wait();
}

Status Store::write_file(Held& held) { return held.texts.write_file(file_, held.state); }

AppState Store::read() { return lock_loaded()->state; }

std::map<std::string, json> Store::agent_sessions() { return lock_held()->state.agent_sessions; }

std::string Store::encoded() {
  if (build_) build_->throw_if_failed();
  {
    std::optional<Poisonable<Held>::Guard> guard(lock_held());
    Held& held = **guard;
    // While the load's issue lists are being made, the state has not changed since the load,
    // which kept the answer texts of all of them: the answer needs no issue list itself.
    if (!held.issue_lists_pending || held.texts.compact_issue_lists_kept(held.state)) {
      std::string answer = held.texts.answer(held.state);
      const bool pending = held.issue_lists_pending;
      guard.reset();
      // The issue lists are made after the first answer at the latest.
      if (pending) build_->begin_lists();
      return answer;
    }
  }
  auto guard = lock_loaded();
  return guard->texts.answer(guard->state);
}

std::optional<std::string> Store::encoded_if(const std::function<bool(const AppState&)>& keep) {
  auto guard = lock_loaded();
  if (!keep(guard->state)) return std::nullopt;
  return guard->texts.answer(guard->state);
}

Status Store::change_all(Held& held, const std::function<void(AppState&)>& change) {
  held.texts.forget();
  change(held.state);
  return write_file(held);
}

Result<AppState> Store::mutate(const std::function<void(AppState&)>& change) {
  auto guard = lock_loaded();
  Status written = change_all(*guard, change);
  if (!written) return written.take_error();
  return guard->state;
}

Result<std::string> Store::mutate_encoded(const std::function<void(AppState&)>& change) {
  auto guard = lock_loaded();
  Status written = change_all(*guard, change);
  if (!written) return written.take_error();
  return guard->texts.answer(guard->state);
}

Status Store::update(const std::function<void(AppState&)>& change) {
  auto guard = lock_loaded();
  return change_all(*guard, change);
}

Result<std::string> Store::change_registry(const std::function<void(RegistryEdit&)>& change) {
  auto guard = lock_loaded();
  Held& held = *guard;
  held.texts.outer_changed();
  RegistryEdit edit(held.state);
  change(edit);
  if (edit.caches_cut()) held.texts.forget();
  Status written = write_file(held);
  if (!written) return written.take_error();
  return held.texts.answer(held.state);
}

void Store::change_cache(Held& held, const std::string& project_path, const CacheChange& change) {
  held.texts.sync(held.state);
  auto& caches = held.state.issues;
  auto it = caches.find(project_path);
  std::optional<IssueCache> slot;
  if (it != caches.end()) slot = std::move(it->second);
  CacheChanged changed = change(slot);
  if (!slot) {
    if (it != caches.end()) caches.erase(it);
    return;  // its texts go with the next sync
  }
  if (it == caches.end()) {
    caches.emplace(project_path, std::move(*slot));
    return;  // new texts, all to be made, come with the next sync
  }
  it->second = std::move(*slot);
  held.texts.cache_changed(project_path, changed.issues, changed.rest);
}

Status Store::update_cache(const std::string& project_path, const CacheChange& change) {
  auto guard = lock_loaded();
  change_cache(*guard, project_path, change);
  return write_file(*guard);
}

Result<std::string> Store::update_cache_encoded(const std::string& project_path, const CacheChange& change) {
  auto guard = lock_loaded();
  change_cache(*guard, project_path, change);
  Status written = write_file(*guard);
  if (!written) return written.take_error();
  return guard->texts.cache_answer(guard->state, project_path);
}

Status Store::change_board_state(Held& held, const std::string& project_path, const BoardChange& change) {
  held.texts.sync(held.state);
  auto [it, created] = held.state.issues.try_emplace(project_path);
  IssueCache& cache = it->second;
  if (created) cache.fetched_at = utc_now();
  BoardState board{cache.order, cache.archived_ids};
  change(board);
  // A new cache's texts, all to be made, come with the next sync.
  if (!created) held.texts.cache_changed(project_path, false, true);
  return write_file(held);
}

Status Store::update_board_state(const std::string& project_path, const BoardChange& change) {
  if (build_) {
    build_->wait_file_texts();
    build_->throw_if_failed();
  }
  {
    std::optional<Poisonable<Held>::Guard> guard(lock_held());
    Held& held = **guard;
    held.texts.sync(held.state);
    // While the load's issue lists are being made, the caches hold none: the file is written from
    // the kept texts of the lists, which must all be there.
    if (!held.issue_lists_pending || held.texts.file_issue_lists_kept(held.state))
      return change_board_state(held, project_path, change);
  }
  auto guard = lock_loaded();
  return change_board_state(*guard, project_path, change);
}

}  // namespace quarn
