// Data files: buffered streams that know whether everything written reached the file.
#include "output/data_file.h"

#include <cerrno>
#include <cstring>

#include "frontend/diagnostics.h"
#include "model/model.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/process.h"

namespace kelvor {

namespace {

data_file files[MAX_FILES];  // the streams, one per write statement, allocated once
bool to_disk = true;         // streams create their files

constexpr int STOPPING_WAIT_MS = 200;  // once stopping, how long a write may wait for room

// A failed write leaves the file with its last whole line: the part of a row that reached
// the file is taken back.
void cut_to_whole_lines(data_file* f) {
  if (f->line_end < f->flushed && file_truncate(f->fd, f->line_end))
    f->flushed = f->line_end;
}

// Writes the buffer. False when it failed, or when a stop signal came while the file did
// not take the bytes (a FIFO that nobody reads); what was not written then stays in the
// buffer. Once stopping, a file that does not take its bytes soon is given up.
bool flush_buffer(data_file* f) {
  if (f->discard) {
    f->flushed += static_cast<long long>(f->used);
    f->line_end = f->flushed;
    f->used = 0;
    return true;
  }
  std::size_t done = 0;
  while (done < f->used) {
    long n = file_write(f->fd, f->buf + done, f->used - done,
                                pending_signal ? STOPPING_WAIT_MS : -1);
    if (n < 0 && ((errno == EINTR && pending_signal) || errno == EAGAIN)) break;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f->failed = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  std::size_t last = done;
  while (last > 0 && f->buf[last - 1] != '\n') --last;
  if (last > 0) f->line_end = f->flushed + static_cast<long long>(last);
  f->flushed += static_cast<long long>(done);
  if (f->failed) {
    cut_to_whole_lines(f);
    f->used = 0;
    return false;
  }
  if (done < f->used) {
    std::memmove(f->buf, f->buf + done, f->used - done);
    f->used -= done;
    return false;
  }
  f->used = 0;
  return true;
}

void report_failure(data_file* f) {
  if (f->reported) return;
  f->reported = true;
  exit_status_at_least(1);
  console_printf("Cannot write file \"%s\"!\n", f->name);
}

}  // namespace

data_file* data_file_open(const char* name) {
  data_file* f = nullptr;
  for (data_file& slot : files)
    if (slot.fd < 0) {
      f = &slot;
      break;
    }
  if (!f) return nullptr;
  int fd = to_disk ? file_create(name) : 0;
  if (fd < 0 && pending_signal) fatal_stop();  // a FIFO without a reader held the open
  if (fd < 0) return nullptr;
  f->fd = fd;
  f->discard = !to_disk;
  f->failed = f->reported = false;
  f->used = 0;
  f->flushed = 0;
  f->line_end = 0;
  f->row_start = -1;
  std::strncpy(f->name, name, sizeof f->name - 1);
  return f;
}

void data_file_write(data_file* f, const char* s, std::size_t n) {
  if (f->failed) return;
  while (n > 0) {
    std::size_t room = sizeof f->buf - f->used;
    std::size_t k = n < room ? n : room;
    std::memcpy(f->buf + f->used, s, k);
    f->used += k;
    s += k;
    n -= k;
    if (f->used == sizeof f->buf && !flush_buffer(f)) {
      // Found during the run: a fatal stop, after the message.
      if (f->failed) report_failure(f);
      fatal_stop();
    }
  }
}

bool data_file_close(data_file* f) {
  if (f->fd < 0) return true;
  if (f->row_start >= 0 && !f->failed) {
    // The run ended within a row (an error while a value was computed): the file keeps
    // whole rows only, so that every line still reads as a row of the table.
    if (f->row_start >= f->flushed) {
      f->used = static_cast<std::size_t>(f->row_start - f->flushed);
    } else {
      f->used = 0;
      if (!f->discard && !file_truncate(f->fd, f->row_start)) f->failed = true;
      f->flushed = f->line_end = f->row_start;
    }
  }
  f->row_start = -1;
  if (!f->failed) flush_buffer(f);
  if (!f->discard && !file_close(f->fd)) f->failed = true;
  f->fd = -1;
  if (f->failed) report_failure(f);
  return !f->failed;
}

void data_files_reset() {
  for (data_file& f : files) {
    if (f.fd >= 0 && !f.discard) file_close(f.fd);
    f.fd = -1;
    f.used = 0;
    f.flushed = 0;
    f.row_start = -1;
    f.failed = f.reported = false;
  }
  to_disk = true;
}

void data_files_to_disk(bool on) { to_disk = on; }

}  // namespace kelvor
