#pragma once
// Included once by the main file of each test program that shows Qt Quick windows. Qt Quick keeps
// the images of its pixmap cache (ours from the image providers among them) and the textures made
// from them to the end of the program and never frees them; scripts/lsan.supp leaves out exactly
// those by Qt's own functions. Qt is built without frame pointers, so those functions appear in an
// allocation's stack only when the full unwinder records it: under AddressSanitizer these programs
// ask for it (ASAN_OPTIONS can still override it).
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
