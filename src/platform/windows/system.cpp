// The Windows side of the platform layer: the clock, the console's output in UTF-8,
// SDL2.dll, the memory and the command line in UTF-16.
#include "platform/windows/windows.h"  // first: the system's other headers build on it

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/keys.h"
#include "platform/process.h"
#include "platform/system.h"

namespace kelvor {

std::wstring wide(const char* utf8, std::size_t n) {
  if (n == 0) return std::wstring();
  int k = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(n), nullptr, 0);
  if (k <= 0) return std::wstring();
  std::wstring w(static_cast<std::size_t>(k), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(n), w.data(), k);
  return w;
}

std::wstring wide(const char* utf8) { return wide(utf8, std::strlen(utf8)); }

std::string narrow(const wchar_t* utf16) {
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

bool is_pipe(HANDLE h) { return GetFileType(h) == FILE_TYPE_PIPE; }

long long clock_ms() { return static_cast<long long>(GetTickCount64()); }

namespace {

HANDLE standard(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool is_console(HANDLE h) {
  DWORD mode;
  return h && GetConsoleMode(h, &mode);
}

// A console window is written in UTF-16: the text is converted, and a character whose
// bytes are split between two writes waits for the rest of them.
char split[4];           // the first bytes of a character cut off at the end of a write
std::size_t split_used = 0;

std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 1;
}

bool write_console(HANDLE h, const char* s, std::size_t n) {
  std::vector<char> text(split, split + split_used);
  text.insert(text.end(), s, s + n);
  split_used = 0;
  // A sequence begun in the last three bytes and not complete is kept for the next write.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (c >= 0xC0 && utf8_length(c) > back) {
      split_used = back;
      std::memcpy(split, text.data() + text.size() - back, back);
      text.resize(text.size() - back);
    }
    break;
  }
  std::wstring w = wide(text.data(), text.size());
  const wchar_t* p = w.c_str();
  std::size_t left = w.size();
  while (left > 0) {
    DWORD done = 0;
    DWORD part = left > 16384 ? 16384 : static_cast<DWORD>(left);
    if (!WriteConsoleW(h, p, part, &done, nullptr) || done == 0) return false;
    p += done;
    left -= done;
  }
  return true;
}

}  // namespace

long console_out(const char* s, std::size_t n, int) {
  HANDLE h = standard(STD_OUTPUT_HANDLE);
  if (!h) {
    errno = EBADF;
    return -1;
  }
  if (is_console(h)) {
    if (write_console(h, s, n)) return static_cast<long>(n);
    errno = errno_of(GetLastError());
    return -1;
  }
  DWORD part = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
  DWORD done = 0;
  if (WriteFile(h, s, part, &done, nullptr)) return static_cast<long>(done);
  DWORD error = GetLastError();
  errno = error == ERROR_OPERATION_ABORTED && pending_signal ? EINTR : errno_of(error);
  // Without SIGPIPE the reader's going stops the program as the signal stops it on POSIX.
  if (errno == EPIPE) request_stop(STOP_SIGPIPE);
  return -1;
}

bool console_out_closed() { return !standard(STD_OUTPUT_HANDLE); }

bool console_out_is_terminal() { return is_console(standard(STD_OUTPUT_HANDLE)); }

void error_out(const char* s, std::size_t n) {
  HANDLE h = standard(STD_ERROR_HANDLE);
  if (!h) return;
  if (is_console(h)) {
    std::wstring w = wide(s, n);
    DWORD done;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    return;
  }
  DWORD done;
  WriteFile(h, s, static_cast<DWORD>(n), &done, nullptr);
}

// NTFS and FAT compare names by their upper case, as the ordinal comparison without
// regard to case does.
bool same_entry_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void* sdl_library_load() {
  // Beside the program or in the system's folders, never from the current folder.
  HMODULE library = LoadLibraryExW(L"SDL2.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void library_unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

// SDL on Windows says nothing on standard error.
int error_out_hush() { return -1; }
void error_out_restore(int) {}

bool desktop_announced() {
  // A service's window station is invisible: a window there is shown to nobody.
  USEROBJECTFLAGS flags = {};
  DWORD n = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &n))
    return (flags.dwFlags & WSF_VISIBLE) != 0;
  return true;
}

const char* video_driver_hint() { return nullptr; }

// The tables are static, sized at the cap when the program loads: there is no limit to
// look up, as on POSIX without a data limit.
long memory_limit() { return LONG_MAX; }

bool is_system_help_request(const char* arg) { return std::strcmp(arg, "/?") == 0; }

char** program_arguments(int* argc, char** argv) {
  // Bytes unchanged on every standard stream: "\n" stays "\n", and a ^Z is no end.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A drive without a medium is an error to report, not a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return argv;
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < n; ++i) texts.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *argc = n;
  return pointers.data();
}

}  // namespace kelvor
