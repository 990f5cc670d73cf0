// Ids of the settings pages' resources: the output file page, the pattern
// editor, their strings and the browse button's images. Shared by the
// resources, the code and every language module.
#ifndef KEL_PAGES_IDS_H
#define KEL_PAGES_IDS_H

#define IDD_WAVEFILE            200
#define IDD_EDIT_PATTERN        380

// Output file page.
#define IDC_DEFAULT_FILENAME    1085
#define IDC_BROWSE_PATH         1125
#define IDC_BASE_PATH           1126
#define IDC_REPLACE_SPACES      1136
#define IDC_EDIT_PATH           1164
#define IDC_EDIT_FILENAME       1165
#define IDC_FILENAME_PREVIEW    1166
#define IDC_PATH_PREVIEW        1167

// Pattern editor.
#define IDC_PATTERN             1157
#define IDC_PATTERN_LABEL       1158
#define IDC_TOKEN_TITLE         1159
#define IDC_TOKEN_DISC_ARTIST   1160
#define IDC_TOKEN_TRACKNAME     1161
#define IDC_TOKEN_NUMBER        1162
#define IDC_TOKEN_CDID          1163
#define IDC_TOKEN_TRACK_ARTIST  1247
#define IDC_TOKEN_CATEGORY      1279
#define IDC_TOKEN_ISRC          1293

// Strings.
#define IDS_SELECT_PATH         326
#define IDS_SAMPLE_ARTIST       327
#define IDS_SAMPLE_TITLE        328
#define IDS_BROWSE_TITLE        339
#define IDS_EDIT_PATH_CAPTION   340
#define IDS_EDIT_FILE_CAPTION   341
#define IDS_PATH_LABEL          342
#define IDS_FILE_LABEL          343
#define IDS_FILENAME_HAS_DIRS   344
#define IDS_SAMPLE_CDID         347
#define IDS_NO_FILENAME         348
#define IDS_NO_UNIQUE_NAME      349
#define IDS_SAMPLE_CATEGORY     424
#define IDS_SAMPLE_ISRC         450
#define IDS_FOLDER_UNUSABLE     2900

#endif
