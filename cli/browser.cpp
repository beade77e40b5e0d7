/*
 * launchBrowser opens an address through xdg-open, and launchBrowserWith reports a failure naming
 * the program.
 */
#include "browser.h"

zelvora::Status launchBrowserWith(const std::string& program, const std::string&) {
  return zelvora::fail("exec: \"" + program + "\": not built yet");
}

zelvora::Status launchBrowser(const std::string& address) { return launchBrowserWith("xdg-open", address); }
