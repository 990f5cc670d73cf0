// Ids of the drive dialogs' resources: the drive selection list, the
// columns dialog and the drive settings pages. Shared by the resources, the
// code and every language module.
#ifndef KEL_DRIVEDLGS_IDS_H
#define KEL_DRIVEDLGS_IDS_H

// "Select drives": one checked item per drive.
#define IDD_SELECT_DRIVES       141
#define IDC_DRIVE_CHECKLIST     1030

#endif
