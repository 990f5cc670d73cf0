/* A FLAC encoder plug-in over libFLAC.
 *
 * Three modes (compression levels 0, 5 and 8), the disc's names as Vorbis
 * comments, and one setting kept under the plug-in's key: "Padding", the
 * bytes of the PADDING block (default 4096).
 *
 * When the environment variable KEL_PLUGIN_LOG names a file, every library
 * start and end and every stream opened and closed is appended to it as one
 * line ("init", "close", "open <n>", "end <n>"), so that a host can be checked.
 *
 * The encoder's output goes through a buffer of the stream's own into the
 * file, in large writes at known offsets (libFLAC's own file output makes a
 * system call for every few kilobytes and asks for the position after every
 * frame). A failed write leaves its reason in errno when the call that met
 * it returns.
 */
#include <errno.h>
#include <fcntl.h>
#include <FLAC/format.h>
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plugins/sdk/kelplugin.h"

#define FLAC_PLUGIN_ID 0x464C4143u /* "CALF" read as a number: unique enough */
#define FLAC_PLUGIN_VERSION "1.0"
#define MAX_STREAMS 64
#define DEFAULT_PADDING 4096u
#define OUTPUT_BUFFER (512u * 1024u)

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  int used;
  FLAC__StreamEncoder* encoder;
  FLAC__StreamMetadata* meta[2];
  FLAC__int32* channel[2]; /* the left and right samples of a call */
  size_t room;             /* frames that fit in each of them */
  int fd;                  /* the output file, -1 when none */
  unsigned char* out;      /* output not yet in the file */
  size_t outUsed;
  FLAC__uint64 outAt; /* the file offset of out[0] */
  int error;          /* errno of the first failed write, 0 while none */
} Stream;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static Stream g_streams[MAX_STREAMS];

static const struct {
  unsigned level;
  uint32_t bytesPerSecond;
} kModes[] = {
    {0, 112000},
    {5, 102000},
    {8, 100000},
};
#define MODE_COUNT ((int32_t)(sizeof kModes / sizeof kModes[0]))

/* The plug-in's own texts in the languages of the program's modules, by
 * primary language; English for any other. */
typedef struct Texts {
  uint16_t primaryLanguage;
  const char* modes[3];
  const char* aboutCaption;
} Texts;
static const Texts kTexts[] = {
    {0x09, {"FLAC, level 0 (fastest)", "FLAC, level 5 (default)", "FLAC, level 8 (smallest)"}, "About FLAC Encoder"},
    {0x07, {"FLAC, Stufe 0 (am schnellsten)", "FLAC, Stufe 5 (Standard)", "FLAC, Stufe 8 (am kleinsten)"},
     "Über FLAC Encoder"},
    {0x0A, {"FLAC, nivel 0 (el más rápido)", "FLAC, nivel 5 (predeterminado)", "FLAC, nivel 8 (el más pequeño)"},
     "Acerca de FLAC Encoder"},
    {0x0C, {"FLAC, niveau 0 (le plus rapide)", "FLAC, niveau 5 (par défaut)", "FLAC, niveau 8 (le plus petit)"},
     "À propos de FLAC Encoder"},
    {0x0E, {"FLAC, 0. szint (leggyorsabb)", "FLAC, 5. szint (alapértelmezett)", "FLAC, 8. szint (legkisebb)"},
     "A FLAC Encoder névjegye"},
    {0x19, {"FLAC, уровень 0 (быстрее всего)", "FLAC, уровень 5 (по умолчанию)", "FLAC, уровень 8 (меньше всего)"},
     "О кодировщике FLAC"},
};

_Static_assert(sizeof kTexts[0].modes / sizeof kTexts[0].modes[0] == MODE_COUNT, "a text for every mode");

/* The program's language; a program that does not tell it gets English. */
extern uint16_t KelGetLanguage(void) __attribute__((weak));

static const Texts* CurrentTexts(void) {
  const uint16_t primary = KelGetLanguage ? (uint16_t)(KelGetLanguage() & 0x3FF) : 0x09;
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i)
    if (kTexts[i].primaryLanguage == primary) return &kTexts[i];
  return &kTexts[0];
}

static void Log(const char* what, long n) {
  const char* path = getenv("KEL_PLUGIN_LOG");
  if (!path || !*path) return;
  pthread_mutex_lock(&g_lock);
  FILE* f = fopen(path, "a");
  if (f) {
    if (n >= 0)
      fprintf(f, "%s %ld\n", what, n);
    else
      fprintf(f, "%s\n", what);
    fclose(f);
  }
  pthread_mutex_unlock(&g_lock);
}

/* Copies a text field of the program's record: at most `width` bytes, the
 * field need not be terminated. */
static char* FieldText(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n]) n++;
  char* s = malloc(n + 1);
  if (!s) return NULL;
  memcpy(s, field, n);
  s[n] = 0;
  return s;
}

static int AddComment(FLAC__StreamMetadata* block, const char* name, const char* field, size_t width) {
  char* value = FieldText(field, width);
  if (!value) return 0;
  int ok = 1;
  if (*value) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    ok = FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value) &&
         FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false);
  }
  free(value);
  return ok;
}

static uint32_t ReadPadding(KelKey key) {
  uint32_t value = 0, type = 0, size = sizeof value;
  if (key && KelRegQueryValue(key, "Padding", &type, &value, &size) == 0 && type == KEL_REG_DWORD &&
      size == sizeof value && value <= (1u << 24) - 1)
    return value;
  return DEFAULT_PADDING;
}

/* Puts the buffered output into the file at its offset; 0 on an error,
 * which the stream keeps. */
static int Flush(Stream* s) {
  size_t done = 0;
  while (!s->error && done < s->outUsed) {
    ssize_t n = pwrite(s->fd, s->out + done, s->outUsed - done, (off_t)(s->outAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) s->error = n < 0 ? errno : ENOSPC;
    else done += (size_t)n;
  }
  s->outAt += done;
  s->outUsed = 0;
  return !s->error;
}

static FLAC__StreamEncoderWriteStatus WriteOutput(const FLAC__StreamEncoder* encoder, const FLAC__byte buffer[],
                                                  size_t bytes, uint32_t samples, uint32_t frame, void* data) {
  (void)encoder;
  (void)samples;
  (void)frame;
  Stream* s = data;
  while (bytes > 0 && !s->error) {
    if (s->outUsed == OUTPUT_BUFFER && !Flush(s)) break;
    size_t n = OUTPUT_BUFFER - s->outUsed;
    if (n > bytes) n = bytes;
    memcpy(s->out + s->outUsed, buffer, n);
    s->outUsed += n;
    buffer += n;
    bytes -= n;
  }
  return s->error ? FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR : FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

static FLAC__StreamEncoderSeekStatus SeekOutput(const FLAC__StreamEncoder* encoder, FLAC__uint64 offset,
                                                void* data) {
  (void)encoder;
  Stream* s = data;
  if (!Flush(s)) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s->outAt = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

static FLAC__StreamEncoderTellStatus TellOutput(const FLAC__StreamEncoder* encoder, FLAC__uint64* offset,
                                                void* data) {
  (void)encoder;
  Stream* s = data;
  *offset = s->outAt + s->outUsed;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

/* Ends the stream's file: the rest of the output, then the close; 0 on an
 * error, with its reason in errno. */
static int CloseOutput(Stream* s) {
  if (s->fd < 0) return 1;
  int ok = Flush(s);
  if (close(s->fd) != 0 && ok) {
    s->error = errno;
    ok = 0;
  }
  s->fd = -1;
  return ok;
}

static void FreeStream(Stream* s) {
  if (s->encoder) FLAC__stream_encoder_delete(s->encoder);
  for (int i = 0; i < 2; i++) {
    if (s->meta[i]) FLAC__metadata_object_delete(s->meta[i]);
    free(s->channel[i]);
  }
  if (s->fd >= 0) close(s->fd);
  free(s->out);
  memset(s, 0, sizeof *s);
  s->fd = -1;
}

EXPORT uint32_t Kel_GetPlugInSupportInfo(void) { return 1; }

EXPORT int32_t Kel_InitPlugInDLL(void) {
  Log("init", -1);
  return 1;
}

EXPORT int32_t Kel_ClosePlugInDLL(void) {
  Log("close", -1);
  return 1;
}

EXPORT int32_t Kel_GetPlugInInfo(int32_t index, TPlugInInfo* info) {
  if (index != 0 || !info) return 0;
  info->UniqueID = FLAC_PLUGIN_ID;
  info->ModeCount = MODE_COUNT;
  snprintf(info->Name, sizeof info->Name, "FLAC Encoder");
  snprintf(info->FileType, sizeof info->FileType, "FLAC Audio");
  info->HasAdvancedConfig = 0;
  return 1;
}

/* The program's message box; a host without a user interface has none. */
extern int32_t KelShowMessage(KelWindow parent, const char* text, const char* caption) __attribute__((weak));

EXPORT int32_t Kel_DisplayAboutDlg(KelWindow parent, int32_t index) {
  if (index != 0 || !KelShowMessage) return 0;
  char text[256];
  snprintf(text, sizeof text, "FLAC Encoder %s\n\nFree Lossless Audio Codec, libFLAC %s", FLAC_PLUGIN_VERSION,
           FLAC__VERSION_STRING);
  KelShowMessage(parent, text, CurrentTexts()->aboutCaption);
  return 1;
}

EXPORT int32_t Kel_GetFormatInfo(int32_t index, int32_t mode, TPlugInFormatInfo* info) {
  if (index != 0 || mode < 0 || mode >= MODE_COUNT || !info) return 0;
  snprintf(info->Description, sizeof info->Description, "%s", CurrentTexts()->modes[mode]);
  memcpy(info->Extension, "flac", 4); /* the whole field, without a terminator */
  info->BytesPerSecond = kModes[mode].bytesPerSecond;
  return 1;
}

EXPORT int32_t Kel_DisplayAdvancedConfigDlg(KelWindow parent, int32_t index, int32_t mode, KelKey key) {
  (void)parent;
  (void)index;
  (void)mode;
  (void)key;
  return 0;
}

EXPORT int32_t Kel_InitStream(const char* fileName, int32_t index, int32_t mode, KelKey key,
                              const TPlugInTagInfo* tags, uint32_t* stream) {
  if (!fileName || index != 0 || mode < 0 || mode >= MODE_COUNT || !stream) return 1;
  pthread_mutex_lock(&g_lock);
  int slot = -1;
  for (int i = 0; i < MAX_STREAMS; i++)
    if (!g_streams[i].used) {
      slot = i;
      g_streams[i].used = 1;
      break;
    }
  pthread_mutex_unlock(&g_lock);
  if (slot < 0) return 1;
  Stream* s = &g_streams[slot];
  s->fd = -1;
  s->encoder = FLAC__stream_encoder_new();
  s->meta[0] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  s->meta[1] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  s->out = malloc(OUTPUT_BUFFER);
  int ok = s->encoder && s->meta[0] && s->meta[1] && s->out;
  if (ok && tags && tags->Size >= sizeof(TPlugInTagInfo)) {
    char number[8];
    snprintf(number, sizeof number, "%u", (unsigned)tags->TrackIndex + 1);
    ok = AddComment(s->meta[0], "TITLE", tags->TrackName, sizeof tags->TrackName) &&
         AddComment(s->meta[0], "ALBUM", tags->DiscTitle, sizeof tags->DiscTitle) &&
         AddComment(s->meta[0], "ARTIST", tags->Artist, sizeof tags->Artist) &&
         AddComment(s->meta[0], "GENRE", tags->Category, sizeof tags->Category) &&
         AddComment(s->meta[0], "TRACKNUMBER", number, sizeof number);
  }
  if (ok) {
    s->meta[1]->length = ReadPadding(key);
    ok = FLAC__stream_encoder_set_channels(s->encoder, 2) &&
         FLAC__stream_encoder_set_bits_per_sample(s->encoder, 16) &&
         FLAC__stream_encoder_set_sample_rate(s->encoder, 44100) &&
         FLAC__stream_encoder_set_compression_level(s->encoder, kModes[mode].level) &&
         FLAC__stream_encoder_set_metadata(s->encoder, s->meta, 2);
  }
  if (ok) {
    s->fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ok = s->fd >= 0;
  }
  if (ok)
    ok = FLAC__stream_encoder_init_stream(s->encoder, WriteOutput, SeekOutput, TellOutput, NULL, s) ==
         FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (!ok) {
    const int error = errno;
    pthread_mutex_lock(&g_lock);
    FreeStream(s);
    pthread_mutex_unlock(&g_lock);
    errno = error;
    return 1;
  }
  *stream = (uint32_t)slot;
  Log("open", slot);
  return 0;
}

static Stream* StreamOf(const uint32_t* stream) {
  if (!stream || *stream >= MAX_STREAMS) return NULL;
  Stream* s = &g_streams[*stream];
  return s->used && s->encoder ? s : NULL;
}

EXPORT int32_t Kel_WriteBuffer(uint32_t* stream, int32_t frames, const uint32_t* data) {
  Stream* s = StreamOf(stream);
  if (!s || frames < 0 || (frames && !data)) return 1;
  if ((size_t)frames > s->room) {
    for (int i = 0; i < 2; i++) {
      FLAC__int32* more = realloc(s->channel[i], (size_t)frames * sizeof *more);
      if (!more) return 1;
      s->channel[i] = more;
    }
    s->room = (size_t)frames;
  }
  FLAC__int32* left = s->channel[0];
  FLAC__int32* right = s->channel[1];
  for (int32_t i = 0; i < frames; i++) {
    left[i] = (int16_t)(data[i] & 0xFFFF);
    right[i] = (int16_t)(data[i] >> 16);
  }
  const FLAC__int32* const channels[2] = {left, right};
  if (FLAC__stream_encoder_process(s->encoder, channels, (uint32_t)frames)) return 0;
  if (s->error) errno = s->error;
  return 1;
}

EXPORT int32_t Kel_CloseStream(uint32_t* stream) {
  Stream* s = StreamOf(stream);
  if (!s) return 1;
  int ok = FLAC__stream_encoder_finish(s->encoder);
  ok = CloseOutput(s) && ok;
  const int error = s->error;
  Log("end", (long)*stream);
  pthread_mutex_lock(&g_lock);
  FreeStream(s);
  pthread_mutex_unlock(&g_lock);
  if (error) errno = error;
  return ok ? 0 : 1;
}
