/*
 * Wraps the ONNX Runtime C API in an owning runner. create loads the runtime library and builds
 * session options from RunMemory. It then creates the session and checks the model's input and
 * output names. run wraps the caller's token buffers as tensors, runs the model and hands the
 * output tensor to a HiddenState. Raw handles made inside a function are tied to their release
 * functions through Owned, so an early error return frees what was made so far. The session,
 * memory info and shrinking run options belong to the OrtRunner, which releases them in its
 * destructor.
 */
#include "embed/ort_session.h"

#include <algorithm>

#include "shell/runtime.h"

namespace quarn {

using namespace quarn::ort;

namespace {

// Deleter that calls one OrtApi release function, picked by a pointer to member, so one template
// serves every handle type; null handles are skipped.
template <class T>
struct Releaser {
  using Release = void (*)(T*);
  const OrtApi* api;
  // Names the table slot, e.g. &OrtApi::ReleaseValue; api->*release reads the function out of the
  // table that api points to.
  Release OrtApi::*release;
  void operator()(T* p) const {
    if (p) (api->*release)(p);
  }
};

template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

// Deduces T from p, so own(api, &OrtApi::ReleaseValue, value) gives an Owned<OrtValue> without
// spelling out the type.
template <class T>
Owned<T> own(const OrtApi* api, typename Releaser<T>::Release OrtApi::*release, T* p) {
  return Owned<T>(p, Releaser<T>{api, release});
}

// Reads the name of input or output number index through the default allocator, copies it into a
// std::string and frees the runtime's buffer; a null name comes back empty. The free's status is
// dropped because the copy is already made.
Result<std::string> session_name(const OrtApi* api, OrtSession* session, size_t index, bool input) {
  OrtAllocator* allocator = nullptr;
  if (Status s = check(api, api->GetAllocatorWithDefaultOptions(&allocator)); !s) return s.take_error();
  char* name = nullptr;
  Status s = check(api, input ? api->SessionGetInputName(session, index, allocator, &name)
                              : api->SessionGetOutputName(session, index, allocator, &name));
  if (!s) return s.take_error();
  std::string out = name ? name : "";
  (void)check(api, api->AllocatorFree(allocator, name));
  return out;
}

}  // namespace

// Takes ownership of value; data points into that tensor's buffer, so it is valid only while this
// object holds value.
HiddenState::HiddenState(const OrtApi* api, OrtValue* value, const float* data, size_t batch, size_t seq, size_t hidden)
    : api_(api), value_(value), data_(data), batch_(batch), seq_(seq), hidden_(hidden) {}

HiddenState::~HiddenState() {
  if (value_) api_->ReleaseValue(value_);
}

// Nulling other.value_ leaves the moved-from destructor nothing to release, so the tensor is
// released exactly once here.
HiddenState::HiddenState(HiddenState&& other) noexcept
    : api_(other.api_),
      value_(other.value_),
      data_(other.data_),
      batch_(other.batch_),
      seq_(other.seq_),
      hidden_(other.hidden_) {
  other.value_ = nullptr;
}

// create can return with the runner only partly built, and the unique_ptr then destroys it, so
// each handle is released only if it was made.
OrtRunner::~OrtRunner() {
  if (session_) api_->ReleaseSession(session_);
  if (memory_) api_->ReleaseMemoryInfo(memory_);
  if (shrinking_run_) api_->ReleaseRunOptions(shrinking_run_);
}

Result<std::unique_ptr<OrtRunner>> OrtRunner::create(const std::filesystem::path& library,
                                                     const std::filesystem::path& model, int threads,
                                                     RunMemory memory) {
  auto runtime = load_runtime(library);
  if (!runtime) return runtime.take_error();
  const OrtApi* api = (*runtime)->api;

  // new instead of make_unique because the constructor is private.
  std::unique_ptr<OrtRunner> runner(new OrtRunner());
  runner->api_ = api;

  OrtSessionOptions* raw_options = nullptr;
  if (Status s = check(api, api->CreateSessionOptions(&raw_options)); !s) return s.take_error();
  // Owned, so the options are released on every return, failed or not.
  auto options = own(api, &OrtApi::ReleaseSessionOptions, raw_options);
  if (Status s = check(api, api->SetSessionGraphOptimizationLevel(options.get(), kEnableAll)); !s)
    return s.take_error();
  // Left at 0, the runtime may settle on a single thread on some virtual machines; ask for one
  // thread per core outright.
  if (threads <= 0) threads = static_cast<int>(available_cores());
  if (Status s = check(api, api->SetIntraOpNumThreads(options.get(), threads)); !s) return s.take_error();
  // One inter-op thread: operators run one after another, and parallel work comes only from the
  // intra-op pool sized above.
  if (Status s = check(api, api->SetInterOpNumThreads(options.get(), 1)); !s) return s.take_error();
  if (!memory.arena)
    if (Status s = check(api, api->DisableCpuMemArena(options.get())); !s) return s.take_error();
  if (!memory.mem_pattern)
    if (Status s = check(api, api->DisableMemPattern(options.get())); !s) return s.take_error();
  // Only runtimes that report has_settings_slots get these config entries; with others, shrink_
  // stays Never and run never passes run options.
  if ((*runtime)->has_settings_slots) {
    auto entry = [&](const char* key) { return check(api, api->AddSessionConfigEntry(options.get(), key, "1")); };
    // The pool's threads spin while a run goes on, but stop as soon as it returns: left spinning,
    // they keep every other core busy after each embedding, and the work that follows it (a
    // search's scoring, the answer's way back) waits for a core.
    if (Status s = entry("session.force_spinning_stop"); !s) return s.take_error();
    // The environment's allocators matter only with the arena on, and are used only when the
    // caller asks for the exact arena and the runtime offers it.
    if (memory.arena && memory.exact_arena && (*runtime)->exact_arena)
      if (Status s = entry("session.use_env_allocators"); !s) return s.take_error();
    if (memory.weights_outside_arena)
      if (Status s = entry("session.use_device_allocator_for_initializers"); !s) return s.take_error();
    // Shrinking needs an arena. The run options are made once here, and run passes them only on
    // the runs that should shrink.
    if (memory.arena && memory.shrink != RunMemory::Shrink::Never) {
      if (Status s = check(api, api->CreateRunOptions(&runner->shrinking_run_)); !s) return s.take_error();
      if (Status s = check(
              api, api->AddRunConfigEntry(runner->shrinking_run_, "memory.enable_memory_arena_shrinkage", "cpu:0"));
          !s)
        return s.take_error();
      // Set only after shrinking_run_ exists, so a shrink_ other than Never always comes with run
      // options.
      runner->shrink_ = memory.shrink;
    }
  }

  // This failure carries the model path, while the other steps pass the runtime's message through
  // unchanged.
  if (Status s = check(api, api->CreateSession((*runtime)->env, model.c_str(), options.get(), &runner->session_)); !s)
    return err("cannot create the inference session for " + model.string() + ": " + s.error());

  size_t inputs = 0, outputs = 0;
  if (Status s = check(api, api->SessionGetInputCount(runner->session_, &inputs)); !s) return s.take_error();
  if (Status s = check(api, api->SessionGetOutputCount(runner->session_, &outputs)); !s) return s.take_error();
  // Every input must be one of the three names run knows how to fill, so an unexpected model fails
  // here rather than on its first run.
  for (size_t i = 0; i < inputs; ++i) {
    auto name = session_name(api, runner->session_, i, true);
    if (!name) return name.take_error();
    if (*name != "input_ids" && *name != "attention_mask" && *name != "token_type_ids")
      return err("the model " + model.string() + " asks for an unknown input " + *name);
    runner->input_names_.push_back(*name);
  }
  auto& in = runner->input_names_;
  // input_ids and attention_mask are required; token_type_ids is optional and, when present, run
  // feeds it zeros.
  if (std::find(in.begin(), in.end(), "input_ids") == in.end() ||
      std::find(in.begin(), in.end(), "attention_mask") == in.end())
    return err("the model " + model.string() + " lacks the inputs input_ids and attention_mask");
  // Other outputs are allowed and ignored; run fetches only last_hidden_state.
  for (size_t i = 0; i < outputs; ++i) {
    auto name = session_name(api, runner->session_, i, false);
    if (!name) return name.take_error();
    if (*name == "last_hidden_state") runner->output_name_ = *name;
  }
  if (runner->output_name_.empty()) return err("the model " + model.string() + " has no output last_hidden_state");

  // CPU memory info for the tensors that run builds over caller-owned buffers.
  if (Status s = check(api, api->CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &runner->memory_)); !s)
    return s.take_error();
  return runner;
}

// Wraps ids, mask and, if the model asks for it, the zeros of type_ids_ as [batch, seq] int64
// tensors without copying them. It then runs the model for the one output and checks that the
// output is [batch, seq, hidden]. The input tensors are released on return, and the output tensor
// passes to the HiddenState.
Result<HiddenState> OrtRunner::run(const std::vector<int64_t>& ids, const std::vector<int64_t>& mask, size_t batch,
                                   size_t seq, bool ends_call) {
  size_t count = batch * seq;
  if (ids.size() != count || mask.size() != count) return err("token and mask sizes do not match the batch shape");
  // Only grows and is never written elsewhere, so it stays all zeros: a 48-value run after a
  // 100-value one reads the first 48 zeros.
  if (type_ids_.size() < count) type_ids_.assign(count, 0);
  const int64_t shape[2] = {static_cast<int64_t>(batch), static_cast<int64_t>(seq)};

  // values owns the input tensors until return; value_ptrs and names are the parallel arrays that
  // Run takes, in input_names_ order.
  std::vector<Owned<OrtValue>> values;
  std::vector<const OrtValue*> value_ptrs;
  std::vector<const char*> names;
  for (const auto& name : input_names_) {
    const int64_t* data = name == "input_ids" ? ids.data() : name == "attention_mask" ? mask.data() : type_ids_.data();
    OrtValue* value = nullptr;
    // The runtime only reads input tensors.
    Status s =
        check(api_, api_->CreateTensorWithDataAsOrtValue(memory_, const_cast<int64_t*>(data), count * sizeof(int64_t),
                                                         shape, 2, kTensorInt64, &value));
    if (!s) return s.take_error();
    values.push_back(own(api_, &OrtApi::ReleaseValue, value));
    value_ptrs.push_back(value);
    names.push_back(name.c_str());
  }

  const char* output_name = output_name_.c_str();
  OrtValue* raw_output = nullptr;
  // With AfterEachCall, a call of three batches passes the shrinking options only on its third
  // run; with AfterEachRun, on all three; with Never, not at all.
  const bool shrink =
      shrink_ == RunMemory::Shrink::AfterEachRun || (shrink_ == RunMemory::Shrink::AfterEachCall && ends_call);
  if (Status s = check(api_, api_->Run(session_, shrink ? shrinking_run_ : nullptr, names.data(), value_ptrs.data(),
                                       names.size(), &output_name, 1, &raw_output));
      !s)
    return s.take_error();
  // Owned until the shape checks pass, so a rejected output is still released.
  auto output = own(api_, &OrtApi::ReleaseValue, raw_output);

  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (Status s = check(api_, api_->GetTensorTypeAndShape(output.get(), &raw_info)); !s) return s.take_error();
  auto info = own(api_, &OrtApi::ReleaseTensorTypeAndShapeInfo, raw_info);
  size_t rank = 0;
  if (Status s = check(api_, api_->GetDimensionsCount(info.get(), &rank)); !s) return s.take_error();
  if (rank != 3) return err("the model's output has " + std::to_string(rank) + " dimensions, not 3");
  int64_t dims[3] = {};
  if (Status s = check(api_, api_->GetDimensions(info.get(), dims, 3)); !s) return s.take_error();
  // Callers index the data as (row * seq + t) * hidden, so the first two dimensions must echo the
  // input shape and the hidden size must be positive.
  if (dims[0] != shape[0] || dims[1] != shape[1] || dims[2] <= 0)
    return err("the model's output has the shape [" + std::to_string(dims[0]) + ", " + std::to_string(dims[1]) + ", " +
               std::to_string(dims[2]) + "] for an input of [" + std::to_string(batch) + ", " + std::to_string(seq) +
               "]");
  void* data = nullptr;
  if (Status s = check(api_, api_->GetTensorMutableData(output.get(), &data)); !s) return s.take_error();
  // release moves the tensor into HiddenState, which keeps data valid for as long as it lives.
  return HiddenState(api_, output.release(), static_cast<const float*>(data), batch, seq, static_cast<size_t>(dims[2]));
}

}  // namespace quarn
