// Virtual-key codes, their Qt key sequences and the image strips of toolbars.
#pragma once
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <vector>

#include "platform/res/restable.h"
#include "platform/ui/winuser.h"

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_F1 0x70

namespace kelui {

// The key of an accelerator entry (FVIRTKEY with FSHIFT/FCONTROL/FALT, or a
// plain character); empty for a key that has no Qt counterpart.
QKeySequence AcceleratorKey(uint16_t flags, uint16_t key);
// "Ctrl+F9" and the like, as menus print accelerators.
std::string AcceleratorName(uint16_t flags, uint16_t key);
QImage ToQImage(const kelres::Image& img);
// One icon per image of a strip of buttons w x h, left to right.
std::vector<QIcon> SliceStrip(const kelres::Image& strip, int w, int h);

}  // namespace kelui
