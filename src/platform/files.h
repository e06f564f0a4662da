// Files by name: the model file, the data files and the picture, opened under the name
// the user gave (UTF-8 inside the program), with waits that a stop signal breaks.
#pragma once
#include <cstddef>
#include <cstdio>

namespace kelvor {

/// Opens the model file for reading. Null with errno set when it cannot be opened (a
/// folder gives EISDIR), or with errno EINTR when a stop came during an open that waits
/// (a FIFO without a writer).
std::FILE* model_file_open(const char* name);
/// A model given as text rather than by a file: a file open for reading that holds the
/// n bytes, kept in memory where the system can, and gone once closed. Null with errno.
std::FILE* model_text_open(const char* text, std::size_t n);
/// Reads up to n bytes of the model file, waiting for them in a way that a stop breaks:
/// the bytes read, 0 at the end of the file, -1 when a stop came.
long model_file_read(std::FILE* file, char* buf, std::size_t n);

/// Creates or empties a data file for writing: its descriptor, or -1 with errno (EINTR
/// when a stop came during an open that waits).
int file_create(const char* name);
/// Writes up to n bytes once the file can take them without blocking for long (at most a
/// pipe's atomic size at a time on anything but a regular file). wait_ms < 0 waits until
/// it can or a stop comes (-1, errno EINTR); otherwise at most wait_ms milliseconds (-1,
/// errno EAGAIN). Returns the bytes written, or -1 with errno.
long file_write(int fd, const char* s, std::size_t n, int wait_ms);
/// Cuts the file to its first size bytes; false when it cannot be.
bool file_truncate(int fd, long long size);
/// Closes the file; false when the close reported an error that may have lost bytes.
bool file_close(int fd);

/// Creates or empties a file for writing as a binary stream (the picture): null with errno
/// when it cannot be, EINTR when a stop came during an open that waits (a FIFO).
std::FILE* file_create_stream(const char* name);

/// The characters that end a folder's part of a file name ("/"; on Windows also "\\"
/// and the drive's ":").
extern const char PATH_SEPARATORS[];

}  // namespace kelvor
