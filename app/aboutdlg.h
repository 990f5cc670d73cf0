// The about box (dialog 100): the program's name and version, the maker's
// lines, the freedb acknowledgement and the maker's home page as a link
// (1101) that turns purple with a hand cursor under the pointer and opens
// in the browser on a click.
#pragma once
#include <QCursor>
#include <QFont>
#include <cstdint>
#include <memory>

#include "platform/ui/dialog.h"

#ifndef RGB
typedef uint32_t COLORREF;
#define RGB(r, g, b) (COLORREF(uint8_t(r)) | (COLORREF(uint8_t(g)) << 8) | (COLORREF(uint8_t(b)) << 16))
#endif

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDC_ABOUT_VERSION = 1188;
constexpr UINT IDC_ABOUT_HOMEPAGE = 1101;
constexpr UINT IDC_ABOUT_FREEDB = 1254;
constexpr UINT IDC_HAND_CURSOR = 207;

class QObject;

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr);
  ~CAboutDlg() override;

  BOOL OnInitDialog() override;
  // The text colour of a static control (the link's for 1101); CLR_NONE
  // for the default.
  COLORREF OnCtlColor(CWnd* control);
  // point in the dialog's client coordinates.
  void OnMouseMove(UINT flags, POINT point);
  void OnLButtonDown(UINT flags, POINT point);
  void OnActivate(UINT state, CWnd* other, BOOL minimized);

  QFont m_font;  // the link's underlined font
  COLORREF m_crLink = RGB(0, 0, 255);
  int m_bHover = 0;

  static constexpr COLORREF kNoColour = 0xFFFFFFFFu;

 private:
  bool OverLink(POINT point) const;
  void SetCursorShape(bool hand);
  void InvalidateLink();

  std::unique_ptr<QObject> events_;
  QCursor hand_;
};
