// Ids of the extra panel of a range copy's Save As dialog and of its texts.
// Shared by the resources, the code and every language module.
#ifndef KEL_COPYSELECTION_IDS_H
#define KEL_COPYSELECTION_IDS_H

#define IDD_COPY_SELECTION          142
#define IDS_COPY_SELECTION_TITLE    145
#define IDS_INVALID_RANGE           146

#define IDC_SEL_STANDARD            1119
#define IDC_SEL_USE_SCRIPT          1081
#define IDC_SEL_SECTOR_MODE         1054
#define IDC_SEL_TIME_MODE           1055
#define IDC_SEL_START_SECTOR        1037
#define IDC_SEL_END_SECTOR          1038
#define IDC_SEL_START_TIME          1041
#define IDC_SEL_END_TIME            1045
#define IDC_SEL_PLAY                1042
#define IDC_SEL_STOP                1043
#define IDC_SEL_BEGIN               1062
#define IDC_SEL_END                 1063
#define IDC_SEL_LOOP                1065

#endif  // KEL_COPYSELECTION_IDS_H
