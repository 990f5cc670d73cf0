// Ids of the drive dialogs' resources: the drive selection list, the
// columns dialog and the drive settings pages. Shared by the resources, the
// code and every language module.
#ifndef KEL_DRIVEDLGS_IDS_H
#define KEL_DRIVEDLGS_IDS_H

// "Select drives": one checked item per drive.
#define IDD_SELECT_DRIVES       141
#define IDC_DRIVE_CHECKLIST     1030

// "Choose Columns".
#define IDD_CHOOSE_COLUMNS      201
#define IDR_COLUMNS_ACCEL       408
#define IDC_AVAILABLE_COLUMNS   1086
#define IDC_SELECTED_COLUMNS    1205
#define IDC_COLUMN_UP           1078
#define IDC_COLUMN_DOWN         1079
#define IDC_HIDE_COLUMN         1208
#define IDC_SHOW_COLUMN         1209

// The drive settings pages.
#define IDD_DRIVE_GENERAL       136
#define IDD_DRIVE_COPY          137
#define IDD_DRIVE_ADVANCED      106
#define IDD_DRIVE_INFO          413

// Page "General".
#define IDC_DRIVE_NAME          1007
#define IDC_ADAPTER             1008
#define IDC_TARGET              1009
#define IDC_LUN                 1010
#define IDC_ADAPTER_SPIN        1011
#define IDC_TARGET_SPIN         1012
#define IDC_LUN_SPIN            1013
#define IDC_DRIVE_TYPE          1015
#define IDC_ADAPTER_LABEL       1059
#define IDC_TARGET_LABEL        1060
#define IDC_LUN_LABEL           1061
#define IDC_SPEED               1097
#define IDC_SPEED_LABEL         1111
#define IDC_READ_CDTEXT         1280
#define IDC_NEW_TOC             1283
#define IDC_TOC_GROUP           1285
#define IDC_TOC_AUTO            1286
#define IDC_TOC_HEX             1287
#define IDC_TOC_BCD             1288

// Page "Copy".
#define IDC_MODE_NORMAL         1016
#define IDC_MODE_SYNCH          1017
#define IDC_MODE_BURST          1018
#define IDC_SECTORS             1019
#define IDC_SECTORS_SPIN        1020
#define IDC_SYNCH_SECTORS       1021
#define IDC_SYNCH_SPIN          1022
#define IDC_MAX_TRIES           1023
#define IDC_MAX_TRIES_SPIN      1024
#define IDC_MIN_TRIES           1025
#define IDC_MIN_TRIES_SPIN      1026
#define IDC_USE_C2              1190
#define IDC_SPIN_DOWN           1191
#define IDC_SWAP_CHANNELS       1257
#define IDC_PARANOID            1265
#define IDC_MAX_TRIES_LABEL     1266
#define IDC_MIN_TRIES_LABEL     1267

// Page "Advanced".
#define IDC_DATEST_ALWAYS       1102
#define IDC_DATEST_FIRST        1103
#define IDC_DATEST_NEVER        1104
#define IDC_SPINUP_ALWAYS       1105
#define IDC_SPINUP_FIRST        1106
#define IDC_SPINUP_NEVER        1107
#define IDC_SPINUP_TIME         1108
#define IDC_SPINUP_TIME_SPIN    1110

// Page "Info".
#define IDC_FEATURE_LIST        1284

// Strings.
#define IDS_DRIVE_SETTINGS      132
#define IDS_NEED_DRIVE_NAME     134
#define IDS_LETTER_DRIVE_ITEM   181
#define IDS_DRIVE_LABEL         182
#define IDS_SPEED_RESERVED      222
#define IDS_SPEED_MAXIMUM       223
#define IDS_SPEED_DEFAULT       224
#define IDS_NO_DEVICE_FOUND     226
#define IDS_DEVICE_UNSUPPORTED  319
#define IDS_TIP_HIDE_COLUMN     380
#define IDS_TIP_SHOW_COLUMN     381
#define IDS_TIP_COLUMN_UP       382
#define IDS_TIP_COLUMN_DOWN     383
#define IDS_FEATURE_FIRST       428
#define IDS_NO_FEATURES         447
// The drives dialog when a drive to be closed is busy.
#define IDS_DRIVES_BUSY         2500

#endif
