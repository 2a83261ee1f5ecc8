// libcurl's process-wide initialisation, done once for the HTTP client's units that call
// curl (the engine and the request checks). Internal to the HTTP client; no curl type leaks
// from here.
//
// Thread-safety: callable from any thread.
#pragma once

namespace quorin::platform {

// Initialises libcurl on the first call; answers whether it is usable.
bool initialiseCurlLibrary();

}  // namespace quorin::platform
