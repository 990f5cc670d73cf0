// The report list: a list view in report mode (columns with headers,
// full-row selection) with an owner-draw hook for whole rows, as a control
// (CListCtrl) and as a view (CListView).
#pragma once
#include <functional>
#include <string>

#include "platform/ui/docview.h"

class QTreeWidget;
class QPainter;
class QRect;

#define LVS_REPORT 0x0001
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_NOSORTHEADER 0x8000
#define LVS_EDITLABELS 0x0200
#define LVS_OWNERDRAWFIXED 0x0400
#define LVCFMT_LEFT 0
#define LVCFMT_RIGHT 1
#define LVCFMT_CENTER 2
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002

// What the owner-draw hook gets for one row.
struct CListRowPaint {
  int row;
  bool selected;  // selected, and the list has the focus or shows selection always
  bool focused;   // the focused row of a focused list
  bool hasFocus;
  int clientWidth;
};

class CListCtrl : public CWnd {
 public:
  // Makes the list widget in parent with list-view styles (LVS_*).
  BOOL CreateIn(QWidget* parent, DWORD style);
  QTreeWidget* GetTree() const;

  int InsertColumn(int col, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1);
  BOOL DeleteColumn(int col);
  int GetColumnCount() const;
  int GetColumnWidth(int col) const;
  BOOL SetColumnWidth(int col, int width);
  int GetColumnFormat(int col) const;

  int InsertItem(int row, LPCSTR text, int image = -1);
  BOOL DeleteItem(int row);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  BOOL SetItemText(int row, int col, LPCSTR text);
  std::string GetItemText(int row, int col) const;
  BOOL SetItemData(int row, uintptr_t data);
  uintptr_t GetItemData(int row) const;
  UINT GetItemState(int row, UINT mask) const;
  BOOL SetItemState(int row, UINT state, UINT mask);
  int GetNextItem(int start, UINT flags) const;
  UINT GetSelectedCount() const;
  BOOL EnsureVisible(int row, BOOL partialOk);
  BOOL GetItemRect(int row, LPRECT rect) const;
  DWORD GetStyle() const { return style_; }

  // Owner draw: with a hook the layer fills nothing and calls it per row
  // (painter clipped to the row, rect spanning the client width).
  std::function<void(QPainter&, const QRect&, const CListRowPaint&)> m_drawRow;

 protected:
  DWORD style_ = 0;
};

class CListView : public CView {
 public:
  CListCtrl& GetListCtrl() { return list_; }
  // List-view styles of the list (LVS_*), before the window is made.
  virtual DWORD GetListStyle() const { return LVS_REPORT; }

 protected:
  QWidget* CreateViewWidget(QWidget* parent) override;

 private:
  CListCtrl list_;
};
