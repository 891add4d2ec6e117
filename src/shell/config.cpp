/*
 * Builds the compiled-in application configuration and checks it: identity, main window,
 * development address, sidecar, icons and an update feed made from the deployment's host and key.
 * Small validators test the version, host names, ports, the development address and the key text,
 * and the first one that fails ends the build with an error naming that value.
 * load_config_on_config_thread runs build_config on a thread with a larger stack and turns the
 * outcome into an exit status.
 */
#include "shell/config.h"

#include <pthread.h>
#include <sodium.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "shell/app_paths.h"
#include "shell/update/minisign.h"

namespace quarn {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "MAJOR.MINOR.PATCH", optionally followed by "-pre" and/or "+build".
bool is_version(std::string_view v) {
  // Only the core before the first '-' or '+' is checked part by part; for example, "1.2.3-rc.1"
  // checks "1.2.3".
  auto cut = v.find_first_of("-+");
  std::string_view core = v.substr(0, cut);
  for (int part = 0; part < 3; ++part) {
    auto dot = core.find('.');
    std::string_view number = core.substr(0, dot);
    // An empty part fails, as in "1..3", and so does a part with a leading zero: "01.2.3" fails
    // while "0.2.3" passes.
    if (!all_digits(number) || (number.size() > 1 && number[0] == '0')) return false;
    if (part < 2) {
      if (dot == std::string_view::npos) return false;
      core.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return false;
    }
  }
  // A suffix marker needs text after it: in "1.2.3-" cut is 5 and the size is 6, so the test 5 + 1
  // < 6 fails.
  return cut == std::string_view::npos || cut + 1 < v.size();
}

bool is_port(std::string_view p) {
  if (!all_digits(p) || p.size() > 5) return false;
  int n = std::atoi(std::string(p).c_str());
  return n >= 1 && n <= 65535;
}

// A DNS host name, optionally followed by ":port". Nothing else may ride along (no scheme, user,
// path or query), since the text is pasted into the feed address.
bool is_host(std::string_view h) {
  // The last colon splits off the port, so "host:" fails on an empty port; an earlier colon stays
  // in the host and fails the label check.
  if (auto colon = h.rfind(':'); colon != std::string_view::npos) {
    if (!is_port(h.substr(colon + 1))) return false;
    h = h.substr(0, colon);
  }
  if (h.empty() || h.size() > 253) return false;
  size_t start = 0;
  // The test start <= size lets a trailing dot produce an empty last label, so "a." is refused.
  while (start <= h.size()) {
    size_t dot = h.find('.', start);
    std::string_view label = h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// "http://HOST:PORT/..." with a host of letters, digits, dots and hyphens.
bool is_dev_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) return false;
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  return is_host(authority) && authority.find(':') != std::string_view::npos;
}

// The key text is the Base64 of a minisign public-key file: an "untrusted comment: " line, then the
// Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
Status check_minisign_pubkey(std::string_view pubkey) {
  auto file = decode_base64(pubkey);
  if (!file) return err("the update public key is not Base64 text");
  std::string_view text = *file;
  // After one trailing newline is dropped, the text must split into just the comment line and the
  // key line; any third line is refused.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto newline = text.find('\n');
  if (newline == std::string_view::npos) return err("the update public key is not a two-line minisign key file");
  std::string_view comment = text.substr(0, newline);
  std::string_view key_line = text.substr(newline + 1);
  if (!key_line.empty() && key_line.back() == '\r') key_line.remove_suffix(1);
  if (comment.rfind("untrusted comment: ", 0) != 0 || key_line.find('\n') != std::string_view::npos)
    return err("the update public key is not a two-line minisign key file");
  auto key = decode_base64(key_line);
  // The 42 bytes are 2 for "Ed", 8 for the key id and 32 for the key.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
    return err("the update public key does not hold an Ed25519 minisign key");
  return ok_status();
}

// This is the start routine for pthread_create: it turns the pointer back into the std::function
// and calls it.
void* run_function(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return nullptr;
}

}  // namespace

Result<AppConfig> build_config(const DeploymentSettings& deployment) {
  AppConfig c;
  c.identity = AppIdentity{kProductName, kAppVersion, kAppIdentifier, "kolvane", "A dashboard for quarn issues"};
  if (!is_version(c.identity.version)) return err("the version \"" + c.identity.version + "\" does not parse");

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = kProductName;
  main.width = 1000;
  main.height = 720;
  main.min_width = 600;
  main.min_height = 480;
  main.overlay_title_bar = true;
  main.hidden_title = true;
  c.windows.push_back(std::move(main));

  c.dev_url = "http://localhost:5173/";
  if (!is_dev_url(c.dev_url)) return err("the development address \"" + c.dev_url + "\" does not parse");

  c.external_bins = {"binaries/agent-sidecar"};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  if (!is_host(deployment.update_host))
    return err("the update host \"" + deployment.update_host + "\" is not a host name");
  c.updater.endpoints = {"https://" + deployment.update_host +
                         "/updater?channel=stable&target={{target}}&arch={{arch}}&current_version={{current_version}}"};
  // An empty key is stored without a check; any other key must pass the format check, or the
  // configuration fails to build.
  if (!deployment.update_pubkey.empty()) {
    if (auto checked = check_minisign_pubkey(deployment.update_pubkey); !checked) return checked.take_error();
  }
  c.updater.pubkey = deployment.update_pubkey;
  return c;
}

const WindowConfig* find_window(const AppConfig& config, const std::string& label) {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return err(std::strerror(rc));
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) return err(std::strerror(rc));
  pthread_t thread;
  // The const_cast is needed only for pthread's void pointer; fn outlives the thread because the
  // join below comes before the return.
  if (int rc = pthread_create(&thread, &attr, run_function, const_cast<std::function<void()>*>(&fn)); rc != 0)
    return err(std::strerror(rc));
  pthread_join(thread, nullptr);
  return ok_status();
}

Result<AppConfig> load_config_on_config_thread(const DeploymentSettings& deployment, int& exit_status) {
  std::optional<Result<AppConfig>> built;
  // The join inside ensures that built is set before it is read below.
  auto ran = run_on_thread_with_stack(kConfigThreadStack, [&] { built.emplace(build_config(deployment)); });
  if (!ran) {
    exit_status = 1;
    return err("unable to create thread with 8MiB stack: " + ran.error());
  }
  if (!built->ok()) {
    exit_status = 101;
    return err("failed to build the application configuration: " + built->error());
  }
  return std::move(*built);
}

}  // namespace quarn
