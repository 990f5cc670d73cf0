// Text labels for texts that come from outside (paths, disc names): one that
// wraps a word too long for its width anywhere instead of cutting it off,
// and a one-line label that shows an ellipsis where the text is cut. Both
// keep the whole text as their text(); only the drawing differs.
#pragma once
#include <QLabel>
#include <QString>
#include <vector>

namespace kelui {

// Plain text wrapped at word boundaries, a word longer than the width
// anywhere; '\n' breaks a line. Its height for a width is the height of
// all its lines, so a layout or FitTextHeight can give it all of them.
class WrapLabel : public QLabel {
 public:
  explicit WrapLabel(QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The lines of text at width in font, as WrapLabel draws them.
std::vector<QString> WrappedLines(const QString& text, const QFont& font, int width);

// One line: the text, or as much of it as fits with an ellipsis in place of
// the rest: at the front (Qt::ElideLeft, the end of a path stays), at the
// end (Qt::ElideRight) or in the middle.
class ElideLabel : public QLabel {
 public:
  ElideLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  // What the label shows at its present width.
  QString ShownText() const;
  Qt::TextElideMode ElideMode() const { return mode_; }

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  Qt::TextElideMode mode_;
};

}  // namespace kelui
