// Fuzz target: arbitrary bytes as a model file, read and compiled and, when the model
// compiles without errors, run for a bounded number of steps, all in this process.
//
// Everything the program writes lands in one temporary folder made at start-up and
// removed as the fuzzer ends: the model file, the plot's PNG file and the data files,
// whose names are replaced there before every run.
//
//   cmake -S . -B build-fuzz -DKELVOR_FUZZ=ON -DKELVOR_TESTS=OFF \
//         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   cmake --build build-fuzz --target model_fuzzer
//   build-fuzz/tests/fuzz/model_fuzzer -dict=tests/fuzz/model.dict -timeout=10 \
//         -artifact_prefix=/tmp/ CORPUS SEEDS
//
// SEEDS: the examples and the end-to-end models (examples/*.kel, tests/e2e/*/*/*.kel).
// Give absolute paths or paths from the folder the fuzzer starts in.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvor_fuzz::setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kelvor_fuzz::run_model_file(reinterpret_cast<const char*>(data), size);
  return 0;
}
