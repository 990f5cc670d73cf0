// The module of the LoadLibrary tests.
extern "C" __attribute__((visibility("default"))) int KelTestModAnswer() { return 42; }
