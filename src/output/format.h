// Number formatting of the tables, the data files and the plot labels.
#pragma once
#include <cstddef>
#include <cstring>

namespace kelvor {

/// Writes v as printf's "%- W.PE" does (a blank or minus, one digit, the point, P digits,
/// E, the exponent's sign and at least two digits, left-justified in W characters), with
/// the same bytes; returns the number of characters written (no terminating zero).
/// out must hold at least max(W, P + 10) characters.
std::size_t format_exp(char* out, double v, int precision, int field_width);

/// One cell of a table row or a data file row: "%- 17.9E  ", always 19 characters (a
/// double's exponent has at most three digits; INF and NAN are padded alike).
inline std::size_t format_cell(char* out, double v) {
  std::size_t n = format_exp(out, v, 9, 17);
  out[n] = ' ';
  out[n + 1] = ' ';
  return n + 2;
}

/// One cell of a header: the name as "%-19s" gives it (names have at most 15 characters);
/// returns 19.
inline std::size_t name_cell(char* out, const char* name) {
  std::size_t n = std::strlen(name);
  std::memcpy(out, name, n);
  std::memset(out + n, ' ', 19 - n);
  return 19;
}

}  // namespace kelvor
