// Data files: buffered streams that know whether everything written reached the file.
#pragma once
#include <cstddef>

namespace kelvor {

struct data_file {
  int fd = -1;              // open file, -1 when closed
  bool failed = false;      // a write did not complete
  bool reported = false;    // the failure has been shown
  std::size_t used = 0;     // bytes waiting in buf
  char name[80] = {};       // the file's name as the model wrote it
  char buf[1 << 16];        // bytes not yet written
};

/// Opens (creates or empties) a data file; null when it cannot be opened.
data_file* data_file_open(const char* name);
/// Appends bytes; a failure to write is remembered, and reported when found.
void data_file_write(data_file* f, const char* s, std::size_t n);
/// Writes what waits and closes the file; false when anything failed.
bool data_file_close(data_file* f);

}  // namespace kelvor
