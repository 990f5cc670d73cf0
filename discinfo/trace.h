// The lookup trace: with the command-line switch "CDDBDEBUG" the INI manager
// and the freedb client append lines to "Debug.txt" in the current folder.
#pragma once

namespace keldisc {

void SetTraceEnabled(bool on);
bool TraceEnabled();

// printf-style; appends the text (LF written as CR LF) to "Debug.txt",
// opening and closing the file around each line. Nothing when tracing is off.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace keldisc
