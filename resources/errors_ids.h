// Ids of the texts that explain a failure: the file and the system's reason
// of a failed write. Shared by
// the resources, the code and every language module.
#ifndef KEL_ERRORS_IDS_H
#define KEL_ERRORS_IDS_H

// A write failure: the writer table's text, then the file and the reason.
#define IDS_WRITE_FAILURE             540
#define IDS_WRITE_FAILURE_FILE        541
#define IDS_FAILED_FILE_REMOVED       542
// The system's reasons that have a text of their own (others: the system's
// own text in the user's language).
#define IDS_REASON_DISK_FULL          543
#define IDS_REASON_QUOTA              544
#define IDS_REASON_PERMISSION         545
#define IDS_REASON_NO_FOLDER          546
#define IDS_REASON_READ_ONLY          547
#define IDS_REASON_IO                 548

#endif  // KEL_ERRORS_IDS_H
