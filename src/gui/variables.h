// The control variables: one global Tcl variable per setting, which the widgets bind to by
// name and which are the only place where the window holds the current settings.
// GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "gui/tk.h"
#include "config/params.h"

namespace zandolo {

class Vars {
 public:
  enum class Kind { boolean, integer, text };

  // Makes one variable for each field of the params record, of the field's kind, holding
  // the value of `settings` (or the default when the key is missing). A boolean variable
  // holds 1 or 0, the values its checkbutton compares with, so the box shows what params
  // reads: a Tk boolean (yes/no, on/off, true/false, any number) is stored in that form, any
  // other value as the default. The other kinds hold a value of the wrong kind as its text,
  // which fails to read later. JSON null gives the kind's empty value (false, 0 or "").
  // Throws std::runtime_error from Tcl.
  Vars(tk::Tk& tk, const json& settings);

  // The Tcl variable name of a setting, for -variable and -textvariable options.
  const std::string& name(const std::string& key) const;

  // Reads. An integer variable reads a decimal text, truncated toward zero (70.6 reads 70,
  // -12.7 reads -12); a boolean variable reads a Tk boolean (1/0, true/false, yes/no, on/off).
  // Other text, an unset variable or an integer outside int's range gives nullopt.
  std::optional<int> get_int(const std::string& key) const;
  std::optional<bool> get_bool(const std::string& key) const;
  std::string get_text(const std::string& key) const;

  // Stores a JSON value as a setting's text, by the rules of the constructor.
  void set(const std::string& key, const json& value);

  // A new params record; a variable that cannot be read counts as its default.
  Params params() const;

 private:
  struct Var {
    const ParamField* field;
    std::string name;
    Kind kind;
  };
  const Var& var(const std::string& key) const;

  tk::Tk& tk_;
  std::vector<Var> vars_;  // in settings order
};

// The text of an integer variable as an integer: surrounding blanks allowed, then a decimal
// integer, or a decimal number (exponent allowed) truncated toward zero. nullopt for any
// other text, infinities and values outside int's range.
std::optional<int> read_int_text(const std::string& text);

}  // namespace zandolo
