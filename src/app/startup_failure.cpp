/*
 * Builds and shows the message for a failed start-up. startup_failure_text picks the wording from
 * the exception's dynamic type and adds this platform's REINSTALL advice, except for a data-folder
 * failure. show_startup_failure writes the text to standard error, then shows it in a Windows
 * message box or a Tk error box.
 */
#include "app/startup_failure.h"

#include <iostream>

#include "config/config.h"
#include "gui/tk.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zandolo {
namespace {

#ifdef _WIN32
constexpr const char* REINSTALL =
    "Unzip the whole Zandolo folder again, with the lib folder beside zandolo.exe, and start "
    "zandolo.exe from there.";
#else
constexpr const char* REINSTALL = "Install Tk 8.6 (the package tk8.6) if it is missing, and start Zandolo from your desktop.";
#endif

#ifdef _WIN32
std::wstring wide(const std::string& utf8_text) {
  // The first call, with no buffer, only counts the UTF-16 units needed; the second fills the
  // string of that length.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), out.data(), n);
  return out;
}
#endif

}  // namespace

DataFolderFailure::DataFolderFailure(const std::filesystem::path& data, const std::string& reason)
    : std::runtime_error("Zandolo can't make its data folder\n" + utf8(data) + "\n(" + reason +
                         ").\n\nIf a file of that name is in the way, rename or move it. Check that you may "
                         "write to the folder that holds it. Then start Zandolo again.") {}

std::string startup_failure_text(const std::exception& e) {
  // This text already says what to do, so it goes out unchanged, without REINSTALL.
  if (dynamic_cast<const DataFolderFailure*>(&e)) return e.what();
  if (dynamic_cast<const tk::TkUnavailable*>(&e)) {
    return std::string("Zandolo can't open its window: its window toolkit (Tcl/Tk) did not load.\n\n") + e.what() +
           "\n\n" + REINSTALL;
  }
  return std::string("Zandolo can't start: ") + e.what() + "\n\nStart Zandolo again. If this keeps happening: " +
         REINSTALL;
}

void show_startup_failure(const std::string& text) {
  // Written first, so the text still reaches the user if no window can open.
  std::cerr << text << std::endl;
#ifdef _WIN32
  MessageBoxW(nullptr, wide(text).c_str(), wide(APP_NAME).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
#else
  try {
    tk::Tk tk;
    // Hiding Tk's empty main window leaves only the error box on screen.
    tk.call({"wm", "withdraw", "."});
    tk::error_box(tk, ".", APP_NAME, text);
  } catch (const std::exception&) {
    // No display: the standard error stream is all there is.
  }
#endif
}

}  // namespace zandolo
