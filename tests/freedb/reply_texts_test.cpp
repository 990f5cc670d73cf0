// The texts of a faulty reply come from the string table of the language in
// use: English from the program's table without a client, a language
// module's own through the client's LoadString.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "discinfo/cdinfo.h"
#include "discinfo/freedblookup.h"
#include "platform/path/path.h"
#include "platform/res/strings.h"
#include "settings/langmodule.h"
#include "tests/freedb/freedb_fixture.h"
#include "tests/support/english_text.h"

namespace {

using namespace keldisc;

// One faulty reply, which parser reads it, and the exact texts expected from the English table and
// from the German module.
struct TextCase {
  const char* name;
  std::string reply;
  bool sites;  // the reply of "sites", else of "query"
  std::string english, german;
};

// 0x01 sits at position 19 because "200 rock 7a09e409 A" is 19 bytes and positions count from 0.
// Matches and servers count from 1, so a bad second list line is "Match 2" or "Server 2"; port 0
// is what makes that server bad.
const TextCase kCases[] = {
    {"empty", "", false, "The server's reply is empty.", "Die Antwort des Servers ist leer."},
    {"not text", "200 rock 7a09e409 A\x01 / B\r\n", false,
     "The server's reply is not text (byte 0x01 at position 19).",
     "Die Antwort des Servers ist kein Text (Byte 0x01 an Position 19)."},
    {"cut short", "210 exact\r\nrock 7a09e409 A / B\r\n", false,
     "The server's reply ends before its closing \".\" line.",
     "Die Antwort des Servers endet vor ihrer abschlie\xC3\x9F" "enden Zeile \".\"."},
    {"bad match", "211 inexact\r\nrock 7a09e409 A\r\nrock 7a0zz409 A\r\n.\r\n", false,
     "Match 2 of the server's list is not of the form \"category discid title\".",
     "Treffer 2 der Liste des Servers hat nicht die Form \"Kategorie Disc-ID Titel\"."},
    {"bad exact line", "200 rock\r\n", false,
     "The server's exact match is not of the form \"200 category discid title\": 200 rock",
     "Der genaue Treffer des Servers hat nicht die Form \"200 Kategorie Disc-ID Titel\": 200 rock"},
    {"bad server", "210 OK\r\nhost http 80 /p x\r\nhost http 0 /p x\r\n.\r\n", true,
     "Server 2 of the server's list is not of the form \"host http port path ...\".",
     "Server 2 der Liste des Servers hat nicht die Form \"Host http Port Pfad ...\"."},
};

class ReplyTexts : public kft::ProfileTest {
 protected:
  // Runs the parser the case names, expects it to fail, and returns its text. The buffer starts
  // zeroed, so a parser that writes nothing gives an empty string.
  std::string ErrorOf(const TextCase& c) {
    char error[kErrorTextSize] = {};
    const std::string file = files_.Write(c.reply);
    if (c.sites) {
      CServerList list;
      EXPECT_FALSE(list.ParseSites(file.c_str(), error));
    } else {
      CFreedbQueryResult r(file.c_str());
      EXPECT_EQ(r.GetErrorText(error), CFreedbQueryResult::kError);
    }
    return error;
  }
  kft::ReplyFiles files_;
};

TEST_F(ReplyTexts, EnglishWithoutAClient) {
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c), c.english);
  }
}

TEST_F(ReplyTexts, TheGermanModuleThroughTheClient) {
  // The module is freed right after its table is taken, so the strings must stay usable through
  // the shared_ptr alone.
  HMODULE m = LoadLibraryA((kelpath::ProgramFolder() + "/KelResDe.so").c_str());
  ASSERT_NE(m, nullptr);
  std::shared_ptr<kelres::ResourceTable> german = kellang::ModuleTable(m);
  FreeLibrary(m);
  ASSERT_NE(german, nullptr);
  TFreedbUi ui;
  // An id missing from the table gives an empty string.
  ui.LoadString = [german](UINT id) {
    const std::string* s = german->String(id);
    return s ? *s : std::string();
  };
  // The client stays installed for the whole loop and is removed after it so later tests read
  // English again. The loop uses EXPECT, so the removal also runs when a text differs.
  InstallFreedbClient(std::move(ui));
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c), c.german);
  }
  RemoveFreedbClient();
}

// A lookup whose server refuses the connection, in a language module: the
// whole message reads in its language, the reason from the HTTP layer too.
TEST_F(ReplyTexts, AConnectionFailureReadsWholeInTheModulesLanguage) {
  // Each module's name and the one message box text a failed connection must produce in its
  // language.
  struct Case {
    const char* module;
    std::string box;
  } cases[] = {
      {"KelResDe", "Fehler beim Verbinden mit dem Server: Es konnte keine Verbindung mit dem Server hergestellt werden"},
      {"KelResRu", "\u041e\u0448\u0438\u0431\u043a\u0430 \u0441\u043e\u0435\u0434\u0438\u043d\u0435\u043d\u0438\u044f "
                   "\u0441 \u0441\u0435\u0440\u0432\u0435\u0440\u043e\u043c: \u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c "
                   "\u0443\u0441\u0442\u0430\u043d\u043e\u0432\u0438\u0442\u044c \u0441\u043e\u0435\u0434\u0438\u043d\u0435\u043d\u0438\u0435 "
                   "\u0441 \u0441\u0435\u0440\u0432\u0435\u0440\u043e\u043c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    HMODULE m = LoadLibraryA((kelpath::ProgramFolder() + "/" + c.module + ".so").c_str());
    ASSERT_NE(m, nullptr);
    std::shared_ptr<kelres::ResourceTable> table = kellang::ModuleTable(m);
    FreeLibrary(m);
    ASSERT_NE(table, nullptr);
    auto load = [table](uint32_t id) {
      const std::string* s = table->String(id);
      return s ? *s : std::string();
    };
    // As the program does: the client and the layers below it take the
    // module's table.
    kelres::SetStringSource(load);
    TSettings settings = kft::ServerSettings(1);  // nothing listens on port 1
    std::vector<std::string> boxes;
    TFreedbUi ui;
    ui.Settings = &settings;
    ui.LoadString = load;
    ui.MessageBox = [&](const std::string& t) { boxes.push_back(t); };
    InstallFreedbClient(std::move(ui));
    CCDInfo info(nullptr);
    // The track counts match the 3 tracks the query string names.
    info.m_nTracks = info.m_nAudioTracks = 3;
    EXPECT_FALSE(info.QueryFreedb("cddb+query+7A09E409+3+150+20000+40000+600"));
    RemoveFreedbClient();
    // English is restored before the checks, so an ASSERT failing below does not leave the
    // module's strings in place for later tests.
    kelres::SetStringSource(&kelt::EnglishText);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.box);
  }
}

}  // namespace
