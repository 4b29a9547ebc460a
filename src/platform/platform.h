// What differs between Windows and Linux. Each call may run on any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zandolo::platform {

// Absolute folder of the running executable (GetModuleFileNameW / /proc/self/exe).
// Throws std::runtime_error when the system cannot tell.
std::filesystem::path executable_dir();

// "Zandolo" inside APPDATA when that variable is set (even when empty: then the relative
// folder "Zandolo"), else inside the user's home folder.
std::filesystem::path data_folder();

// The longest whole path, in UTF-16 units, that the system opens: on Windows 259 (MAX_PATH less
// its closing NUL) unless long paths are enabled, which takes both the machine's
// LongPathsEnabled setting and the program's manifest; nullopt elsewhere (Linux holds paths far
// longer than any the program makes).
std::optional<std::size_t> path_length_limit();

// Shows `folder` in the system's file browser and returns at once. The future tells how it
// went: it holds a std::runtime_error whose text is the reason (no period at its end) when
// the browser could not be started or refused the folder, and nothing when it took it. On
// Linux it is ready once xdg-open has ended, which usually takes a moment but may last as
// long as the browser runs; on Windows it is ready at once.
std::future<void> open_folder(const std::filesystem::path& folder);

// A rectangle of the screen, in pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// The work area of the primary screen: the screen less the taskbar and docked bars
// (SystemParametersInfoW SPI_GETWORKAREA on Windows). nullopt elsewhere: on X11 the window
// manager tells it through the window system, which the GUI asks itself.
std::optional<ScreenArea> work_area();

// How much wider and higher a normal top-level window is than its inside: its borders and
// title bar (AdjustWindowRectEx on Windows); 0 x 0 on X11, where the window manager, if any,
// keeps its frame within the screen itself.
ScreenArea window_frame();

// Moves `from` over `to` in one step, replacing an existing file (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows, rename(2) elsewhere). Throws
// std::filesystem::filesystem_error naming both paths.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to`, replacing an existing file. On Windows through CopyFileW: the
// standard library there takes any two files of one drive for the same file (its file ids
// are all 0) and refuses to overwrite. Throws std::filesystem::filesystem_error naming both.
void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// The main screen's DPI as this process sees it (GetDeviceCaps LOGPIXELSY: the real DPI,
// since the program's manifest declares it DPI-aware); nullopt on Linux, where Tk takes its
// figure from the X server.
std::optional<int> screen_dpi();

// `when` in the local time zone, as the system's C library keeps it (no zone database of Tcl's).
std::tm local_time(std::time_t when);

// The OpenCV capture back end for cameras: DirectShow on Windows, V4L2 on Linux.
int camera_backend();

// Asks for timers that fire within a millisecond of their time, for the rest of the process:
// Windows otherwise rounds every wait up to its 15.6 ms clock tick, which would stretch the
// display timer's 20 ms to 31. Linux timers need nothing.
void fine_timers();

// Gives the file `from` the name `to` in the same folder in one step, unless a file or folder
// named `to` exists: then returns false and changes nothing. Never replaces anything (a hard
// link, then removing `from`, on Linux; MoveFileExW without MOVEFILE_REPLACE_EXISTING on
// Windows). Throws std::filesystem::filesystem_error for any other failure.
bool rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` as the whole content of the file `p`, creating it or emptying the one there.
// A write that fails part-way (a full disk, a file-size limit) removes what it wrote, so no
// half file is ever left. Throws std::filesystem::filesystem_error carrying the system's own
// error code (error_text gives its words) and `p`.
void write_whole_file(const std::filesystem::path& p, std::string_view bytes);

// The system's own words for `ec`, as a user reads them in a message ("No space left on
// device"; on Windows "There is not enough space on the disk"), without a closing full stop.
std::string error_text(const std::error_code& ec);

// On Linux a write past the process's file-size limit (RLIMIT_FSIZE) would end the process with
// SIGXFSZ, losing the settings of the run; after this call it fails with EFBIG ("File too
// large") like any other failed write. Nothing to do on Windows, which has no such signal.
void ignore_file_size_signal();

}  // namespace zandolo::platform
