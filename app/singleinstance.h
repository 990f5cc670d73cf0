// The single-instance guard: one running copy of the program per program
// file name and user. A second start brings the running copy's main window
// to the front and ends.
//
// Objects, named after the program file's base name:
//   <base>_CRE  start-up lock: held from the start until the main window
//               exists; a second start waits for it;
//   <base>_RTT  run-time lock: held by the first instance for its life;
//   <base>_MAP  4-byte record: the first instance's main window handle.
// The locks are flock-ed files and the record a file mapped shared, in the
// user's private runtime folder; a lock whose holder died is free again.
//
// States: 0 nothing held, 1 objects made, 2 first instance holding both
// locks, 3 window published and start-up lock released.
#pragma once
#include <functional>
#include <string>

#include "platform/os/win32.h"
#include "platform/ui/winuser.h"

// The base name of a program path: after the last '\' or '/', and, when it
// holds a '.' after its first character, before the last '.'.
std::string InstanceBaseName(const std::string& programPath);

// TRUE for the first instance. FALSE otherwise, with *otherWindow the
// running instance's main window, or null when the start-up lock was not
// had within timeoutMs. Without a private runtime folder the guard says so
// on stderr and lets the start run unguarded (TRUE).
BOOL AcquireInstanceLock(DWORD timeoutMs, HWND* otherWindow);
// Start-up's check (2000 ms): on FALSE the other window is brought to the
// front, restored when minimised. When the other instance holds its
// run-time lock but no longer answers (it is shutting down), the start
// waits up to 10 s for that lock and then runs as the first instance.
BOOL CheckSingleInstance();
// In state 2 only: stores the window in the record and releases the
// start-up lock (state 3); TRUE when the lock was released.
BOOL PublishInstanceWindow(HWND window);
// The main window closes: the objects stay held until the process ends, so
// a new start waits until this one has written its settings.
void ReleaseInstanceLock();

int InstanceLockState();

// ---- hooks for tests ---------------------------------------------------------
// The program path whose base name names the objects (empty: /proc/self/exe).
void SetInstanceProgramPathForTests(const std::string& path);
// How the other window is brought to the front; true when it answered
// (null: "FRONT" on the other instance's socket).
void SetInstanceRaiseForTests(std::function<bool(HWND)> raise);
// How long a start waits for an instance that is shutting down (0: 10 s).
void SetInstanceShutdownWaitForTests(DWORD ms);
// Closes every object and goes back to state 0.
void ResetInstanceLockForTests();
