// Statement compiler: block definitions and the output statements print, plot and write.
#pragma once

namespace kelvor {

/// Compiles a block definition; the current token is the block's name.
void define_block();
/// Compiles print, plot or write; the current token is the keyword.
void output_statement();

}  // namespace kelvor
