// The texts of writer and engine error codes after a copy step fails.
#pragma once
#include <string>

#include "platform/os/win32.h"

// String id of a code from CWaveOutput::Lasterror (unknown codes: 158).
UINT WriterErrorId(int code);
// String id of a code from CKelMT::Lasterror (unknown codes: 166, which
// takes the code as "%X"); 259 gives 162.
UINT EngineErrorId(int code);
// The formatted text of each table.
std::string WriterErrorText(int code);
std::string EngineErrorText(int code);
// Each shows its text in a message box with the exclamation icon.
void ShowWriterError(int code);
void ShowEngineError(int code);

// The system's reason of a failure (an errno value) in the user's language:
// a text of the string table for the common ones (a full disk, a used-up
// quota, no permission, no such folder, a read-only disk, an input/output
// error, a symbolic link in the way), else the system's own text in the
// user's locale.
std::string SystemReasonText(int systemError);
// The writer table's text of a write failure with the file that failed and,
// when the system gave one, its reason; a file that was removed (a full
// disk) is said to be. Codes other than 512 and 513 give the table's text.
std::string WriterFailureText(int code, const std::string& file, int systemError, bool removed);
void ShowWriterFailure(int code, const std::string& file, int systemError, bool removed);
