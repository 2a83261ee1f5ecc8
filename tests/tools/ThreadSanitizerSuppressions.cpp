// cpp-httplib comes as a shared library built without ThreadSanitizer, so the sanitizer sees
// the memory calls it makes but not all of its synchronisation (function-local statics are
// checked inline there), and reports races inside it that are not races. The library's own
// calls are excluded; every access made by this project's code is still checked, including
// the service's handlers that the library calls.
//
// The test servers find a connection's socket by walking /proc/self/fd. The sanitizer models
// each descriptor number as a memory location, and the library closes its sockets out of its
// sight, so a directory descriptor that takes a just-closed socket's number looks like a race
// with the library thread's last recv() on it. The kernel never gives one number to two open
// descriptors: those two scans alone are excluded, no access to our own data.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:forEachServerConnection\n"
         "race:shutdownConnection\n";
}
