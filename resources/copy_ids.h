// Ids of the copy commands: the overwrite question and the messages of the
// checks before a copy starts. Shared by the resources, the code and every
// language module.
#ifndef KEL_COPY_IDS_H
#define KEL_COPY_IDS_H

#define IDS_COPY_DATA_TRACK         143
#define IDS_COPY_NO_DISKSPACE       206
#define IDS_COPY_DUPLICATE_NAME     329
#define IDS_COPY_FILE_EXISTS        331
#define IDS_COPY_CREATE_DIR_FAILED  332
// Names the figures of keldisc::kMaxPathBytes and kMaxFolderBytes.
#define IDS_COPY_FOLDER_TOO_LONG    2745

#define IDD_OVERWRITE               376
#define IDC_OVERWRITE_ALL           1148
#define IDC_OVERWRITE_TEXT          1149

#endif  // KEL_COPY_IDS_H
