/*
 * Converts resource accelerators and images into Qt values: AcceleratorKey builds a QKeySequence,
 * mapping virtual keys through QtKey, AcceleratorName renders it as native text, and SliceStrip
 * cuts a strip converted by ToQImage into equal-width icons. An empty result marks input with no
 * Qt form.
 */
#include "platform/ui/keys.h"

#include <QPixmap>

namespace kelui {

namespace {
// Digits and letters share their codes with Qt keys, F1 onward covers 24 consecutive function
// keys, and any other unlisted key gives 0, which AcceleratorKey turns into an empty sequence.
int QtKey(uint16_t vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
  if (vk >= VK_F1 && vk < VK_F1 + 24) return Qt::Key_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_ADD: return Qt::Key_Plus;
    case VK_SUBTRACT: return Qt::Key_Minus;
    default: return 0;
  }
}
}  // namespace

QKeySequence AcceleratorKey(uint16_t flags, uint16_t key) {
  // Without FVIRTKEY the key is a character: only printable ASCII 0x20 to 0x7E is accepted, and
  // the modifier flags are not applied.
  if (!(flags & kelres::FVIRTKEY)) {
    if (key < 0x20 || key > 0x7E) return {};
    return QKeySequence(QString(QChar(key)));
  }
  int k = QtKey(key);
  if (!k) return {};
  Qt::KeyboardModifiers mods;
  if (flags & kelres::FSHIFT) mods |= Qt::ShiftModifier;
  if (flags & kelres::FCONTROL) mods |= Qt::ControlModifier;
  if (flags & kelres::FALT) mods |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(k)));
}

std::string AcceleratorName(uint16_t flags, uint16_t key) {
  return AcceleratorKey(flags, key).toString(QKeySequence::NativeText).toStdString();
}

QImage ToQImage(const kelres::Image& img) {
  // Pixels are row-major with one QRgb each, so fewer than width*height entries give a null image.
  if (img.width <= 0 || img.height <= 0 ||
      img.pixels.size() < static_cast<size_t>(img.width) * static_cast<size_t>(img.height))
    return {};
  QImage q(img.width, img.height, QImage::Format_ARGB32);
  for (int y = 0; y < img.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(q.scanLine(y));
    for (int x = 0; x < img.width; ++x) line[x] = img.pixels[static_cast<size_t>(y) * img.width + x];
  }
  return q;
}

std::vector<QIcon> SliceStrip(const kelres::Image& strip, int w, int h) {
  std::vector<QIcon> out;
  QImage all = ToQImage(strip);
  if (all.isNull() || w <= 0) return out;
  // Only whole tiles are cut: a 100-wide strip with w=16 gives 6 icons, and the last 4 columns are
  // dropped.
  for (int x = 0; x + w <= all.width(); x += w) out.emplace_back(QPixmap::fromImage(all.copy(x, 0, w, h)));
  return out;
}

}  // namespace kelui
