/*
 * Loads the ONNX Runtime shared library at run time and takes its version-1 function table from
 * the exported OrtGetApiBase. load_runtime keeps one Runtime per path behind a static mutex, so
 * repeated or concurrent calls share one handle and environment. When the library also offers the
 * checked table version, an arena that grows by exactly what is asked is registered with the
 * environment. check turns a returned status into a Status and releases it.
 */
#include "embed/ort_api.h"

#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace quarn::ort {

std::filesystem::path resolve_library(const std::filesystem::path& setting) {
  if (!setting.empty()) return setting;
  std::error_code ec;
  // When the executable's path cannot be read, the lookup beside it is skipped.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "libonnxruntime.so.1";
    if (std::filesystem::exists(beside, ec)) return beside;
  }
#ifdef QUARN_ORT_LIBRARY
  return QUARN_ORT_LIBRARY;
#else
  // A bare name lets dlopen search the system's library paths.
  return "libonnxruntime.so.1";
#endif
}

Status check(const OrtApi* api, OrtStatus* status) {
  if (!status) return ok_status();
  // The message is copied before ReleaseStatus frees the status that owns it.
  std::string message = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return err(message);
}

namespace {

// Registers the environment's CPU arena, growing each time by exactly what is asked (the runtime's
// own doubles its size each time it grows, and keeps up to twice what the largest run needed).
// Without it, sessions keep their own arenas.
bool register_exact_arena(const OrtApi* api, OrtEnv* env) {
  const char* keys[] = {"arena_extend_strategy"};
  const size_t values[] = {1};  // kSameAsRequested
  OrtArenaCfg* config = nullptr;
  if (!check(api, api->CreateArenaCfgV2(keys, values, 1, &config))) return false;
  OrtMemoryInfo* info = nullptr;
  // With &&, registration is tried only when the memory info was created; the info is released in
  // either case.
  bool registered = check(api, api->CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &info)) &&
                    check(api, api->CreateAndRegisterAllocator(env, info, config));
  if (info) api->ReleaseMemoryInfo(info);
  api->ReleaseArenaCfg(config);
  return registered;
}

}  // namespace

Result<const Runtime*> load_runtime(const std::filesystem::path& path) {
  static std::mutex mutex;
  // Entries are never erased, so returned pointers stay valid for the life of the process.
  static std::map<std::filesystem::path, std::unique_ptr<Runtime>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second.get();

  // RTLD_NOW resolves every symbol now, so a broken library fails here rather than on a later
  // call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err("cannot load the ONNX Runtime library " + path.string() + ": " + (why ? why : "unknown error"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  const OrtApi* api = base ? base->GetApi(1) : nullptr;
  if (!api) {
    ::dlclose(handle);
    return err("the library " + path.string() + " does not offer the ONNX Runtime C API");
  }
  auto runtime = std::make_unique<Runtime>();
  runtime->api = api;
  runtime->version = base->GetVersionString();
  if (Status created = check(api, api->CreateEnv(kLogWarning, "quarn", &runtime->env)); !created)
    return err("cannot create the ONNX Runtime environment: " + created.error());
  // A non-null table for the checked version means the slots from 101 on exist, CreateArenaCfgV2
  // among them; a failed arena registration only leaves exact_arena false.
  runtime->has_settings_slots = base->GetApi(kCheckedApiVersion) != nullptr;
  if (runtime->has_settings_slots) runtime->exact_arena = register_exact_arena(api, runtime->env);
  // The handle stays open and the environment alive until the process ends.
  const Runtime* out = runtime.get();
  loaded.emplace(path, std::move(runtime));
  return out;
}

}  // namespace quarn::ort
