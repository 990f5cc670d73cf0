// Each language module on screen: every character of its texts is in the
// dialog font, no label is wider than its control, and the main frame with
// its menus, bars and every dialog finds each resource in the module (no
// lookup falls back to English). With KEL_SCREENSHOTS naming a folder the
// frame, its menus and the dialogs are saved there as pictures.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/path/path.h"
#include "platform/ui/bars.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/toolkitlang.h"
#include "platform/ui/winapp.h"
#include "settings/langmodule.h"

namespace {

const char* const kModules[] = {"KelResSp", "KelResDe", "KelResRu", "KelResHu", "KelResFr"};

std::unique_ptr<kellang::CModuleResources> Load(const std::string& file) {
  HMODULE m = LoadLibraryA((kelpath::ProgramFolder() + "/" + file + ".so").c_str());
  if (!m) return nullptr;
  auto table = kellang::ModuleTable(m);
  FreeLibrary(m);
  if (!table) return nullptr;
  return std::make_unique<kellang::CModuleResources>(std::move(table), kellang::EnglishResources());
}

std::string Shots() {
  const char* d = std::getenv("KEL_SCREENSHOTS");
  return d && *d ? d : "";
}

QString Plain(const QString& text) {
  QString t = text;
  t.replace("&&", "\x01");
  t.remove('&');
  t.replace('\x01', '&');
  return t;
}

// The program's frame as far as resources go: five bars, the status bar,
// the menu images.
class ResFrame : public CMDIFrameWnd {
 public:
  CNewToolBar bars[5];
  CStatusBar status;
  int OnCreate() override {
    const UINT ids[5] = {386, 387, 388, 403, 390};
    for (int i = 0; i < 5; ++i) {
      if (!bars[i].CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY,
                            ids[i]) ||
          !bars[i].LoadToolBar(ids[i]))
        return -1;
    }
    static const UINT indicators[] = {0, 173, 174, 178};
    if (!status.Create(this) || !status.SetIndicators(indicators, 4)) return -1;
    LoadMenuImages(128);
    return 0;
  }
};

class ModuleOnScreen : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    res_ = Load(GetParam());
    ASSERT_NE(res_, nullptr);
    AfxSetResourceSource(res_.get());
  }
  void TearDown() override { AfxSetResourceSource(nullptr); }
  const kelres::ResourceTable& Table() { return *res_->Module(); }
  std::unique_ptr<kellang::CModuleResources> res_;
};

std::vector<std::string> AllTexts(const kelres::ResourceTable& t) {
  std::vector<std::string> out;
  for (const auto& id : t.Ids(kelres::ResType::String)) out.push_back(*t.String(id.id));
  for (const auto& id : t.Ids(kelres::ResType::Dialog)) {
    out.push_back(t.Dialog(id)->caption);
    for (const auto& c : t.Dialog(id)->controls) out.push_back(c.text);
  }
  std::vector<const std::vector<kelres::MenuItem>*> todo;
  for (const auto& id : t.Ids(kelres::ResType::Menu)) todo.push_back(&t.Menu(id)->items);
  while (!todo.empty()) {
    const auto* items = todo.back();
    todo.pop_back();
    for (const auto& i : *items) {
      out.push_back(i.text);
      todo.push_back(&i.children);
    }
  }
  return out;
}

TEST_P(ModuleOnScreen, EveryCharacterIsInTheDialogFont) {
  const kelres::DialogTemplate* any = Table().Dialog(143u);
  ASSERT_NE(any, nullptr);
  QFontMetrics fm(CDialog::TemplateFont(*any));
  std::set<uint32_t> missing;
  for (const std::string& text : AllTexts(Table()))
    for (uint32_t cp : QString::fromUtf8(text.c_str()).toUcs4())
      if (cp >= 0x20 && !fm.inFontUcs4(cp)) missing.insert(cp);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// What a control's text needs beyond its width, in pixels (0: it fits).
int Overflow(QWidget* w) {
  if (!w->isVisibleTo(w->parentWidget()) && !w->testAttribute(Qt::WA_WState_Hidden)) return 0;
  QFontMetrics fm(w->font());
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return 0;
    // A wrapping label fits when its lines fit its height; a word longer
    // than the width is cut either way.
    if (l->wordWrap()) {
      int words = 0;
      for (const QString& w : Plain(l->text()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        words = std::max(words, fm.horizontalAdvance(w));
      return std::max({0, l->heightForWidth(l->width()) - l->height(), words - l->width()});
    }
    int need = 0;
    for (const QString& line : Plain(l->text()).split('\n')) need = std::max(need, fm.horizontalAdvance(line));
    return std::max(0, need - l->width());
  }
  if (auto* g = qobject_cast<QGroupBox*>(w)) {
    if (g->title().isEmpty()) return 0;
    return std::max(0, fm.horizontalAdvance(Plain(g->title())) + 12 - g->width());
  }
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (b->text().isEmpty()) return 0;
    return std::max(0, b->sizeHint().width() - b->width());
  }
  if (auto* p = qobject_cast<QPushButton*>(w)) {
    // A bitmap button carries the name of its pictures as its text.
    if (p->text().isEmpty() || QRegularExpression("^[A-Z0-9]+_[A-Z0-9_]*$").match(p->text()).hasMatch()) return 0;
    return std::max(0, fm.horizontalAdvance(Plain(p->text())) + 6 - p->width());
  }
  return 0;
}

// Each control's overflow in every dialog of a table, keyed by dialog,
// control id and the control's place among its siblings.
std::map<std::string, std::pair<int, std::string>> Overflows(const kelres::ResourceTable& t,
                                                             const std::string& shotPrefix) {
  std::map<std::string, std::pair<int, std::string>> out;
  for (const auto& id : t.Ids(kelres::ResType::Dialog)) {
    const kelres::DialogTemplate* d = t.Dialog(id);
    QWidget host;
    CDialog dlg(d, nullptr);
    if (!dlg.BuildInto(&host, *d)) {
      out["dialog " + std::to_string(id.id)] = {1, "does not build"};
      continue;
    }
    RECT r{0, 0, d->cx, d->cy};
    dlg.MapDialogRect(&r);
    host.resize(r.right, r.bottom);
    int n = 0;
    for (QWidget* w : host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      std::string key = "dialog " + std::to_string(id.id) + " control " +
                        std::to_string(w->property("kelui_id").toInt()) + " #" + std::to_string(n++);
      out[key] = {Overflow(w), w->property("text").toString().toStdString() + w->property("title").toString().toStdString()};
    }
    if (!shotPrefix.empty())
      host.grab().save(QString::fromStdString(shotPrefix + "-dialog" + std::to_string(id.id) + ".png"));
  }
  return out;
}

TEST_P(ModuleOnScreen, NoLabelWiderThanItsControl) {
  // Where the English text itself does not fit the layout the dialog was
  // drawn for, the translation may not need more than it.
  AfxSetResourceSource(nullptr);
  const auto english = Overflows(*kellang::EnglishResources(), "");
  AfxSetResourceSource(res_.get());
  std::string shots = Shots();
  std::vector<std::string> over;
  for (const auto& [key, v] : Overflows(Table(), shots.empty() ? "" : shots + "/" + GetParam())) {
    auto e = english.find(key);
    int allowed = e == english.end() ? 0 : e->second.first;
    if (v.first > allowed) over.push_back(key + " \"" + v.second + "\" by " + std::to_string(v.first) + " px");
  }
  EXPECT_TRUE(over.empty()) << ::testing::PrintToString(over);
}

TEST_P(ModuleOnScreen, FrameMenusAndDialogsFindEveryResourceInTheModule) {
  res_->ClearFallbacks();
  auto* frame = new ResFrame;
  ASSERT_TRUE(frame->LoadFrame(128));
  ASSERT_TRUE(frame->LoadAccelTable(128));
  frame->GetWidget()->resize(1000, 420);
  frame->GetWidget()->show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  std::string shots = Shots();
  auto* main = qobject_cast<QMainWindow*>(frame->GetWidget());
  ASSERT_NE(main, nullptr);
  // The drive window's menu as well, and each of its popups opened.
  for (UINT menu : {128u, 129u}) {
    ASSERT_TRUE(frame->SetMenuResource(menu));
    frame->LoadMenuImages(128);
    int n = 0;
    for (QAction* a : main->menuBar()->actions()) {
      QMenu* m = a->menu();
      if (!m) continue;
      m->popup(QPoint(20, 20));
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      if (!shots.empty())
        m->grab().save(QString::fromStdString(shots + "/" + GetParam() + "-menu" + std::to_string(menu) + "-" +
                                              std::to_string(n++) + ".png"));
      m->hide();
    }
  }
  if (!shots.empty()) main->grab().save(QString::fromStdString(shots + "/" + GetParam() + "-frame.png"));
  for (const auto& id : Table().Ids(kelres::ResType::Dialog)) {
    QWidget host;
    CDialog dlg(id.id, nullptr);
    const kelres::DialogTemplate* d = res_->Dialog(id);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dlg.BuildInto(&host, *d)) << id.id;
  }
  frame->DestroyWindow();
  // The Names toolbar's placeholder buttons have no prompt in any language.
  EXPECT_EQ(res_->Fallbacks(),
            (std::set<std::string>{"string 32831", "string 32832", "string 32834", "string 32864"}));
}

TEST(ToolkitTexts, StandardButtonsFollowTheLanguage) {
  struct {
    uint16_t lang;
    const char* cancel;
  } cases[] = {{0x0407, "Abbrechen"}, {0x0807, "Abbrechen"}, {0x0419, "Отмена"}, {0x040C, "Annuler"},
               {0x0C0A, "Cancelar"}, {0x0409, "Cancel"}, {0x0411, "Cancel"}};
  for (const auto& c : cases) {
    kelui::InstallToolkitTranslations(c.lang);
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&').toStdString(), c.cancel) << c.lang;
  }
  kelui::InstallToolkitTranslations(0x0409);
}

INSTANTIATE_TEST_SUITE_P(Languages, ModuleOnScreen, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
