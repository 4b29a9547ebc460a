/*
 * Keeps every setting in a global Tcl variable named after its key, turning JSON values into text
 * on the way in and text into typed values on the way out. The constructor builds one Var per
 * PARAM_FIELDS entry and stores the value from the settings, or the default, through set. Each
 * reader finds its Var by a linear search on the key, fetches the variable from the interpreter
 * and parses the text by kind. params() gathers every variable into a Params record, keeping a
 * field's default wherever its text fails to read.
 */
#include "gui/variables.h"

#include <tcl.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <variant>

namespace zandolo {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// If the variant gains another member-pointer type, this visit fails to compile until that type
// gets a case here.
Vars::Kind kind_of(const ParamField& f) {
  return std::visit(Overloaded{[](int Params::*) { return Vars::Kind::integer; },
                               [](bool Params::*) { return Vars::Kind::boolean; },
                               [](std::string Params::*) { return Vars::Kind::text; }},
                    f.member);
}

std::optional<bool> tk_boolean(const tk::Obj& o) {
  int b = 0;
  // With a null interpreter Tcl stores no error message; any text it does not take as a boolean
  // gives nullopt.
  if (Tcl_GetBooleanFromObj(nullptr, o.get(), &b) != TCL_OK) return std::nullopt;
  return b != 0;
}

tk::Obj initial_value(const json& v, Vars::Kind kind) {
  // A boolean and an integer both get "0", which set then normalises for booleans.
  if (v.is_null()) return tk::Obj(kind == Vars::Kind::text ? "" : "0");
  if (v.is_boolean()) return tk::Obj(v.get<bool>() ? "1" : "0");
  if (v.is_string()) return tk::Obj(v.get_ref<const std::string&>());
  return tk::Obj(v.dump());  // numbers keep their JSON spelling; lists and mappings their JSON text
}

}  // namespace

std::optional<int> read_int_text(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
  // Empty or all-blank text reads as nothing.
  if (b == e) return std::nullopt;
  const char* digits = b;
  if (*b == '+') {  // from_chars takes no plus sign
    ++digits;
    // "+-5" is refused here, since from_chars would otherwise accept the "-5" left after the
    // skipped plus.
    if (digits == e || *digits == '-') return std::nullopt;
  }
  long long whole = 0;
  // The integer parse goes into long long, so "3000000000" parses and then fails the range check
  // rather than falling through to the double parse.
  auto [pi, ei] = std::from_chars(digits, e, whole);
  if (ei == std::errc() && pi == e) {
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(whole);
  }
  double d = 0;
  // Reached for text such as "70.6", which truncates to 70, or "1e3", which gives 1000; "inf" and
  // "nan" parse but fail isfinite.
  auto [pd, ed] = std::from_chars(digits, e, d, std::chars_format::general);
  if (ed != std::errc() || pd != e || !std::isfinite(d)) return std::nullopt;
  d = std::trunc(d);
  if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(d);
}

Vars::Vars(tk::Tk& tk, const json& settings) : tk_(tk) {
  const json defaults = DEFAULTS();
  for (const ParamField& f : PARAM_FIELDS) {
    // The Var is pushed before set is called, because set finds it by key.
    vars_.push_back({&f, "::zandolo_V_" + std::string(f.key), kind_of(f)});
    set(f.key, settings.contains(f.key) ? settings.at(f.key) : defaults.at(f.key));
  }
}

const Vars::Var& Vars::var(const std::string& key) const {
  for (const Var& v : vars_) {
    if (key == v.field->key) return v;
  }
  // Reached for any key that is not in PARAM_FIELDS.
  throw std::logic_error("no control variable " + key);
}

const std::string& Vars::name(const std::string& key) const { return var(key).name; }

std::optional<int> Vars::get_int(const std::string& key) const {
  auto o = tk_.get_var(name(key));
  if (!o) return std::nullopt;
  return read_int_text(o->text());
}

std::optional<bool> Vars::get_bool(const std::string& key) const {
  auto o = tk_.get_var(name(key));
  return o ? tk_boolean(*o) : std::nullopt;
}

std::string Vars::get_text(const std::string& key) const {
  auto o = tk_.get_var(name(key));
  return o ? o->text() : std::string();
}

void Vars::set(const std::string& key, const json& value) {
  const Var& v = var(key);
  tk::Obj text = initial_value(value, v.kind);
  if (v.kind == Kind::boolean) {
    // A checkbutton shows itself on only for the exact text of its -onvalue, 1: "yes" or 2
    // would read true yet show off.
    const bool fallback = Params{}.*std::get<bool Params::*>(v.field->member);
    text = tk::Obj(tk_boolean(text).value_or(fallback) ? "1" : "0");
  }
  tk_.set_var(v.name, text);
}

Params Vars::params() const {
  Params p;  // every field at its default until its variable reads
  for (const Var& v : vars_) {
    const std::string key = v.field->key;
    // Integer and boolean fields keep p's default when reading fails, while a text field always
    // takes the variable, and an unset one gives "".
    std::visit(Overloaded{[&](int Params::*m) { p.*m = get_int(key).value_or(p.*m); },
                          [&](bool Params::*m) { p.*m = get_bool(key).value_or(p.*m); },
                          [&](std::string Params::*m) { p.*m = get_text(key); }},
               v.field->member);
  }
  return p;
}

}  // namespace zandolo
