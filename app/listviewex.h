// A report list that draws its rows itself: the selection highlight spans
// the whole row up to the right edge of the client area, texts that do not
// fit end in "...", and the selected rows follow the focus at once. It knows
// nothing of discs or tracks.
#pragma once
#include <QPixmap>
#include <QPointer>
#include <string>
#include <vector>

#include "platform/ui/listview.h"

class QFontMetrics;

class CListViewEx : public CListView {
 public:
  CListViewEx();
  // Takes the list's event filter away first: the list may still send
  // events while it is destroyed after this view.
  ~CListViewEx() override;

  // Report mode with owner-drawn rows, and whatever a derived view adds.
  DWORD GetListStyle() const override;
  BOOL GetFullRowSel() const { return m_bFullRowSel; }

  // The small images of the rows, by the image index kept with each row
  // (SetItemImage).
  void SetSmallImages(std::vector<QPixmap> images) { m_smallImages = std::move(images); }
  void SetItemImage(int row, int image);
  int GetItemImage(int row);

  // The text when it fits into width less offset, else a copy cut at the
  // end with "..." appended (at least one character stays).
  std::string AbbreviateText(const QFontMetrics& metrics, const std::string& text, int width, int offset);
  // Repaints the focused row and, without LVS_SHOWSELALWAYS, every selected
  // row.
  void RepaintSelectedItems();
  // One row, as the list asks for it.
  virtual void DrawItem(QPainter& painter, const QRect& rect, const CListRowPaint& row);

  void SetTextColor(QColor c) { m_clrText = c; }
  void SetTextBkColor(QColor c) { m_clrTextBk = c; }
  void SetBkColor(QColor c) { m_clrBkgnd = c; }

 protected:
  QWidget* CreateViewWidget(QWidget* parent) override;
  // Extra list styles of a derived view.
  virtual DWORD ExtraListStyle() const { return 0; }

  BOOL m_bFullRowSel = FALSE;
  BOOL m_bClientWidthSel = TRUE;
  int m_cxClient = 0;
  int m_cxStateImageOffset = 0;
  QColor m_clrText, m_clrTextBk, m_clrBkgnd;

 private:
  class FocusFilter;
  QPointer<QObject> m_focusFilter;
  std::vector<QPixmap> m_smallImages;
  std::string m_shortened;  // the cut text of the cell being drawn
};
