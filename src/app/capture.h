#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

// The two unattended runs of the window, started once the page has loaded.
namespace Capture {

// Shows each view in turn, waits while it loads and saves the view as DIR/<view>.png; then
// writes the page's log to DIR/log.json, an empty DIR/done, and calls `finished`.
void shots(WebKitWebView* web, const std::string& dir, const std::vector<std::string>& views,
           std::function<void()> finished);

// Runs the end-to-end check in the page and writes its record to `file`; then `finished`.
void proof(WebKitWebView* web, const std::string& file, std::function<void()> finished);

}  // namespace Capture
