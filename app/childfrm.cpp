/*
 * Creates the frame as the base class does, then disables its Close; a failed creation returns -1
 * at once.
 */
#include "app/childfrm.h"

int CChildFrame::OnCreate() {
  if (CMDIChildWnd::OnCreate() == -1) return -1;
  DisableClose();
  return 0;
}
