// A shared library that loads but exports no entry point under either name.
extern "C" __attribute__((visibility("default"))) int hostTestMarker() { return 7; }
