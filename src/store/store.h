#pragma once
// The application's one persisted record, `AppState`, held in memory behind one lock and written
// whole to `state.json` after every change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/kept_texts.h"
#include "store/load_hooks.h"
#include "store/records.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/poisonable.h"
#include "util/result.h"

namespace quarn {

// Which parts of one issue cache a change touched: its issue list, and the rest (the fetch time,
// the blocked ids, the board order, the archived ids).
struct CacheChanged {
  bool issues = false;
  bool rest = false;
};

// A change of one project's issue cache: given the cache (nothing when the project has none), it
// may change, replace, create or remove it, and tells which parts it changed.
using CacheChange = std::function<CacheChanged(std::optional<IssueCache>& cache)>;

// What a change of one project's board state may edit: its cache's main board order and archived
// ids.
struct BoardState {
  json& order;
  std::vector<std::string>& archived_ids;
};
using BoardChange = std::function<void(BoardState& board)>;

// What a change of the project registry may edit: everything outside the issue caches, which it may
// only drop whole or cut down to their board state.
class RegistryEdit {
 public:
  explicit RegistryEdit(AppState& state) : state_(state) {}
  std::optional<std::string>& dev_root() { return state_.dev_root; }
  std::vector<Project>& projects() { return state_.projects; }
  std::vector<std::string>& ignored() { return state_.ignored; }
  const std::map<std::string, IssueCache>& issues() const { return state_.issues; }
  template <typename Drop>
  void drop_caches_if(Drop drop) {
    std::erase_if(state_.issues, [&drop](const auto& entry) { return drop(entry.first); });
  }
  // Keeps of the cache of `path` (which must exist) only its board order and archived ids (and
  // its fetch time): its issues and blocked ids go.
  void keep_board_state_only(const std::string& path) {
    IssueCache& cache = state_.issues.at(path);
    if (cache.issues.empty() && cache.blocked_ids.empty()) return;
    cache.issues.clear();
    cache.blocked_ids.clear();
    caches_cut_ = true;
  }
  bool caches_cut() const { return caches_cut_; }

 private:
  AppState& state_;
  bool caches_cut_ = false;
};

namespace store_internal {
class IssueListBuild;
}

class Store {
 public:
  // Creates `dir` with its parents when missing and reads `state.json` in it. A missing file gives
  // the default state; a file that does not parse, or is not valid UTF-8, is moved aside to
  // `state.json.corrupt-<UTC time>` (with a warning in the log) and the default state is used; a
  // file that cannot be read is an error.
  //
  // The load decides all of that, reads every part of the state but the caches' held issue lists,
  // and makes the answer texts of those lists (on a few threads, at most one a core) before it
  // returns; a fault while making them is thrown by the load. The held issue lists, the JSON value
  // of every issue, are made from the parsed text afterwards on the same threads. Until they are
  // all made and put in place at once, every use of the store but encoded, agent_sessions and
  // file waits for them (and helps make them), so that none sees a state without them; a change of
  // the board state (update_board_state) waits only for the file's texts of the lists, which the
  // threads make first. When making them fails, every use of the store after that throws
  // Unrecoverable, as after a change that threw.
  static Result<std::shared_ptr<Store>> load(const std::filesystem::path& dir, StoreLoadHooks hooks = {});

  Store(std::filesystem::path file, AppState state);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A copy of the current state. Throws Unrecoverable when the lock is poisoned.
  AppState read();

  // A copy of the legacy agent session records alone; unlike every other look at the state, it
  // does not wait for the load's issue lists. Throws Unrecoverable when the lock is poisoned.
  std::map<std::string, json> agent_sessions();

  // Calls `view` with the current state under the lock, without copying it; gives what `view`
  // returns. Keep `view` short: every other read and write waits for it. Throws Unrecoverable when
  // the lock is poisoned.
  template <typename View>
  auto with_state(View&& view) {
    auto guard = lock_loaded();
    const AppState& state = guard->state;
    return view(state);
  }

  // The same, with the change counts of the issue lists: one per cache, in the order of the
  // `issues` map. A cache's count changes whenever its issue list may have changed, and a count is
  // never given to two contents (nor by two stores) in one process, so equal counts promise equal
  // issue lists.
  template <typename View>
  auto with_issue_versions(View&& view) {
    auto guard = lock_loaded();
    const std::vector<uint64_t> versions = guard->texts.issue_versions(guard->state);
    const AppState& state = guard->state;
    return view(state, versions);
  }

  // The current state's answer text (encode_app_state), made without a copy of the state: put
  // together from the kept texts of its parts, of which only those changed since they were last
  // made are made again. Throws Unrecoverable when the lock is poisoned.
  std::string encoded();

  // The same, under the same lock as a look at the state: nothing when `keep` does not hold.
  std::optional<std::string> encoded_if(const std::function<bool(const AppState&)>& keep);

  // Applies `change` under the lock and rewrites the file; gives a copy of the changed state, or
  // the write's error text (the change stays in memory). Throws Unrecoverable when the lock is
  // poisoned; a change that throws poisons the lock. Any part of the state may change, so every
  // kept text is made again.
  Result<AppState> mutate(const std::function<void(AppState&)>& change);

  // The same as `mutate`, giving the changed state's answer text (as `encoded` does) instead of a
  // copy of the state.
  Result<std::string> mutate_encoded(const std::function<void(AppState&)>& change);

  // The same as `mutate` for callers that do not need the changed state: no copy of the whole
  // state is made.
  Status update(const std::function<void(AppState&)>& change);

  // A change of the project registry (see RegistryEdit), written as `mutate` does; gives the
  // changed state's answer text. The issue caches' kept texts serve again.
  Result<std::string> change_registry(const std::function<void(RegistryEdit&)>& change);

  // A change of the issue cache of `project_path` alone, written as `mutate` does; only the parts
  // it says it changed are made again.
  Status update_cache(const std::string& project_path, const CacheChange& change);

  // The same, giving the cache's answer text (encode_issue_cache) after the change, or "null" when
  // the project has no cache then.
  Result<std::string> update_cache_encoded(const std::string& project_path, const CacheChange& change);

  // A change of the board state of `project_path`, written as `mutate` does; a project without a
  // cache gets an empty one, fetched now. It needs none of the held issue lists, so it does not
  // wait for the load's (only for their texts in the file): the first write of a board after a
  // start does not pay for making them.
  Status update_board_state(const std::string& project_path, const BoardChange& change);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Held {
    AppState state;
    store_internal::KeptTexts texts;
    // While the load's issue lists are being made: the caches' issue lists are empty.
    bool issue_lists_pending = false;
  };

  // The held state under the lock. Throws Unrecoverable when the lock is poisoned.
  Poisonable<Held>::Guard lock_held();
  // The same once the load's issue lists are in place (await_issue_lists).
  Poisonable<Held>::Guard lock_loaded();
  // Waits until the load's issue lists are in place (starting their making when it has not
  // started). Throws Unrecoverable when making them failed.
  void await_issue_lists();
  // Applies a change that may touch any part of the state, and rewrites the file.
  Status change_all(Held& held, const std::function<void(AppState&)>& change);
  Status write_file(Held& held);
  void change_cache(Held& held, const std::string& project_path, const CacheChange& change);
  Status change_board_state(Held& held, const std::string& project_path, const BoardChange& change);

  std::filesystem::path file_;
  Poisonable<Held> held_;
  // Set by load before the store is shared, never changed after; goes before held_ does.
  std::unique_ptr<store_internal::IssueListBuild> build_;
};

}  // namespace quarn
