// Output blocks: console tables, data files and plots.
#pragma once

namespace kelvor {

void Print(int i);
/// The first step of print block i: its interval, and the table's header.
void print_start(int i);
/// The row of print block i at a step that shows one, its counter already restarted.
void print_row(int i);
void Write(int i);
/// The first step of write block i: its interval, and its file with title and header.
void write_start(int i);
/// The row of write block i at a step that shows one, its counter already restarted.
void write_data_row(int i);
void Plot(int i);
/// Plot block i's step in pieces, as Plot reads its inputs: at the first step the screen,
/// its ranges and the first curve's colour (plot_start), else the colour back (plot_step);
/// then the abscissa; at the first step the legend of each curve, block `curve`, before
/// it is read (plot_legend); a dot a curve (plot_dot); at the first step the text's
/// colour at the end (plot_finish).
void plot_start(int i);
void plot_step(int i);
void plot_legend(int i, int curve);
void plot_dot(int i, double x, double y);
void plot_finish();
/// Opens the graphics screen and draws the frame, the grid and the title.
void start_graph();
/// Scales a point with block i's ranges and sets its pixel in the colour of curve color.
void plot_point(double x, double y, int color, int i);

/// Closes every open data file; reports each one that could not be written completely.
/// Returns false when one could not.
bool close_data_files();
/// Returns the plot's globals to their start-up state.
void plot_reset();
/// Forgets the data files and the plot's curve count (tests).
void output_reset();

}  // namespace kelvor
