// The child frame of a drive window: one per drive document, holding its
// view. The user cannot close it; the application closes drive windows.
#pragma once
#include "platform/ui/frame.h"

class CChildFrame : public CMDIChildWnd {
 public:
  CChildFrame() = default;
  // Greys and disables the Close item of the window's system menu.
  int OnCreate() override;
};
