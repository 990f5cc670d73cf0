// Ids of the copies of one range into one chosen file: the Save As filters
// by output format and the free-space message. Shared by the resources, the
// code and every language module.
#ifndef KEL_RANGECOPY_IDS_H
#define KEL_RANGECOPY_IDS_H

#define IDS_FILTER_WAVE           151
#define IDS_NO_DISKSPACE_RANGE    168
#define IDS_FILTER_RAW            334
#define IDS_FILTER_MP3            335
#define IDS_FILTER_PLUGIN         357

#endif  // KEL_RANGECOPY_IDS_H
