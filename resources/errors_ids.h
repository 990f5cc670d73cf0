// Ids of the texts that explain a failure: the file and the system's reason
// of a failed write, and the reasons of a failed internet request. Shared by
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
#define IDS_REASON_LINK               549

// Why an internet request failed.
#define IDS_INET_NAME_NOT_RESOLVED    550
#define IDS_INET_PROXY_NOT_RESOLVED   551
#define IDS_INET_PROXY_NO_CONNECTION  552
#define IDS_INET_NO_CONNECTION        553
#define IDS_INET_PROXY_REFUSED        554
#define IDS_INET_TIMEOUT              555
#define IDS_INET_REPLY_TOO_LARGE      556
#define IDS_INET_REPLY_NOT_STORED     557
#define IDS_INET_REDIRECT_FAILED      558
#define IDS_INET_CONNECTION_ABORTED   559
#define IDS_INET_CONNECTION_RESET     560
#define IDS_INET_INVALID_RESPONSE     561
#define IDS_INET_INVALID_URL          562
#define IDS_INET_PROXY_NEEDS_LOGIN    563
#define IDS_INET_PROXY_REFUSED_LOGIN  564
#define IDS_INET_BAD_SERVER_NAME      565
#define IDS_INET_BAD_PATH             566
#define IDS_INET_NO_SESSION           567
#define IDS_INET_NO_LIBRARY           568
#define IDS_INET_LIBRARY_INCOMPLETE   569
#define IDS_INET_GET_ONLY             570
#define IDS_INET_NO_HEADERS           571
#define IDS_INET_TRANSFER_FAILED      572
#define IDS_INET_REPLY_FILE           573
#define IDS_INET_CANCELLED            580
#define IDS_INET_HEADER_TOO_LARGE     581
#define IDS_INET_REPLY_TOO_SLOW       582

#endif  // KEL_ERRORS_IDS_H
