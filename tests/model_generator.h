// Random valid models for the differential test: every function, gates with and without
// delays, feedback through state blocks, algebraic loops, floating-point faults, print
// tables and data files, each model a few hundred steps at most.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor_test {

/// A model made by generate_model.
struct generated_model {
  std::string text;                   // the model file, one statement a line
  std::vector<std::string> keywords;  // the functions and statements it uses, once each
};

/// The model of `seed`: the same seed gives the same text on every machine and compiler.
/// The model reads without errors; its run may still end in an algebraic loop, a
/// floating-point error or a stack overflow, on purpose.
generated_model generate_model(uint64_t seed);

}  // namespace kelvor_test
