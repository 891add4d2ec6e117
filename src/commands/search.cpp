#include "commands/search.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include "embed.h"
#include "util/utf8.h"

namespace quarn {

namespace {

constexpr uint64_t kDefaultTopK = 20;

}  // namespace

namespace {

// The parts of an issue that make its document; nothing for an issue without a string id.
struct IssueText {
  const std::string* id;
  std::string_view title;
  std::string_view description;  // empty, or what follows the title after "\n"
};

std::optional<IssueText> issue_text(const json& issue) {
  if (!issue.is_object()) return std::nullopt;
  auto id = issue.find("id");
  if (id == issue.end() || !id->is_string()) return std::nullopt;
  IssueText out{&id->get_ref<const std::string&>(), {}, {}};
  if (auto title = issue.find("title"); title != issue.end() && title->is_string())
    out.title = title->get_ref<const std::string&>();
  if (auto d = issue.find("description"); d != issue.end() && d->is_string())
    out.description = d->get_ref<const std::string&>();
  return out;
}

bool same_text(const Doc& doc, const IssueText& issue) {
  std::string_view text = doc.text;
  if (*issue.id != doc.id) return false;
  if (issue.description.empty()) return text == issue.title;
  return text.size() == issue.title.size() + 1 + issue.description.size() && text.starts_with(issue.title) &&
         text[issue.title.size()] == '\n' && text.ends_with(issue.description);
}

}  // namespace

namespace {

void add_docs(std::vector<Doc>& docs, const IssueCache& cache) {
  for (const auto& issue : cache.issues) {
    auto parts = issue_text(issue);
    if (!parts) continue;
    Doc doc;
    doc.id = *parts->id;
    doc.text.reserve(parts->title.size() + (parts->description.empty() ? 0 : 1 + parts->description.size()));
    doc.text = parts->title;
    if (!parts->description.empty()) {
      doc.text += '\n';
      doc.text += parts->description;
    }
    docs.push_back(std::move(doc));
  }
}

}  // namespace

std::vector<Doc> build_docs(const std::map<std::string, IssueCache>& issues) {
  std::vector<Doc> docs;
  size_t count = 0;
  for (const auto& [path, cache] : issues) count += cache.issues.size();
  docs.reserve(count);
  for (const auto& [path, cache] : issues) add_docs(docs, cache);
  return docs;
}

std::shared_ptr<const DocList> docs_for(const std::map<std::string, IssueCache>& issues,
                                        const std::vector<uint64_t>& versions, const DocList* known) {
  // Only a list made from sources tells its sources' documents apart.
  if (known && (known->ends.size() != known->versions.size() ||
                known->docs.size() != (known->ends.empty() ? 0 : known->ends.back())))
    known = nullptr;
  if (known && known->versions == versions) return nullptr;
  if (versions.size() != issues.size()) {
    // Counts that do not describe these caches: the documents alone, with no sources to go by.
    return std::make_shared<const DocList>(DocList{build_docs(issues), {}, {}});
  }
  // The documents of a cache whose count the known list holds are taken from there.
  std::unordered_map<uint64_t, size_t> known_at;
  if (known)
    for (size_t i = 0; i < known->versions.size(); ++i) known_at.emplace(known->versions[i], i);
  auto list = std::make_shared<DocList>();
  size_t count = 0;
  for (const auto& [path, cache] : issues) count += cache.issues.size();
  list->docs.reserve(count);
  list->versions = versions;
  list->ends.reserve(versions.size());
  size_t source = 0;
  for (const auto& [path, cache] : issues) {
    auto it = known_at.find(versions[source]);
    if (it != known_at.end()) {
      size_t begin = it->second == 0 ? 0 : known->ends[it->second - 1];
      list->docs.insert(list->docs.end(), known->docs.begin() + static_cast<std::ptrdiff_t>(begin),
                        known->docs.begin() + static_cast<std::ptrdiff_t>(known->ends[it->second]));
    } else {
      add_docs(list->docs, cache);
    }
    list->ends.push_back(list->docs.size());
    ++source;
  }
  return list;
}

bool docs_match(const std::vector<Doc>& docs, const std::map<std::string, IssueCache>& issues) {
  size_t next = 0;
  for (const auto& [path, cache] : issues) {
    for (const auto& issue : cache.issues) {
      auto parts = issue_text(issue);
      if (!parts) continue;
      if (next == docs.size() || !same_text(docs[next], *parts)) return false;
      ++next;
    }
  }
  return next == docs.size();
}

std::unordered_set<std::string> project_issue_ids(const std::map<std::string, IssueCache>& issues,
                                                  const std::string& project_path) {
  std::unordered_set<std::string> ids;
  auto it = issues.find(project_path);
  if (it == issues.end()) return ids;
  for (const auto& issue : it->second.issues) {
    if (!issue.is_object()) continue;
    auto id = issue.find("id");
    if (id != issue.end() && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

void register_search_commands(Dispatcher& d) {
  d.add("semantic_search", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string query = args.text("query");
    std::optional<uint64_t> top_k = args.opt_count("topK");
    std::optional<std::string> project_filter = args.opt_text("projectFilter");
    auto store = borrow<Store>(ctx, args, "store");
    auto embedder = borrow<Embedder>(ctx, args, "embedder");
    auto index = borrow<EmbedIndex>(ctx, args, "index");

    // A filter path that holds a NUL can name no project.
    if (project_filter && has_nul(*project_filter)) return err("project directory does not exist: " + *project_filter);

    std::string trimmed = trim_unicode_space(query);
    if (trimmed.empty()) return std::string("[]");
    // The documents the index was last brought in step with serve again while no issue list has
    // changed since (the store's change counts tell, without a look at the issues); after a change
    // only the changed caches' documents are made anew.
    std::shared_ptr<const DocList> docs = index->remembered_docs();
    std::optional<std::unordered_set<std::string>> filter;
    // Read in place under the store's lock: a copy of the whole state would cost more than the
    // search itself.
    store->with_issue_versions([&](const AppState& state, const std::vector<uint64_t>& versions) {
      if (auto fresh = docs_for(state.issues, versions, docs.get())) docs = std::move(fresh);
      if (project_filter) filter = project_issue_ids(state.issues, *project_filter);
    });
    if (docs->docs.empty()) return std::string("[]");
    uint64_t k = top_k.value_or(kDefaultTopK);

    auto job = ctx.runtime.spawn_blocking([index, embedder, docs = std::move(docs), filter = std::move(filter), trimmed,
                                           k]() -> Result<std::vector<ScoredId>> {
      if (Status ensured = index->ensure(*embedder, docs); !ensured) return ensured.take_error();
      auto vector = embed_query(*embedder, trimmed);
      if (!vector) return vector.take_error();
      return index->search(*vector, k, filter ? &*filter : nullptr);
    });
    auto joined = Runtime::join(job, "semantic search task failed: ");
    if (!joined) return joined.take_error();
    if (!*joined) return joined->take_error();
    return scored_ids_json(**joined);
  });
}

}  // namespace quarn
