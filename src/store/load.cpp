#include "store/store.h"

#include <simdjson.h>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "shell/logging.h"
#include "store/deferred_reader.h"
#include "store/issue_list_build.h"
#include "store/padded_file.h"
#include "store/state_reader.h"
#include "util/errors.h"
#include "util/heap.h"
#include "util/time.h"
#include "util/utf8.h"

namespace quarn {

using store_internal::DeferredLists;
using store_internal::IssueListBuild;
using store_internal::kReservedLoadSize;
using store_internal::open_state_file;
using store_internal::PaddedText;
using store_internal::prepare_parser;
using store_internal::read_padded_deferred;
using store_internal::read_padded_text;

namespace {

constexpr const char* kLogTarget = "app_lib::store";

namespace dom = simdjson::dom;

std::string corrupt_suffix() {
  // state.json.corrupt-20261215T031826.123456789Z: a name per moment, sortable, no colons.
  std::string t = format_rfc3339(utc_now());
  std::string out;
  for (char c : t)
    if (c != '-' && c != ':') out += c;
  return out;
}

}  // namespace

Result<std::shared_ptr<Store>> Store::load(const std::filesystem::path& dir, StoreLoadHooks hooks) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  std::filesystem::path file = dir / "state.json";
  AppState state;
  auto opened = open_state_file(file);
  if (!opened) return opened.take_error();
  if (!*opened) return std::make_shared<Store>(file, std::move(state));
  const size_t measured = (*opened)->measured;
  // The parser's buffers first, outside the heap that the reservation grows: they go when the
  // issue lists are made.
  auto parser = std::make_unique<dom::parser>();
  bool prepared = prepare_parser(*parser, measured);
  // A large state's text fills a lot of fresh memory, which is cheaper in one step of huge pages;
  // once parsed, its memory serves the first answer. (The threads fill their own.)
  std::optional<HeapReservation> heap;
  auto build = std::make_unique<IssueListBuild>();
  if (measured >= kReservedLoadSize) {
    heap.emplace(measured + measured / 4);
    build->start_threads(IssueListBuild::helpers_for(SIZE_MAX));
  }
  auto read = read_padded_text(**opened);
  if (!read) return read.take_error();
  const std::string_view text = read->text();
  if (text.size() > measured && prepared) prepared = prepare_parser(*parser, text.size());
  bool valid_utf8 = false;
  DeferredLists lists;
  std::optional<AppState> direct;
  if (prepared) direct = read_padded_deferred(*parser, text, valid_utf8, lists);
  if (direct) {
    auto store = std::make_shared<Store>(file, std::move(*direct));
    if (lists.empty()) return store;
    if (measured < kReservedLoadSize) build->start_threads(IssueListBuild::helpers_for(lists.size()));
    store->build_ = std::move(build);
    auto install_files = [raw = store.get()](std::vector<IssueListBuild::List>& made) {
      auto guard = raw->lock_held();
      Held& held = *guard;
      // Nothing but the first answer has used the state since the load (every other use waits
      // for these texts at least), so the file's text of each list is in step.
      for (IssueListBuild::List& list : made) held.texts.keep_pretty_issue_list(list.path, std::move(list.pretty));
    };
    auto install = [raw = store.get()](std::vector<IssueListBuild::List>& made) {
      auto guard = raw->lock_held();
      Held& held = *guard;
      // Changes of the board state may have come meanwhile; they leave the lists and the caches'
      // places as they are.
      for (IssueListBuild::List& list : made) held.state.issues.at(list.path).issues = std::move(list.issues);
      held.issue_lists_pending = false;
    };
    auto texts = store->build_->make_texts(std::move(parser), lists, std::move(hooks), std::move(install_files),
                                           std::move(install));
    // The text is parsed: its memory serves the first answer.
    *read = PaddedText{};
    {
      auto guard = store->lock_held();
      Held& held = *guard;
      held.texts.sync(held.state);
      for (auto& [path, compact] : texts) held.texts.keep_compact_issue_list(path, std::move(compact));
      held.issue_lists_pending = true;
    }
    // The held lists are begun now rather than after the first answer: the answer comes no later
    // (measured), and in the application the lists are ready before the interface asks for them.
    store->build_->begin_lists();
    return store;
  }
  if (!valid_utf8) valid_utf8 = is_valid_utf8(text);
  if (valid_utf8)
    if (auto parsed = read_state_file_by_tree(text)) return std::make_shared<Store>(file, std::move(*parsed));
  // Keep the user's file for inspection instead of overwriting it with the default state.
  const char* why = valid_utf8 ? "could not be parsed" : "is not valid UTF-8";
  std::filesystem::path aside = file;
  aside += ".corrupt-" + corrupt_suffix();
  if (::rename(file.c_str(), aside.c_str()) == 0)
    log::warn(kLogTarget, std::string("state.json ") + why + "; moved it to " + aside.string() +
                              " and started from the default state");
  else
    log::warn(kLogTarget, std::string("state.json ") + why + " and could not be moved aside (" + os_error_text(errno) +
                              "); starting from the default state");
  return std::make_shared<Store>(file, std::move(state));
}

}  // namespace quarn
