/*
 * WrapLabel and ElideLabel paint their text themselves instead of leaving it to QLabel. WrapLabel
 * lays its text out through WrappedLines, and heightForWidth and paintEvent both call it with the
 * same font and the same inner width (widget width minus contentsMargins and twice margin()), so
 * the height a layout grants is exactly the height of the lines painted. sizeHint picks a width,
 * the widest unwrapped line or kWrapColumns average characters, whichever is smaller, and asks
 * heightForWidth for the height to match. ElideLabel flattens its text to one line and elides it
 * to its current content width each time it paints.
 */
#include "platform/ui/labels.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace kelui {

namespace {

// A label wider than this many average characters wraps: wide enough for a
// sentence, narrow enough for a message box beside its icon.
constexpr int kWrapColumns = 70;

// Counts the contents margins and margin() on both sides, which is exactly what paintEvent cuts
// from contentsRect, so measuring and painting agree.
int HorizontalMargins(const QLabel& l) {
  const QMargins m = l.contentsMargins();
  return m.left() + m.right() + 2 * l.margin();
}

int VerticalMargins(const QLabel& l) {
  const QMargins m = l.contentsMargins();
  return m.top() + m.bottom() + 2 * l.margin();
}

// Never less than one line high, so an empty label still keeps the height of one line.
int LinesHeight(const QFontMetrics& fm, size_t lines) {
  return fm.height() * int(std::max<size_t>(lines, 1));
}

}  // namespace

std::vector<QString> WrappedLines(const QString& text, const QFont& font, int width) {
  QString laid = text;
  // A Unicode line separator makes QTextLayout force a break at each '\n'.
  laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laid, font);
  QTextOption option;
  // Breaks at spaces where it can and mid-word otherwise, so a long path with no spaces wraps
  // instead of running past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  std::vector<QString> lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Clamped to at least 1 so that a zero or negative inner width is never handed to the layout.
    line.setLineWidth(std::max(width, 1));
    QString part = laid.mid(line.textStart(), line.textLength());
    // The separator or space that ended a line is not drawn, so "ab cd" broken after the space
    // yields "ab" and "cd".
    while (!part.isEmpty() && (part.back() == QChar::LineSeparator || part.back() == QLatin1Char(' ')))
      part.chop(1);
    lines.push_back(part);
  }
  layout.endLayout();
  return lines;
}

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WrapLabel::heightForWidth(int width) const {
  const QFontMetrics fm(font());
  const int inner = width - HorizontalMargins(*this);
  return LinesHeight(fm, WrappedLines(text(), font(), inner).size()) + VerticalMargins(*this);
}

QSize WrapLabel::sizeHint() const {
  const QFontMetrics fm(font());
  int natural = 0;
  for (const QString& line : text().split(QLatin1Char('\n'))) natural = std::max(natural, fm.horizontalAdvance(line));
  // With averageCharWidth 7 the cap is 490 px: a 300 px line gives 301 plus margins, and a 900 px
  // line gives 490 plus margins and wraps.
  const int width = std::min(natural + 1, fm.averageCharWidth() * kWrapColumns) + HorizontalMargins(*this);
  return QSize(width, heightForWidth(width));
}

// Minimum equals preferred, so a layout never squeezes the label narrower than the width it chose
// to wrap at.
QSize WrapLabel::minimumSizeHint() const { return sizeHint(); }

void WrapLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QFontMetrics fm(font());
  const std::vector<QString> lines = WrappedLines(text(), font(), area.width());
  const int height = LinesHeight(fm, lines.size());
  int y = area.top();
  if (alignment() & Qt::AlignBottom)
    y = area.bottom() + 1 - height;
  else if (alignment() & Qt::AlignVCenter)
    y = area.top() + (area.height() - height) / 2;
  // Lines are positioned vertically above, so each one is drawn top-aligned in its own row of
  // fm.height() with only the horizontal alignment applied.
  const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
  for (const QString& line : lines) {
    const QRect lineRect(area.left(), y, area.width(), fm.height());
    style()->drawItemText(&painter, lineRect, horizontal | Qt::AlignTop | Qt::TextSingleLine, palette(), isEnabled(),
                          line, foregroundRole());
    y += fm.height();
  }
}

ElideLabel::ElideLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

QString ElideLabel::ShownText() const {
  QString one = text();
  one.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // The same area paintEvent draws in, clamped at 0 so elidedText never gets a negative width.
  const int width = contentsRect().width() - 2 * margin();
  return QFontMetrics(font()).elidedText(one, mode_, std::max(width, 0));
}

QSize ElideLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  // U+2026 is the ellipsis, so the label can shrink until only the ellipsis is left.
  return QSize(fm.horizontalAdvance(QChar(0x2026)) + HorizontalMargins(*this), fm.height() + VerticalMargins(*this));
}

void ElideLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

}  // namespace kelui
