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
