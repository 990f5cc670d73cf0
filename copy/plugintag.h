// The tag block that a copy hands to a plug-in writer with each file; its
// layout is the plug-in interface's.
#pragma once
#include <cstddef>

#include "plugins/sdk/kelplugin.h"

static_assert(offsetof(TPlugInTagInfo, TrackName) == 4 && offsetof(TPlugInTagInfo, DiscTitle) == 264 &&
                  offsetof(TPlugInTagInfo, Artist) == 524 && offsetof(TPlugInTagInfo, Category) == 784 &&
                  offsetof(TPlugInTagInfo, TrackIndex) == 1044,
              "TPlugInTagInfo offsets");
static_assert(offsetof(TPlugInInfo, Name) == 8 && offsetof(TPlugInInfo, FileType) == 136 &&
                  offsetof(TPlugInInfo, HasAdvancedConfig) == 168,
              "TPlugInInfo offsets");
static_assert(offsetof(TPlugInFormatInfo, Extension) == 128 && offsetof(TPlugInFormatInfo, BytesPerSecond) == 132,
              "TPlugInFormatInfo offsets");
