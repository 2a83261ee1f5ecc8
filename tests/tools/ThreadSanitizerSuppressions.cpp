// cpp-httplib comes as a shared library built without ThreadSanitizer, so the sanitizer sees
// the memory calls it makes but not all of its synchronisation (function-local statics are
// checked inline there), and reports races inside it that are not races. The library's own
// calls are excluded; every access made by this project's code is still checked, including
// the service's handlers that the library calls.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
