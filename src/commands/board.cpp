/*
 * Validates and stores the board state a call carries for one project. read_board_order and
 * read_archived_ids check the call's order or id list and keep a running total of each id's bytes
 * as the state file will hold it, refusing the call as soon as that total passes
 * kMaxBoardIdsBytes. board_order_ids reads a stored order back leniently. The two registered
 * commands read and check their arguments, borrow the store, refuse a path holding a NUL, and then
 * replace only their own part of the project's board state.
 */
#include "commands/board.h"

#include <optional>

#include "util/utf8.h"

namespace quarn {

namespace {

// The stored columns, in the order board_order_ids walks them.
constexpr const char* kColumns[] = {"inbox", "ready", "in_progress", "done"};

bool is_stored_column(const std::string& key) {
  for (const char* column : kColumns)
    if (key == column) return true;
  return false;
}

// What one id takes in the state file: its JSON text on a line of its own, indented, with a comma.
constexpr size_t kIdLineOverhead = 12;

// For example, an id of three ASCII letters is written as five bytes with its quotes, so it counts
// 17.
size_t id_line_bytes(const std::string& id) { return json_string_text(id).size() + kIdLineOverhead; }

std::string too_large_text() {
  return "the ids would take more than " + std::to_string(kMaxBoardIdsBytes) + " bytes of the state file";
}

// A project path that holds a NUL names no project; a cache stored under it would be a ghost.
std::optional<Error> refuse_nul_path(const std::string& path) {
  if (!has_nul(path)) return std::nullopt;
  return err("project directory does not exist: " + path);
}

}  // namespace

json read_board_order(const ArgReader& args, const char* key) {
  // Checked where it lies, and copied only once it is known to be a board order.
  const json& order = args.any_ref(key);
  // Null is returned unchanged as the no-order value. An empty object is accepted, and any column
  // may be missing.
  if (order.is_null()) return order;
  if (!order.is_object())
    throw args.refusal(key, "invalid type: " + describe_json(order) +
                                ", expected a board order: an object of the columns `inbox`, `ready`, "
                                "`in_progress` and `done`, each a list of issue ids");
  // One running total covers all columns, so the limit binds the whole order. The first id that
  // passes it refuses the call before the rest is read.
  size_t bytes = 0;
  for (const auto& [column, ids] : order.items()) {
    if (!is_stored_column(column))
      throw args.refusal(key,
                         "unknown column `" + column + "`, expected one of `inbox`, `ready`, `in_progress`, `done`");
    if (!ids.is_array())
      throw args.refusal(
          key, "invalid type: " + describe_json(ids) + ", expected a sequence of issue ids for `" + column + "`");
    for (const auto& id : ids) {
      if (!id.is_string())
        throw args.refusal(key, "invalid type: " + describe_json(id) + ", expected a string in `" + column + "`");
      bytes += id_line_bytes(id.get_ref<const std::string&>());
      if (bytes > kMaxBoardIdsBytes) throw args.refusal(key, too_large_text());
    }
  }
  return order;
}

std::vector<std::string> read_archived_ids(const ArgReader& args, const char* key) {
  std::vector<std::string> ids = args.text_list(key);
  size_t bytes = 0;
  for (const auto& id : ids) {
    bytes += id_line_bytes(id);
    if (bytes > kMaxBoardIdsBytes) throw args.refusal(key, too_large_text());
  }
  return ids;
}

// Unlike read_board_order, this never refuses: a value of another shape gives no ids, a non-array
// column or a non-string id is skipped, and duplicate ids are kept.
std::vector<std::string> board_order_ids(const json& order) {
  std::vector<std::string> ids;
  if (!order.is_object()) return ids;
  for (const char* column : kColumns) {
    auto it = order.find(column);
    if (it == order.end() || !it->is_array()) continue;
    for (const auto& id : *it)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

void register_board_commands(Dispatcher& d) {
  d.add("set_board_order", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    json order = read_board_order(args, "order");
    auto store = borrow<Store>(ctx, args, "store");
    // Checked only after the arguments are read, so a wrongly typed argument is reported first;
    // nothing is written for a refused path.
    if (auto refused = refuse_nul_path(project)) return *refused;
    // The mutation sets only the order. On success the answer is the JSON text null.
    auto stored = store->update_board_state(project, [&](BoardState& board) { board.order = std::move(order); });
    if (!stored) return err("failed to persist board order: " + stored.error());
    return std::string("null");
  });

  d.add("set_archived_ids", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    std::vector<std::string> ids = read_archived_ids(args, "ids");
    auto store = borrow<Store>(ctx, args, "store");
    if (auto refused = refuse_nul_path(project)) return *refused;
    auto stored = store->update_board_state(project, [&](BoardState& board) { board.archived_ids = std::move(ids); });
    if (!stored) return err("failed to persist archived ids: " + stored.error());
    return std::string("null");
  });
}

}  // namespace quarn
