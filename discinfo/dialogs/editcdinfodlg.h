// The Edit CD Information dialog: disc artist, title, category and extended
// text, and each track's name and extended text or artist. The dialog edits
// a working copy; OK copies it into the edited object (which then counts as
// modified where something changed), Cancel leaves that object untouched.
#pragma once
#include "discinfo/cdinfo.h"
#include "discinfo/freedbreply.h"
#include "platform/ui/dialog.h"

class CBaseCD;

class CEditCDInfoDlg : public CDialog {
 public:
  explicit CEditCDInfoDlg(CBaseCD* drive, CWnd* parent = nullptr);
  ~CEditCDInfoDlg() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnSelchangeTracks();

  // Copies artist, title, extended text and category where they differ
  // (each such copy marks to modified), then the name and extended text of
  // every track below from's named track count.
  static void CopyInfo(const CCDInfo& from, CCDInfo& to);

  CCDInfo* m_pInfo = nullptr;  // set by the caller
  CCategoryList m_Categories;
  CCDInfo* m_pWork = nullptr;  // owned
  CBaseCD* m_pCD;
  int m_nCurrent = -1;

 private:
  void StoreCurrentTrack();
  CListBox* Tracks() const;
};
