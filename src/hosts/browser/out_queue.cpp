#include "hosts/browser/out_queue.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <memory>
#include <utility>

namespace quarn::http {

namespace {

// Far below IOV_MAX; an answer is a handful of pieces, an event stream's batches a few more.
constexpr size_t kMaxPiecesPerSend = 64;

}  // namespace

void OutQueue::push(std::string text) {
  if (!text.empty()) push(std::make_shared<const std::string>(std::move(text)));
}

void OutQueue::push(BodyPiece piece) {
  if (!piece || piece->empty()) return;
  bytes_ += piece->size();
  pieces_.push_back(std::move(piece));
}

ssize_t OutQueue::send_some(int fd) {
  std::array<iovec, kMaxPiecesPerSend> iov{};
  size_t count = 0;
  for (auto it = pieces_.begin(); it != pieces_.end() && count < iov.size(); ++it, ++count) {
    const size_t skip = count == 0 ? first_sent_ : 0;
    // sendmsg only reads through iov_base; the piece stays const.
    iov[count].iov_base = const_cast<char*>((*it)->data() + skip);
    iov[count].iov_len = (*it)->size() - skip;
  }
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = count;
  const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) consume(static_cast<size_t>(sent));
  return sent;
}

void OutQueue::consume(size_t n) {
  bytes_ -= n;
  while (n > 0) {
    const size_t left = pieces_.front()->size() - first_sent_;
    if (n < left) {
      first_sent_ += n;
      return;
    }
    n -= left;
    pieces_.pop_front();
    first_sent_ = 0;
  }
}

}  // namespace quarn::http
