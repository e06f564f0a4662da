// The run of a model read without errors, and the step check of --check-step: the model
// run again at half and a quarter of the time step, its columns compared.
#pragma once

namespace kelvor {

/// Runs the model; with --check-step, then runs it twice more, unseen, and reports after
/// the run's own output how much the printed and written columns change with the step.
void run_model();

}  // namespace kelvor
