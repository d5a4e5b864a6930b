// The DocPreview Node-API module: thumbnail(kind, bytes, width) -> Promise<Buffer | null>.
#include "addons/common/node_api_helpers.h"
#include "addons/thumbnail/helper_files.h"
#include "addons/thumbnail/helper_pool.h"
#include "addons/thumbnail/helper_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace vornic::thumbnail {

namespace {

constexpr size_t byteLimit = size_t{100} * 1024 * 1024;

// What one environment (the main thread, or a worker) keeps: the helpers that render its
// requests and the way their answers come back to its JavaScript thread. Freed by the
// environment's clean-up hook, which also kills the helpers, so exiting never waits for them.
struct AddonState {
  napi_threadsafe_function answers = nullptr;
  std::unique_ptr<HelperPool> pool; // started on the first request
  int inFlight = 0;                 // JavaScript thread only; keeps the event loop alive
  bool warnedUnconfined = false;
  bool warnedNoHelper = false;
};

// Said once per environment through process.emitWarning, so that a helper that cannot be
// sandboxed or cannot start is never a silent one.
void warnOnce(napi_env env, bool &warned, const char *text) {
  if (warned) {
    return;
  }
  warned = true;
  napi_value global = nullptr;
  napi_value process = nullptr;
  napi_value emitWarning = nullptr;
  napi_value message = nullptr;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_get_named_property(env, process, "emitWarning", &emitWarning) != napi_ok ||
      napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &message) != napi_ok ||
      napi_call_function(env, process, emitWarning, 1, &message, nullptr) != napi_ok) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// The helper program sits beside this module's own file, in a build tree as in a package.
std::string helperPath() {
  Dl_info info{};
  static const int anchor = 0;
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return path + "/" + helperName;
}

// JavaScript thread, or no thread at all (env null) when the environment is going away and the
// answer is only dropped. Settles the promise with the helper's bytes, copied once into a new
// Buffer, or with null.
void answer(napi_env env, napi_value, void *context, void *data) {
  const std::unique_ptr<PoolJob> job(static_cast<PoolJob *>(data));
  if (env == nullptr) {
    return;
  }
  auto *state = static_cast<AddonState *>(context);
  if (!job->helperFailure.empty()) {
    warnOnce(env, state->warnedNoHelper,
             ("DocPreview: the helper that renders attachments cannot start, so every thumbnail "
              "is null: " +
              job->helperFailure)
                 .c_str());
  }
  if (!job->warning.empty()) {
    warnOnce(env, state->warnedUnconfined, job->warning.c_str());
  }
  napi_value value = nullptr;
  if (job->result && job->resultLength > 0) {
    // The pool's thread has already copied and checked the bytes; the Buffer takes them over.
    // Runtimes that refuse memory from outside their heap get a copy instead.
    const size_t length = static_cast<size_t>(job->resultLength);
    unsigned char *bytes = job->result.get();
    if (napi_create_external_buffer(
            env, length, bytes, [](napi_env, void *data, void *) { std::free(data); }, nullptr,
            &value) == napi_ok) {
      static_cast<void>(job->result.release());
    } else {
      napi_get_and_clear_last_exception(env, &value);
      if (napi_create_buffer_copy(env, length, bytes, nullptr, &value) != napi_ok) {
        value = nullptr;
      }
    }
  }
  if (value == nullptr) {
    napi_get_null(env, &value);
  }
  napi_resolve_deferred(env, static_cast<napi_deferred>(job->caller), value);
  if (--state->inFlight == 0) {
    napi_unref_threadsafe_function(env, state->answers);
  }
}

// JavaScript thread, when the environment shuts down (process end, worker terminated).
void shutDown(void *data) {
  auto *state = static_cast<AddonState *>(data);
  state->pool.reset();
  if (state->answers != nullptr) {
    napi_release_threadsafe_function(state->answers, napi_tsfn_abort);
  }
  delete state;
}

HelperPool *poolOf(AddonState &state) {
  if (!state.pool && state.answers != nullptr) {
    napi_threadsafe_function answers = state.answers;
    // The pool's thread hands each finished job over to the JavaScript thread.
    auto pool = std::make_unique<HelperPool>(
        helperPath(), PoolSettings::fromEnvironment(), [answers](std::unique_ptr<PoolJob> job) {
          if (napi_call_threadsafe_function(answers, job.get(), napi_tsfn_nonblocking) == napi_ok) {
            static_cast<void>(job.release()); // answer() owns it now
          }
        });
    if (pool->start()) {
      state.pool = std::move(pool);
    }
  }
  return state.pool.get();
}

void resolveNull(napi_env env, napi_deferred deferred) {
  napi_value null = nullptr;
  napi_get_null(env, &null);
  napi_resolve_deferred(env, deferred, null);
}

// A promise already fulfilled with null, for a request that could not even be recorded.
napi_value nullPromise(napi_env env) {
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    return nullptr;
  }
  resolveNull(env, deferred);
  return promise;
}

// JavaScript thread: validates synchronously, copies the bytes and hands them to a helper.
napi_value thumbnail(napi_env env, napi_callback_info info) {
  const auto arguments = napi::readArguments<3>(env, info);
  if (!arguments || arguments->count != 3) {
    return napi::throwTypeError(env, "Expected (kind, bytes, width)");
  }
  const auto kind = napi::readInt32(env, (*arguments)[0]);
  if (!kind || static_cast<uint32_t>(*kind) >= 3) {
    return napi::throwTypeError(env, "kind must be 0 (pdf), 1 (photo) or 2 (whole photo)");
  }
  const auto width = napi::readInt32(env, (*arguments)[2]);
  if (!width || *width < 16 || *width > (*kind == 2 ? 16384 : 2048)) {
    return napi::throwRangeError(env, "width out of range");
  }
  bool isTypedArray = false;
  if (napi_is_typedarray(env, (*arguments)[1], &isTypedArray) != napi_ok || !isTypedArray) {
    return napi::throwTypeError(env, "bytes must be a Uint8Array");
  }
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void *data = nullptr;
  if (napi_get_typedarray_info(env, (*arguments)[1], &type, &length, &data, nullptr, nullptr) !=
          napi_ok ||
      type != napi_uint8_array || length == 0 || length > byteLimit) {
    return napi::throwRangeError(env, "bytes must be a non-empty Uint8Array under 100MB");
  }

  auto &owner = *static_cast<AddonState *>(arguments->data);
  HelperPool *pool = poolOf(owner);
  // A full queue answers at once, before anything is copied.
  const size_t footprint = inputFootprint(length);
  if (pool == nullptr || !pool->admit(footprint)) {
    return nullPromise(env);
  }
  auto job = std::unique_ptr<PoolJob>(new (std::nothrow) PoolJob);
  // The one copy made here (the caller may change or detach its array as soon as this returns):
  // straight into the sealed memory file that the helper will read, unless the pool says no (a
  // very large input, or enough calls already wait holding files); then into plain memory.
  const auto *bytes = static_cast<const unsigned char *>(data);
  if (job != nullptr && pool->claimInputFile(length)) {
    job->input = sealedInput(bytes, length);
    job->holdsFileClaim = job->input.get() >= 0;
    if (!job->holdsFileClaim) {
      pool->releaseInputFile();
    }
  }
  if (job != nullptr && job->input.get() < 0) {
    job->copy = InputCopy::of(bytes, length);
  }
  if (job == nullptr || (job->input.get() < 0 && !job->copy)) {
    pool->withdraw(footprint);
    return nullPromise(env);
  }
  job->kind = *kind;
  job->width = *width;
  job->inputSize = static_cast<int64_t>(length);
  job->sample = inputSample(bytes, length);
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    pool->withdraw(footprint);
    if (job->holdsFileClaim) {
      pool->releaseInputFile();
    }
    return nullptr;
  }
  job->caller = deferred;
  if (owner.inFlight++ == 0) {
    napi_ref_threadsafe_function(env, owner.answers);
  }
  pool->submit(std::move(job));
  return promise;
}

napi_value init(napi_env env, napi_value exports) {
  auto *state = new (std::nothrow) AddonState;
  if (state == nullptr) {
    return exports;
  }
  // Created before the clean-up hook is added, so that the hook (hooks run in reverse order)
  // stops the pool's thread before the environment tears this function down. Without it every
  // call answers null.
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, "DocPreview", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, state,
                                      answer, &state->answers) != napi_ok) {
    state->answers = nullptr;
  } else {
    napi_unref_threadsafe_function(env, state->answers); // idle helpers keep nothing alive
  }
  napi_add_env_cleanup_hook(env, shutDown, state);
  poolOf(*state); // started now, so that the first call finds a helper ready
  if (!napi::defineFunctions(env, exports, {{"thumbnail", thumbnail, state}})) {
    return nullptr;
  }
  return exports;
}

} // namespace

} // namespace vornic::thumbnail

VORNIC_NODE_API_MODULE(vornic::thumbnail::init)
