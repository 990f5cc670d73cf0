// The running program over four stand-in drives: an MMC drive with a disc
// (ASPI 0:0:0), a drive that cannot report its capabilities (0:1:0), a
// drive reached by its device letter, and a medium changer at 1:0:0 that is
// no CD drive. Helpers open the program's modal windows from its menus
// and act inside them.
#pragma once
#include <QApplication>
#include <QMdiArea>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "engine/mapdrive.h"
#include "tests/app_shell/shell_fixture.h"
#include "tests/settings_pages/pages_fixture.h"

class DriveShell : public Shell {
 protected:
  static void SetUpTestSuite() {
    static kt::TempDir discs;
    keldev::SampleDiscOptions options;
    options.folder = discs.path();
    options.tracks = 3;
    options.seconds = {4, 4, 4};
    std::string cue, error;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
    const std::string config =
        "[drive mmc]\nroute = aspi 0:0:0\npersonality = mmc\nimage = " + cue +
        "\n[drive nec]\nroute = aspi 0:1:0\npersonality = nec\nimage = none\n"
        "[drive letter]\nroute = letter\nimage = none\n"
        "[changer jukebox]\nroute = aspi 1:0:0\nslots = 2\n";
    ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, discs.path()))
        << keldev::Registry::Instance().LastError();
    kelscsi::DeviceTable::Instance().Rescan();
  }

  void SetUp() override {
    Shell::SetUp();
    ASSERT_TRUE(Start());
    frame_ = Frame();
    ASSERT_NE(frame_, nullptr);
    frame_->GetWidget()->resize(1000, 600);
    frame_->GetWidget()->show();
    Pump();
  }

  int Drives() const { return app_->m_pDriveMap->GetMaxDrives(); }
  TDriveInfo& Record(int drive) const { return app_->m_pDriveMap->GetInfo(drive); }

  // The index of the drive whose record satisfies pred (-1 none).
  int FindDrive(const std::function<bool(const TDriveInfo&)>& pred) const {
    for (int i = 0; i < Drives(); ++i)
      if (pred(Record(i))) return i;
    return -1;
  }
  int AspiDrive(int adapter, int target) const {
    return FindDrive([&](const TDriveInfo& d) {
      return d.HostadapterNumber == adapter && d.ID == target && d.HostadapterNumber < app_->m_pDriveMap->GetMaxHostAdapters();
    });
  }
  int LetterDrive() const {
    return FindDrive([&](const TDriveInfo& d) { return d.HostadapterNumber >= app_->m_pDriveMap->GetMaxHostAdapters(); });
  }

  CWinKel32View* View(int drive) const {
    for (CDocTemplate* t : app_->GetDocTemplates())
      for (CDocument* d : t->GetDocuments())
        if (auto* doc = dynamic_cast<CWinKel32Doc*>(d); doc && doc->m_nDrive == drive && !doc->GetViews().empty())
          return dynamic_cast<CWinKel32View*>(doc->GetViews()[0]);
    return nullptr;
  }

  void Activate(int drive) {
    CWinKel32View* view = View(drive);
    ASSERT_NE(view, nullptr) << drive;
    auto* child = dynamic_cast<CMDIChildWnd*>(view->GetParentFrame());
    ASSERT_NE(child, nullptr);
    child->MDIActivate();
    Pump();
    ASSERT_EQ(frame_->GetActiveView(), view);
  }

  // Chooses the menu bar's item of the command (its menu opened first, so
  // that the update handlers ran), with steps that run inside the modal
  // loop it opens. False when the item is missing or disabled.
  bool RunCommand(UINT id, std::vector<pagetest::Step> steps) {
    pagetest::Script script(std::move(steps));
    QMenuBar* bar = frame_->GetMainWindow()->menuBar();
    QAction* item = nullptr;
    bool enabled = false;
    for (QAction* top : bar->actions()) {
      QMenu* menu = top->menu();
      if (!menu || item) continue;
      emit menu->aboutToShow();
      for (QAction* a : menu->actions())
        if (a->data().toUInt() == id) item = a;
      enabled = item && item->isEnabled();
      emit menu->aboutToHide();
    }
    if (enabled) emit bar->triggered(item);
    Pump();
    EXPECT_TRUE(script.Done()) << "steps left over after command " << id;
    return enabled;
  }

  // The modal window of the program that is open now, as our window object.
  template <class T>
  static T* OpenModal() {
    QWidget* w = pagetest::ActiveModal();
    return w ? dynamic_cast<T*>(CWnd::FromWidget(w)) : nullptr;
  }
  template <class T>
  static bool IsOpen() {
    return OpenModal<T>() != nullptr;
  }

  CMainFrame* frame_ = nullptr;
};

inline bool SameRecord(const TDriveInfo& a, const TDriveInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
