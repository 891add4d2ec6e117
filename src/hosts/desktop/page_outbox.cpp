/*
 * Collects what the host sends to the page and hands each batch to the page as one script through
 * hooks.evaluate. answer() queues its item and flushes at once. event() flushes at once only when
 * a frame has passed since the last flush; otherwise it asks hooks.schedule_flush for one later
 * flush_due(). page_ is bumped by page_changed(), so answers carrying an older number are dropped.
 * held_ keeps large answers under random tokens until take_answer() or page_changed().
 */
#include "hosts/desktop/page_outbox.h"

#include <random>

#include "hosts/desktop/bridge_script.h"

namespace quarn::gtk {

namespace {

// Each byte gives two hex digits from the low 8 bits of one random_device draw, so 16 bytes give
// 32 characters; for example 0xA7 gives "a7".
std::string random_hex(int bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    const unsigned v = device() & 0xFF;
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0xF]);
  }
  return out;
}

}  // namespace

// Tokens are this random prefix followed by a counter that starts at 1, so no two tokens of one
// outbox are equal.
PageOutbox::PageOutbox(Hooks hooks) : hooks_(std::move(hooks)), token_prefix_(random_hex(16)) {}

std::string PageOutbox::next_token() { return token_prefix_ + std::to_string(++token_counter_); }

PageOutbox::Outcome PageOutbox::answer(uint64_t page, int64_t id, bool ok, std::string value_json, std::string* error) {
  if (page != page_) return Outcome::PageLeft;
  // At 262144 bytes or more, only a fetch item naming the token goes into the script, and the text
  // is kept in held_. This path does not check that the text is JSON.
  if (value_json.size() >= kFetchThreshold) {
    std::string token = next_token();
    items_.push_back(fetch_item(id, ok, token));
    held_.emplace(std::move(token), std::move(value_json));
    flush();
    return Outcome::Fetched;
  }
  auto item = answer_item(id, ok, value_json);
  if (!item) {
    if (error) *error = item.error();
    return Outcome::Refused;
  }
  items_.push_back(std::move(item).value());
  flush();
  return Outcome::Sent;
}

bool PageOutbox::event(std::string_view name, std::string_view payload_json) {
  auto item = event_item(name, payload_json);
  if (!item) return false;
  items_.push_back(std::move(item).value());
  // A flush is already due, and this event goes with it.
  if (flush_scheduled_) return true;
  const auto now = hooks_.now();
  // Example: the last flush was at 100 ms and now is 105 ms. Since 5 < 16, a flush is scheduled
  // ceil(100 + 16 − 105) = 11 ms later.
  if (!last_flush_ || now - *last_flush_ >= kFrame) {
    flush();
    return true;
  }
  flush_scheduled_ = true;
  hooks_.schedule_flush(std::chrono::ceil<std::chrono::milliseconds>(*last_flush_ + kFrame - now));
  return true;
}

void PageOutbox::flush() {
  if (items_.empty()) return;
  // Moving from a vector leaves it in an unspecified state, and clear() makes it empty for
  // certain.
  std::vector<std::string> items = std::move(items_);
  items_.clear();
  // Answers flush here too, so an answer also starts a new frame for events.
  last_flush_ = hooks_.now();
  hooks_.evaluate(deliver_script(items));
}

void PageOutbox::flush_due() {
  flush_scheduled_ = false;
  flush();
}

void PageOutbox::page_changed() {
  ++page_;
  items_.clear();
  held_.clear();
}

std::optional<std::string> PageOutbox::take_answer(std::string_view token) {
  auto it = held_.find(token);
  if (it == held_.end()) return std::nullopt;
  std::string value = std::move(it->second);
  held_.erase(it);
  return value;
}

}  // namespace quarn::gtk
