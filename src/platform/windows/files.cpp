// Files on Windows: names in UTF-8 opened through their UTF-16 form, binary throughout,
// and reads from a pipe that a console event breaks.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/keys.h"
#include "platform/windows/windows.h"

namespace kelvor {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

constexpr int PIPE_NAP_MS = 5;  // how often a wait for a pipe's bytes looks again

}  // namespace

std::FILE* model_file_open(const char* name) {
  std::wstring w = wide(name);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return nullptr;
  }
  // Binary: every byte as it is in the file, a ^Z among them.
  return _wfopen(w.c_str(), L"rbN");
}

long model_file_read(std::FILE* file, char* buf, std::size_t n) {
  HANDLE h = handle_of(_fileno(file));
  if (is_pipe(h)) {
    // A pipe's bytes are awaited in naps, so that a stop ends the wait. Where the pipe
    // cannot tell what it holds (wine's pipes from the Unix side), the read waits, and a
    // stop breaks it through CancelSynchronousIo.
    for (;;) {
      if (pending_signal) return -1;
      DWORD avail = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        break;
      }
      if (avail > 0) break;
      if (stop_within(PIPE_NAP_MS)) return -1;
    }
  }
  DWORD got = 0;
  DWORD want = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
  if (!ReadFile(h, buf, want, &got, nullptr)) return pending_signal ? -1 : 0;
  return static_cast<long>(got);
}

int file_create(const char* name) {
  return _wopen(wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

long file_write(int fd, const char* s, std::size_t n, int) {
  HANDLE h = handle_of(fd);
  DWORD part = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
  DWORD done = 0;
  if (WriteFile(h, s, part, &done, nullptr)) return static_cast<long>(done);
  DWORD error = GetLastError();
  errno = error == ERROR_OPERATION_ABORTED && pending_signal ? EINTR : errno_of(error);
  return -1;
}

bool file_truncate(int fd, long long size) { return _chsize_s(fd, size) == 0; }

bool file_close(int fd) { return _close(fd) == 0; }

std::FILE* file_create_stream(const char* name) { return _wfopen(wide(name).c_str(), L"wbN"); }

const char PATH_SEPARATORS[] = "/\\:";

}  // namespace kelvor
