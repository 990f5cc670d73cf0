/* Encoder plug-ins for WinKel32.
 *
 * A plug-in library is a shared object in the program's folder that exports
 * the ten functions below with C linkage. The program loads it, calls
 * Kel_InitPlugInDLL once after each load and Kel_ClosePlugInDLL once before
 * each unload (loads may be nested), enumerates its plug-ins with
 * Kel_GetPlugInInfo and streams audio into Kel_InitStream / Kel_WriteBuffer /
 * Kel_CloseStream. Kel_InitStream and Kel_CloseStream of one stream come from
 * one thread, Kel_WriteBuffer from another, never at the same time; streams
 * of one plug-in may run at once on different threads.
 *
 * Audio: 16-bit signed stereo PCM at 44100 Hz, one 32-bit value per frame,
 * the left sample in the low 16 bits; counts are frames.
 *
 * Texts are UTF-8 and NUL-terminated within their fields. Windows and
 * registry keys are opaque 32-bit numbers; a plug-in keeps its settings under
 * its key with KelRegQueryValue and KelRegSetValue, which the program
 * exports. Integer results: see each function.
 */
#ifndef KEL_PLUGIN_H
#define KEL_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t KelWindow; /* a parent window; 0 = none */
typedef uint32_t KelKey;    /* the plug-in's registry key; 0 = none */

#pragma pack(push, 1)
typedef struct TPlugInInfo {
  uint32_t UniqueID;         /* the plug-in's id, the same in every version */
  int32_t ModeCount;         /* output formats, numbered from 0 */
  char Name[128];            /* shown as the encoder */
  char FileType[32];         /* for file filters, e.g. "FLAC Audio" */
  int32_t HasAdvancedConfig; /* nonzero: Kel_DisplayAdvancedConfigDlg works */
  uint8_t Reserved[84];      /* zero */
} TPlugInInfo;

typedef struct TPlugInFormatInfo {
  char Description[128];   /* the mode's text */
  char Extension[4];       /* file extension without the dot: up to 3 letters or digits */
  uint32_t BytesPerSecond; /* about how many output bytes a second of audio makes */
  uint8_t Reserved[120];   /* zero */
} TPlugInFormatInfo;

typedef struct TPlugInTagInfo {
  uint32_t Size;           /* 1048 */
  char TrackName[260];
  char DiscTitle[260];
  char Artist[260];        /* the track's artist, or the disc artist */
  char Category[260];
  uint8_t TrackIndex;      /* counted from 0 */
  uint8_t Padding[3];
} TPlugInTagInfo;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(TPlugInInfo) == 256, "TPlugInInfo: 256 bytes");
static_assert(sizeof(TPlugInFormatInfo) == 256, "TPlugInFormatInfo: 256 bytes");
static_assert(sizeof(TPlugInTagInfo) == 1048, "TPlugInTagInfo: 1048 bytes");
#else
_Static_assert(sizeof(TPlugInInfo) == 256, "TPlugInInfo: 256 bytes");
_Static_assert(sizeof(TPlugInFormatInfo) == 256, "TPlugInFormatInfo: 256 bytes");
_Static_assert(sizeof(TPlugInTagInfo) == 1048, "TPlugInTagInfo: 1048 bytes");
#endif

/* ---- the exports of a plug-in library ---------------------------------- */

/* Low 16 bits: how many plug-ins the library holds (0 counts as 1). */
uint32_t Kel_GetPlugInSupportInfo(void);
/* Nonzero: the library accepts to work. */
int32_t Kel_InitPlugInDLL(void);
int32_t Kel_ClosePlugInDLL(void);
/* Fills a zeroed record; nonzero when index names a plug-in. */
int32_t Kel_GetPlugInInfo(int32_t index, TPlugInInfo* info);
int32_t Kel_DisplayAboutDlg(KelWindow parent, int32_t index);
/* Fills a zeroed record; nonzero when mode is valid. */
int32_t Kel_GetFormatInfo(int32_t index, int32_t mode, TPlugInFormatInfo* info);
/* Nonzero: the plug-in changed its settings. */
int32_t Kel_DisplayAdvancedConfigDlg(KelWindow parent, int32_t index, int32_t mode, KelKey key);
/* Opens fileName (which exists, empty, made by the program) for the stream
 * and stores the stream's number in *stream (0 is a valid number). 0 =
 * success. */
int32_t Kel_InitStream(const char* fileName, int32_t index, int32_t mode, KelKey key, const TPlugInTagInfo* tags,
                       uint32_t* stream);
/* 0 = success. */
int32_t Kel_WriteBuffer(uint32_t* stream, int32_t frames, const uint32_t* data);
/* Finishes and closes the file; 0 = success. */
int32_t Kel_CloseStream(uint32_t* stream);

/* ---- what the program offers a plug-in ---------------------------------- */

#define KEL_REG_SZ 1
#define KEL_REG_BINARY 3
#define KEL_REG_DWORD 4

/* Reads value name of key: *type gets its type, data up to *size bytes; *size
 * gets the value's size. 0 = success; 2 = no such value; 234 = data too
 * small (size set); 6 = no such key. */
int32_t KelRegQueryValue(KelKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
/* Writes value name of key. 0 = success. */
int32_t KelRegSetValue(KelKey key, const char* name, uint32_t type, const void* data, uint32_t size);
/* Shows text in a message box with an OK button, modal to the program, and
 * returns when the user closed it. 0 = shown. A program without a user
 * interface lacks it: a plug-in declares it weak and looks before calling,
 * e.g. for its about box. */
int32_t KelShowMessage(KelWindow parent, const char* text, const char* caption);
/* The language of the program's user interface, a Windows language id
 * (0x0409 English, 0x0407 German, ...; its low 10 bits are the primary
 * language). A plug-in that carries its texts in several languages shows
 * those of this one; an older program lacks it (declare it weak). */
uint16_t KelGetLanguage(void);

#ifdef __cplusplus
}
#endif

#endif /* KEL_PLUGIN_H */
