// The Tcl/Tk layer: one Tcl interpreter with Tk, driven from C++ by commands made of whole
// words. No text is ever pasted into a script, so a word holding "[exec ...]" stays text.
// Everything here runs on the GUI thread only: the thread that made the Tk object.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

struct Tcl_Interp;
struct Tcl_Obj;

namespace zandolo::tk {

// One Tcl word, reference counted; texts are UTF-8 on the C++ side.
class Obj {
 public:
  Obj(std::string_view utf8);
  Obj(const std::string& utf8) : Obj(std::string_view(utf8)) {}
  Obj(const char* utf8) : Obj(std::string_view(utf8)) {}
  Obj(const std::filesystem::path& p);
  Obj(int v);
  Obj(double v);
  explicit Obj(Tcl_Obj* o);  // adds a reference
  Obj(const Obj& o);
  Obj& operator=(const Obj& o);
  ~Obj();

  Tcl_Obj* get() const { return obj_; }
  std::string text() const;  // the word as UTF-8

 private:
  Tcl_Obj* obj_;
};

// A Tcl list, such as a padding pair {10 4} or a font {"Segoe UI" 11 bold}.
Obj list(std::initializer_list<Obj> items);
Obj list(const std::vector<Obj>& items);

// Arguments of a C++ command as Tcl hands them over, without the command's own name.
using Args = std::vector<std::string>;
using Callback = std::function<void(const Args&)>;

// Tcl or Tk could not start: no display, or their script library is missing.
struct TkUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Tk {
 public:
  // Makes the interpreter and loads Tk, which opens the display and the root window ".".
  // A callback that Tk runs by itself (an event binding, a button press, a timer) and that
  // fails shows nothing: its report goes to the standard error stream, and to the error log
  // once log_errors_to has named one; the rest of that callback does not run.
  // Throws TkUnavailable with Tcl's text when Tcl or Tk cannot start (no display, or its
  // script library missing).
  Tk();
  ~Tk();
  Tk(const Tk&) = delete;
  Tk& operator=(const Tk&) = delete;

  // Appends the report of every failed callback, with the time, to `file` too (see
  // append_error_log): a windowed program has no standard error stream anybody reads.
  void log_errors_to(const std::filesystem::path& file) { error_log_ = file; }

  // Destroys the root window when it still exists, then the interpreter with every command
  // made by command(). Later calls are not allowed. Safe to call twice.
  void close();

  // Runs one command made of `words`; returns its result as UTF-8. Throws
  // std::runtime_error carrying Tcl's error text, or when closed.
  std::string call(std::initializer_list<Obj> words);
  std::string call(const std::vector<Obj>& words);

  // Registers `fn` as a new Tcl command and returns its name, which is also a one-word
  // script for -command options, after, bindings and traces. A throw inside `fn` becomes a
  // Tcl error carrying the exception's text. The interpreter keeps `fn` alive until
  // forget(name) or close().
  std::string command(Callback fn);
  void forget(const std::string& name);

  // Global Tcl variables. get_var gives nullopt for a variable that is not set.
  void set_var(const std::string& name, const Obj& value);
  std::optional<Obj> get_var(const std::string& name) const;

  bool exists(const std::string& window);  // winfo exists; false after the root is destroyed
  void update();                           // handles every pending event and idle task
  void main_loop();                        // runs until the root window is destroyed

  Tcl_Interp* interp() const { return interp_; }

 private:
  Tcl_Interp* interp_ = nullptr;
  int next_command_ = 0;
  std::filesystem::path error_log_;
};

// A Tk photo image, deleted with this object; widgets showing it go blank then.
class Photo {
 public:
  explicit Photo(Tk& tk);
  Photo(Tk& tk, const std::filesystem::path& file);  // throws when Tk cannot read the file
  ~Photo();
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;

  const std::string& name() const { return name_; }
  // Replaces the picture with `img`: CV_8UC3 in blue-green-red or CV_8UC4 with alpha.
  // Throws std::invalid_argument on another type and std::runtime_error when Tk is out of memory.
  void put(const cv::Mat& img);

 private:
  Tk& tk_;
  std::string name_;
};

// Modal message boxes over `parent`; they return when the user has closed them.
void info_box(Tk& tk, const std::string& parent, const std::string& title, const std::string& message);
void error_box(Tk& tk, const std::string& parent, const std::string& title, const std::string& message);

// The system's open-file dialog with one file type, such as ("Pictures", "*.png *.jpg").
// Returns nullopt when the user cancels.
std::optional<std::filesystem::path> open_file(Tk& tk, const std::string& parent, const std::string& title,
                                               const std::string& type_name, const std::string& patterns);

}  // namespace zandolo::tk
