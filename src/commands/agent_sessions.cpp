#include "commands/agent_sessions.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "sessions_db.h"

namespace quarn {

namespace {

constexpr const char* kDb = "db";

Result<std::string> null_or(const Status& done, const char* prefix) {
  if (!done) return err(prefix + done.error());
  return std::string("null");
}

StoredBase decode_base(const json& object) {
  auto count = object.find("messageCount");
  if (count == object.end() || !count->is_number_integer() || count->get<int64_t>() < 0)
    throw FieldMismatch("expected a non-negative integer for `messageCount`");
  return StoredBase{field_text(object, "revision"), count->get<uint64_t>()};
}

}  // namespace

void register_agent_session_commands(Dispatcher& d) {
  d.add("load_all_agent_sessions", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto db = borrow<SessionsDb>(ctx, args, kDb);
    auto sessions = db->load_all();
    if (!sessions) return err("failed to load agent sessions: " + sessions.error());
    return dump_compact(json(*sessions));
  });

  // What a page needs before it draws: which scopes hold a conversation, with its record's values,
  // its revision and its number of messages, but none of its messages.
  d.add("list_agent_sessions", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto db = borrow<SessionsDb>(ctx, args, kDb);
    auto summaries = db->list_live();
    if (!summaries) return err("failed to list agent sessions: " + summaries.error());
    ordered_json map = ordered_json::object();
    std::sort(summaries->begin(), summaries->end(),
              [](const LiveSessionSummary& a, const LiveSessionSummary& b) { return a.scope_key < b.scope_key; });
    for (const auto& summary : *summaries) map[summary.scope_key] = live_summary_to_json(summary);
    return dump_compact(map);
  });

  // One scope's conversation, with the revision of the save that stored it, so that the page's
  // next save can send only what it changes; null when the scope holds none.
  d.add("load_agent_session", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto scope_key = args.text("scopeKey");
    auto db = borrow<SessionsDb>(ctx, args, kDb);
    auto session = db->load_live_text(scope_key);
    if (!session) return err("failed to load agent session: " + session.error());
    return *session ? std::move(**session) : std::string("null");
  });

  // With `keep` and `base`, the session's messages replace only the stored ones from position
  // `keep` on, over the stored session `base` that this writer saved last: a long conversation's
  // save then carries only what changed since. `revision` names this save, for the next tail.
  d.add("save_agent_session", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto scope_key = args.text("scopeKey");
    auto keep = args.opt_count("keep");
    std::optional<StoredBase> base;
    if (keep) base = args.record("base", {"messageCount", "revision"}, decode_base);
    auto revision = args.opt_text("revision");
    auto session = args.any("session");
    auto db = borrow<SessionsDb>(ctx, args, kDb);
    return null_or(
        base ? db->save_tail(scope_key, *base, *keep, session, revision) : db->save(scope_key, session, revision),
        "failed to persist agent session: ");
  });

  d.add("clear_agent_session", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto scope_key = args.text("scopeKey");
    auto db = borrow<SessionsDb>(ctx, args, kDb);
    return null_or(db->clear(scope_key), "failed to clear agent session: ");
  });

  d.add("archive_agent_session", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto uid = args.text("uid");
    auto scope_key = args.text("scopeKey");
    auto title = args.opt_text("title");
    auto session = args.any("session");
    auto db = borrow<SessionsDb>(ctx, args, kDb);
    return null_or(db->archive_session(uid, scope_key, title, session), "failed to archive agent session: ");
  });

  d.add("list_archived_agent_sessions", Runs::Inline,
        [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
          auto scope_key = args.text("scopeKey");
          auto db = borrow<SessionsDb>(ctx, args, kDb);
          auto summaries = db->list_archived(scope_key);
          if (!summaries) return err("failed to list archived agent sessions: " + summaries.error());
          ordered_json list = ordered_json::array();
          for (const auto& summary : *summaries) list.push_back(archived_summary_to_json(summary));
          return dump_compact(list);
        });

  d.add("load_archived_agent_session", Runs::Inline,
        [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
          auto uid = args.text("uid");
          auto db = borrow<SessionsDb>(ctx, args, kDb);
          auto session = db->load_archived(uid);
          if (!session) return err("failed to load archived agent session: " + session.error());
          return *session ? dump_compact(**session) : std::string("null");
        });

  d.add("delete_archived_agent_session", Runs::Inline,
        [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
          auto uid = args.text("uid");
          auto db = borrow<SessionsDb>(ctx, args, kDb);
          return null_or(db->delete_archived(uid), "failed to delete archived agent session: ");
        });
}

}  // namespace quarn
