// Linked into every suite that runs under ThreadSanitizer (see tests/CMakeLists.txt).
//
// libcrypto is not built with ThreadSanitizer, so the only accesses of its own that the sanitizer
// sees are the memcpy and memcmp calls it intercepts. Since OpenSSL 3.4 the library's internal
// tables (the algorithm and name caches behind every handshake) are read under RCU, which the
// sanitizer cannot see, so two handshakes on one SSL_CTX in two threads look like a race inside
// the library. Ignoring the calls made from libcrypto itself keeps every access of our own code
// checked, including the buffers we hand to OpenSSL.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcrypto.so\n";
}
