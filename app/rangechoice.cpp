// The dialog of Copy range: the copy-selection dialog, which proposes the
// range it is given and accepts only a range on the disc's audio.
#include "app/copyselection.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "engine/scsicd.h"

BOOL CWinKel32Doc::ChooseRange(const char* defaultExtension, const char* fileName, const char* filter, CWnd* view,
                               TRangeChoice* choice) {
  CCopySelection dlg(FALSE, defaultExtension, fileName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, view);
  dlg.m_pDrive = m_pCD;
  dlg.m_nStart = choice->Start;
  dlg.m_nLength = choice->Length;
  dlg.m_pDoc = this;
  dlg.m_bUseScript = choice->UseScript;
  if (dlg.DoModal() != IDOK) return FALSE;
  choice->Path = dlg.GetPathName();
  choice->Start = dlg.m_nStart;
  choice->Length = dlg.m_nLength;
  choice->UseScript = dlg.m_bUseScript ? 1 : 0;
  return TRUE;
}
