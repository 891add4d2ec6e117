#pragma once
// What one connection of the browser host still has to send: pieces in order, each sent as it is.
// A large answer (tens of megabytes) is handed over as a shared piece and gathered into each send
// with the pieces around it, never copied into a buffer of the connection nor moved within one.
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <string>

#include "hosts/browser/http_request.h"

namespace quarn::http {

class OutQueue {
 public:
  // Empty texts and pieces are dropped.
  void push(std::string text);
  void push(BodyPiece piece);

  // The bytes not sent yet.
  size_t pending() const { return bytes_; }

  // One non-blocking sendmsg of as many waiting pieces as one call carries; the bytes it took are
  // dropped from the queue. Gives what sendmsg gives (-1 with errno, EAGAIN when the socket is
  // full).
  ssize_t send_some(int fd);

 private:
  void consume(size_t n);

  std::deque<BodyPiece> pieces_;
  size_t first_sent_ = 0;  // of pieces_.front()
  size_t bytes_ = 0;
};

}  // namespace quarn::http
