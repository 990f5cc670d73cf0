/* A plug-in that fails where it is told to, for the host's tests.
 *
 * It writes the frames as they come (raw PCM, extension "pcm") unless the
 * environment variable KEL_FAULTY_PLUGIN names a fault:
 *   load    Kel_InitPlugInDLL refuses to work
 *   info    Kel_GetPlugInInfo answers 0
 *   init    Kel_InitStream fails without touching the file
 *   open    Kel_InitStream writes a few bytes, then fails
 *   write   the fourth Kel_WriteBuffer of a stream fails
 *   close   Kel_CloseStream fails
 *   nofile  everything succeeds, but the file is removed at the close
 *   hold    Kel_WriteBuffer waits while the file that KEL_FAULTY_HOLD names
 *           exists (a minute at most): an output that stops taking data;
 *           while it waits, the file of that name with ".held" added exists
 * Mode 1 names an extension that cannot name a file ("p-m").
 * Built without KEL_FAULTY_NO_CLOSE it has all ten exports; with it, it lacks
 * Kel_CloseStream (and has an id of its own).
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plugins/sdk/kelplugin.h"

#ifdef KEL_FAULTY_NO_CLOSE
#define PLUGIN_ID 0x7E58u
#else
#define PLUGIN_ID 0x7E57u
#endif
#define MAX_STREAMS 16
#define EXPORT __attribute__((visibility("default")))

typedef struct {
  FILE* file;
  char name[4096];
  int writes;
} Stream;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static Stream g_streams[MAX_STREAMS];

static int Fault(const char* which) {
  const char* f = getenv("KEL_FAULTY_PLUGIN");
  return f && strcmp(f, which) == 0;
}

EXPORT uint32_t Kel_GetPlugInSupportInfo(void) { return 0xABCD0000u; /* high half ignored: one plug-in */ }
EXPORT int32_t Kel_InitPlugInDLL(void) { return Fault("load") ? 0 : 1; }
EXPORT int32_t Kel_ClosePlugInDLL(void) { return 1; }

EXPORT int32_t Kel_GetPlugInInfo(int32_t index, TPlugInInfo* info) {
  if (index != 0 || !info || Fault("info")) return 0;
  info->UniqueID = PLUGIN_ID;
  info->ModeCount = 2;
  /* A name that fills its field to the last byte: the host reads it within. */
  memset(info->Name, 'N', sizeof info->Name);
  snprintf(info->FileType, sizeof info->FileType, "Raw PCM");
  return 1;
}

EXPORT int32_t Kel_DisplayAboutDlg(KelWindow parent, int32_t index) {
  (void)parent;
  (void)index;
  return 0;
}

EXPORT int32_t Kel_GetFormatInfo(int32_t index, int32_t mode, TPlugInFormatInfo* info) {
  if (index != 0 || mode < 0 || mode > 1 || !info) return 0;
  snprintf(info->Description, sizeof info->Description, mode ? "Bad extension" : "Raw PCM");
  memcpy(info->Extension, mode ? "p-m" : "pcm", 4);
  info->BytesPerSecond = mode ? 0 : 176400;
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
  (void)index;
  (void)mode;
  (void)key;
  (void)tags;
  if (!fileName || !stream || Fault("init")) return 1;
  pthread_mutex_lock(&g_lock);
  int slot = -1;
  for (int i = 0; i < MAX_STREAMS && slot < 0; i++)
    if (!g_streams[i].file) slot = i;
  FILE* f = slot >= 0 ? fopen(fileName, "wb") : NULL;
  if (f) {
    g_streams[slot].file = f;
    snprintf(g_streams[slot].name, sizeof g_streams[slot].name, "%s", fileName);
    g_streams[slot].writes = 0;
  }
  pthread_mutex_unlock(&g_lock);
  if (!f) return 1;
  if (Fault("open")) {
    fputs("half", f);
    fclose(f);
    g_streams[slot].file = NULL;
    return 1;
  }
  *stream = (uint32_t)slot;
  return 0;
}

static Stream* StreamOf(const uint32_t* stream) {
  if (!stream || *stream >= MAX_STREAMS || !g_streams[*stream].file) return NULL;
  return &g_streams[*stream];
}

EXPORT int32_t Kel_WriteBuffer(uint32_t* stream, int32_t frames, const uint32_t* data) {
  Stream* s = StreamOf(stream);
  if (!s || frames < 0) return 1;
  if (++s->writes == 4 && Fault("write")) return 1;
  if (Fault("hold")) {
    const char* hold = getenv("KEL_FAULTY_HOLD");
    char held[4200] = "";
    if (hold && access(hold, F_OK) == 0) {
      snprintf(held, sizeof held, "%s.held", hold);
      FILE* mark = fopen(held, "w");
      if (mark) fclose(mark);
    }
    for (int waited = 0; hold && access(hold, F_OK) == 0 && waited < 60000; waited += 5) usleep(5000);
    if (held[0]) unlink(held);
  }
  return fwrite(data, 4, (size_t)frames, s->file) == (size_t)frames ? 0 : 1;
}

#ifndef KEL_FAULTY_NO_CLOSE
EXPORT int32_t Kel_CloseStream(uint32_t* stream) {
  Stream* s = StreamOf(stream);
  if (!s) return 1;
  int ok = fclose(s->file) == 0;
  pthread_mutex_lock(&g_lock);
  s->file = NULL;
  pthread_mutex_unlock(&g_lock);
  if (Fault("nofile")) unlink(s->name);
  if (Fault("close")) return 1;
  return ok ? 0 : 1;
}
#endif
