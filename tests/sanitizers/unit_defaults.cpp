// What the unit and crash-safety tests tell AddressSanitizer and its leak
// checker, built into each test program so that it holds however the program
// is started (ctest, by hand, under gdb).

extern "C" {

// A detached worker still running when a test's process ends (an update check
// on a closed port, a session restore) owns its thread's state: not a leak.
const char* __lsan_default_suppressions() { return "leak:shell::start_named_thread\n"; }

// The symbolizer found when the tree was configured: clang's runtime looks for
// one of its own version only, which Debian ships apart.
const char* __asan_default_options() {
#ifdef ROLODECK_SYMBOLIZER
  return "external_symbolizer_path=" ROLODECK_SYMBOLIZER;
#else
  return "";
#endif
}

}
