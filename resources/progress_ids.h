// Ids of the progress window's texts: the percentages and speeds, and the
// status lines of synchronisation, rereading and skipping. Shared by the
// resources, the code and every language module.
#ifndef KEL_PROGRESS_IDS_H
#define KEL_PROGRESS_IDS_H

#define IDS_PERCENT_FORMAT          147
#define IDS_SYNCH_FAILURE           148
#define IDS_REREADING               149
#define IDS_SKIPPED                 150
#define IDS_SPEED_FORMAT            207
#define IDS_READ_INTERRUPTED        225
#define IDS_TOO_FEW_IDENTICAL       415

#endif  // KEL_PROGRESS_IDS_H
