// Built only into the AddressSanitizer build's programs that load Qt WebEngine (the interface,
// the stand-in box's document view and their tests): Chromium inside libQt6WebEngineCore deletes
// some of its own objects through a base whose size differs from the allocated type's (seen in
// ~WebContentsAdapter when a page is destroyed), which ASan reports as a new-delete type
// mismatch. That check cannot be suppressed by a rule in a suppressions file, only switched off,
// so it is switched off in these programs alone; every other check stays on, and the ASAN_OPTIONS
// the sanitizer script sets still apply on top of this.
#include <dlfcn.h>
#include <link.h>
#include <string.h>

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

// LeakSanitizer looks for leaks when the program ends. By then the GL set-up of Qt has unloaded
// Mesa's driver (swrast_dri.so), and two small blocks that the driver allocated and never frees
// on unloading are left with no module to name: the report says "<unknown module>", which no
// suppression rule can match. In these programs Mesa's drivers therefore stay loaded (calls to
// dlclose bind to the definition below): the driver's blocks stay reachable from the driver, and
// any real leak is still reported with the library it came from. Every other module is unloaded
// as usual.
extern "C" __attribute__((visibility("default"), used)) int dlclose(void* handle) noexcept {
  static const auto real = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
  link_map* module = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &module) == 0 && module != nullptr &&
      module->l_name != nullptr && strstr(module->l_name, "/dri/") != nullptr) {
    return 0;
  }
  return real(handle);
}
