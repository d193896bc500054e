#pragma once

#include <QStringList>

namespace vantor {

class MessengerEndpoint;
class QuickView;
class WindowPlugin;

// What the UI engine hands the application module when it loads it into the
// main window: the messenger's module endpoint, the window plug-in, the view
// the module's root view goes into, and the entry-point arguments. The
// endpoint, the plug-in and the view outlive the module.
struct ModuleLaunch {
  MessengerEndpoint& messenger;
  WindowPlugin& window;
  QuickView& view;
  QStringList arguments;
};

// The application module's entry as the engine finds it in the module it
// loads; the module defines it. Runs on the event loop and returns at once:
// start-up goes on there.
void runVantorModule(ModuleLaunch launch);

// The module's step before anything else of the program runs or reads its
// folder (no application object yet): an update stopped midway is put back
// whole. Cheap when there is nothing to put back.
void settleVantorModuleFolder();

}  // namespace vantor
