// Ids of the output format pages' resources. Shared by the resources, the
// code and every language module.
#ifndef KEL_FORMATPAGES_IDS_H
#define KEL_FORMATPAGES_IDS_H

// Dialog templates of the output format pages; their ids share one table with the other modules'
// IDD_ values, so each number differs from them, e.g. 412 here beside 413 for the drive info page.
#define IDD_WAVE_FORMAT         203
#define IDD_SAMPLINGRATE        138
#define IDD_RESOLUTION          139
#define IDD_CHANNELS            140
#define IDD_KILL_ZERO           156
#define IDD_QUALITY             205
#define IDD_WAVE_HEADER         378
#define IDD_WAVE_MODES          204
#define IDD_NORMALIZE           412

// Control ids need to be unique only within the dialog that holds them, so 1021 to 1029 may also
// name controls of the drive copy page.
#define IDC_RATE_44100          1021
#define IDC_RATE_22050          1022
#define IDC_RATE_11025          1023
#define IDC_BITS_8              1024
#define IDC_BITS_16             1025
#define IDC_STEREO              1026
#define IDC_MONO_MIXED          1027
#define IDC_MONO_LEFT           1028
#define IDC_MONO_RIGHT          1029
#define IDC_KILL_ZERO           1051
#define IDC_FORMAT_LIST         1089
#define IDC_CONFIGURE           1090
#define IDC_FORMAT_DESCRIPTION  1091
#define IDC_MODE_LIST           1092
#define IDC_QUALITY_HIGH        1093
#define IDC_QUALITY_LOW         1094
#define IDC_WRITE_WAV           1152
#define IDC_WRITE_RAW           1153
#define IDC_ABOUT_PLUGIN        1186
#define IDC_ADVANCED_SETTINGS   1187
#define IDC_NORMALIZE           1274
#define IDC_NORMALIZE_PERCENT   1275
#define IDC_NORMALIZE_SPIN      1276
#define IDC_NORMALIZE_TO        1277
#define IDC_NORMALIZE_UNIT      1278

// String ids share one table across all modules: 333 fills the gap between 332 in copy_ids.h and
// 334 in copydialogs_ids.h, and a new IDS_ value must avoid all of them.
#define IDS_CONFIGURE_WAVE      133
#define IDS_INTEGRATED_WAVE     208
#define IDS_QUALITY_HIGH        209
#define IDS_QUALITY_LOW         210
#define IDS_CODEC_DESCRIPTION   211
#define IDS_WAVE_DESCRIPTION    212
#define IDS_CHANNELS_MONO       213
#define IDS_CHANNELS_STEREO     214
#define IDS_CHANNELS_LEFT       215
#define IDS_CHANNELS_RIGHT      216
#define IDS_SELECT_WAVE_FORMAT  217
#define IDS_COMPRESSION_SHEET   218
#define IDS_NO_CODEC_OPTIONS    219
#define IDS_WRITE_MP3           333

#endif
