/*
 * Runs the browser host's loopback HTTP server on cpp-httplib. Every route first passes admit,
 * which turns the request headers into the access check's verdict. POST /ipc hands a Call to the
 * main thread and blocks its server thread in PendingCalls until the call is resolved. GET /events
 * streams the broadcaster's frames, and any other GET serves a compiled-in file or trades the
 * start token for a cookie. bind must come before serve and start_url, since it fixes the port and
 * the token the checks compare with.
 */
#include "hosts/browser/server/host_server.h"

#include <httplib.h>

#include <chrono>

#include "hosts/browser/access.h"
#include "hosts/browser/host_calls.h"
#include "hosts/browser/pending_calls.h"
#include "shell/logging.h"
#include "shell/served_files.h"

namespace quarn::http {

namespace {

constexpr const char* kLogTarget = "quarn_host";
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr size_t kMaxBodyBytes = 64u * 1024 * 1024;
// Event streams and calls that wait for their answer each hold a thread.
constexpr size_t kServerThreads = 48;

// Gives the first value and sets duplicated when the header comes more than once; nothing here
// clears the flag, so one repeated header marks the whole set.
std::optional<std::string> single_header(const httplib::Request& req, const char* name, bool& duplicated) {
  size_t count = req.get_header_value_count(name);
  if (count == 0) return std::nullopt;
  if (count > 1) duplicated = true;
  return req.get_header_value(name);
}

RequestHeaders headers_of(const httplib::Request& req) {
  RequestHeaders h;
  h.host = single_header(req, "Host", h.duplicated);
  h.origin = single_header(req, "Origin", h.duplicated);
  h.x_token = single_header(req, "X-Token", h.duplicated);
  // Cookie is the one header allowed several times: the values "a=1" and "b=2" become "a=1; b=2".
  if (req.has_header("Cookie")) {
    // Several Cookie headers are joined as one list.
    std::string cookies;
    for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
      if (!cookies.empty()) cookies += "; ";
      cookies += req.get_header_value("Cookie", i);
    }
    h.cookie = std::move(cookies);
  }
  return h;
}

// Sets the body as a fixed-length content provider: the server library compresses plain bodies
// itself when the client accepts it, with Brotli at its slowest setting (about a second for the
// main script), which loopback traffic has no use for.
void send(httplib::Response& res, std::string body, const std::string& content_type) {
  if (body.empty()) {
    res.set_content(body, content_type);
    return;
  }
  // The provider's lambda owns the shared string, so the body lives as long as the library may
  // still call it; each call writes the slice the library asks for.
  auto data = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(data->size(), content_type,
                           [data](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(data->data() + offset, length);
                           });
}

void refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  send(res, text + "\n", "text/plain");
}

// Looks for a dot only from the last slash on: "/main.js" has an extension, while "/project" and
// "/v1.2/page" have none.
bool has_extension(const std::string& path) {
  size_t slash = path.rfind('/');
  return path.find('.', slash == std::string::npos ? 0 : slash) != std::string::npos;
}

}  // namespace

struct HostServer::Impl {
  ShellContext& ctx;
  EventBroadcaster& events;
  HostOptions options;
  httplib::Server server;
  PendingCalls pending;
  PickerQueue picker;
  std::string token;
  int port = 0;

  Impl(ShellContext& c, EventBroadcaster& e, HostOptions o) : ctx(c), events(e), options(o) {}

  // Runs the checks; answers 403 and gives false when the request may not go on.
  bool admit(const httplib::Request& req, httplib::Response& res, bool needs_token) {
    // needs_token is false only for plain GETs, so the page can load before the cookie is set.
    Verdict verdict = check_request(headers_of(req), token, port, needs_token);
    switch (verdict) {
      case Verdict::Allowed:
        return true;
      case Verdict::BadHost:
        log::warn(kLogTarget, "refused " + req.method + " " + req.path + ": Host is not this host");
        refuse(res, 403, "forbidden: unexpected Host");
        return false;
      case Verdict::ForeignOrigin:
        log::warn(kLogTarget, "refused " + req.method + " " + req.path + ": foreign Origin");
        refuse(res, 403, "forbidden: foreign Origin");
        return false;
      case Verdict::MissingToken:
        log::warn(kLogTarget, "refused " + req.method + " " + req.path + ": no valid token");
        refuse(res, 403, "forbidden: token required");
        return false;
    }
    return false;
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    // Parsing without exceptions gives a discarded value for malformed text, which the check below
    // answers with 400.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
      refuse(res, 400, R"(bad request: expected {"cmd": NAME, "args": {...}})");
      return;
    }
    Call call;
    call.name = body["cmd"].get<std::string>();
    // A missing "args" becomes an empty object; a present one is passed on whatever its JSON type.
    call.args = body.contains("args") ? body["args"] : json::object();
    // The resolver travels inside the call, so whichever thread answers fills this slot; this
    // server thread then blocks in wait, holding one pool thread, while run_call runs on the main
    // thread.
    auto [slot, resolve] = pending.open();
    call.resolve = std::move(resolve);
    ctx.post_main([this, call = std::move(call)]() mutable { run_call(ctx, picker, std::move(call)); });
    std::optional<Answer> answer = pending.wait(slot);
    // No answer means shut_down woke the wait, so the request gets 503 instead of hanging.
    if (!answer) {
      refuse(res, 503, "the host is shutting down");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    send(res, ipc_response_body(*answer), "application/json");
  }

  void handle_events(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    auto stream = events.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    // Shared by every call of the provider, so only the first call writes the comment line and
    // later calls wait for frames.
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, first](size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            static const std::string kHello = ": connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          // next waits up to the keep-alive interval; no value ends the stream, and an empty batch
          // becomes a keep-alive comment, so the connection carries bytes at least every 15
          // seconds.
          auto frames = events.next(*stream, kKeepAliveInterval);
          if (!frames) {
            sink.done();
            return true;
          }
          if (frames->empty()) frames->push_back(": keep-alive\n\n");
          for (const auto& frame : *frames)
            if (!sink.write(frame.data(), frame.size())) return false;
          return true;
        },
        [this, stream](bool) { events.unsubscribe(stream); });
  }

  void handle_picker(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    json body = json::parse(req.body, nullptr, false);
    // A string "path" queues that choice, {"cancel": true} queues a cancelled picker, and anything
    // else, {"cancel": false} included, gets 400.
    if (body.is_object() && body.contains("path") && body["path"].is_string()) {
      picker.push(body["path"].get<std::string>());
    } else if (body.is_object() && body.value("cancel", false) == true) {
      picker.push(std::nullopt);
    } else {
      refuse(res, 400, R"(bad request: expected {"path": "..."} or {"cancel": true})");
      return;
    }
    res.status = 204;
  }

  void serve_file(const std::string& path, httplib::Response& res) {
    // "/" maps to the page, and a missing path without an extension, such as "/project", also gets
    // the page, while a missing "/x.js" is 404.
    std::optional<ServedFile> file = find_served_file(path == "/" ? "/index.html" : path);
    if (!file && !has_extension(path)) file = find_served_file("/index.html");
    if (!file) {
      refuse(res, 404, "not found");
      return;
    }
    if (file->mime_type == "text/html") {
      res.set_header("Content-Security-Policy", page_content_security_policy());
      res.set_header("Cache-Control", "no-cache");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    send(res, std::move(file->content), file->mime_type);
  }

  void handle_get(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, false)) return;
    // The start URL's token is traded for a cookie; the 303 to "/" leaves the token out of the
    // address the page ends up at.
    if (req.path == "/" && req.has_param("token")) {
      if (!tokens_equal(req.get_param_value("token"), token)) {
        refuse(res, 403, "forbidden: wrong token");
        return;
      }
      res.set_header("Set-Cookie", token_cookie(token, port));
      res.set_header("Cache-Control", "no-store");
      res.set_redirect("/", 303);
      return;
    }
    serve_file(req.path, res);
  }

  void install_routes() {
    // Replaces the library's default pool: each event stream and each waiting /ipc call keeps a
    // thread busy, so 48 bounds how many can be open at once.
    server.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kServerThreads).release(); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.Post("/ipc", [this](const httplib::Request& req, httplib::Response& res) { handle_ipc(req, res); });
    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
    if (options.test_hooks)
      server.Post("/test/picker",
                  [this](const httplib::Request& req, httplib::Response& res) { handle_picker(req, res); });
    // The catch-all is registered last; the library tries handlers in registration order, so
    // /events is matched first.
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle_get(req, res); });
  }
};

HostServer::HostServer(ShellContext& ctx, EventBroadcaster& events, HostOptions options)
    : impl_(std::make_unique<Impl>(ctx, events, options)) {
  impl_->install_routes();
}

HostServer::~HostServer() = default;

Result<int> HostServer::bind() {
  int port = impl_->options.port;
  // With port 0 the library picks a free port and returns its number, which is not positive on
  // failure.
  if (port == 0) {
    port = impl_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return err("cannot listen on 127.0.0.1");
  } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
    return err("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  impl_->port = port;
  impl_->token = make_token();
  return port;
}

std::string HostServer::start_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void HostServer::serve() { impl_->server.listen_after_bind(); }

void HostServer::stop() {
  // Waiting calls and event streams are woken before the server stops, so the threads they hold
  // can return.
  impl_->pending.shut_down();
  impl_->events.shut_down();
  impl_->server.stop();
}

}  // namespace quarn::http
