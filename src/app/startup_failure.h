// What the user learns when the program cannot start. Main thread, before or after the
// control window failed to open.
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zandolo {

// The data folder `data` could not be made; `reason` is the system's text.
struct DataFolderFailure : std::runtime_error {
  DataFolderFailure(const std::filesystem::path& data, const std::string& reason);
};

// The message for a failure that ended the start-up: what failed, then what to do. Takes
// DataFolderFailure, tk::TkUnavailable (Tcl/Tk did not load) and any other error.
std::string startup_failure_text(const std::exception& e);

// Shows `text` and returns once the user has closed it: always on the standard error stream;
// then in Windows' own message box titled "Zandolo", or elsewhere in a Tk message window when
// a display can be opened.
void show_startup_failure(const std::string& text);

}  // namespace zandolo
