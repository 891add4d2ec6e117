#pragma once
// The kept texts of a state's parts, from which its answer text and its file's text are put
// together: each piece is made again only after a change of what it shows, and each cache's issue
// list carries a change count.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"
#include "util/result.h"

namespace quarn::store_internal {

class KeptTexts {
 public:
  // Brings the entries in step with the state's caches: drops the texts of caches that are gone
  // and adds those of new ones (all to be made), with a new count.
  void sync(const AppState& state);
  // Every text is to be made again, and every cache's count is new: any part may have changed.
  void forget();
  // The state's own text around the caches is to be made again.
  void outer_changed();
  // The cache of `path`, which has texts (after sync), changed its issue list (which gives it a
  // new count), or the rest of it.
  void cache_changed(const std::string& path, bool issues, bool rest);

  // Whether the answer texts of every cache's issue list are kept (as the load leaves them), and
  // the same for their file texts (as the load's threads leave them).
  bool compact_issue_lists_kept(const AppState& state) const;
  bool file_issue_lists_kept(const AppState& state) const;
  // Keeps `text` as the answer text of the issue list of the cache of `path` (after sync).
  void keep_compact_issue_list(const std::string& path, std::string text);
  // Keeps `text` as the file's text of that list, when the cache still has texts.
  void keep_pretty_issue_list(const std::string& path, std::string text);

  // The change counts of the caches' issue lists, in the order of the state's `issues` map. A
  // count is never given to two contents (nor by two stores) in one process.
  std::vector<uint64_t> issue_versions(const AppState& state);

  // The state's answer text (encode_app_state), and that of the cache of `path` ("null" when the
  // state has none), from the kept pieces.
  std::string answer(const AppState& state);
  std::string cache_answer(const AppState& state, const std::string& path);

  // Writes the state's file text to `file` (write_state_text_atomic) from the kept pieces.
  Status write_file(const std::filesystem::path& file, const AppState& state);

  // The text of one issue cache in one layout, in three pieces: up to the issue list, the list,
  // and the rest.
  struct CachePieces {
    std::string head, issues, tail;
    bool issues_stale = true, rest_stale = true;
  };
  struct CacheText {
    uint64_t issues_version = 0;
    CachePieces pretty, compact;
  };
  // The state's own text around the issue caches in one layout: before the `issues` map and after.
  struct OuterPieces {
    std::string before, after;
    bool stale = true;
  };

 private:
  // One entry for each entry of the state's `issues` map, by the same key (see sync).
  std::map<std::string, CacheText> texts_;
  OuterPieces pretty_outer_, compact_outer_;
};

}  // namespace quarn::store_internal
