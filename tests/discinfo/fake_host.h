// A freedb host that answers from a script: per query, whether an entry is
// read (and with which disc title), none is found, the query fails or the
// user cancels it.
#pragma once
#include <string>
#include <vector>

#include "settings/settings.h"
#include "discinfo/cdinfo.h"
#include "discinfo/freedbhost.h"

namespace dit {

class FakeHost : public IFreedbHost {
 public:
  struct Answer {
    enum Kind { Read, NoMatch, Fail, Cancel } kind;
    std::string title;
  };
  std::vector<Answer> answers;
  std::vector<std::string> commands, log;
  int opened = 0, closed = 0, asked = 0;
  bool abortAnswer = false;
  bool closeWaited = false;
  bool closeKeptShown = false;

  FakeHost() { keldisc::SetFreedbHost(this); }
  ~FakeHost() override { keldisc::SetFreedbHost(nullptr); }

  BOOL QueryFreedb(CCDInfo& info, const char* command) override {
    const size_t i = commands.size();
    commands.push_back(command);
    const Answer a = i < answers.size() ? answers[i] : Answer{Answer::NoMatch, ""};
    info.m_bQueryFailed = a.kind == Answer::Fail;
    info.m_bNoEntryFound = a.kind == Answer::NoMatch;
    info.m_bQueryCancelled = a.kind == Answer::Cancel;
    if (a.kind != Answer::Read) return 0;
    if (!info.m_pNames) info.CreateDefaultNames("");  // a read fills a list of the disc's size
    kelsettings::CopyTextField(info.m_szTitle, a.title);
    for (int t = 0; t < info.m_nTracks; ++t) info.SetTrackName(t, (a.title + " " + std::to_string(t + 1)).c_str());
    info.m_bModified = TRUE;
    return 1;
  }
  void OpenAccessWindow(CCDInfo&) override { ++opened; }
  void LogLine(CCDInfo&, const char* text) override { log.push_back(text); }
  void CloseAccessWindow(CCDInfo&, BOOL waitForUser, BOOL keepShown) override {
    ++closed;
    closeWaited = waitForUser;
    closeKeptShown = keepShown;
  }
  BOOL AskAbortBatch(CCDInfo&) override {
    ++asked;
    return abortAnswer;
  }
};

}  // namespace dit
