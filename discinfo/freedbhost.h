// What the disc-information object needs from the freedb client and its
// access window: the lookup of one query command and the window around an
// automatic lookup and a batch run. The freedb client installs one host for
// the process; without one, freedb delivers no names.
#pragma once
#include "platform/os/win32.h"

class CCDInfo;

class IFreedbHost {
 public:
  virtual ~IFreedbHost() = default;
  // CCDInfo::QueryFreedb: query, choice among several matches (by the batch
  // mode when info.m_bUnattended is set), read into info. 1 when an entry
  // was read; a failure sets info.m_bQueryFailed.
  virtual BOOL QueryFreedb(CCDInfo& info, const char* command) = 0;
  // Creates and shows the freedb access window and stores it in
  // info.m_pAccessDlg.
  virtual void OpenAccessWindow(CCDInfo& info) = 0;
  // One line of the access window's log.
  virtual void LogLine(CCDInfo& info, const char* text) = 0;
  // With waitForUser: stops the blink timer, enables Close and waits until
  // the user closes the window; with keepShown: then waits until the window
  // has been up 2000 ms. Hides and deletes it; info.m_pAccessDlg = null.
  virtual void CloseAccessWindow(CCDInfo& info, BOOL waitForUser, BOOL keepShown) = 0;
  // After a failed query of a batch run that is not the last: string 402
  // ("...Should the Batch Process be aborted?"), Yes/No. True for Yes.
  virtual BOOL AskAbortBatch(CCDInfo& info) = 0;
};

namespace keldisc {
void SetFreedbHost(IFreedbHost* host);  // null: no freedb
IFreedbHost* GetFreedbHost();
}  // namespace keldisc
