// libcurl for the HTTP client's units that call curl (the engine and the request checks),
// loaded on first use: the platform library does not link libcurl, it opens "libcurl.so.4"
// (dlopen) and takes its functions (dlsym) the first time a request needs them. A process that
// never sends (one that only reads VAST, say) then maps neither libcurl nor the thirty-odd
// libraries it brings (TLS, Kerberos, LDAP, ssh, HTTP/2...), whose relocations and initialisers
// cost several megabytes of resident memory. Built with QUORIN_LINK_CURL the library links
// libcurl instead (a static libcurl, say) and the table holds the linked functions.
//
// Internal to the HTTP client: every call into libcurl goes through `curl()`.
//
// Thread-safety: callable from any thread. Loading happens once per process; `curl()` is a
// single atomic read.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <string>
#include <variant>

namespace quorin::platform {

// libcurl's functions the client calls, named without their "curl_" prefix.
#define QUORIN_CURL_FUNCTIONS(X) \
  X(global_init)                 \
  X(version_info)                \
  X(free)                        \
  X(slist_append)                \
  X(slist_free_all)              \
  X(easy_init)                   \
  X(easy_cleanup)                \
  X(easy_setopt)                 \
  X(easy_getinfo)                \
  X(easy_strerror)               \
  X(multi_init)                  \
  X(multi_cleanup)               \
  X(multi_setopt)                \
  X(multi_add_handle)            \
  X(multi_remove_handle)         \
  X(multi_perform)               \
  X(multi_poll)                  \
  X(multi_wakeup)                \
  X(multi_info_read)             \
  X(multi_strerror)              \
  X(url)                         \
  X(url_cleanup)                 \
  X(url_set)                     \
  X(url_get)

// A table of libcurl's functions: `curl().easy_init()` calls curl_easy_init.
struct CurlFunctions {
#define QUORIN_CURL_MEMBER(name) decltype(&curl_##name) name;
  QUORIN_CURL_FUNCTIONS(QUORIN_CURL_MEMBER)
#undef QUORIN_CURL_MEMBER
};

namespace curl_detail {
// The table `curl()` answers: stand-ins until libcurl is loaded, the library's own after.
extern constinit std::atomic<const CurlFunctions*> current;
}  // namespace curl_detail

// libcurl's functions once initialiseCurlLibrary has succeeded. Before that, and for good when
// libcurl cannot be loaded, every entry is a stand-in that fails: handles and lists are null,
// codes are errors, texts say libcurl is not loaded; nothing is sent and nothing crashes.
inline const CurlFunctions& curl() { return *curl_detail::current.load(std::memory_order_acquire); }

// Loads libcurl and runs its global initialisation on the first call; later calls (from any
// thread) answer the first one's outcome: absent when libcurl is usable, else why it is not
// (dlerror's text for a library that cannot be opened or lacks a function, or the failed
// initialisation), worded for an error a request fails with.
const std::optional<std::string>& curlLibraryFailure();
// Whether libcurl is usable, loading it on the first call (curlLibraryFailure is absent).
bool initialiseCurlLibrary();

// What opening the library `name` gives: its functions, or why they cannot be had. Opens it
// anew on each call (closing it again on failure) and leaves the process-wide table alone.
// With QUORIN_LINK_CURL the linked functions, whatever `name` is.
std::variant<CurlFunctions, std::string> resolveCurlFunctions(const char* name);

// The library the first load opens in place of "libcurl.so.4"; for tests that see what a
// process without libcurl does. Takes effect only before the first load: false after it.
bool setCurlLibraryNameForTesting(std::string name);

}  // namespace quorin::platform
