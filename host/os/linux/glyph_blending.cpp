#include "host/os/linux/glyph_blending.h"

#include <dlfcn.h>

namespace vantor::os {
namespace {

// FreeType's own entry point, and Qt's handle on the library it draws with (one
// per thread), which no public header declares: both looked up in the loaded Qt
// rather than linked, so a Qt without them starts as before.
using QtLibrary = void* (*)();
using SetProperty = int (*)(void* library, const char* module, const char* name, const void* value);

}  // namespace

bool LeaveStemDarkeningOff() {
  void* gui = ::dlopen("libQt6Gui.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (gui == nullptr) return false;
  // Searched in Qt's library and in what it loaded, FreeType among them.
  const auto library = reinterpret_cast<QtLibrary>(::dlsym(gui, "_Z14qt_getFreetypev"));
  const auto set = reinterpret_cast<SetProperty>(::dlsym(gui, "FT_Property_Set"));
  bool left = false;
  if (library != nullptr && set != nullptr) {
    const unsigned char off = 1;  // an FT_Bool
    void* handle = library();
    left = handle != nullptr && set(handle, "cff", "no-stem-darkening", &off) == 0;
  }
  ::dlclose(gui);
  return left;
}

void LeaveStemDarkeningOffBeforeFirstText() {
  static bool asked = false;
  if (asked) return;
  asked = true;
  LeaveStemDarkeningOff();
}

}  // namespace vantor::os
