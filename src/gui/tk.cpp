#include "gui/tk.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "library/error_log.h"
#include "platform/platform.h"
#include "platform/path_text.h"

namespace zandolo::tk {

namespace {

Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding enc = [] {
    Tcl_FindExecutable(nullptr);
    return Tcl_GetEncoding(nullptr, "utf-8");
  }();
  return enc;
}

bool plain_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c != 0 && c < 0x80; });
}

// Tcl keeps text in its own form of UTF-8 (NUL and characters beyond U+FFFF are coded
// differently), so anything but plain ASCII goes through Tcl's converter both ways.
Tcl_Obj* new_text(std::string_view utf8) {
  if (plain_ascii(utf8)) return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

std::string to_utf8(Tcl_Obj* o) {
  int n = 0;
  const char* s = Tcl_GetStringFromObj(o, &n);
  if (plain_ascii({s, static_cast<size_t>(n)})) return std::string(s, n);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), s, n, &ds);
  std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return out;
}

int run_callback(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* fn = static_cast<Callback*>(data);
  try {
    Args args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.push_back(to_utf8(objv[i]));
    (*fn)(args);
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, new_text(e.what()));
    return TCL_ERROR;
  }
}

void delete_callback(ClientData data) { delete static_cast<Callback*>(data); }

#ifdef _WIN32
// The Windows program folder is flat: zandolo.exe with tcl86.dll and tk86.dll beside it, and
// Tcl's and Tk's scripts in lib/. Tcl itself would look for them beside the DLL's parent
// folder only, so the program names them before Tcl_Init. Where the folder has no lib/
// (test programs, which run beside the build's libraries), Tcl's own search stays.
void name_script_libraries(Tcl_Interp* interp) {
  std::error_code ec;
  const std::filesystem::path lib = platform::executable_dir() / "lib";
  if (!std::filesystem::is_directory(lib / "tcl8.6", ec)) return;
  const struct {
    const char* variable;
    const char* folder;
  } libraries[] = {{"tcl_library", "tcl8.6"}, {"tk_library", "tk8.6"}};
  for (const auto& l : libraries) {
    // With forward slashes, as Tcl's own scripts write their paths.
    const std::u8string dir = (lib / l.folder).generic_u8string();
    Tcl_SetVar2Ex(interp, l.variable, nullptr, new_text(std::string(dir.begin(), dir.end())), TCL_GLOBAL_ONLY);
  }
}
#endif

}  // namespace

Obj::Obj(std::string_view utf8) : obj_(new_text(utf8)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(const std::filesystem::path& p) : Obj(utf8(p)) {}
Obj::Obj(int v) : obj_(Tcl_NewIntObj(v)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(double v) : obj_(Tcl_NewDoubleObj(v)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(Tcl_Obj* o) : obj_(o) { Tcl_IncrRefCount(obj_); }
Obj::Obj(const Obj& o) : obj_(o.obj_) { Tcl_IncrRefCount(obj_); }
Obj& Obj::operator=(const Obj& o) {
  Tcl_IncrRefCount(o.obj_);
  Tcl_DecrRefCount(obj_);
  obj_ = o.obj_;
  return *this;
}
Obj::~Obj() { Tcl_DecrRefCount(obj_); }

std::string Obj::text() const { return to_utf8(obj_); }

Obj list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

Obj list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> v;
  for (const Obj& o : items) v.push_back(o.get());
  return Obj(Tcl_NewListObj(static_cast<int>(v.size()), v.data()));
}

Tk::Tk() {
  utf8_encoding();
  interp_ = Tcl_CreateInterp();
#ifdef _WIN32
  name_script_libraries(interp_);
#endif
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string err = to_utf8(Tcl_GetObjResult(interp_));
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TkUnavailable("Tk cannot start: " + err);
  }
  // Font sizes are in points; Tk works out their pixels from its scaling, pixels per point,
  // which it would take from the screen's size rounded to whole millimetres.
  if (const std::optional<int> dpi = platform::screen_dpi()) call({"tk", "scaling", *dpi / 72.0});
  // Tk's own handler of a failed event, button or timer callback opens its modal
  // "Application Error" dialog; the failure's report goes to the standard error stream instead.
  call({"interp", "bgerror", "", command([this](const Args& a) {
          std::string report = a.empty() ? std::string() : a[0];
          if (a.size() > 1) {
            try {
              report = call({"dict", "get", a[1], "-errorinfo"});
            } catch (const std::runtime_error&) {
              // No stack trace in the options: the message alone.
            }
          }
          std::cerr << "Zandolo: " << report << std::endl;
          if (!error_log_.empty()) append_error_log(error_log_, report);
        })});
}

Tk::~Tk() { close(); }

void Tk::close() {
  if (!interp_) return;
  if (exists(".")) {
    try {
      call({"destroy", "."});
    } catch (const std::exception&) {
      // The interpreter goes next either way.
    }
  }
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
}

std::string Tk::call(std::initializer_list<Obj> words) { return call(std::vector<Obj>(words)); }

std::string Tk::call(const std::vector<Obj>& words) {
  if (!interp_) throw std::runtime_error("Tk is closed");
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Obj& w : words) objv.push_back(w.get());
  if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw std::runtime_error(to_utf8(Tcl_GetObjResult(interp_)));
  }
  return to_utf8(Tcl_GetObjResult(interp_));
}

std::string Tk::command(Callback fn) {
  std::string name = "::zandolo_cb" + std::to_string(++next_command_);
  Tcl_CreateObjCommand(interp_, name.c_str(), run_callback, new Callback(std::move(fn)), delete_callback);
  return name;
}

void Tk::forget(const std::string& name) {
  if (interp_) Tcl_DeleteCommand(interp_, name.c_str());
}

void Tk::set_var(const std::string& name, const Obj& value) {
  if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    throw std::runtime_error(to_utf8(Tcl_GetObjResult(interp_)));
  }
}

std::optional<Obj> Tk::get_var(const std::string& name) const {
  Tcl_Obj* o = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  if (!o) return std::nullopt;
  return Obj(o);
}

bool Tk::exists(const std::string& window) {
  // Once the root window is gone, so is the winfo command.
  return interp_ && Tk_MainWindow(interp_) != nullptr && call({"winfo", "exists", window}) == "1";
}

void Tk::update() { call({"update"}); }

void Tk::main_loop() {
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

Photo::Photo(Tk& tk) : tk_(tk), name_(tk.call({"image", "create", "photo"})) {}

Photo::Photo(Tk& tk, const std::filesystem::path& file)
    : tk_(tk), name_(tk.call({"image", "create", "photo", "-file", file})) {}

Photo::~Photo() {
  try {
    tk_.call({"image", "delete", name_});
  } catch (const std::exception&) {
    // The interpreter is already gone, and the image with it.
  }
}

void Photo::put(const cv::Mat& img) {
  if (img.type() != CV_8UC3 && img.type() != CV_8UC4) {
    throw std::invalid_argument("Photo::put takes 8-bit BGR or BGRA pictures");
  }
  cv::Mat m = img.isContinuous() ? img : img.clone();
  Tk_PhotoHandle h = Tk_FindPhoto(tk_.interp(), name_.c_str());
  if (!h) throw std::runtime_error("image " + name_ + " is gone");
  Tk_PhotoImageBlock block;
  block.pixelPtr = m.data;
  block.width = m.cols;
  block.height = m.rows;
  block.pixelSize = m.channels();
  block.pitch = static_cast<int>(m.step[0]);
  block.offset[0] = 2;  // red
  block.offset[1] = 1;
  block.offset[2] = 0;
  block.offset[3] = m.channels() == 4 ? 3 : -1;  // -1: no alpha, every pixel opaque
  if (Tk_PhotoSetSize(tk_.interp(), h, m.cols, m.rows) != TCL_OK ||
      Tk_PhotoPutBlock(tk_.interp(), h, &block, 0, 0, m.cols, m.rows, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw std::runtime_error(to_utf8(Tcl_GetObjResult(tk_.interp())));
  }
}

void info_box(Tk& tk, const std::string& parent, const std::string& title, const std::string& message) {
  tk.call({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "info",
           "-type", "ok"});
}

void error_box(Tk& tk, const std::string& parent, const std::string& title, const std::string& message) {
  tk.call({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "error",
           "-type", "ok"});
}

std::optional<std::filesystem::path> open_file(Tk& tk, const std::string& parent, const std::string& title,
                                               const std::string& type_name, const std::string& patterns) {
  // One file type is the list {name {pattern ...}}; Tcl reads the patterns text as a list.
  std::string picked = tk.call({"tk_getOpenFile", "-parent", parent, "-title", title, "-filetypes",
                                list({list({type_name, patterns})})});
  if (picked.empty()) return std::nullopt;
  return utf8_path(picked);
}

}  // namespace zandolo::tk
