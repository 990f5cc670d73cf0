// Drive error messages: the sense data of a failed drive command as the
// meaning of its sense key and, on a second line, of its additional sense
// code and qualifier.
#pragma once
#include "platform/os/win32.h"

class CSCSICD;

// Shows the message (exclamation icon) unless quiet; returns the string id
// that decided it: the ASC/ASCQ text's, else the sense key's, or 162 when
// there is no sense data.
UINT ReportSenseError(CSCSICD* drive, BOOL quiet);
