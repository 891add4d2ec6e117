/*
 * Makes a load's issue lists from the parsed document in three phases on the caller and the helper
 * threads: answer texts, file texts, then held values. Helpers started by start_threads wait on
 * `changed` until make_texts hands over the lists, join the answer texts, then wait for
 * begin_lists before going on to file texts and held values. In each phase a shared atomic index
 * gives every list to one thread, and the thread that counts that phase's remaining lists down to
 * nought runs its closing step (finish_file_texts, then finish). Counters, flags and failures are
 * kept under `mutex`; the atomic `failed` only lets workers skip the lists left after a fault.
 */
#include "store/issue_list_build.h"

#include <algorithm>
#include <system_error>

#include "shell/logging.h"
#include "shell/runtime.h"
#include "store/kernel_read.h"
#include "store/parsed_text.h"
#include "store/parsed_value.h"
#include "store/state_layout.h"
#include "store/text_writer.h"
#include "util/errors.h"

namespace quarn::store_internal {

namespace dom = simdjson::dom;

namespace {

constexpr const char* kLogTarget = "app_lib::store";

}  // namespace

IssueListBuild::~IssueListBuild() {
  {
    // Setting `stopping` wakes threads parked in either wait; a thread already past the first one
    // still counts its phases down, but take_lists skips every step and no install runs, so each
    // join can end.
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  for (auto& t : threads) t.join();
}

void IssueListBuild::start_threads(size_t helpers) {
  threads.reserve(threads.size() + helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([this] {
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [this] { return lists_given || stopping; });
          // Woken by `stopping` before any lists were given: there is nothing to make.
          if (!lists_given) return;
        }
        make_some_texts();
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [this] { return lists_begun || stopping; });
        }
        make_some_file_texts();
        make_some_lists();
      });
    } catch (const std::system_error&) {
      // When the system refuses a thread, the threads already started are kept and the work is
      // shared among fewer.
      break;
    }
  }
}

size_t IssueListBuild::helpers_for(size_t lists) {
  constexpr size_t kMaxThreads = 8;
  const size_t cores = available_cores();
  // With 4 cores and 10 lists: min(4, 10, 8) - 1 = 3 helpers; with 0 or 1 list it gives 0, so the
  // caller works alone.
  return std::min({cores, std::max<size_t>(lists, 1), kMaxThreads}) - 1;
}

std::vector<std::pair<std::string, std::string>> IssueListBuild::make_texts(std::unique_ptr<dom::parser> parsed,
                                                                            const DeferredLists& read_lists,
                                                                            StoreLoadHooks load_hooks,
                                                                            Install install_file_texts,
                                                                            Install install_lists) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    install_files = std::move(install_file_texts);
    install = std::move(install_lists);
    parser = std::move(parsed);
    hooks = std::move(load_hooks);
    count = texts_left = file_texts_left = lists_left = read_lists.size();
    lists.reserve(count);
    // Each `items` points into the document owned by `parser`, which therefore lives until finish
    // resets it.
    for (const auto& [path, items] : read_lists) lists.push_back(List{path, items, {}, {}, {}});
    lists_given = true;
  }
  changed.notify_all();
  make_some_texts();
  std::unique_lock<std::mutex> lock(mutex);
  // Waits for texts still being made by helpers; each helper counts down under the mutex after
  // storing its text.
  changed.wait(lock, [this] { return texts_left == 0; });
  // Only the first text failure is rethrown; the other texts are skipped once `failed` is set.
  if (text_failure) std::rethrow_exception(text_failure);
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(count);
  for (List& list : lists) texts.emplace_back(list.path, std::move(list.compact));
  return texts;
}

void IssueListBuild::begin_lists() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A second call returns without notifying.
    if (lists_begun) return;
    lists_begun = true;
  }
  changed.notify_all();
}

void IssueListBuild::throw_if_failed() {
  std::lock_guard<std::mutex> lock(mutex);
  // A failure is reported only once `done` is set, so nothing is thrown while finish may still
  // replace it.
  if (done && failure) throw Unrecoverable(failure_message(failure_text));
}

void IssueListBuild::wait_file_texts() {
  begin_lists();
  make_some_file_texts();
  bool fault = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return file_texts_done; });
    fault = failure != nullptr;
  }
  // The failure is told once the making has ended, as to every other use.
  if (fault) wait();
}

void IssueListBuild::wait() {
  begin_lists();
  make_some_file_texts();
  make_some_lists();
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return done; });
  if (failure) throw Unrecoverable(failure_message(failure_text));
}

std::string IssueListBuild::failure_message(const std::string& fault) {
  return "the issue lists of state.json could not be made: " + fault;
}

void IssueListBuild::make_some_texts() {
  for (;;) {
    // Each index goes to one thread only; indices past `count` end the loop.
    const size_t i = next_text.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    List& list = lists[i];
    try {
      // After a failure the lists left are skipped but still counted down, so `texts_left` reaches
      // nought and make_texts wakes.
      if (!failed.load(std::memory_order_relaxed)) {
        if (hooks.before_issue_text) hooks.before_issue_text(list.path);
        // The text's room comes from this thread's heap: its first touch of each page costs this
        // thread, not the caller.
        StateWriter<Layout::Compact> w;
        w.reserve(64 + kCompactBytesPerIssue * list.items.size());
        write_parsed_issue_list(w, list.items, kCacheIndent);
        list.compact = w.take();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!text_failure) text_failure = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--texts_left == 0) changed.notify_all();
  }
}

void IssueListBuild::record_failure() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!failure) failure = std::current_exception();
  failed.store(true, std::memory_order_relaxed);
}

void IssueListBuild::take_lists(std::atomic<size_t>& next, size_t& left, const std::function<void(List&)>& step,
                                void (IssueListBuild::*after_last)()) {
  for (;;) {
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    try {
      // A skipped list is still counted below, so `after_last` runs exactly once, on the thread
      // that takes the count to nought.
      if (!failed.load(std::memory_order_relaxed) && !stop_requested()) step(lists[i]);
    } catch (...) {
      record_failure();
    }
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = --left == 0;
    }
    // Runs outside the lock: finish waits on `changed` with the same mutex.
    if (last) (this->*after_last)();
  }
}

void IssueListBuild::make_some_file_texts() {
  take_lists(
      next_file_text, file_texts_left,
      [this](List& list) {
        if (hooks.before_file_text) hooks.before_file_text(list.path);
        StateWriter<Layout::Pretty> w;
        w.reserve(64 + kPrettyBytesPerIssue * list.items.size());
        write_parsed_issue_list(w, list.items, kCacheIndent);
        list.pretty = w.take();
        // The first write of the file hands this text to the kernel: it reads it sooner, here.
        ready_for_kernel_read(list.pretty);
      },
      &IssueListBuild::finish_file_texts);
}

void IssueListBuild::finish_file_texts() {
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // With a failure or a stop nothing is installed, yet `file_texts_done` is still set below, so
    // finish and wait_file_texts can go on.
    keep = !failure && !stopping;
  }
  if (keep) {
    try {
      install_files(lists);
    } catch (...) {
      record_failure();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    file_texts_done = true;
  }
  changed.notify_all();
}

void IssueListBuild::make_some_lists() {
  take_lists(
      next_list, lists_left,
      [this](List& list) {
        if (hooks.before_issue_list) hooks.before_issue_list(list.path);
        list.issues.reserve(list.items.size());
        // held_value reads the parsed document, which is why finish resets the parser only after
        // this phase.
        for (dom::element item : list.items) list.issues.push_back(held_value(item));
      },
      &IssueListBuild::finish);
}

bool IssueListBuild::stop_requested() {
  std::lock_guard<std::mutex> lock(mutex);
  return stopping;
}

void IssueListBuild::finish() {
  std::exception_ptr fault;
  bool stop = false;
  {
    // A file text may still be in the making, from the parsed document that goes below.
    std::unique_lock<std::mutex> lock(mutex);
    // The last held list can be made before the last file text's install has ended.
    changed.wait(lock, [this] { return file_texts_done; });
    fault = failure;
    stop = stopping;
  }
  if (!fault && !stop) {
    try {
      install(lists);
    } catch (...) {
      // An install failure is kept only in `fault`, and reaches `failure` below.
      fault = std::current_exception();
    }
  }
  std::string fault_text;
  if (fault) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      fault_text = e.what();
    } catch (...) {
      fault_text = "unknown fault";
    }
    log::error(kLogTarget, failure_message(fault_text));
  }
  // The parsed document is no longer needed; no thread reads it any more.
  parser.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces `failure` with the fault seen here, which is the earlier failure or the install's
    // own.
    failure = fault;
    failure_text = std::move(fault_text);
    done = true;
  }
  changed.notify_all();
}

}  // namespace quarn::store_internal
