// The stand-in drive that the program and its tools use when no drive is
// configured or found: a sample disc written into the user's data folder.
#pragma once
#include <string>

namespace keldev {

// Writes the sample disc and configures one stand-in drive holding it (ASPI
// address 0:0:0 of the stand-in adapters); false with a message in *error.
// On success *cue is the sample disc's cue sheet.
bool UseSampleDrive(std::string* cue, std::string* error);

}  // namespace keldev
