/*
 * Reads bundled text files and shows them in read-only viewer windows, plus the about box.
 * read_text_file checks the file kind, reads in chunks, validates the bytes as UTF-8 through ICU
 * and normalises line ends; show_text puts that text, or a missing-file line, into a new text
 * widget.
 */
#include "gui/text_viewer.h"

#include <unicode/ustring.h>

#include <array>
#include <fstream>
#include <vector>

#include "config/config.h"
#include "gui/style.h"

namespace zandolo {

namespace {

bool valid_utf8(const std::string& s) {
  // One UTF-16 unit per input byte is enough, since no UTF-8 sequence gives more units than bytes;
  // the extra slot leaves room for the terminator.
  std::vector<UChar> buf(s.size() + 1);
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(buf.data(), static_cast<int32_t>(buf.size()), &len, s.data(), static_cast<int32_t>(s.size()), &err);
  return U_SUCCESS(err);
}

std::string unix_line_ends(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // A CR then LF counts as one break, so "a\r\nb" and "a\rb" both become "a\nb".
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  // Only a regular file ends: a FIFO would block the window and a device may never run dry.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // istream::read records a failing read as badbit; copying the stream buffer whole would
  // take a read error (a folder, a bad disk) for the end of the file.
  std::string bytes;
  std::array<char, 1 << 16> chunk;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) bytes.append(chunk.data(), in.gcount());
  if (in.bad()) return std::nullopt;
  if (!valid_utf8(bytes)) return std::nullopt;
  return unix_line_ends(bytes);
}

std::string show_text(tk::Tk& tk, const std::string& title, const std::string& file_name) {
  // The counter gives each viewer its own window path, so several can be open at once.
  static int count = 0;
  std::string win = ".text" + std::to_string(++count);
  tk.call({"toplevel", win, "-background", BGC});
  tk.call({"wm", "title", win, title});
  tk.call({"wm", "geometry", win, "760x600"});
  std::string text = win + ".text";
  tk.call({"text", text, "-background", CARD, "-foreground", INK, "-wrap", "word", "-font",
           tk::list({"Consolas", 9}), "-relief", "flat"});
  tk.call({"pack", text, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", 8});
  std::optional<std::string> content = read_text_file(APP / file_name);
  tk.call({text, "insert", "1.0", content ? *content : file_name + " is missing."});
  // Disabled only after the insert, since a disabled text widget ignores inserts.
  tk.call({text, "configure", "-state", "disabled"});
  return win;
}

std::string about_title() { return std::string("About ") + APP_NAME; }

std::string about_message() {
  return std::string(APP_NAME) + " " + APP_VERSION +
         "\n\nRuns entirely on your PC. Your camera video is never uploaded.\n\n"
         "Face tracking: Google MediaPipe (Apache License 2.0).\n"
         "Other open-source parts are listed under Licenses.";
}

void about(tk::Tk& tk) { tk::info_box(tk, ".", about_title(), about_message()); }

}  // namespace zandolo
