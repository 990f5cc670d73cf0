/*
 * Opens libavutil, libswresample and libavcodec once by soname and looks up every FfmpegApi
 * function in them. Callers share one table, or get null if a library or function is missing.
 */
#include "platform/acm/ffmpeg.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace kelacm {
namespace {

// Two levels make the version macro expand to its number before it is quoted.
#define KEL_STR2(x) #x
#define KEL_STR(x) KEL_STR2(x)

// The sonames of the versions this code was built against.
const char* const kLibraries[] = {
    "libavutil.so." KEL_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." KEL_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." KEL_STR(LIBAVCODEC_VERSION_MAJOR),
};

FfmpegApi* Load() {
  void* handles[3] = {};
  for (int i = 0; i < 3; ++i) {
    handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) return nullptr;  // the libraries stay loaded: they are looked for only once
  }
  auto* api = new FfmpegApi;
  bool complete = true;
  // Searches the three handles in order and takes the first match. Any miss marks the table
  // incomplete.
  auto find = [&](auto& slot, const char* name) {
    void* f = nullptr;
    for (void* h : handles)
      if ((f = dlsym(h, name))) break;
    if (!f) complete = false;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(f);
  };
#define KEL_FFMPEG_FIND(name) find(api->name, #name);
  KEL_FFMPEG_FUNCTIONS(KEL_FFMPEG_FIND)
#undef KEL_FFMPEG_FIND
  if (!complete) {
    // Callers get null rather than a table with null entries.
    delete api;
    return nullptr;
  }
  return api;
}

}  // namespace

const FfmpegApi* Ffmpeg() {
  static std::once_flag once;
  static const FfmpegApi* api = nullptr;
  // Load runs once. A null result is kept and never retried.
  std::call_once(once, [] { api = Load(); });
  return api;
}

}  // namespace kelacm
