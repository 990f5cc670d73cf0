// Whether a window shows the whole of a wrapped text: every line the label
// draws fits its width, the lines hold the whole text, the label is as high
// as they are, and it lies inside the window above the controls under it.
#pragma once
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <vector>

#include "platform/ui/labels.h"

namespace uitest {

inline QString WithoutBlanks(QString s) {
  s.remove(QLatin1Char(' '));
  s.remove(QLatin1Char('\n'));
  return s;
}

// below: the controls under the text (buttons), which must not cover it.
inline void ExpectShowsWholeText(QLabel* label, const QString& text, QWidget* window,
                                 const std::vector<QWidget*>& below) {
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), text);
  auto* wrapping = dynamic_cast<kelui::WrapLabel*>(label);
  ASSERT_NE(wrapping, nullptr) << "a label that lets a word too long for a line run off its edge";
  const QFontMetrics fm(label->font());
  const std::vector<QString> lines = kelui::WrappedLines(text, label->font(), label->contentsRect().width());
  QString joined;
  for (const QString& line : lines) {
    EXPECT_LE(fm.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    joined += line;
  }
  EXPECT_EQ(WithoutBlanks(joined), WithoutBlanks(text)) << "every character is on a line";
  EXPECT_GE(lines.size(), 2u);
  EXPECT_GE(label->height(), int(lines.size()) * fm.height()) << "the last line is below the label's edge";
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
  EXPECT_TRUE(window->rect().contains(inWindow)) << "the text reaches beyond the window";
  for (QWidget* w : below) {
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    EXPECT_GT(r.top(), inWindow.bottom()) << "a control covers the text";
    EXPECT_TRUE(window->rect().contains(r)) << "a control is pushed out of the window";
  }
}

}  // namespace uitest
