// Leak-checker settings of this test program (read only in sanitizer
// builds; the hooks are weak in the sanitizer runtime).
//
// The checker's thread-suspending tracer can crash at exit (signal 11, no
// verdict at all) reading the dynamic thread-local blocks of the GL
// driver's worker threads; with two cores it did so on every run of some
// of these tests. Thread-local storage is left out of the scan, as for
// tq-play's GL runs, and what the system GL libraries then seem to leak
// (blocks they keep only there) is suppressed. A leak of our own code is
// still reported: leaving roots out can only add reports.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:add_to_global_resize\nleak:_dl_\nleak:libgallium\nleak:libEGL\n"
         "leak:libGLESv2\nleak:libglapi\nleak:libLLVM\nleak:libdrm\nleak:swrast_dri.so\n";
}
