// AgendaPublisher: the JavaScript face of the publisher. publish(text) and reset() call the C
// entries on the JavaScript thread; status() returns a promise that the widget host's answer,
// arriving on a thread of the host's choosing, settles on the JavaScript thread through a
// threadsafe function.

#include "addons/common/node_api_helpers.h"
#include "addons/publisher/calendar_widget_publisher.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace vornic::publisher {

namespace {

using napi::booleanValue;
using napi::throwError;
using napi::throwTypeError;

constexpr const char *expectedSnapshotMessage = "Expected a widget snapshot string";
constexpr const char *invalidSnapshotStringMessage = "Invalid widget snapshot string";
constexpr const char *cannotQueryMessage = "Cannot query calendar widgets";

// One status() call. Owned by its threadsafe function once that exists (the finalizer deletes it).
struct StatusRequest {
  napi_deferred deferred = nullptr;
  napi_threadsafe_function answer = nullptr;
};

// What the host's thread needs to hand the answer over, shared with it so that it outlives the
// JavaScript environment: a Worker may be terminated, or the process exit, while the query runs.
// Then the runtime deletes the threadsafe function during teardown, and the answer must be dropped
// instead of being queued on freed memory. The module itself stays loaded for the same reason
// (it is linked so that it is never unloaded).
struct StatusChannel {
  std::mutex lock;
  napi_threadsafe_function answer = nullptr; // null once the runtime finalized it
  StatusRequest *request = nullptr;
};

// One answer on its way from the host's thread to the JavaScript thread.
struct StatusResult {
  std::int32_t count = 0;
  std::string message; // empty on success
};

// Throws an Error carrying the C message and frees it.
napi_value throwAndFree(napi_env env, char *message) {
  throwError(env, message);
  std::free(message);
  return nullptr;
}

// JavaScript thread.
napi_value publish(napi_env env, napi_callback_info info) {
  const auto arguments = napi::readArguments<1>(env, info);
  if (!arguments || arguments->count != 1) {
    return throwTypeError(env, expectedSnapshotMessage);
  }
  napi_value argument = (*arguments)[0];
  // The length first, without copying, so an over-long string is refused before any copy.
  size_t length = 0;
  if (napi_get_value_string_utf8(env, argument, nullptr, 0, &length) != napi_ok ||
      length > calendarWidgetSnapshotByteLimit) {
    return throwTypeError(env, invalidSnapshotStringMessage);
  }
  char *text = static_cast<char *>(std::calloc(length + 1, 1));
  size_t copied = 0;
  if (text == nullptr ||
      napi_get_value_string_utf8(env, argument, text, length + 1, &copied) != napi_ok) {
    std::free(text);
    return throwTypeError(env, invalidSnapshotStringMessage);
  }
  char *failure = calendar_widget_publish(text);
  std::free(text);
  if (failure != nullptr) {
    return throwAndFree(env, failure);
  }
  return booleanValue(env, true);
}

// JavaScript thread.
napi_value reset(napi_env env, napi_callback_info) {
  if (char *failure = calendar_widget_reset()) {
    return throwAndFree(env, failure);
  }
  return booleanValue(env, true);
}

// JavaScript thread (or teardown, with a null env): settles the promise and frees the result.
void completeStatus(napi_env env, napi_value, void *context, void *data) {
  auto *request = static_cast<StatusRequest *>(context);
  auto *result = static_cast<StatusResult *>(data);
  if (env == nullptr) {
    delete result;
    return;
  }
  if (!result->message.empty()) {
    napi_value message = nullptr;
    napi_value error = nullptr;
    if (napi_create_string_utf8(env, result->message.data(), result->message.size(), &message) ==
            napi_ok &&
        napi_create_error(env, nullptr, message, &error) == napi_ok) {
      napi_reject_deferred(env, request->deferred, error);
    }
  } else {
    napi_value count = nullptr;
    if (napi_create_int32(env, result->count, &count) == napi_ok) {
      napi_resolve_deferred(env, request->deferred, count);
    }
  }
  delete result;
}

// JavaScript thread, once the threadsafe function is released and its queue drained, or while
// the environment is torn down. From here on the host's thread must not touch the function.
void finalizeStatus(napi_env, void *data, void *) {
  auto *channel = static_cast<std::shared_ptr<StatusChannel> *>(data);
  {
    std::lock_guard guard((*channel)->lock);
    (*channel)->answer = nullptr;
    delete (*channel)->request;
    (*channel)->request = nullptr;
  }
  delete channel;
}

// The widget host's thread: copies, queues, releases; touches nothing of JavaScript. When the
// environment is already gone the answer is dropped.
void receiveStatus(std::int32_t count, const char *message, void *context) {
  std::unique_ptr<std::shared_ptr<StatusChannel>> channel(
      static_cast<std::shared_ptr<StatusChannel> *>(context));
  std::lock_guard guard((*channel)->lock);
  napi_threadsafe_function answer = (*channel)->answer;
  if (answer == nullptr) {
    return;
  }
  auto *result = new StatusResult{count, message ? std::string(message) : std::string()};
  if (napi_call_threadsafe_function(answer, result, napi_tsfn_nonblocking) != napi_ok) {
    delete result; // the runtime is closing: the promise stays pending
  }
  napi_release_threadsafe_function(answer, napi_tsfn_release);
}

// JavaScript thread.
napi_value status(napi_env env, napi_callback_info) {
  auto channel = std::make_shared<StatusChannel>();
  auto *request = new StatusRequest{};
  auto *finalizeData = new std::shared_ptr<StatusChannel>(channel);
  napi_value promise = nullptr;
  napi_value resourceName = nullptr;
  if (napi_create_promise(env, &request->deferred, &promise) != napi_ok ||
      napi_create_string_utf8(env, "CalendarWidgetStatus", NAPI_AUTO_LENGTH, &resourceName) !=
          napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, finalizeData,
                                      finalizeStatus, request, completeStatus,
                                      &request->answer) != napi_ok) {
    throwError(env, cannotQueryMessage);
    delete finalizeData;
    delete request;
    return nullptr;
  }
  channel->answer = request->answer;
  channel->request = request;
  calendar_widget_status(receiveStatus, new std::shared_ptr<StatusChannel>(std::move(channel)));
  return promise;
}

napi_value init(napi_env env, napi_value exports) {
  // Fixed methods: callers rely on the module's functions not being replaced or enumerated.
  if (!napi::defineFunctions(env, exports,
                             {{"status", status}, {"publish", publish}, {"reset", reset}},
                             napi_default)) {
    return nullptr;
  }
  return exports;
}

} // namespace

} // namespace vornic::publisher

VORNIC_NODE_API_MODULE(vornic::publisher::init)
