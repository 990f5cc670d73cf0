// Output file names, output folders and the free-space rule of the copies.
#pragma once
#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "platform/os/win32.h"

class CBaseCD;
struct TPlugInTagInfo;
struct TWaveOutputParams;

// out (260 bytes) = folder + fileName + the output format's extension: with
// WriteRAWFormat ".raw" (".mp3" for a chosen MPEG Layer-3 codec format),
// else ".wav", or "." + the chosen plug-in mode's extension when it can be
// read. The result is cut to 259 bytes at a character boundary.
void BuildOutputFileName(const char* folder, const char* fileName, TSettings settings, char* out);
// The file name (without extension) that BuildOutputFileName keeps of
// fileName in folder: what the copy of a track writes, as its dialog lists.
std::string OutputFileTitle(const char* folder, const char* fileName, const TSettings& settings);
// The Save As dialog's filter and default extension (with its dot) of a
// copy into one chosen file, by output format: strings 335 (MPEG Layer-3
// stream), 334 (raw), 357 (a plug-in's file type and extension) or 151
// (WAVE).
void RangeCopyFilter(const TSettings& settings, std::string* filter, std::string* extension);
// The writer's parameters of one output file at path: the output format and
// the normalization peak of the settings, and the tag (kept by pointer).
void FillOutputParams(const char* path, const TSettings& settings, TPlugInTagInfo* tag,
                      TWaveOutputParams* params);
// A copy's settings snapshot made independent of the current folder: an
// empty or relative LastPath and a relative global playlist are taken from
// the folder the program started in (kelpath::StartFolder); LastPath keeps
// one trailing separator. FALSE, and nothing changed, when a result does
// not fit its field.
BOOL AnchorOutputFolders(TSettings& settings);
// Creates every missing folder of path; TRUE when it exists afterwards.
BOOL CreateDirectoryRecursive(const char* path);

// How many times smaller than CD audio the chosen output is (the compression
// ratio): the wave writer's rate, bits and channels; 176400 over the codec
// format's or plug-in mode's bytes per second (the integer quotient; 1 when
// that is 0 or cannot be read).
double OutputDivisor(const TSettings& settings);
// Bytes that count sectors of audio in trackCount files need in the output
// format of the settings (the 44-byte header of each file included).
uint64_t NeededOutputBytes(int64_t sectors, int trackCount, const TSettings& settings);
// The free-space rule: TRUE to go on (enough space, the space could not be
// read, or the user chose to copy anyway), FALSE when the user chose to
// abort at question 206 or the question ended without an answer (its close
// box, a termination signal). tracks are indexes counted from 0 on drive.
BOOL CheckFreeSpace(const char* outputFolder, CBaseCD* drive, const int* tracks, int count,
                    const TSettings& settings);

// The free-space rule of a copy of sectors into one file in the current
// folder: TRUE when the output fits or the space cannot be read.
BOOL RangeFitsCurrentFolder(int64_t sectors, const TSettings& settings);

// Tests only: when set, replaces the file system as the source of the bytes
// available to the caller in outputFolder (its nearest existing folder);
// false means the space cannot be read. Null: statvfs.
using FreeBytesSource = bool (*)(const char* outputFolder, uint64_t* available);
void SetFreeBytesSourceForTests(FreeBytesSource source);
