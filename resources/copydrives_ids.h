// Ids of the texts of the copy from several drives. Shared by the
// resources, the code and every language module.
#ifndef KEL_COPYDRIVES_IDS_H
#define KEL_COPYDRIVES_IDS_H

#define IDS_COPY_DRIVES_CAPTION     426
#define IDS_BATCH_NOT_COPIED        2400
#define IDS_BATCH_NO_DISC           2401

#endif  // KEL_COPYDRIVES_IDS_H
