#include "platform/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "platform/NoDestructor.h"

namespace quorin::platform {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

// What a stand-in answers in place of a libcurl function of result type R: a failure that
// every caller already handles (a null handle, an error code, a text saying why).
constexpr curl_version_info_data noVersion() {
  curl_version_info_data data{};
  data.age = CURLVERSION_NOW;
  data.version = "unavailable";
  return data;
}
constinit curl_version_info_data kNoVersion = noVersion();

template <typename R>
R unavailable() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, CURLcode>) {
    return CURLE_FAILED_INIT;
  } else if constexpr (std::is_same_v<R, CURLMcode>) {
    return CURLM_INTERNAL_ERROR;
  } else if constexpr (std::is_same_v<R, CURLUcode>) {
    return CURLUE_OUT_OF_MEMORY;
  } else if constexpr (std::is_same_v<R, const char*>) {
    return "libcurl is not loaded";
  } else if constexpr (std::is_same_v<R, curl_version_info_data*>) {
    return &kNoVersion;
  } else {
    static_assert(std::is_pointer_v<R>, "a stand-in needs a failure value for this result type");
    return nullptr;
  }
}

template <typename F>
struct StandIn;
template <typename R, typename... A>
struct StandIn<R (*)(A...)> {
  static R call(A...) { return unavailable<R>(); }
};
template <typename R, typename... A>
struct StandIn<R (*)(A..., ...)> {
  static R call(A..., ...) { return unavailable<R>(); }
};

constexpr CurlFunctions kStandIns = {
#define QUORIN_CURL_STAND_IN(name) &StandIn<decltype(&curl_##name)>::call,
    QUORIN_CURL_FUNCTIONS(QUORIN_CURL_STAND_IN)
#undef QUORIN_CURL_STAND_IN
};

// The process-wide load: which library it opens (settable until it starts) and its outcome.
struct Load {
  std::once_flag once;
  std::mutex nameMutex;
  bool started = false;  // under nameMutex
  std::string name = kLibraryName;
  std::optional<std::string> failure;   // written once, inside `once`
  CurlFunctions functions = kStandIns;  // likewise; published through curl_detail::current
};

Load& load() {
  static NoDestructor<Load> state;  // read by any thread until the process ends
  return *state;
}

void loadOnce(Load& state) {
  std::string name;
  {
    std::lock_guard lock(state.nameMutex);
    state.started = true;
    name = state.name;
  }
  auto resolved = resolveCurlFunctions(name.c_str());
  if (auto* failure = std::get_if<std::string>(&resolved)) {
    state.failure = std::move(*failure);
    return;
  }
  const CurlFunctions& functions = std::get<CurlFunctions>(resolved);
  if (const CURLcode initialised = functions.global_init(CURL_GLOBAL_DEFAULT);
      initialised != CURLE_OK) {
    state.failure =
        std::string("libcurl's initialisation failed: ") + functions.easy_strerror(initialised);
    return;
  }
  state.functions = functions;
  curl_detail::current.store(&state.functions, std::memory_order_release);
}

}  // namespace

namespace curl_detail {
constinit std::atomic<const CurlFunctions*> current{&kStandIns};
}  // namespace curl_detail

std::variant<CurlFunctions, std::string> resolveCurlFunctions(const char* name) {
#ifdef QUORIN_LINK_CURL
  (void)name;
  return CurlFunctions{
#define QUORIN_CURL_LINKED(name) &curl_##name,
      QUORIN_CURL_FUNCTIONS(QUORIN_CURL_LINKED)
#undef QUORIN_CURL_LINKED
  };
#else
  // Its own namespace: libcurl's symbols stay out of the process's lookups and theirs out of
  // libcurl's (a second copy of libcurl or OpenSSL elsewhere in the process is not mixed in).
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return std::string("libcurl cannot be loaded: ") + (reason != nullptr ? reason : name);
  }
  CurlFunctions functions{};
  std::string missing;
  const auto take = [&](auto& slot, const char* symbol) {
    if (!missing.empty()) return;
    dlerror();  // clears an earlier error, so that this lookup's is the one read
    void* address = dlsym(library, symbol);
    if (address == nullptr) {
      const char* reason = dlerror();
      missing = std::string("libcurl cannot be used: ") + (reason != nullptr ? reason : symbol);
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)> >(address);
  };
#define QUORIN_CURL_RESOLVE(name) take(functions.name, "curl_" #name);
  QUORIN_CURL_FUNCTIONS(QUORIN_CURL_RESOLVE)
#undef QUORIN_CURL_RESOLVE
  if (!missing.empty()) {
    dlclose(library);
    return missing;
  }
  // Never closed: the table points into it for the rest of the process.
  return functions;
#endif
}

const std::optional<std::string>& curlLibraryFailure() {
  Load& state = load();
  std::call_once(state.once, [&state] { loadOnce(state); });
  return state.failure;
}

bool initialiseCurlLibrary() { return !curlLibraryFailure().has_value(); }

bool setCurlLibraryNameForTesting(std::string name) {
  Load& state = load();
  std::lock_guard lock(state.nameMutex);
  if (state.started) return false;
  state.name = std::move(name);
  return true;
}

}  // namespace quorin::platform
