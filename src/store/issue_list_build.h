#pragma once
// The making of a load's issue lists from the parsed document, on a few threads that take the
// caches in turn, in three steps: first the answer text of each list, which the load waits for;
// then, after the load, the file's text of each list, which a write of the board state needs; then
// the held value of every issue. When all file texts are made they are handed over at once, and so
// are the held lists when all are made, each to be put into the state under its lock.
#include <simdjson.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/deferred_reader.h"
#include "store/load_hooks.h"
#include "util/json.h"

namespace quarn::store_internal {

class IssueListBuild {
 public:
  struct List {
    std::string path;
    simdjson::dom::array items;
    std::vector<json> issues;
    std::string compact;
    std::string pretty;  // the list's text in the file, so that the first write need not make it
  };
  // Puts the made lists (or their file texts) in place; what it throws fails the making.
  using Install = std::function<void(std::vector<List>& lists)>;

  IssueListBuild() = default;
  ~IssueListBuild();
  IssueListBuild(const IssueListBuild&) = delete;
  IssueListBuild& operator=(const IssueListBuild&) = delete;

  // Starts up to `helpers` threads, which wait for the lists (make_texts) and stay for both steps.
  // A load starts them before it reads a large file: started later, each would wait for the memory
  // map, which the threads started before it hold while they fill fresh memory. Fewer when the
  // system refuses more.
  void start_threads(size_t helpers);

  // The threads a store of `lists` caches uses besides the caller's: one a core at most, no more
  // than there are lists, and no more than kMaxThreads in all (the work fills memory, which more
  // threads do not fill much faster, and each costs its start).
  static size_t helpers_for(size_t lists);

  // The first step, on the calling thread and the started ones: gives the answer texts of the
  // lists, by project path. Throws what making a text threw, as a load that makes everything at
  // once would. `install_files` takes the file texts (`pretty`) when all are made, `install` the
  // held lists (`issues`) when all are made.
  std::vector<std::pair<std::string, std::string>> make_texts(std::unique_ptr<simdjson::dom::parser> parsed,
                                                              const DeferredLists& read_lists,
                                                              StoreLoadHooks load_hooks, Install install_files,
                                                              Install install);

  // Lets the threads go on to the file texts and then the held values.
  void begin_lists();

  // Throws Unrecoverable when making the lists has failed.
  void throw_if_failed();

  // Waits until the file texts are in place, making some of them meanwhile; throws Unrecoverable
  // when making them failed.
  void wait_file_texts();

  // Waits until the lists are in place, making some of them (and of the file texts) meanwhile;
  // throws Unrecoverable when making them failed.
  void wait();

 private:
  static std::string failure_message(const std::string& fault);
  void make_some_texts();
  // Takes the lists in turn from `next` and runs `step` on each while the making has neither
  // failed nor been stopped; the thread that counts `left` down to nought then runs `after_last`.
  void take_lists(std::atomic<size_t>& next, size_t& left, const std::function<void(List&)>& step,
                  void (IssueListBuild::*after_last)());
  void make_some_file_texts();
  void make_some_lists();
  bool stop_requested();
  // On the thread that made the last file text.
  void finish_file_texts();
  // On the thread that made the last list, once the file texts are in place.
  void finish();
  void record_failure();

  // Given by make_texts, before the threads are let on to the lists, and not changed after.
  Install install_files, install;
  std::unique_ptr<simdjson::dom::parser> parser;  // the document that `lists` points into (reset by finish)
  StoreLoadHooks hooks;
  size_t count = 0;
  std::vector<List> lists;
  std::vector<std::thread> threads;

  std::atomic<size_t> next_text{0}, next_file_text{0}, next_list{0};
  std::atomic<bool> failed{false};

  std::mutex mutex;
  std::condition_variable changed;
  size_t texts_left = 0, file_texts_left = 0, lists_left = 0;
  bool lists_given = false, lists_begun = false, stopping = false, file_texts_done = false, done = false;
  std::exception_ptr text_failure, failure;
  std::string failure_text;
};

}  // namespace quarn::store_internal
