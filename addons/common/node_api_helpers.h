#pragma once
// What every addon needs around Node-API: the version it is built against and declares, errors
// thrown into JavaScript, argument readers that say "not given or wrong type" as an empty optional,
// and the registration of exports. Everything here runs on the JavaScript thread of the calling
// environment.

// The one place the version is chosen: node_api.h hides what is newer, and the module declares the
// same number to Node.
#define NAPI_VERSION 4

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <node_api.h>
#include <optional>
#include <vector>

namespace vornic::napi {

// The throw helpers return nullptr so a callback can `return throwTypeError(env, "...");`.
inline napi_value throwError(napi_env env, const char *message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

inline napi_value throwTypeError(napi_env env, const char *message) {
  napi_throw_type_error(env, nullptr, message);
  return nullptr;
}

inline napi_value throwRangeError(napi_env env, const char *message) {
  napi_throw_range_error(env, nullptr, message);
  return nullptr;
}

inline napi_value undefinedValue(napi_env env) {
  napi_value result = nullptr;
  napi_get_undefined(env, &result);
  return result;
}

inline napi_value booleanValue(napi_env env, bool flag) {
  napi_value result = nullptr;
  napi_get_boolean(env, flag, &result);
  return result;
}

inline napi_value numberValue(napi_env env, double number) {
  napi_value result = nullptr;
  napi_create_double(env, number, &result);
  return result;
}

// The arguments of one call, up to N of them. `count` is how many the caller passed, which may be
// more than N; `operator[]` gives nullptr for an index that was not passed. `data` is what the
// function was created with.
template <std::size_t N> struct Arguments {
  std::size_t count = 0;
  napi_value values[N] = {};
  void *data = nullptr;

  napi_value operator[](std::size_t index) const {
    return index < count && index < N ? values[index] : nullptr;
  }
};

// Nothing when the runtime cannot hand the arguments over.
template <std::size_t N>
std::optional<Arguments<N>> readArguments(napi_env env, napi_callback_info info) {
  Arguments<N> arguments;
  arguments.count = N;
  if (napi_get_cb_info(env, info, &arguments.count, arguments.values, nullptr, &arguments.data) !=
      napi_ok) {
    return std::nullopt;
  }
  return arguments;
}

inline napi_valuetype typeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (value == nullptr || napi_typeof(env, value, &type) != napi_ok) {
    return napi_undefined;
  }
  return type;
}

// A JavaScript number (any other type, or no value, reads as nothing).
inline std::optional<double> readNumber(napi_env env, napi_value value) {
  double number = 0;
  if (value == nullptr || napi_get_value_double(env, value, &number) != napi_ok) {
    return std::nullopt;
  }
  return number;
}

// A number converted as JavaScript's ToInt32 would (fractions cut, out-of-range values wrapped).
inline std::optional<std::int32_t> readInt32(napi_env env, napi_value value) {
  std::int32_t number = 0;
  if (value == nullptr || napi_get_value_int32(env, value, &number) != napi_ok) {
    return std::nullopt;
  }
  return number;
}

// A number converted as JavaScript's ToUint32 would (so -1 reads as 4294967295).
inline std::optional<std::uint32_t> readUint32(napi_env env, napi_value value) {
  std::uint32_t number = 0;
  if (value == nullptr || napi_get_value_uint32(env, value, &number) != napi_ok) {
    return std::nullopt;
  }
  return number;
}

inline std::optional<bool> readBoolean(napi_env env, napi_value value) {
  bool flag = false;
  if (value == nullptr || napi_get_value_bool(env, value, &flag) != napi_ok) {
    return std::nullopt;
  }
  return flag;
}

// The bytes of a Buffer; they belong to JavaScript and stay valid only during the call.
struct BufferBytes {
  void *data = nullptr;
  std::size_t length = 0;
};

inline std::optional<BufferBytes> readBuffer(napi_env env, napi_value value) {
  bool isBuffer = false;
  BufferBytes bytes;
  if (value == nullptr || napi_is_buffer(env, value, &isBuffer) != napi_ok || !isBuffer ||
      napi_get_buffer_info(env, value, &bytes.data, &bytes.length) != napi_ok) {
    return std::nullopt;
  }
  return bytes;
}

// One exported function; `data` reaches it through Arguments::data.
struct Export {
  const char *name;
  napi_callback function;
  void *data = nullptr;
};

// How an assignment in JavaScript defines a property, so Object.keys lists it.
inline constexpr auto assignedProperty =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

// Adds the functions to `exports` in order, with `attributes` (a module whose callers rely on
// fixed methods passes napi_default). False, with an exception pending, when the runtime refuses.
inline bool defineFunctions(napi_env env, napi_value exports,
                            std::initializer_list<Export> functions,
                            napi_property_attributes attributes = assignedProperty) {
  std::vector<napi_property_descriptor> properties;
  properties.reserve(functions.size());
  for (const Export &entry : functions) {
    properties.push_back(
        {entry.name, nullptr, entry.function, nullptr, nullptr, nullptr, attributes, entry.data});
  }
  return napi_define_properties(env, exports, properties.size(), properties.data()) == napi_ok;
}

} // namespace vornic::napi

// The two symbols Node looks for in an addon: registration through `init(env, exports)` (on the
// JavaScript thread of each environment that loads it; returns exports, or nullptr with an
// exception pending) and the version above.
#define VORNIC_NODE_API_MODULE(init)                                                               \
  extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env,                   \
                                                                   napi_value exports) {           \
    return init(env, exports);                                                                     \
  }                                                                                                \
  extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() {                     \
    return NAPI_VERSION;                                                                           \
  }
