// Resource ids of the disc-information dialogs: the freedb access window,
// CD Information, Select CD, Edit CD Information and Edit Batch List, their
// controls, the two logo bitmaps and the freedb lookup's strings. Included
// by resource.h.
#ifndef KEL_DISCINFO_IDS_H
#define KEL_DISCINFO_IDS_H

// Dialogs.
#define IDD_CDINFO              320
#define IDD_EDIT_CDINFO         392
#define IDD_SELECT_CD           402
#define IDD_FREEDB_ACCESS       405
#define IDD_BATCH_LIST          406

// The freedb logo of the access window, in two phases.
#define IDB_FREEDB_LOGO1        399
#define IDB_FREEDB_LOGO2        400

// Strings of the freedb lookup and the batch run (385 and 396 are in
// resource.h).
#define IDS_NO_FREEDB_ENTRY     397
#define IDS_SELECT_MULTIPLE     398
#define IDS_SELECT_FUZZY        399
#define IDS_ABORT_BATCH         402
#define IDS_CONNECTING_TO       404
#define IDS_MULTIPLE_FOR_ID     405
#define IDS_FUZZY_FOR_ID        406
#define IDS_READING_ENTRY       407
#define IDS_LOOKUP_CANCELLED    3020

// Faults of a freedb server's reply (lookup, category and server lists).
#define IDS_REPLY_UNREADABLE        3000
#define IDS_REPLY_TOO_LARGE         3001
#define IDS_REPLY_NOT_TEXT          3002
#define IDS_REPLY_LINE_TOO_LONG     3003
#define IDS_REPLY_EMPTY             3004
#define IDS_REPLY_CUT_SHORT         3005
#define IDS_REPLY_BAD_EXACT         3006
#define IDS_REPLY_BAD_MATCH         3007
#define IDS_REPLY_NO_MATCHES        3008
#define IDS_REPLY_TOO_MANY_CATEGORIES 3009
#define IDS_REPLY_TOO_MANY_SERVERS  3010
#define IDS_REPLY_BAD_SERVER        3011

// The sample track name and number of a name template's preview.
#define IDS_SAMPLE_TRACKNAME    345
#define IDS_SAMPLE_NUMBER       346

// Controls.
#define IDC_DELETE_ENTRY        1075
#define IDC_EDIT_ARTIST         1115
#define IDC_INFO_TIME           1117
#define IDC_INFO_TRACKS         1118
#define IDC_INFO_BARCODE        1119
#define IDC_INFO_CDPLAYER_ID    1120
#define IDC_INFO_FREEDB_ID      1192
#define IDC_INFO_ARTIST         1193
#define IDC_INFO_TITLE          1194
#define IDC_INFO_CATEGORY       1195
#define IDC_EDIT_TITLE          1197
#define IDC_EDIT_CATEGORY       1199
#define IDC_EDIT_EXTENDED       1200
#define IDC_EDIT_TRACKS         1201
#define IDC_EDIT_TRACK_NAME     1202
#define IDC_EDIT_TRACK_INFO     1203
#define IDC_SELECT_PROMPT       1244
#define IDC_SELECT_LIST         1245
#define IDC_FREEDB_LOG          1249
#define IDC_BATCH_LIST          1251
#define IDC_FREEDB_LOGO         1259

#endif
