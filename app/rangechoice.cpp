// The dialog of Copy range: a Save As dialog for the output file; the range
// is the proposed one (the whole track).
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "platform/ui/filedialog.h"

BOOL CWinKel32Doc::ChooseRange(const char* defaultExtension, const char* fileName, const char* filter, CWnd* view,
                               TRangeChoice* choice) {
  CFileDialog dlg(FALSE, defaultExtension, fileName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, view);
  if (dlg.DoModal() != IDOK) return FALSE;
  choice->Path = dlg.GetPathName();
  return TRUE;
}
