// The environment every test program of the suite runs in, whatever the
// person or the machine that starts it has set.
//
// Before anything else of a test program runs (before main, before the
// static objects of its own files), its environment is replaced where the
// suite's programs read it: a fresh private folder of the program's own
// stands for the user's home (HOME, the XDG config, data, cache and state
// folders), for the runtime folder (XDG_RUNTIME_DIR), for both registry
// hives (ZEVA_REGISTRY_DIR), and the card's runtime folder
// (ZEVACARD_RUNTIME_DIR) points at a folder where no card runs until a test
// starts one (tests/support/ZevaTestCard.h). There is no display and no
// desktop session (DISPLAY, WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS are
// removed, Qt draws offscreen), and the knobs that change
// what the programs load or write (ZEVA_DEBUG_OUTPUT, ZEVA_MM_DRIVERS,
// ZEVA_KERNEL_DRIVER, ZEVA_IDLE_COUNTER, ZEVACARD_TOOL) are removed. So no
// test finds the user's card, tapes, registry or preferences, and none
// depends on them. A test that needs another value sets it itself.
//
// The folder is removed when the program ends (a main that ends with _Exit
// calls RemoveTestEnvironment first).
//
// Link the object library zeva_test_environment into a test program for
// the set-up before main (zeva_add_test does); these functions are in
// zeva_test_support.
//
// Threads: the set-up runs before any thread of the program exists; the
// accessors may be called from any thread afterwards.
#pragma once

#include <string>
#include <vector>

namespace zevatest {

// Makes the folder and sets the variables, once per program (later calls do
// nothing). A folder that cannot be made ends the program with the reason:
// without it no test could keep away from the user's files.
void SetUpTestEnvironment();

// Removes the folder with everything in it (once; later calls do nothing).
void RemoveTestEnvironment();

// The program's own folder, and the parts of it named above.
const std::string& TestRoot();
const std::string& TestHome();              // HOME
const std::string& TestRegistryDir();       // ZEVA_REGISTRY_DIR
const std::string& TestRuntimeDir();        // XDG_RUNTIME_DIR (private)
const std::string& TestNoCardRuntimeDir();  // ZEVACARD_RUNTIME_DIR while no test card runs

// The variables of the user's environment the suite's programs read; the
// test command (scripts/test.sh) starts from an environment without them.
const std::vector<std::string>& UserEnvironmentNames();

}  // namespace zevatest
