#pragma once

#include <QString>

namespace vantor::test {

// Lets a test in another process drive the client's window as a user does:
// items are found by object name and clicked, typed into and read through
// synthesized input events on the real window. The client dials the test's
// Unix socket named by VANTOR_DRIVER_SOCKET; one command a line, one reply a
// line ("ok …" or "error …"):
//   wait <name>[\t<property>=<value>|\t<property>!=<value>|\t<property>~<part>]…
//                                  once the item shows and matches
//   gone <name>                    once no item of that name shows
//   click <name>                   once it shows and takes input: a left click on its centre
//   type <text>                    key presses with the text, to the focused item
//   key <Return|Escape|Tab|SelectAll>
//   read <name>\t<property>        the property now
//   grab <file>\t<name>[\t<condition>]…   once the item shows and matches: scrolled into the
//                                  window, the window as a PNG; "ok <x> <y> <w> <h>", the
//                                  item's box in the picture's pixels
//   names <prefix>                 the object names shown that start with the prefix (tab-separated)
//   tray <label>                   the tray menu's entry of that label, as the menu opens it
//   build                          the build number the client runs as
//   hold start                     starts measuring the loop: a 1 ms timer keeps the
//                                  longest gap between two of its turns
//   hold                           "ok <gap ms> <own CPU ms>": the longest since the start;
//                                  the measure ends
//   resize <width> <height>        the window's new size, once it has it
//   wheel <name> <dy>              a wheel turn over the item's centre (120 a notch)
//   press <name> <ms>              a press on the item's centre held that long
//   taps <gap ms> <step>[\t<step>]…  once every item named shows and takes input: the
//                                  steps <gap ms> apart, timed in the client (the gap is
//                                  the input, not a wait): "click:<name>" (the item's centre
//                                  as the first step starts), "hold:<name>:<ms>" (a press
//                                  released after <ms>; the gap follows the release),
//                                  "key:Escape"; "ok" once the last is sent
//   dblclick <name> <gap ms>       once it shows and takes input: a click on its centre and,
//                                  <gap ms> later and once no sheet is on its way, a second
//                                  one there, its press stamped <gap ms> after the first's (as
//                                  the display stamps a user's presses, whenever the client
//                                  reads them): a double click within the system's interval;
//                                  "ok" once the second is sent
//   hints                          "ok <double-click interval ms> <double-click distance>"
//   sheets                         once no sheet is on its way (every open sheet shows and
//                                  no tool is being compiled for one): "ok <open> <most
//                                  shown at once in a frame since the last taps>", then
//                                  tab-separated the titles shown now and the titles
//                                  drawn since the last taps
//   memory                         "ok <rss KiB> <anonymous KiB> <heap in use KiB>", read
//                                  after the QML engine's garbage collection
//   watch <name>[\t<condition>]…   arms a frame watch: the next click, press or key (or
//                                  `mark`) starts its clock, and the first frame drawn
//                                  after it with the item shown and matching stops it
//   mark                           starts an armed watch's clock now (input from elsewhere)
//   drawn                          "ok <ms> <blank frames>" once the watched frame is out:
//                                  the time from the input to that frame's swap, and the
//                                  frames before it that showed no page body at all
// Installed before the application object exists; does nothing without the variable.
void InstallUiDriverFromEnvironment();

}  // namespace vantor::test
