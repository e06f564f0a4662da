// Standard input and the stops on Windows: the console's key events, bytes of a pipe or
// file as keys, and Ctrl-C, Ctrl-Break and the console window closed as stop signals.
#include <io.h>

#include <cstdlib>
#include <cstring>

#include "platform/keys.h"
#include "platform/system.h"
#include "platform/windows/windows.h"

namespace kelvor {

HANDLE stop_event = nullptr;

namespace {

HANDLE input = nullptr;       // standard input, null when closed
bool console_input = false;   // standard input is a console: its key events are the keys
bool console_taken = false;   // its mode is ours (no line editing, no echo) now
DWORD saved_mode = 0;         // its mode before the program changed it
HANDLE main_thread = nullptr; // the thread that a console event interrupts
bool released = false;        // the console was given back for good

void console_give_back() {
  if (!console_taken) return;
  SetConsoleMode(input, saved_mode);
  console_taken = false;
}

void restore_at_exit() { console_give_back(); }

// Console events arrive on a thread of their own. The stop is noted and the main thread's
// wait or read broken; closing the window ends the process as soon as this returns, so
// then the handler waits for the program to close its files and end by itself.
BOOL WINAPI on_console_event(DWORD event) {
  int why = event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT ? STOP_SIGTERM : STOP_SIGINT;
  if (pending_signal) {
    // Asked again after the stop has hung for a second: leave at once, the console restored.
    if (stop_is_stuck()) {
      console_give_back();
      ExitProcess(static_cast<UINT>(128 + pending_signal));
    }
  } else {
    note_stop(why);
  }
  SetEvent(stop_event);
  if (main_thread) CancelSynchronousIo(main_thread);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

bool is_modifier(WORD key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
         key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN ||
         key == VK_APPS;
}

// The key of a console input record, or INPUT_NONE for a record that is no key press.
int key_of(const INPUT_RECORD& r) {
  if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) return INPUT_NONE;
  const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
  if (k.wVirtualKeyCode == VK_ESCAPE) return KEY_ESC;
  wchar_t c = k.uChar.UnicodeChar;
  if (c == 0) return is_modifier(k.wVirtualKeyCode) ? INPUT_NONE : KEY_OTHER;
  return c < 128 ? c : KEY_OTHER;
}

// One key of the console within timeout_ms: records that are no key presses are dropped.
int console_key(int timeout_ms) {
  long long until = timeout_ms < 0 ? -1 : clock_ms() + timeout_ms;
  for (;;) {
    if (pending_signal) return INPUT_NONE;
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting)) return INPUT_ENDED;
    if (waiting > 0) {
      INPUT_RECORD r;
      DWORD got = 0;
      if (!ReadConsoleInputW(input, &r, 1, &got)) return INPUT_ENDED;
      if (got == 1) {
        int key = key_of(r);
        if (key != INPUT_NONE) return key;
      }
      continue;
    }
    long long left = until < 0 ? -1 : until - clock_ms();
    if (until >= 0 && left <= 0) return INPUT_NONE;
    HANDLE both[2] = {input, stop_event};
    WaitForMultipleObjects(2, both, FALSE, left < 0 ? INFINITE : static_cast<DWORD>(left));
  }
}

// A pipe is read by a thread of its own, so that a byte can be had without waiting and a
// wait can be broken: PeekNamedPipe, which would tell what a pipe holds, does not work
// everywhere (wine's pipes from the Unix side). The thread reads ahead into a ring.
struct pipe_reader {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;  // the thread waits for room in the ring
  HANDLE bytes = nullptr;   // set while the ring holds bytes or the pipe has ended
  char ring[4096];          // bytes read and not yet taken
  std::size_t head = 0;     // index of the oldest byte
  std::size_t count = 0;    // bytes in the ring
  bool ended = false;       // the writer has gone (or a read failed): no more bytes come
  bool started = false;
} reader;

DWORD WINAPI read_pipe(void*) {
  static char chunk[512];
  for (;;) {
    DWORD got = 0;
    bool ok = ReadFile(input, chunk, sizeof chunk, &got, nullptr) && got > 0;
    AcquireSRWLockExclusive(&reader.lock);
    for (DWORD i = 0; ok && i < got; ++i) {
      while (reader.count == sizeof reader.ring)
        SleepConditionVariableSRW(&reader.room, &reader.lock, INFINITE, 0);
      reader.ring[(reader.head + reader.count) % sizeof reader.ring] = chunk[i];
      ++reader.count;
    }
    if (!ok) reader.ended = true;
    SetEvent(reader.bytes);
    ReleaseSRWLockExclusive(&reader.lock);
    if (!ok) return 0;
  }
}

void start_reader() {
  if (reader.started) return;
  reader.started = true;
  reader.bytes = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, read_pipe, nullptr, 0, nullptr);
  if (t) {
    CloseHandle(t);
  } else {
    reader.ended = true;
  }
}

// Takes up to n bytes of the ring (n 0: only looks): the bytes taken, 0 when none waits,
// -1 when none waits and none will come.
long take_from_reader(char* into, std::size_t n, int timeout_ms) {
  start_reader();
  long long until = timeout_ms < 0 ? -1 : clock_ms() + timeout_ms;
  for (;;) {
    AcquireSRWLockExclusive(&reader.lock);
    long taken = 0;
    bool ended = reader.ended;
    while (reader.count > 0 && static_cast<std::size_t>(taken) < n) {
      into[taken++] = reader.ring[reader.head];
      reader.head = (reader.head + 1) % sizeof reader.ring;
      --reader.count;
    }
    if (reader.count == 0 && !reader.ended) ResetEvent(reader.bytes);
    WakeConditionVariable(&reader.room);
    ReleaseSRWLockExclusive(&reader.lock);
    if (taken > 0) return taken;
    if (ended) return -1;
    long long left = until < 0 ? -1 : until - clock_ms();
    if (until >= 0 && left <= 0) return 0;
    if (pending_signal) return 0;
    HANDLE both[2] = {reader.bytes, stop_event};
    WaitForMultipleObjects(2, both, FALSE, left < 0 ? INFINITE : static_cast<DWORD>(left));
  }
}

int read_byte() {
  unsigned char c;
  DWORD got = 0;
  if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) {
    if (pending_signal && GetLastError() == ERROR_OPERATION_ABORTED) return INPUT_NONE;
    return INPUT_ENDED;
  }
  return c;
}

}  // namespace

bool stop_within(int ms) {
  return pending_signal || WaitForSingleObject(stop_event, static_cast<DWORD>(ms)) == WAIT_OBJECT_0 ||
         pending_signal;
}

bool input_open() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE) input = nullptr;
  if (!input) return false;
  console_input = GetConsoleMode(input, &saved_mode);
  if (console_input) {
    // Key by key, without echo; Ctrl-C stays a console event (processed input).
    DWORD mode = (saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                 ENABLE_PROCESSED_INPUT;
    if (SetConsoleMode(input, mode)) {
      console_taken = true;
      std::atexit(restore_at_exit);
    }
  }
  return true;
}

void input_release() {
  console_give_back();
  released = true;
}

bool input_is_terminal() { return console_input && !released; }

bool input_sends_sequences() { return false; }

bool input_in_foreground() { return true; }

int input_fetch(int timeout_ms) {
  if (!input) return INPUT_ENDED;
  if (console_input) return console_key(timeout_ms);
  if (is_pipe(input)) {
    char c;
    long n = take_from_reader(&c, 1, timeout_ms);
    return n < 0 ? INPUT_ENDED : n == 0 ? INPUT_NONE : static_cast<unsigned char>(c);
  }
  // A file (or the NUL device): its bytes can be read now, up to its end.
  return read_byte();
}

long input_drop() {
  if (!input) return -1;
  if (console_input) {
    FlushConsoleInputBuffer(input);
    return 0;
  }
  static char drop[4096];
  if (is_pipe(input)) return take_from_reader(drop, sizeof drop, 0);
  DWORD got = 0;
  if (!ReadFile(input, drop, sizeof drop, &got, nullptr) || got == 0) return -1;
  return static_cast<long>(got);
}

void input_nap(int ms) { stop_within(ms); }

bool console_closes_with_program() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (h == INVALID_HANDLE_VALUE || !h || !GetConsoleMode(h, &mode)) return false;
  // A shell that started the program shares its console with it, and the list holds both.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

bool input_is_file(std::FILE* file, const char* name) {
  // The console by its device names.
  if (_stricmp(name, "CON") == 0 || _stricmp(name, "CONIN$") == 0) return true;
  HANDLE model = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!input) return false;
  FILE_ID_INFO a, b;
  if (GetFileInformationByHandleEx(model, FileIdInfo, &a, sizeof a) &&
      GetFileInformationByHandleEx(input, FileIdInfo, &b, sizeof b)) {
    if (std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) != 0) return false;
    if (a.VolumeSerialNumber == b.VolumeSerialNumber) return true;
    // A handle inherited from outside may know no volume (0): the same file then also has
    // the same size and times.
    if (a.VolumeSerialNumber && b.VolumeSerialNumber) return false;
    FILE_BASIC_INFO c, d;
    FILE_STANDARD_INFO e, f;
    return GetFileInformationByHandleEx(model, FileBasicInfo, &c, sizeof c) &&
           GetFileInformationByHandleEx(input, FileBasicInfo, &d, sizeof d) &&
           GetFileInformationByHandleEx(model, FileStandardInfo, &e, sizeof e) &&
           GetFileInformationByHandleEx(input, FileStandardInfo, &f, sizeof f) &&
           c.LastWriteTime.QuadPart == d.LastWriteTime.QuadPart &&
           c.CreationTime.QuadPart == d.CreationTime.QuadPart &&
           e.EndOfFile.QuadPart == f.EndOfFile.QuadPart;
  }
  // Before Windows 8.
  BY_HANDLE_FILE_INFORMATION c, d;
  if (!GetFileInformationByHandle(model, &c) || !GetFileInformationByHandle(input, &d)) return false;
  return c.dwVolumeSerialNumber == d.dwVolumeSerialNumber && c.nFileIndexHigh == d.nFileIndexHigh &&
         c.nFileIndexLow == d.nFileIndexLow;
}

}  // namespace kelvor
