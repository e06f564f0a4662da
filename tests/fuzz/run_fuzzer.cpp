// Fuzz target of the run: every input is a valid model, so that the time loop, the block
// functions, the console tables and the data files are what the fuzzer explores. The
// first eight bytes choose the model of the differential test's generator; each byte
// after them replaces the next number of the model with a value of a hard list (zeros
// of both signs, the largest and smallest doubles, values on the gates' threshold, ...).
//
//   cmake -S . -B build-fuzz -DKELVOR_FUZZ=ON -DKELVOR_TESTS=OFF \
//         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   cmake --build build-fuzz --target run_fuzzer
//   build-fuzz/tests/fuzz/run_fuzzer -timeout=10 -artifact_prefix=/tmp/ CORPUS
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../model_generator.h"
#include "harness.h"

namespace {

// Numbers that reach the edges of the arithmetic, the formatting and the gates.
const char* const HARD_NUMBERS[] = {
    "0",        "-0",           "1",          "-1",       "0.5",      "0.49999999999999994",
    "2",        "9",            "10",         "1e308",    "-1e308",   "1.7976931348623157e308",
    "4.9e-324", "2.2250738585072014e-308",    "1e-300",   "1e300",    "3.14159265358979",
    "1e16",     "9007199254740993",           "0.1",      "65536",    "-32768.5",
    "32767.5",  "1e-10",        "123456789",  "7",        "0.0001",   "1e22",
};
constexpr std::size_t HARD_COUNT = sizeof HARD_NUMBERS / sizeof HARD_NUMBERS[0];

bool starts_number(const std::string& s, std::size_t k) {
  if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  // Not a digit inside a name (x1, n_2).
  return k == 0 || !(std::isalnum(static_cast<unsigned char>(s[k - 1])) || s[k - 1] == '_' ||
                     s[k - 1] == '.');
}

std::size_t number_end(const std::string& s, std::size_t k) {
  while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '.')) ++k;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    std::size_t e = k + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e]))) {
      k = e;
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    }
  }
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvor_fuzz::setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint64_t seed = 0;
  std::size_t used = size < 8 ? size : 8;
  for (std::size_t k = 0; k < used; ++k) seed = seed << 8 | data[k];
  std::string text = kelvor_test::generate_model(seed).text;
  std::string model;
  std::size_t k = 0;
  for (std::size_t edit = used; k < text.size();) {
    if (edit < size && starts_number(text, k)) {
      std::size_t end = number_end(text, k);
      // A byte of 255 keeps the number, so that the fuzzer can leave one alone.
      if (data[edit] == 255)
        model.append(text, k, end - k);
      else
        model += HARD_NUMBERS[data[edit] % HARD_COUNT];
      ++edit;
      k = end;
    } else {
      model += text[k++];
    }
  }
  kelvor_fuzz::run_model_file(model.data(), model.size());
  return 0;
}
