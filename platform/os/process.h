// Child processes with the CreateProcess surface: a process handle that
// WaitForSingleObject waits on and GetExitCodeProcess reads, and the two
// ways a command line is started (split into arguments by the Windows
// command-line rules, or handed whole to the command processor).
#pragma once
#include <string>
#include <vector>

#include "platform/os/kelos.h"
#include "platform/os/win32.h"

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// A creation flag of our own: the command line starts with the command
// processor prefix (kelos::CommandProcessorPrefix) and everything after the
// prefix reaches the processor as one argument.
#define CREATE_VIA_COMMAND_PROCESSOR 0x40000000u

// Starts the program of commandLine (applicationName must be null). The
// child gets the caller's environment (or the one given) and current folder
// (or the one given), and only the descriptors 0, 1 and 2. Without
// CREATE_VIA_COMMAND_PROCESSOR the line is split into arguments by the
// Windows command-line rules; a program name without a separator is looked
// for in the program folder, the current folder, then the folders of PATH.
// Failure: FALSE with ERROR_FILE_NOT_FOUND (no such program),
// ERROR_ACCESS_DENIED (not executable), ERROR_BAD_EXE_FORMAT,
// ERROR_INVALID_PARAMETER (an empty line, an application name, a line
// without the prefix the flag asks for) or ERROR_NOT_ENOUGH_MEMORY.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID processAttributes, LPVOID threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the process runs; then its exit code, or 128 + the
// signal that ended it.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

namespace kelos {

// The command processor: the value of the environment variable "comspec"
// (its name compared without regard to case), else "/bin/sh".
std::string CommandProcessor();
// The command processor followed by " -c ".
std::string CommandProcessorPrefix();

// The arguments of a command line by the Windows rules: arguments are
// separated by blanks and tabs outside double quotes; a double quote
// switches quoting on or off; 2n backslashes before a double quote give n
// backslashes and the quote switches, 2n+1 give n backslashes and a
// literal quote; other backslashes are literal. The program name follows
// the same rules as every other argument.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace kelos
