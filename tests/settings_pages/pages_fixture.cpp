/*
 * Test helpers for property sheets that run modally: Script and BoxRecorder each poll on a 5 ms
 * QTimer inside the modal event loop, so they work only while a loop is running. Script runs its
 * steps strictly in order, each once, as soon as its ready check holds; BoxRecorder records the
 * text and icon of every visible message box and closes it. OpenSheet and Page find nothing while
 * a box is visible, so steps built on them wait until BoxRecorder has closed it. The rest selects
 * entries and radios, loads language modules and lists tab-bar layout problems.
 */
#include "tests/settings_pages/pages_fixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "platform/ui/controls.h"
#include "platform/ui/propsheet.h"
#include "platform/path/path.h"
#include "resources/formatpages_ids.h"
#include "settings/langmodule.h"

namespace pagetest {

// Returns the first visible modal top-level window other than not_, skipping message boxes; null
// when there is none.
QWidget* ActiveModal(QWidget* not_) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != not_ && w->isVisible() && w->isModal() && !qobject_cast<QMessageBox*>(w)) return w;
  return nullptr;
}

bool BoxOpen() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
  return false;
}

class Script::Timer : public QTimer {};

// Each tick runs at most one step; next_ is advanced before act, so an act that opens a nested
// modal loop is not run again by ticks inside that loop, and the following step can run there.
Script::Script(std::vector<Step> steps) : steps_(std::move(steps)), timer_(new Timer) {
  timer_->setInterval(5);
  QObject::connect(timer_, &QTimer::timeout, [this] {
    if (Done() || !steps_[next_].ready()) return;
    const size_t i = next_++;
    steps_[i].act();
  });
  timer_->start();
}

// Deleting the timer stops the ticks, so no step runs after the Script is gone.
Script::~Script() { delete timer_; }

class BoxRecorder::Timer : public QTimer {};

BoxRecorder::BoxRecorder() : timer_(new Timer) {
  timer_->setInterval(5);
  // Records every visible box on each tick and clicks its default button, or else its first one,
  // so a modal box does not block the test.
  QObject::connect(timer_, &QTimer::timeout, [this] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      texts.push_back(box->text().toStdString());
      icons.push_back(box->icon());
      QAbstractButton* b = box->defaultButton();
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b) b->click();
    }
  });
  timer_->start();
}

BoxRecorder::~BoxRecorder() { delete timer_; }

void Press(CWnd& wnd, int id) { wnd.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Null while any message box is visible or when the titled window is not a CPropertySheet.
CPropertySheet* OpenSheet(const char* title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title && !BoxOpen())
      return dynamic_cast<CPropertySheet*>(CWnd::FromWidget(w));
  return nullptr;
}

// Unlike the test file's Page, the result of SetActivePage is ignored here.
CPropertyPage* Page(const char* sheet, int index) {
  CPropertySheet* s = OpenSheet(sheet);
  if (!s) return nullptr;
  s->SetActivePage(index);
  return s->GetActivePage();
}

// The range holds only radio, so other buttons of its group are not unchecked by this call; the
// message then lets the page react to the choice.
void Choose(CWnd& page, int radio) {
  page.CheckRadioButton(radio, radio, radio);
  page.SendMessage(WM_COMMAND, MAKEWPARAM(radio, BN_CLICKED), 0);
}

// Index of the first format entry whose text starts with prefix; -1 when none does.
int EntryNamed(CWnd& page, const std::string& prefix) {
  auto* list = dynamic_cast<CComboBox*>(page.GetDlgItem(IDC_FORMAT_LIST));
  for (int i = 0; i < list->GetCount(); ++i)
    if (list->GetLBText(i).rfind(prefix, 0) == 0) return i;
  return -1;
}

void Select(CWnd& page, int index) {
  dynamic_cast<CComboBox*>(page.GetDlgItem(IDC_FORMAT_LIST))->SetCurSel(index);
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_FORMAT_LIST, CBN_SELCHANGE), 0);
}

const char* const kLanguageModules[5] = {"KelResSp", "KelResDe", "KelResRu", "KelResHu", "KelResFr"};

// Null when the module cannot be loaded or has no table; the module is freed right after
// ModuleTable, so the returned resources use the table without the module staying loaded.
std::unique_ptr<CResourceSource> LanguageResources(const char* module) {
  HMODULE m = LoadLibraryA((kelpath::ProgramFolder() + "/" + module + ".so").c_str());
  if (!m) return nullptr;
  auto table = kellang::ModuleTable(m);
  FreeLibrary(m);
  if (!table) return nullptr;
  return std::make_unique<kellang::CModuleResources>(std::move(table), kellang::EnglishResources());
}

// Empty when every tab fits; otherwise one description per problem found.
std::vector<std::string> TabsThatDoNotFit(CPropertySheet& sheet) {
  std::vector<std::string> out;
  QTabWidget* tabs = sheet.GetTabs();
  if (!tabs) return {"no tabs"};
  QTabBar* bar = tabs->tabBar();
  for (QToolButton* arrow : bar->findChildren<QToolButton*>())
    if (arrow->isVisible()) out.push_back("the bar shows a scroll button");
  if (!tabs->rect().contains(bar->geometry())) out.push_back("the bar is wider than the sheet");
  // The bar's size hint lays every tab out at the size its text needs.
  if (bar->width() < bar->sizeHint().width())
    out.push_back("the bar has " + std::to_string(bar->width()) + " px of the " +
                  std::to_string(bar->sizeHint().width()) + " px its tabs need");
  for (int i = 0; i < bar->count(); ++i) {
    const std::string name = "\"" + bar->tabText(i).toStdString() + "\"";
    const QRect r = bar->tabRect(i);
    if (!bar->rect().contains(r)) out.push_back(name + " lies outside the bar");
  }
  return out;
}

}  // namespace pagetest
