/*
 * Keeps each accepted connection in a map under a key that rises by one per socket, registered
 * with the epoll set under that key, plus an ordered set holding the keys not yet proven. add puts
 * a socket in both containers, prove takes it out of the set, and close and close_all remove it
 * from epoll before dropping the owning pointer. make_room runs before a new connection is opened
 * and may evict the lowest unproven key, after letting read_waiting read what that client already
 * sent. Every change refreshes the atomic counts through count_open.
 */
#include "hosts/browser/connection_table.h"

#include <sys/epoll.h>

#include <utility>

namespace quarn::http {

ConnectionTable::ConnectionTable(int epoll_fd, uint64_t first_key, size_t max_connections, size_t max_unproven)
    : epoll_fd_(epoll_fd), max_connections_(max_connections), max_unproven_(max_unproven), next_key_(first_key) {}

bool ConnectionTable::make_room(const std::function<void(Connection&)>& read_waiting) {
  // At the unproven limit one unproven connection is removed, or proves itself and another goes;
  // this also frees a slot against max_connections_.
  if (unproven_.size() >= max_unproven_ && evict_oldest_unproven(read_waiting)) return true;
  if (connections_.size() < max_connections_) return true;
  // Reached only with the open connections at their limit: succeeds only if an unproven one goes,
  // so with all of them proven the answer is false.
  return evict_oldest_unproven(read_waiting) && connections_.size() < max_connections_;
}

bool ConnectionTable::evict_oldest_unproven(const std::function<void(Connection&)>& read_waiting) {
  while (!unproven_.empty()) {
    // std::set keeps keys ascending and keys come from next_key_++, so the first key is the oldest
    // connection.
    const uint64_t oldest = *unproven_.begin();
    Connection& c = *connections_.at(oldest);
    // read_waiting may prove the connection or close and destroy it, so after this call only the
    // key is used, never `c`.
    if (c.state == Connection::State::Reading) read_waiting(c);
    if (connections_.count(oldest) == 0) return true;  // it closed meanwhile
    if (unproven_.count(oldest) == 0) continue;        // it proved itself
    close(oldest);
    return true;
  }
  return false;
}

Connection* ConnectionTable::add(Fd socket) {
  auto c = std::make_unique<Connection>();
  // The key is used up even when epoll refuses the socket below.
  c->key = next_key_++;
  c->fd = std::move(socket);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.u64 = c->key;
  // On failure `c`, holding the socket, is destroyed and nothing enters the map or the set.
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd.get(), &ev) != 0) return nullptr;
  // Recorded so that watch can skip an epoll_ctl when nothing changes.
  c->events = ev.events;
  // Taken before the move; the map's unique_ptr keeps the object at this address.
  Connection* added = c.get();
  unproven_.insert(c->key);
  connections_.emplace(c->key, std::move(c));
  count_open();
  return added;
}

Connection* ConnectionTable::find(uint64_t key) {
  auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : it->second.get();
}

void ConnectionTable::watch(Connection& c, uint32_t wanted) {
  if (c.events == wanted) return;
  epoll_event ev{};
  ev.events = wanted;
  ev.data.u64 = c.key;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd.get(), &ev);
  c.events = wanted;
}

void ConnectionTable::prove(Connection& c) {
  // Proving twice changes nothing.
  if (c.proven) return;
  c.proven = true;
  unproven_.erase(c.key);
  count_open();
}

void ConnectionTable::close(uint64_t key) {
  auto it = connections_.find(key);
  if (it == connections_.end()) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second->fd.get(), nullptr);
  // Erasing destroys the Connection with its fd, after its epoll registration was removed above.
  connections_.erase(it);
  unproven_.erase(key);
  count_open();
}

void ConnectionTable::close_all() {
  // Every fd leaves the epoll set before clear() destroys its connection.
  for (auto& [key, c] : connections_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd.get(), nullptr);
  connections_.clear();
  unproven_.clear();
  count_open();
}

void ConnectionTable::count_open() {
  // Other threads read these atomics instead of the containers, which only this thread touches.
  open_count_ = connections_.size();
  unproven_count_ = unproven_.size();
}

}  // namespace quarn::http
