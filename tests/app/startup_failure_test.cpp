// A start-up that fails says what failed and what to do: on the standard error stream always,
// and in a message window titled "Zandolo" when a display is up. The real program is started
// with a data folder it cannot make (a file named Zandolo in its home folder).
#include "app/startup_failure.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gui/tk.h"
#include "test_support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace zandolo {
namespace {

namespace fs = std::filesystem;

TEST(StartupFailure, TextSaysWhatFailedAndWhatToDo) {
  const std::string data = startup_failure_text(DataFolderFailure("/home/zo\xC3\xAB/Zandolo", "File exists"));
  EXPECT_NE(data.find("can't make its data folder\n/home/zo\xC3\xAB/Zandolo\n(File exists)"), std::string::npos) << data;
  EXPECT_NE(data.find("rename or move it"), std::string::npos) << data;

  const std::string toolkit = startup_failure_text(tk::TkUnavailable("Tk cannot start: no display name"));
  EXPECT_NE(toolkit.find("can't open its window"), std::string::npos) << toolkit;
  EXPECT_NE(toolkit.find("no display name"), std::string::npos) << toolkit;
  EXPECT_NE(toolkit.find("tk8.6"), std::string::npos) << toolkit;

  const std::string other = startup_failure_text(std::runtime_error("Out of memory."));
  EXPECT_NE(other.find("can't start: Out of memory."), std::string::npos) << other;
  EXPECT_NE(other.find("Start Zandolo again"), std::string::npos) << other;
}

// The program, started with HOME in a folder that holds a file named "Zandolo".
class BrokenDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(home_.path() / "Zandolo", "not a folder");
    stderr_file_ = home_.path() / "stderr.txt";
  }

  // Starts the program with DISPLAY set to `display` (unset when nullopt).
  void start(const std::optional<std::string>& display) {
    std::vector<std::string> env{"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin"};
    if (display) {
      env.push_back("DISPLAY=" + *display);
      if (const char* auth = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + auth);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = (test::program_dir() / "zandolo").string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit status within `seconds`; nullopt while it still runs.
  std::optional<int> exit_status(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string error_output() { return test::read_file(stderr_file_); }

  test::TempDir home_;
  fs::path stderr_file_;
  pid_t pid_ = -1;
};

TEST_F(BrokenDataFolder, WithoutADisplayTheReasonGoesToStandardErrorAndTheStatusIs1) {
  start(std::nullopt);
  EXPECT_EQ(exit_status(30), std::optional<int>(1));
  const std::string err = error_output();
  EXPECT_NE(err.find("Zandolo can't make its data folder\n" + (home_.path() / "Zandolo").string()), std::string::npos)
      << err;
}

// A viewable top-level window titled `title` on `display`, or 0.
Window find_window(Display* display, const std::string& title) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name && title == name &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

TEST_F(BrokenDataFolder, WithADisplayAMessageWindowShowsTheReasonUntilClosed) {
  const char* display_name = std::getenv("DISPLAY");
  ASSERT_NE(display_name, nullptr) << "runs under a virtual X server";
  Display* display = XOpenDisplay(display_name);
  ASSERT_NE(display, nullptr);
  start(std::string(display_name));
  Window box = 0;
  for (int i = 0; i < 600 && !box; ++i) {
    box = find_window(display, "Zandolo");
    if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(box, 0u) << "no window titled Zandolo; stderr: " << error_output();
  EXPECT_EQ(exit_status(1), std::nullopt) << "the program waits for the user";
  EXPECT_NE(error_output().find("can't make its data folder"), std::string::npos) << error_output();

  // Closed from the window manager's close button, the box lets the program end, with status 1.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = box;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, box, False, NoEventMask, &close);
  XFlush(display);
  EXPECT_EQ(exit_status(30), std::optional<int>(1));
  XCloseDisplay(display);
}

}  // namespace
}  // namespace zandolo
