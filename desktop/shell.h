#pragma once
// Desktop operations the page cannot do from inside its browser: the folder and PNG
// pickers, the clipboard and opening a link in the system's browser. Each blocks only
// the request task that calls it and touches no engine state.
#include <string>

#include "core/result.h"

namespace zn {

// The chosen folder's full path; empty when the user cancelled or no picker could run.
std::string pickNativeDirectory();
// The chosen PNG file's full path; empty when the user cancelled or no picker could run.
std::string pickNativePngFile();
// Puts the text on the clipboard unchanged; an empty text succeeds without doing anything.
Status copyNativeClipboard(const std::string& text);
// Opens an https link, or one to the engine's own loopback address, and returns at once;
// any other link is dropped.
void openSystemURL(const std::string& url);

}  // namespace zn
