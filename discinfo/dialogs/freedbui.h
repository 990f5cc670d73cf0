// The freedb client's window hooks: the access window, the Select CD
// dialog, the batch run's abort question and the message boxes, with the
// texts of the active resources.
#pragma once
#include "discinfo/freedblookup.h"

class CWnd;

namespace keldlg {

// Hooks for keldisc::InstallFreedbClient; settings: the application's
// record, read at each lookup.
keldisc::TFreedbUi MakeFreedbUi(const TSettings* settings);

// Hides, destroys and deletes the access window of info (after waiting for
// the user to close it once more with waitForUser, and until it has been up
// 2000 ms or the user closed it with keepShown, handling the messages
// meanwhile); info.m_pAccessDlg = null.
void CloseAccessWindow(CCDInfo& info, bool waitForUser, bool keepShown);

}  // namespace keldlg
