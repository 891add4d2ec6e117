#pragma once
// Test fixtures of the self-update facility: a minisign key pair made at test time that writes
// key and signature files in minisign's formats, and a feed server on 127.0.0.1.
#include <httplib.h>
#include <sodium.h>

#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/json.h"

namespace quarn::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

inline std::string bytes_of(const unsigned char* data, size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

// A minisign key pair: writes the public-key file and signature files as minisign does.
struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<unsigned char, 8> key_id{};

  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    return bytes_of(sig.data(), sig.size());
  }

  // What the configuration holds: the Base64 of the two-line public-key file.
  std::string pubkey_setting() const {
    std::string file =
        "untrusted comment: minisign public key\n" +
        base64("Ed" + bytes_of(key_id.data(), key_id.size()) + bytes_of(public_key.data(), public_key.size())) + "\n";
    return base64(file);
  }

  // The text of a signature file for `content` (which may be a mapped file's bytes).
  std::string signature_file(std::string_view content, bool prehashed = true,
                             const std::string& trusted_comment = "timestamp:1765800000\tfile:quarn-dashboard") const {
    std::string sig;
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(content.data()),
                         content.size(), nullptr, 0);
      sig = detached(bytes_of(hash.data(), hash.size()));
    } else {
      sig = detached(content);
    }
    std::string global = detached(sig + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id.data(), key_id.size()) + sig) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
  }
};

// The feed and its packages on 127.0.0.1.
struct FeedServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};
  std::mutex mutex;
  httplib::Params last_query;

  FeedServer() {
    // Recorded before the handler answers: a logger runs after the answer is sent, when the
    // client may already have returned and the test read the record.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      ++requests;
      std::lock_guard<std::mutex> lock(mutex);
      if (req.path == "/updater") last_query = req.params;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~FeedServer() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // The feed offers `answer` (a JSON object) with status 200.
  void offer(const json& answer) {
    server.Get("/updater", [answer](const httplib::Request&, httplib::Response& res) {
      res.set_content(answer.dump(), "application/json");
    });
  }
  void serve_package(const std::string& path, const std::string& content) {
    server.Get(path, [content](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
  }
};

inline json offer_of(const std::string& version, const std::string& url, const std::string& signature_file) {
  return {{"version", version}, {"url", url}, {"signature", base64(signature_file)}};
}

// Sends one byte of `body` every `pause` until the client goes or `stop` is set; counts the bytes
// sent. A server that does this to a request is never idle long enough to count as stalled.
struct Drip {
  std::chrono::milliseconds pause{500};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<int> open{0};  // requests being dripped to now

  // A handler for `server` that drips `body` (announcing its length when `announce`).
  httplib::Server::Handler handler(std::string body, bool announce) {
    return [this, body, announce](const httplib::Request&, httplib::Response& res) {
      auto drip_one = [this, body](size_t offset, httplib::DataSink& sink) {
        if (stop || offset >= body.size()) return false;
        sink.write(body.data() + offset, 1);
        ++sent;
        // Wakes early when the test ends.
        for (auto waited = std::chrono::milliseconds(0); waited < pause && !stop;
             waited += std::chrono::milliseconds(10))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
      };
      ++open;
      auto closed = [this](bool) { --open; };
      if (announce) {
        res.set_content_provider(
            body.size(), "application/octet-stream",
            [drip_one](size_t offset, size_t, httplib::DataSink& sink) { return drip_one(offset, sink); }, closed);
      } else {
        res.set_chunked_content_provider("application/json", drip_one, closed);
      }
    };
  }
};

}  // namespace quarn::testing
