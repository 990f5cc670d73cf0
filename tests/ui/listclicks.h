// A user's mouse on a list box: clicks and double clicks on an item's
// place in the list's viewport, and on an item's check box.
#pragma once
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

namespace uitest {

// The middle of the item's line, scrolled into view first.
inline QPoint ItemPoint(QListWidget* list, int row) {
  QListWidgetItem* item = list->item(row);
  if (!item) return {};
  list->scrollToItem(item);
  return list->visualItemRect(item).center();
}

inline void ClickItem(QListWidget* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, ItemPoint(list, row));
}

// What the window system sends for a double click: press, release, the
// double click, release.
inline void DoubleClickItem(QListWidget* list, int row) {
  const QPoint p = ItemPoint(list, row);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

// The middle of the item's check box, where the list's style draws it.
inline QPoint CheckBoxPoint(QListWidget* list, int row) {
  QListWidgetItem* item = list->item(row);
  if (!item) return {};
  list->scrollToItem(item);
  QStyleOptionViewItem opt;
  opt.initFrom(list->viewport());
  opt.rect = list->visualItemRect(item);
  opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  opt.checkState = item->checkState();
  opt.text = item->text();
  opt.font = list->font();
  opt.fontMetrics = list->fontMetrics();
  return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list).center();
}

inline void ClickCheckBox(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, CheckBoxPoint(list, row));
}

}  // namespace uitest
