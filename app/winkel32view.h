// The view of a drive window. For now an empty client area; the track list
// view fills it.
#pragma once
#include "platform/ui/docview.h"

class CWinKel32View : public CView {
 public:
  CWinKel32View() = default;
};
