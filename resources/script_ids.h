// The script editor: dialog, controls, accelerators and strings.
#ifndef KEL_SCRIPT_IDS_H
#define KEL_SCRIPT_IDS_H

#define IDD_SCRIPT              179
#define IDR_SCRIPT_ACCEL        409

// Control ids of the script dialog. 1078 and 1079 have the same values as IDC_MOVE_UP and
// IDC_MOVE_DOWN of the settings pages. This is allowed because a control id only has to be unique
// within its own dialog.
#define IDC_SCRIPT_LIST         1069
#define IDC_SCRIPT_COMMAND      1070
#define IDC_SCRIPT_WAIT         1071
#define IDC_SCRIPT_SHELL        1072
#define IDC_SCRIPT_NEW          1073
#define IDC_SCRIPT_DELETE       1075
#define IDC_SCRIPT_LOAD         1076
#define IDC_SCRIPT_SAVE         1077
#define IDC_SCRIPT_UP           1078
#define IDC_SCRIPT_DOWN         1079
#define IDC_SCRIPT_OPEN         1080

#define IDS_SCRIPT_TIP_NEW      183
#define IDS_SCRIPT_TIP_DELETE   184
#define IDS_SCRIPT_TIP_UP       185
#define IDS_SCRIPT_TIP_DOWN     186
#define IDS_SCRIPT_FILTER       187
#define IDS_NEW_SCRIPT          188
#define IDS_SCRIPT_WRITE_ERROR  189
#define IDS_SCRIPT_READ_ERROR   190
#define IDS_SCRIPT_SAVE_CHANGES 191
#define IDS_SCRIPT_TIP_OPEN     192
#define IDS_PROGRAM_FILTER      193
// These last four strings use ids from 3150 upward, apart from the 183 to 193 block above.
#define IDS_SCRIPT_TOO_LONG     3150
#define IDS_SCRIPT_VALUE_JOINS  3151
#define IDS_SCRIPT_VALUE_READ_AGAIN 3152
#define IDS_SCRIPT_VALUE_PATTERN 3153

#endif
