// Ids of the general settings sheet and the database pages: the General,
// User Interface and Proxy pages, the CD-Database page with its order
// buttons, and the freedb and CD Player pages. Shared by the resources, the
// code and every language module.
#ifndef KEL_SETTINGSPAGES_IDS_H
#define KEL_SETTINGSPAGES_IDS_H

#define IDD_FLAGS               373
#define IDD_CDPLAYER            374
#define IDD_CDDATABASE          394
#define IDD_PROXY               395
#define IDD_CDDB                396
#define IDD_USERINTERFACE       407

// Alt+arrow keys of the order buttons.
#define IDR_MOVE_KEYS           408
// The pointing hand over the freedb logo.
#define IDC_LINK_CURSOR         207

// CD-Database page.
#define IDC_MOVE_UP             1078
#define IDC_MOVE_DOWN           1079
#define IDC_DB_SELECTED         1205
#define IDC_MOVE_LEFT           1208
#define IDC_MOVE_RIGHT          1209
#define IDC_DB_AVAILABLE        1210
#define IDC_DB_SETTINGS         1212

// freedb page.
#define IDC_CDDB_SERVER         1227
#define IDC_GET_SERVERS         1228
#define IDC_CDDB_PATH           1229
#define IDC_QUERY_ON_REQUEST    1230
#define IDC_QUERY_AUTOMATIC     1231
#define IDC_QUERY_TO_BATCH      1232
#define IDC_BATCH_SELECT        1233
#define IDC_BATCH_FIRST_HIT     1234
#define IDC_BATCH_IGNORE        1235
#define IDC_ALLOW_SUBMISSION    1236
#define IDC_CDDB_EMAIL          1237
#define IDC_CDDB_LOGO           1239
#define IDC_CDDB_PORT           1243

// CD Player page.
#define IDC_UPDATE_CDPLAYER     1140

// General page.
#define IDC_DISABLE_AUTOPLAY    1122
#define IDC_ENABLE_AUTOPLAY     1123
#define IDC_REPORT_UNDERRUNS    1124
#define IDC_OVERALL_PERFORMANCE 1125
#define IDC_GLOBAL_PL_BROWSE    1126
#define IDC_HIGH_PRIORITY       1168
#define IDC_BUFFER_SIZE         1170
#define IDC_BUFFER_SPIN         1171
#define IDC_WRITE_LOCAL_PL      1289
#define IDC_WRITE_GLOBAL_PL     1290
#define IDC_LOCAL_PL_NAME       1291
#define IDC_GLOBAL_PL_NAME      1292

// User Interface page.
#define IDC_PLAY_SOUND          1126
#define IDC_DISPLAY_COPY_DLG    1137
#define IDC_WARN_OVERWRITE      1138
#define IDC_AUTO_UPDATE         1255
#define IDC_LANGUAGE            1260
#define IDC_UPDATE_INTERVAL     1261
#define IDC_UPDATE_SPIN         1262
#define IDC_DISABLE_SCREENSAVER 1281

// Proxy page.
#define IDC_PROXY_NONE          1214
#define IDC_PROXY_SYSTEM        1215
#define IDC_PROXY_OWN           1216
#define IDC_PROXY_NAME_LABEL    1217
#define IDC_PROXY_NAME          1218
#define IDC_PROXY_GROUP         1219
#define IDC_PROXY_PORT          1220
#define IDC_PROXY_PORT_LABEL    1221
#define IDC_PROXY_AUTH          1222
#define IDC_PROXY_USER_LABEL    1223
#define IDC_PROXY_USER          1224
#define IDC_PROXY_PASSWORD_LABEL 1225
#define IDC_PROXY_PASSWORD      1226

// Strings.
#define IDS_GENERAL_SETTINGS    325
#define IDS_FREEDB_HOME_TIP     384
#define IDS_TIP_MOVE_LEFT       389
#define IDS_TIP_MOVE_RIGHT      391
#define IDS_TIP_MOVE_UP         392
#define IDS_TIP_MOVE_DOWN       393
#define IDS_SOURCE_CDPLAYER     394
#define IDS_SOURCE_FREEDB       395
#define IDS_RESTART_NEEDED      413
#define IDS_SOURCE_CDTEXT       425
#define IDS_BAD_PORT            2600
#define IDS_BAD_HOST_NAME       2601
#define IDS_PROXY_NAME_NEEDED   2602
#define IDS_BAD_UPDATE_INTERVAL 2603
#define IDS_BAD_PLAYLIST_NAME   2604
#define IDS_TEXT_TOO_LONG       2605
#define IDS_BAD_BUFFER_SIZE     2606
#define IDS_CANNOT_OPEN_ADDRESS 2607
#define IDS_NO_ADDRESS_OPENER   2608
#define IDS_NO_WEB_BROWSER      2609

#endif
