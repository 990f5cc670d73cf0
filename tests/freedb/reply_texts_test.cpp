// The texts of a faulty reply come from the string table of the language in
// use: English from the program's table without a client, a language
// module's own through the client's LoadString.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "discinfo/freedblookup.h"
#include "platform/path/path.h"
#include "settings/langmodule.h"
#include "tests/freedb/freedb_fixture.h"

namespace {

using namespace keldisc;

struct TextCase {
  const char* name;
  std::string reply;
  bool sites;  // the reply of "sites", else of "query"
  std::string english, german;
};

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
  HMODULE m = LoadLibraryA((kelpath::ProgramFolder() + "/KelResDe.so").c_str());
  ASSERT_NE(m, nullptr);
  std::shared_ptr<kelres::ResourceTable> german = kellang::ModuleTable(m);
  FreeLibrary(m);
  ASSERT_NE(german, nullptr);
  TFreedbUi ui;
  ui.LoadString = [german](UINT id) {
    const std::string* s = german->String(id);
    return s ? *s : std::string();
  };
  InstallFreedbClient(std::move(ui));
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c), c.german);
  }
  RemoveFreedbClient();
}

}  // namespace
