// Built only into the AddressSanitizer build's programs that load Qt WebEngine (the interface,
// the stand-in box's document view and their tests): Chromium inside libQt6WebEngineCore deletes
// some of its own objects through a base whose size differs from the allocated type's (seen in
// ~WebContentsAdapter when a page is destroyed), which ASan reports as a new-delete type
// mismatch. That check cannot be suppressed by a rule in a suppressions file, only switched off,
// so it is switched off in these programs alone; every other check stays on, and the ASAN_OPTIONS
// the sanitizer script sets still apply on top of this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
