/*
 * Maps a Windows language id to the toolkit's translation name and installs that translation into
 * the running application, replacing the one installed before, which a static pointer keeps track
 * of.
 */
#include "platform/ui/toolkitlang.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kelui {

std::string ToolkitLanguageName(uint16_t langId) {
  // The low ten bits are the primary language: 0x0807 & 0x3FF = 0x07, so every German variant
  // gives "de".
  switch (langId & 0x3FF) {
    case 0x07: return "de";
    case 0x0A: return "es";
    case 0x0C: return "fr";
    case 0x0E: return "hu";
    case 0x19: return "ru";
    default: return "";
  }
}

bool InstallToolkitTranslations(uint16_t langId) {
  static QTranslator* installed = nullptr;
  const std::string name = ToolkitLanguageName(langId);
  if (!QCoreApplication::instance()) return false;
  if (name.empty()) {
    if (installed) QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
    return false;
  }
  // A file that fails to load leaves the earlier translation installed.
  auto* t = new QTranslator(QCoreApplication::instance());
  if (!t->load(QString::fromStdString("qtbase_" + name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  if (installed) QCoreApplication::removeTranslator(installed);
  QCoreApplication::installTranslator(t);
  installed = t;
  return true;
}

}  // namespace kelui
