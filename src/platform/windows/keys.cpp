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

constexpr int PIPE_NAP_MS = 5;  // how often a wait for a pipe's bytes looks again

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

// The bytes a pipe holds now, 0 when none, -1 when its writer has gone and it is empty.
long pipe_waiting() {
  DWORD avail = 0;
  if (!PeekNamedPipe(input, nullptr, 0, nullptr, &avail, nullptr)) return -1;
  return static_cast<long>(avail);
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
    long long until = timeout_ms < 0 ? -1 : clock_ms() + timeout_ms;
    for (;;) {
      long n = pipe_waiting();
      if (n < 0) return INPUT_ENDED;
      if (n > 0) return read_byte();
      if (until >= 0 && clock_ms() >= until) return INPUT_NONE;
      if (stop_within(PIPE_NAP_MS)) return INPUT_NONE;
    }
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
  DWORD want = sizeof drop;
  if (is_pipe(input)) {
    long n = pipe_waiting();
    if (n <= 0) return n;
    if (static_cast<DWORD>(n) < want) want = static_cast<DWORD>(n);
  }
  DWORD got = 0;
  if (!ReadFile(input, drop, want, &got, nullptr) || got == 0) return -1;
  return static_cast<long>(got);
}

void input_nap(int ms) { stop_within(ms); }

bool input_is_file(std::FILE* file, const char* name) {
  if (_stricmp(name, "CON") == 0 || _stricmp(name, "CONIN$") == 0) return true;
  HANDLE model = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!input || !GetFileInformationByHandle(model, &a) || !GetFileInformationByHandle(input, &b))
    return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace kelvor
