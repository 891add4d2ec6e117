#pragma once
// Our declaration of the part of ONNX Runtime's C API (version 1 table) that a CPU embedding run
// needs. The library ships no headers; the table of function pointers only ever grows at its end,
// so the slots below keep their positions in every release. Gaps are padding (pad_N[K]: the K
// slots from N on). Every index was checked against the order of the members of `OrtApi` in the
// runtime's C API header.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace quarn::ort {

struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtRunOptions;
struct OrtMemoryInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtArenaCfg;

enum OrtLoggingLevel : int { kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };
enum GraphOptimizationLevel : int { kDisableAll = 0, kEnableBasic = 1, kEnableExtended = 2, kEnableAll = 99 };
enum ONNXTensorElementDataType : int { kTensorFloat = 1, kTensorInt64 = 7 };
enum OrtAllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum OrtMemType : int { kMemTypeDefault = 0 };

struct OrtApi {
  OrtStatus* (*CreateStatus)(int code, const char* message);                         // 0
  int (*GetErrorCode)(const OrtStatus* status);                                      // 1
  const char* (*GetErrorMessage)(const OrtStatus* status);                           // 2
  OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out);  // 3
  void* pad_4[3];
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                              OrtSession** out);  // 7
  void* pad_8[1];
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                    size_t output_count, OrtValue** outputs);   // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);  // 10
  void* pad_11[5];
  OrtStatus* (*EnableMemPattern)(OrtSessionOptions* options);    // 16
  OrtStatus* (*DisableMemPattern)(OrtSessionOptions* options);   // 17
  OrtStatus* (*EnableCpuMemArena)(OrtSessionOptions* options);   // 18
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions* options);  // 19
  void* pad_20[3];
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);  // 23
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);                               // 24
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions* options, int threads);                               // 25
  void* pad_26[4];
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, size_t* out);   // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);  // 31
  void* pad_32[4];
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                    char** out);  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                     char** out);  // 37
  void* pad_38[1];
  OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);  // 39
  void* pad_40[9];
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t data_bytes,
                                               const int64_t* shape, size_t shape_len, ONNXTensorElementDataType type,
                                               OrtValue** out);  // 49
  void* pad_50[1];
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);  // 51
  void* pad_52[9];
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);                // 61
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dims, size_t dims_len);  // 62
  void* pad_63[2];
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);  // 65
  void* pad_66[3];
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);  // 69
  void* pad_70[6];
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);  // 76
  void* pad_77[1];
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
  void* pad_79[13];
  void (*ReleaseEnv)(OrtEnv* env);                    // 92
  void (*ReleaseStatus)(OrtStatus* status);           // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);     // 94
  void (*ReleaseSession)(OrtSession* session);        // 95
  void (*ReleaseValue)(OrtValue* value);              // 96
  void (*ReleaseRunOptions)(OrtRunOptions* options);  // 97
  void* pad_98[1];
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* options);               // 100
  void* pad_101[29];
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* key, const char* value);  // 130
  void* pad_131[13];
  OrtStatus* (*CreateAndRegisterAllocator)(OrtEnv* env, const OrtMemoryInfo* info, const OrtArenaCfg* arena);  // 144
  void* pad_145[12];
  void (*ReleaseArenaCfg)(OrtArenaCfg* arena);  // 157
  void* pad_158[6];
  OrtStatus* (*CreateArenaCfgV2)(const char* const* keys, const size_t* values, size_t count,
                                 OrtArenaCfg** out);                                            // 164
  OrtStatus* (*AddRunConfigEntry)(OrtRunOptions* options, const char* key, const char* value);  // 165
};

struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

#define QUARN_ORT_SLOT(name, index) \
  static_assert(offsetof(OrtApi, name) == (index) * sizeof(void*), #name " is not at slot " #index)
QUARN_ORT_SLOT(CreateStatus, 0);
QUARN_ORT_SLOT(GetErrorCode, 1);
QUARN_ORT_SLOT(GetErrorMessage, 2);
QUARN_ORT_SLOT(CreateEnv, 3);
QUARN_ORT_SLOT(CreateSession, 7);
QUARN_ORT_SLOT(Run, 9);
QUARN_ORT_SLOT(CreateSessionOptions, 10);
QUARN_ORT_SLOT(EnableMemPattern, 16);
QUARN_ORT_SLOT(DisableMemPattern, 17);
QUARN_ORT_SLOT(EnableCpuMemArena, 18);
QUARN_ORT_SLOT(DisableCpuMemArena, 19);
QUARN_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
QUARN_ORT_SLOT(SetIntraOpNumThreads, 24);
QUARN_ORT_SLOT(SetInterOpNumThreads, 25);
QUARN_ORT_SLOT(SessionGetInputCount, 30);
QUARN_ORT_SLOT(SessionGetOutputCount, 31);
QUARN_ORT_SLOT(SessionGetInputName, 36);
QUARN_ORT_SLOT(SessionGetOutputName, 37);
QUARN_ORT_SLOT(CreateRunOptions, 39);
QUARN_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
QUARN_ORT_SLOT(GetTensorMutableData, 51);
QUARN_ORT_SLOT(GetDimensionsCount, 61);
QUARN_ORT_SLOT(GetDimensions, 62);
QUARN_ORT_SLOT(GetTensorTypeAndShape, 65);
QUARN_ORT_SLOT(CreateCpuMemoryInfo, 69);
QUARN_ORT_SLOT(AllocatorFree, 76);
QUARN_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
QUARN_ORT_SLOT(ReleaseEnv, 92);
QUARN_ORT_SLOT(ReleaseStatus, 93);
QUARN_ORT_SLOT(ReleaseMemoryInfo, 94);
QUARN_ORT_SLOT(ReleaseSession, 95);
QUARN_ORT_SLOT(ReleaseValue, 96);
QUARN_ORT_SLOT(ReleaseRunOptions, 97);
QUARN_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
QUARN_ORT_SLOT(ReleaseSessionOptions, 100);
QUARN_ORT_SLOT(AddSessionConfigEntry, 130);
QUARN_ORT_SLOT(CreateAndRegisterAllocator, 144);
QUARN_ORT_SLOT(ReleaseArenaCfg, 157);
QUARN_ORT_SLOT(CreateArenaCfgV2, 164);
QUARN_ORT_SLOT(AddRunConfigEntry, 165);
static_assert(sizeof(OrtApi) == 166 * sizeof(void*));
#undef QUARN_ORT_SLOT

// The library and its one environment, loaded once per path for the life of the process (the
// library keeps threads and global state that are not safe to unload).
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string version;
  // The table holds the slots from 101 on (session and run settings, arena configuration).
  bool has_settings_slots = false;
  // A CPU arena registered with the environment that grows by what is asked of it, not to the next
  // power of two; sessions use it when told to.
  bool exact_arena = false;
};

// The version of the table whose layout the declaration above was checked against; a library that
// offers it has every slot declared.
inline constexpr uint32_t kCheckedApiVersion = 13;

// The library to load: `setting` when given, else libonnxruntime.so.1 beside the executable when
// there is one, else the copy found at build time.
std::filesystem::path resolve_library(const std::filesystem::path& setting);

// Loads the library at `path` (once) and creates its environment.
Result<const Runtime*> load_runtime(const std::filesystem::path& path);

// The message of a failed call, releasing the status; nothing when `status` is null (success).
Status check(const OrtApi* api, OrtStatus* status);

}  // namespace quarn::ort
