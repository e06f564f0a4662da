// Data files: buffered streams that know whether everything written reached the file.
#pragma once
#include <cstddef>

namespace kelvor {

struct data_file {
  int fd = -1;              // open file, -1 when closed
  bool discard = false;     // kept nowhere: the library was asked for no files
  bool failed = false;      // a write did not complete
  bool reported = false;    // the failure has been shown
  std::size_t used = 0;     // bytes waiting in buf
  long long flushed = 0;    // bytes handed to the file so far
  long long line_end = 0;   // file offset after the last line end handed to the file
  long long row_start = -1; // file offset of the row being written, -1 between rows
  char name[80] = {};       // the file's name as the model wrote it
  char buf[1 << 16];        // bytes not yet written
};

/// Opens (creates or empties) a data file; null when it cannot be opened.
data_file* data_file_open(const char* name);
/// Appends bytes; a failure to write is remembered, and reported when found.
void data_file_write(data_file* f, const char* s, std::size_t n);
/// Marks the start of a row: a row the run leaves unfinished is left out of the file.
inline void data_file_row_begin(data_file* f) {
  f->row_start = f->flushed + static_cast<long long>(f->used);
}
inline void data_file_row_end(data_file* f) { f->row_start = -1; }
/// Writes what waits (without an unfinished row) and closes the file; false when anything
/// failed.
bool data_file_close(data_file* f);
/// Closes every stream without writing what waits, and forgets them (tests).
void data_files_reset();
/// False: the streams opened from now on create no file and drop their bytes (a program
/// that takes the rows as data and asked for no files). True at start-up.
void data_files_to_disk(bool on);

}  // namespace kelvor
