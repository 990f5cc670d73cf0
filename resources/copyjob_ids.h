// Ids of the copy job's status lines, captions and final texts, and of the
// lines of the script that runs after each file. Shared by the resources,
// the code and every language module.
#ifndef KEL_COPYJOB_IDS_H
#define KEL_COPYJOB_IDS_H

#define IDS_COPYING_TRACK         167
#define IDS_CLOSE                 170
#define IDS_SYNCH_FAILURES        171
#define IDS_COPY_COMPLETED        172
#define IDS_COPYING_FROM          368
#define IDS_NORMALIZING           422
#define IDS_EXECUTING_SCRIPT      194
#define IDS_SCRIPT_ERROR          195
#define IDS_RETURN_VALUE          196
#define IDS_SCRIPT_FAILED         197
#define IDS_SCRIPT_NOT_STARTED    198
#define IDS_TRACK_FAILED          460
#define IDS_INCOMPLETE_KEPT       461
#define IDS_PLAYLIST_FAILED       462
#define IDS_TRACK_FAILED_AT       463
#define IDS_COPY_MAY_DIFFER       480
#define IDS_DIFFER_SYNCH          481
#define IDS_DIFFER_SKIPPED        482
#define IDS_DIFFER_MINIMUM        483

#endif  // KEL_COPYJOB_IDS_H
