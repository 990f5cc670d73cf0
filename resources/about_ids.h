// Ids of the About box's and the update check's texts. Shared by the
// resources, the code and every language module.
#ifndef KEL_ABOUT_IDS_H
#define KEL_ABOUT_IDS_H

#define IDS_ABOUT_FREEDB          409
#define IDS_UPDATE_AVAILABLE      412
#define IDS_NO_UPDATE             427
#define IDS_ADDRESS_REFUSED       2800
#define IDS_BROWSER_FAILED        2801
#define IDS_UPDATE_UNREACHABLE    2802

#endif  // KEL_ABOUT_IDS_H
