// The Audio Compression Manager calls that the program uses, over libavcodec
// and libswresample: a fixed list of drivers (a PCM converter, then MPEG
// Layer-3, IMA ADPCM, Microsoft ADPCM, GSM 6.10, A-law and mu-law encoders),
// their formats, and conversion streams from 16-bit PCM to any of them.
//
// Return conventions are those of the Windows calls: MMSYSERR_NOERROR (0) or
// an MMSYSERR_ / ACMERR_ code. Handles are opaque pointers of this layer.
//
// A driver whose encoder libavcodec lacks keeps its place in the list and
// offers no formats; a stream to it cannot be opened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/win32.h"

typedef UINT MMRESULT;
typedef uintptr_t DWORD_PTR;

struct KelAcmDriverId;
struct KelAcmDriver;
struct KelAcmStream;
typedef KelAcmDriverId* HACMDRIVERID;
typedef KelAcmDriver* HACMDRIVER;
typedef KelAcmStream* HACMSTREAM;
typedef void* HACMOBJ;
typedef void* HICON;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#ifndef MMSYSERR_INVALHANDLE
#define MMSYSERR_INVALHANDLE 5
#endif
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define ACMERR_BASE 512
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define ACMERR_CANCELED (ACMERR_BASE + 3)

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_IMA_ADPCM 0x0011
#define WAVE_FORMAT_GSM610 0x0031
#define WAVE_FORMAT_MPEGLAYER3 0x0055

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // extra bytes after this record
};
typedef WAVEFORMATEX* LPWAVEFORMATEX;

// The 16-byte PCM record (a WAVEFORMATEX without cbSize).
struct PCMWAVEFORMAT {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
};

struct IMAADPCMWAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
};

struct ADPCMCOEFSET {
  int16_t iCoef1;
  int16_t iCoef2;
};

struct ADPCMWAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
  WORD wNumCoef;
  ADPCMCOEFSET aCoef[7];
};

struct GSM610WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
};

#define MPEGLAYER3_WFX_EXTRA_BYTES 12
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_FLAG_PADDING_ISO 0
#define MPEGLAYER3_FLAG_PADDING_ON 1
#define MPEGLAYER3_FLAG_PADDING_OFF 2
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wID;
  DWORD fdwFlags;
  WORD nBlockSize;
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX: 18 bytes");
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT: 16 bytes");
static_assert(sizeof(IMAADPCMWAVEFORMAT) == 20, "IMAADPCMWAVEFORMAT: 20 bytes");
static_assert(sizeof(ADPCMWAVEFORMAT) == 50, "ADPCMWAVEFORMAT: 50 bytes");
static_assert(sizeof(GSM610WAVEFORMAT) == 20, "GSM610WAVEFORMAT: 20 bytes");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT: 30 bytes");

// ---- drivers ---------------------------------------------------------------
#define ACMDRIVERDETAILS_SHORTNAME_CHARS 32
#define ACMDRIVERDETAILS_LONGNAME_CHARS 128
#define ACMDRIVERDETAILS_COPYRIGHT_CHARS 80
#define ACMDRIVERDETAILS_LICENSING_CHARS 128
#define ACMDRIVERDETAILS_FEATURES_CHARS 512
#define ACMDRIVERDETAILS_SUPPORTF_CODEC 0x00000001u
#define ACMDRIVERDETAILS_SUPPORTF_CONVERTER 0x00000002u

// Holds a handle, so its size is the native one (920 bytes in a 32-bit build).
struct ACMDRIVERDETAILSA {
  DWORD cbStruct;
  DWORD fccType;
  DWORD fccComp;
  WORD wMid;
  WORD wPid;
  DWORD vdwACM;
  DWORD vdwDriver;
  DWORD fdwSupport;
  DWORD cFormatTags;
  DWORD cFilterTags;
  HICON hicon;
  CHAR szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
  CHAR szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
  CHAR szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
  CHAR szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
  CHAR szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
};
typedef ACMDRIVERDETAILSA* LPACMDRIVERDETAILSA;
static_assert(sizeof(void*) != 4 || sizeof(ACMDRIVERDETAILSA) == 920, "ACMDRIVERDETAILSA: 920 bytes in 32 bits");

typedef BOOL (*ACMDRIVERENUMCB)(HACMDRIVERID hadid, DWORD_PTR instance, DWORD support);
MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags);
// The details size field must be set; at most that many bytes are filled.
MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, LPACMDRIVERDETAILSA details, DWORD flags);
MMRESULT acmDriverOpen(HACMDRIVER* had, HACMDRIVERID hadid, DWORD flags);
MMRESULT acmDriverClose(HACMDRIVER had, DWORD flags);

#define ACM_METRIC_COUNT_DRIVERS 1
#define ACM_METRIC_MAX_SIZE_FORMAT 50
// obj: a driver handle, a driver id, or null for every driver.
MMRESULT acmMetrics(HACMOBJ obj, UINT metric, LPVOID value);

// ---- formats ---------------------------------------------------------------
#define ACMFORMATDETAILS_FORMAT_CHARS 128
#define ACM_FORMATENUMF_WFORMATTAG 0x00010000u
#define ACM_FORMATENUMF_NCHANNELS 0x00020000u
#define ACM_FORMATENUMF_NSAMPLESPERSEC 0x00040000u
#define ACM_FORMATENUMF_WBITSPERSAMPLE 0x00080000u
#define ACM_FORMATENUMF_CONVERT 0x00100000u

// Holds a pointer, so its size is the native one (152 bytes in a 32-bit build).
struct ACMFORMATDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  LPWAVEFORMATEX pwfx;
  DWORD cbwfx;
  CHAR szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};
typedef ACMFORMATDETAILSA* LPACMFORMATDETAILSA;
static_assert(sizeof(void*) != 4 || sizeof(ACMFORMATDETAILSA) == 152, "ACMFORMATDETAILSA: 152 bytes in 32 bits");

typedef BOOL (*ACMFORMATENUMCBA)(HACMDRIVERID hadid, LPACMFORMATDETAILSA details, DWORD_PTR instance,
                                 DWORD support);
// With ACM_FORMATENUMF_CONVERT, details->pwfx holds the source format and the
// callback sees every format of the driver that it can be converted to; the
// record it gets has pwfx filled (cbwfx bytes at most, cbwfx set to the size
// of the format) and the format's description. ACM_FORMATENUMF_WFORMATTAG
// limits the list to details->dwFormatTag.
MMRESULT acmFormatEnumA(HACMDRIVER had, LPACMFORMATDETAILSA details, ACMFORMATENUMCBA callback,
                        DWORD_PTR instance, DWORD flags);

// ---- streams ---------------------------------------------------------------
#define ACM_STREAMOPENF_QUERY 0x00000001u
#define ACM_STREAMOPENF_ASYNC 0x00000002u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u
#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMCONVERTF_START 0x00000010u
#define ACM_STREAMCONVERTF_END 0x00000020u
#define ACM_STREAMSIZEF_SOURCE 0x00000000u
#define ACM_STREAMSIZEF_DESTINATION 0x00000001u
#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000u

// Holds pointers, so its size is the native one (84 bytes in a 32-bit build).
struct ACMSTREAMHEADER {
  DWORD cbStruct;
  DWORD fdwStatus;
  DWORD_PTR dwUser;
  LPBYTE pbSrc;
  DWORD cbSrcLength;
  DWORD cbSrcLengthUsed;
  DWORD_PTR dwSrcUser;
  LPBYTE pbDst;
  DWORD cbDstLength;
  DWORD cbDstLengthUsed;
  DWORD_PTR dwDstUser;
  DWORD dwReservedDriver[10];
};
typedef ACMSTREAMHEADER* LPACMSTREAMHEADER;
static_assert(sizeof(void*) != 4 || sizeof(ACMSTREAMHEADER) == 84, "ACMSTREAMHEADER: 84 bytes in 32 bits");

struct WAVEFILTER;
// src: 16-bit PCM. dst: a format that the driver (or, with a null driver,
// any driver) lists. Filters and callbacks are not offered (null, 0).
MMRESULT acmStreamOpen(HACMSTREAM* has, HACMDRIVER had, const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                       WAVEFILTER* filter, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD flags);
// Bytes of output for `input` bytes of source (or, with
// ACM_STREAMSIZEF_DESTINATION, source for output), rounded up.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD input, LPDWORD output, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER header, DWORD flags);
// Converts cbSrcLength bytes at most, writing at most cbDstLength bytes; the
// bytes taken and written are in cbSrcLengthUsed and cbDstLengthUsed. A
// convert takes only input whose output fits. With BLOCKALIGN it takes whole
// source blocks and keeps the encoder open; without it, it takes everything
// it can, pads the last block and drains the encoder once all input is in,
// and later calls hand out what is left (0 bytes once everything is out).
MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER header, DWORD flags);

namespace kelacm {

// The words that end each format's text (szFormat) for one and for two
// channels, "Mono" and "Stereo" until the program sets its own.
void SetChannelNames(const std::string& mono, const std::string& stereo);

// Tests only: the driver of this format tag behaves as if libavcodec had no
// encoder for it (0: every encoder present again).
void SetEncoderMissingForTests(WORD tag);
// Tests only: the n-th acmStreamConvert from now on (1 = the next) fails with
// MMSYSERR_ERROR; 0 switches the fault off.
void SetConvertFaultForTests(int n);

}  // namespace kelacm
