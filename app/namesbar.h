// The Names toolbar: the disc artist, the disc title and the freedb category
// of the active drive window, edited in place.
#pragma once
#include <QObject>

#include "discinfo/freedbreply.h"
#include "platform/ui/bars.h"
#include "platform/ui/dialog.h"

class QLabel;
class QLineEdit;
class QComboBox;
class CNamesToolBar;
class CWinKel32View;

// An edit field of the Names toolbar.
class CBarEdit : public CEdit {
 public:
  CWnd* m_pNext = nullptr;  // the field that Tab goes to
};

// The category field: a drop-down combo box with the category list.
class CBarComboBox : public CComboBox {
 public:
  CWnd* m_pNext = nullptr;
  CCategoryList m_categories{TRUE};
  // Empties the list and adds every category in the list's order.
  void FillFromList();
};

class CNamesToolBar : public CNewToolBar {
 public:
  CNamesToolBar();
  ~CNamesToolBar() override;

  BOOL Create(CFrameWnd* parent);
  // Writes the three fields into the edited view's disc information.
  void CommitEdits();
  BOOL LayoutHorizontal();
  void LayoutVertical();

  void SetEditedView(CWinKel32View* view) { m_pView = view; }
  CWinKel32View* GetEditedView() const { return m_pView; }
  // The edited view goes: the fields are emptied and disabled until
  // another view fills them.
  void ForgetView(CWinKel32View* view);
  // Focus into a field with its whole text selected (focus accelerators).
  void FocusField(CWnd* field);

  QLabel* m_pArtistLabel = nullptr;
  QLabel* m_pTitleLabel = nullptr;
  QLabel* m_pCategoryLabel = nullptr;
  CBarEdit m_wndArtist;
  CBarEdit m_wndTitle;
  CBarComboBox m_wndCategory;

 protected:
  // The fields and labels keep the plain style: only the bar's own buttons
  // are made flat, once the controls have their places.
  void MakeButtonsFlat() override {}

 private:
  class KeyFilter;
  CWinKel32View* m_pView = nullptr;
  BOOL m_bVertical = FALSE;
  bool m_bPlaced = false;
  KeyFilter* m_pFilter = nullptr;
};
