/*
 * Builds the host's HTTP routes on an HttpServer through two callbacks: check_head judges each
 * request on its head alone, and handle routes the ones that pass. /ipc parses a JSON call, posts
 * it to the main thread and defers the reply until the call's resolve runs; /events gives back a
 * stream start position; other GETs serve interface files or trade a token query for a cookie.
 * bind must come before serving, because it sets the port and token that every check compares
 * against.
 */
#include "hosts/browser/host_server.h"

#include "hosts/browser/access.h"
#include "hosts/browser/host_calls.h"
#include "shell/logging.h"
#include "util/json.h"

namespace quarn::http {

namespace {

constexpr const char* kLogTarget = "quarn_host";

// Gives the first value; more than one header of this name sets the flag shared by all headers of
// the request.
std::optional<std::string> single_header(const Request& req, const char* name, bool& duplicated) {
  size_t count = req.header_count(name);
  if (count == 0) return std::nullopt;
  if (count > 1) duplicated = true;
  return req.header(name);
}

RequestHeaders headers_of(const Request& req) {
  RequestHeaders h;
  h.host = single_header(req, "host", h.duplicated);
  h.origin = single_header(req, "origin", h.duplicated);
  h.x_token = single_header(req, "x-token", h.duplicated);
  // Several Cookie headers are joined as one list.
  for (const auto& [name, value] : req.headers) {
    if (name != "cookie") continue;
    // Two Cookie headers "a=1" and "b=2" become "a=1; b=2".
    h.cookie = h.cookie ? *h.cookie + "; " + value : value;
  }
  return h;
}

Response text(int status, const std::string& body) {
  return Response{status, {{"Content-Type", "text/plain"}}, body + "\n"};
}

// Looks for a dot only after the last slash: "/app.js" has an extension, "/assets.v2/app" has
// none.
bool has_extension(const std::string& path) {
  size_t slash = path.rfind('/');
  return path.find('.', slash == std::string::npos ? 0 : slash) != std::string::npos;
}

}  // namespace

struct HostServer::Impl {
  ShellContext& ctx;
  EventLog& events;
  HostOptions options;
  PickerQueue picker;
  std::string token;
  int port = 0;
  HttpServer server;

  // options is declared before server, so options.limits is set by the time server is built; the
  // lambdas read token and port, which bind fills in later.
  Impl(ShellContext& c, EventLog& e, HostOptions o)
      : ctx(c),
        events(e),
        options(std::move(o)),
        server([this](const Request& head) { return check_head(head); },
               [this](const Request& req, const Complete& complete) { return handle(req, complete); }, e,
               options.limits) {}

  bool needs_token(const Request& req) const {
    // /test/picker needs the token only with test hooks on; otherwise it is handled like any other
    // path.
    return req.path == "/ipc" || req.path == "/events" || (options.test_hooks && req.path == "/test/picker");
  }

  // Every request is checked on its head alone, so that nothing of a refused request's body is
  // read. Only a request with the token may carry a body: every route that reads one needs it.
  HeadVerdict check_head(const Request& head) {
    const RequestHeaders headers = headers_of(head);
    HeadVerdict verdict;
    // First asks check_request for an authorisation with the token required.
    verdict.authorised = check_request(headers, token, port, true) == Verdict::Allowed;
    if (!verdict.authorised && head.path == "/") {
      // On "/" a token query can authorise instead, with the other checks still made but the token
      // not required.
      auto token_param = head.query_value("token");
      verdict.authorised = token_param && tokens_equal(*token_param, token) &&
                           check_request(headers, token, port, false) == Verdict::Allowed;
    }
    // The route's own checks run separately, and their refusal takes precedence over the body rule
    // below.
    if (auto refused = refusal(head, needs_token(head))) {
      verdict.refusal = std::move(*refused);
    } else if (!verdict.authorised && head.content_length > 0) {
      log::warn(kLogTarget, "refused " + head.method + " " + head.path + ": a body without a valid token");
      verdict.refusal = text(403, "forbidden: token required");
    }
    return verdict;
  }

  // The checks of every request; the refusal when it may not go on.
  std::optional<Response> refusal(const Request& req, bool needs_token) {
    switch (check_request(headers_of(req), token, port, needs_token)) {
      case Verdict::Allowed:
        return std::nullopt;
      case Verdict::BadHost:
        log::warn(kLogTarget, "refused " + req.method + " " + req.path + ": Host is not this host");
        return text(403, "forbidden: unexpected Host");
      case Verdict::ForeignOrigin:
        log::warn(kLogTarget, "refused " + req.method + " " + req.path + ": foreign Origin");
        return text(403, "forbidden: foreign Origin");
      case Verdict::MissingToken:
        log::warn(kLogTarget, "refused " + req.method + " " + req.path + ": no valid token");
        return text(403, "forbidden: token required");
    }
    // Reached only if check_request returns a value none of the cases name.
    return text(403, "forbidden");
  }

  HandlerOutcome handle_ipc(const Request& req, const Complete& complete) {
    std::string parse_error;
    std::optional<json> parsed = parse_json_limited(req.body, &parse_error);
    // The parser's own error text goes back in the 400.
    if (!parsed) return HandlerOutcome::respond(text(400, "bad request: " + parse_error));
    json& body = *parsed;
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
      return HandlerOutcome::respond(text(400, R"(bad request: expected {"cmd": NAME, "args": {...}})"));
    Call call;
    call.name = body["cmd"].get<std::string>();
    // Moved, not copied: a copy of a value recurses over its whole depth.
    call.args = body.contains("args") ? std::move(body["args"]) : json::object();
    // complete is captured by value, so the answer can be sent long after handle has returned.
    call.resolve = [complete](Answer answer) {
      Response res{200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}};
      res.pieces = ipc_response_body(std::move(answer));
      complete(std::move(res));
    };
    // The call runs later on the main thread; defer tells the server that the reply will come
    // through complete.
    ctx.post_main([this, call = std::move(call)]() mutable { run_call(ctx, picker, std::move(call)); });
    return HandlerOutcome::defer();
  }

  HandlerOutcome handle_events(const Request& req) {
    auto last = req.header("last-event-id");
    Response head{200, {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}}, {}};
    // start_for turns the Last-Event-ID header, if present, into the stream's first id.
    return HandlerOutcome::event_stream(events.start_for(last ? std::optional<std::string_view>(*last) : std::nullopt),
                                        std::move(head));
  }

  Response handle_picker(const Request& req) {
    // Unparsable JSON becomes a null value, which matches neither shape and gets a 400.
    json body = parse_json_limited(req.body).value_or(json());
    if (body.is_object() && body.contains("path") && body["path"].is_string()) {
      picker.push(body["path"].get<std::string>());
    } else if (body.is_object() && body.value("cancel", false) == true) {
      picker.push(std::nullopt);
    } else {
      return text(400, R"(bad request: expected {"path": "..."} or {"cancel": true})");
    }
    return Response{204, {}, {}};
  }

  Response serve_file(const std::string& path) {
    if (!options.find_file) return text(404, "not found");
    // "/" maps to /index.html.
    std::optional<ServedFile> file = options.find_file(path == "/" ? "/index.html" : path);
    // A path with no extension that names no file gets the interface page instead of a 404.
    if (!file && !has_extension(path)) file = options.find_file("/index.html");
    if (!file) return text(404, "not found");
    Response res{200, {{"Content-Type", file->mime_type}}, std::move(file->content)};
    // Only HTML responses carry the page policy and no-cache.
    if (file->mime_type == "text/html") {
      res.set_header("Content-Security-Policy", options.page_policy);
      res.set_header("Cache-Control", "no-cache");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    return res;
  }

  Response handle_get(const Request& req) {
    if (auto token_param = req.query_value("token"); req.path == "/" && token_param) {
      // A wrong token is refused outright; the right one gets a cookie and a 303 to "/" without
      // the query.
      if (!tokens_equal(*token_param, token)) return text(403, "forbidden: wrong token");
      return Response{
          303, {{"Set-Cookie", token_cookie(token, port)}, {"Cache-Control", "no-store"}, {"Location", "/"}}, {}};
    }
    return serve_file(req.path);
  }

  // A request whose head passed check_head.
  HandlerOutcome handle(const Request& req, const Complete& complete) {
    // HEAD is routed like GET here.
    const bool is_get = req.method == "GET" || req.method == "HEAD";
    if (needs_token(req)) {
      if (req.path == "/ipc" && req.method == "POST") return handle_ipc(req, complete);
      if (req.path == "/events" && req.method == "GET") return handle_events(req);
      if (req.path == "/test/picker" && req.method == "POST") return HandlerOutcome::respond(handle_picker(req));
      // A token route with any other method gets 405.
      return HandlerOutcome::respond(text(405, "method not allowed"));
    }
    // A path that needs no token accepts only GET and HEAD; any other method gets 404.
    if (!is_get) return HandlerOutcome::respond(text(404, "not found"));
    return HandlerOutcome::respond(handle_get(req));
  }
};

HostServer::HostServer(ShellContext& ctx, EventLog& events, HostOptions options)
    : impl_(std::make_unique<Impl>(ctx, events, std::move(options))) {}

HostServer::~HostServer() = default;

Result<int> HostServer::bind() {
  auto port = impl_->server.bind(impl_->options.port);
  if (!port) return port;
  impl_->port = *port;
  // The token is made only after the port is bound, so a failed bind returns its error with no
  // token.
  impl_->token = make_token();
  return port;
}

std::string HostServer::start_url() const {
  // The token appears in clear in this URL.
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& HostServer::token() const { return impl_->token; }

void HostServer::serve() { impl_->server.serve(); }

void HostServer::stop() { impl_->server.stop(); }

size_t HostServer::open_connections() const { return impl_->server.open_connections(); }

size_t HostServer::unproven_connections() const { return impl_->server.unproven_connections(); }

}  // namespace quarn::http
