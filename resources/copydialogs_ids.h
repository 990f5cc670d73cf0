// Ids of the two dialogs in front of a track copy: the copy dialog and the
// extra panel of the classic mode's file dialog, with their strings.
#ifndef KEL_COPYDIALOGS_IDS_H
#define KEL_COPYDIALOGS_IDS_H

#define IDD_COPY_TRACKS          375
#define IDC_COPY_FILE_NAMES      1141
#define IDC_COPY_ENCODER         1142
#define IDC_COPY_ENCODER_OPTIONS 1143
#define IDC_COPY_CHANGE_FORMAT   1144
#define IDC_COPY_OUTPUT_PATH     1145
#define IDC_COPY_FILES_LABEL     1146
#define IDC_COPY_CHANGE_NAMES    1147
#define IDC_USE_SCRIPT           1081

#define IDD_COPY_CLASSIC_PANEL   155
#define IDC_FILE_DIALOG_PLACE    1119
#define IDC_CLASSIC_TRACKS       1050

#define IDS_FILTER_WAVE          151
#define IDS_COPY_TRACKS_TITLE    169
#define IDS_CONFIGURE_NAMES      330
#define IDS_FILTER_RAW           334
#define IDS_FILTER_MP3           335
#define IDS_FILTER_PLUGIN        357

#endif
