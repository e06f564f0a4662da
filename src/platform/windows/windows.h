// What the Windows side's files share: names between UTF-8 and UTF-16, the stop as an
// event that waits can watch, and Windows errors as errno values.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <string>

namespace kelvor {

/// The UTF-16 form of a UTF-8 text (invalid bytes become U+FFFD).
std::wstring wide(const char* utf8);
std::wstring wide(const char* utf8, std::size_t n);
/// The UTF-8 form of a UTF-16 text.
std::string narrow(const wchar_t* utf16);

/// Set when a stop is asked for by a console event; waits watch it beside what they wait for.
extern HANDLE stop_event;
/// Sleeps up to ms milliseconds; true when a stop came before or during the sleep.
bool stop_within(int ms);
/// The errno value nearest to a Windows error code (GetLastError).
int errno_of(DWORD error);
/// True when h is a pipe (PeekNamedPipe can tell what waits in it).
bool is_pipe(HANDLE h);

/// The signal numbers that console events stand for, as on POSIX: the exit status is
/// 128 + the number.
constexpr int STOP_SIGINT = 2;   // Ctrl-C, Ctrl-Break, the console window closed
constexpr int STOP_SIGPIPE = 13;  // the reader of standard output has gone
constexpr int STOP_SIGTERM = 15;  // the user logs off, the system shuts down

}  // namespace kelvor
