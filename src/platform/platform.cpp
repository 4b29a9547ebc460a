/*
 * Gives each system-dependent service one function, with a Windows branch and a POSIX branch
 * chosen at compile time, so callers never test the platform themselves. The functions share no
 * state with each other. Failures come back in three ways: std::runtime_error when the
 * executable's folder cannot be found, std::filesystem::filesystem_error with the system's own
 * code for file operations, and an exception stored in a future for open_folder, whose Linux
 * result is settled by a detached thread that waits for xdg-open. Queries with no Linux
 * counterpart return nullopt or a zero size rather than failing.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <opencv2/videoio.hpp>

#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// The process's own environment, handed unchanged to xdg-open by posix_spawnp.
extern char** environ;
#endif

namespace zandolo::platform {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// The process environment itself, in UTF-16: the C runtime's copy cannot hold a variable
// that is set but empty.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
  // GetEnvironmentVariableW returns 0 both for a missing variable and for an empty one; clearing
  // the last error first lets the next lines tell the two apart.
  SetLastError(ERROR_SUCCESS);
  // With no buffer, n is the size needed including the closing NUL: 6 for a five-letter value.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  // The second call returns the length without the NUL (5 in that case), so the spare character is
  // dropped.
  value.resize(n);
  return value;
}

}  // namespace
#endif

fs::path executable_dir() {
#ifdef _WIN32
  // A result that fills the whole buffer means the name was cut off, hence the >= test below.
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) throw std::runtime_error("Can't find the program's folder.");
  buf.resize(n);
  return fs::path(buf).parent_path();
#else
  std::error_code ec;
  // /proc/self/exe is a link to the running executable's file; reading it fails where /proc is not
  // mounted.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("Can't find the program's folder: " + ec.message());
  return exe.parent_path();
#endif
}

fs::path data_folder() {
#ifdef _WIN32
  // fs::path("") / "Zandolo" is just "Zandolo", so an empty APPDATA gives a relative folder
  // instead of falling through to USERPROFILE.
  if (auto appdata = environment_variable(L"APPDATA")) return fs::path(*appdata) / "Zandolo";
  if (auto home = environment_variable(L"USERPROFILE")) return fs::path(*home) / "Zandolo";
  return fs::path("Zandolo");
#else
  // getenv is non-null for an empty APPDATA too, matching the Windows branch; HOME, by contrast,
  // must also be non-empty.
  if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / "Zandolo";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / "Zandolo";
  // With no usable HOME, the password database's entry for the real user is the last choice before
  // the relative folder.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir) / "Zandolo";
  return fs::path("Zandolo");
#endif
}

std::optional<std::size_t> path_length_limit() {
#ifdef _WIN32
  // Windows 10 1607 and later answer this; older systems have no long paths at all.
  using AreLongPathsEnabled = BOOLEAN(WINAPI*)();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // The function is looked up at run time, so the program still starts where ntdll lacks it; a
  // missing export leaves enabled null and the MAX_PATH limit applies.
  const auto enabled = ntdll ? reinterpret_cast<AreLongPathsEnabled>(
                                   reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlAreLongPathsEnabled")))
                             : nullptr;
  if (enabled && enabled()) return std::nullopt;
  return MAX_PATH - 1;
#else
  return std::nullopt;
#endif
}

std::future<void> open_folder(const fs::path& folder) {
  // The promise is shared because on Linux the waiting thread outlives this call and must still be
  // able to set it.
  auto outcome = std::make_shared<std::promise<void>>();
  std::future<void> result = outcome->get_future();
  // Captures by reference, so it is used only before this function returns.
  auto fail = [&](const std::string& why) { outcome->set_exception(std::make_exception_ptr(std::runtime_error(why))); };
#ifdef _WIN32
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW signals success with a value above 32; smaller values are error codes.
  if (r > 32) {
    outcome->set_value();
  } else {
    // System messages end with a period and a line break; they are trimmed so the reason fits
    // inside the parentheses.
    std::string why = std::system_category().message(static_cast<int>(GetLastError()));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) why.pop_back();
    fail("Windows could not show it (" + why + ")");
  }
#else
  // The path goes to xdg-open as one argument; no shell sees it.
  std::string path = folder.string();
  char prog[] = "xdg-open";
  char* argv[] = {prog, path.data(), nullptr};
  pid_t pid;
  // posix_spawnp searches PATH and returns the error number itself rather than setting errno;
  // ENOENT means no xdg-open was found.
  if (const int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); err != 0) {
    fail(err == ENOENT ? "no file browser could be started: xdg-open is not installed"
                       : "xdg-open could not be started: " + std::generic_category().message(err));
    // The promise already holds the exception, so the returned future is ready at once.
    return result;
  }
  // xdg-open hands the folder to the browser and usually ends at once; its exit status says
  // whether a browser took it (xdg-open's manual: 2 no such file, 3 no tool found, 4 failed).
  std::thread([pid, outcome] {
    // The detached thread keeps its own copy of the shared promise and reaps the child so none is
    // left unwaited; a wait cut short by a signal is retried.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) {
      outcome->set_value();
      return;
    }
    const std::string why = code == 2   ? "the folder does not exist"
                            : code == 3 ? "no file browser is installed"
                            : code == 4 ? "the file browser could not show it"
                                        : "xdg-open ended with status " + std::to_string(code);
    outcome->set_exception(std::make_exception_ptr(std::runtime_error(why)));
  }).detach();
#endif
  return result;
}

std::optional<ScreenArea> work_area() {
#ifdef _WIN32
  RECT r;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
  return ScreenArea{r.left, r.top, r.right - r.left, r.bottom - r.top};
#else
  return std::nullopt;
#endif
}

ScreenArea window_frame() {
#ifdef _WIN32
  // Starting from an empty rectangle, the adjusted one's size is exactly the frame: left -8 and
  // right 8 give a width of 16.
  RECT r{0, 0, 0, 0};
  if (!AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0)) return {};
  return {0, 0, r.right - r.left, r.bottom - r.top};
#else
  return {};
#endif
}

void replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw fs::filesystem_error("Can't replace the file", from, to,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
  // fs::rename throws filesystem_error naming both paths, as the Windows branch does.
  fs::rename(from, to);
#endif
}

void copy_file_over(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // FALSE asks not to fail when `to` exists, so an existing file is overwritten.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
    throw fs::filesystem_error("Can't copy the file", from, to,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
#endif
}

std::optional<int> screen_dpi() {
#ifdef _WIN32
  HDC screen = GetDC(nullptr);
  if (!screen) return std::nullopt;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (dpi <= 0) return std::nullopt;
  return dpi;
#else
  return std::nullopt;
#endif
}

std::tm local_time(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  // Both are the reentrant forms: each fills the caller's struct instead of a shared static one,
  // with the arguments in opposite order.
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  return local;
}

int camera_backend() {
#ifdef _WIN32
  return cv::CAP_DSHOW;
#else
  return cv::CAP_V4L2;
#endif
}

void fine_timers() {
#ifdef _WIN32
  timeBeginPeriod(1);
#endif
}

bool rename_unless_taken(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists; MOVEFILE_WRITE_THROUGH
  // returns only once the move is on disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  // Either code can come back for an existing target; both mean the name is taken.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw fs::filesystem_error("cannot rename", from, to,
                             std::error_code(static_cast<int>(error), std::system_category()));
#else
  // rename() would replace an existing file; link() refuses to.
  if (::link(from.c_str(), to.c_str()) != 0) {
    // `to` already exists and `from` is left as it was.
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("cannot rename", from, to, std::error_code(errno, std::generic_category()));
  }
  std::error_code ignored;  // the file is in place; a second name left behind is only untidy
  fs::remove(from, ignored);
  return true;
#endif
}

void write_whole_file(const fs::path& p, std::string_view bytes) {
#ifdef _WIN32
  // Share mode 0 keeps other programs from opening the file while it is written; CREATE_ALWAYS
  // empties an existing one.
  HANDLE file = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw fs::filesystem_error("cannot write file", p, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  DWORD error = ERROR_SUCCESS;
  for (std::size_t done = 0; done < bytes.size() && error == ERROR_SUCCESS;) {
    // WriteFile takes a 32-bit count, so large buffers go in pieces of at most 1 GiB: 3 GiB takes
    // three writes.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr)) error = GetLastError();
    // A write that succeeds but writes less than asked just advances by what was written.
    done += written;
  }
  // A failure on close counts only when every write succeeded, so the first error is the one
  // reported.
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileW(p.c_str());
    throw fs::filesystem_error("cannot write file", p, std::error_code(static_cast<int>(error), std::system_category()));
  }
#else
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw fs::filesystem_error("cannot write file", p, std::error_code(errno, std::generic_category()));
  int error = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    // write may take fewer bytes than asked; the loop resumes at `done`.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0 && error == 0) error = errno;
  // The partial file is unlinked before throwing, so only the saved error reaches the caller.
  if (error != 0) {
    ::unlink(p.c_str());
    throw fs::filesystem_error("cannot write file", p, std::error_code(error, std::generic_category()));
  }
#endif
}

std::string error_text(const std::error_code& ec) {
  std::string text;
#ifdef _WIN32
  // The runtime's own message for a Windows code is not always the system's.
  if (ec.category() == std::system_category()) {
    wchar_t* buf = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate buf, which goes back through
    // LocalFree below; language 0 lets the system pick the language.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    if (n > 0 && buf) text = utf8(fs::path(std::wstring(buf, n)));
    if (buf) LocalFree(buf);
  }
#endif
  // When Windows has no message, and always on Linux, the category's own text is used; the loop
  // then strips trailing periods and whitespace, so "Access is denied.\r\n" becomes "Access is
  // denied".
  if (text.empty()) text = ec.message();
  while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back())))) text.pop_back();
  return text;
}

void ignore_file_size_signal() {
#ifndef _WIN32
  // With SIGXFSZ ignored, the oversized write returns EFBIG, which write_whole_file reports after
  // removing its partial file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace zandolo::platform
