/*
 * Routes commands and their updates through a target's list of entries, and carries handler
 * requests back to menus, buttons and panes through CCmdUI. DoUpdate first asks the update
 * handlers. If none of them called Enable, it may ask whether a command handler exists. Last it
 * applies the global hold. CActionCmdUI mirrors each request onto a QAction.
 */
#include "platform/ui/cmdtarget.h"

#include <QAction>
#include <QString>

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // Entries are searched from the newest, so a derived class's registration shadows the base's for
  // the same id and code.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->code != nCode || nID < it->first || nID > it->last) continue;
    if (pHandlerInfo) {
      pHandlerInfo->pTarget = this;
      return TRUE;
    }
    // Copy: a handler may add entries (or end this object's registrations).
    auto fn = it->fn;
    if (fn(nID, pExtra)) return TRUE;
    // For a command, a FALSE result tries older entries of this target; for an update, it ends
    // this target's search so routing moves on.
    if (nCode == CN_UPDATE_COMMAND_UI) return FALSE;  // ContinueRouting
  }
  return FALSE;
}

void CCmdUI::Enable(BOOL on) {
  m_bEnabled = on ? TRUE : FALSE;
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) { m_nCheck = check; }

void CCmdUI::SetText(LPCSTR text) {
  m_bTextSet = true;
  m_strText = text ? text : "";
}

namespace {
int g_commandHolds = 0;

// For example, 0xE141 is held, while 0xE700 and 0x7FFF are not.
bool IsHeldCommand(UINT id) { return kelui::CommandsHeld() && id >= 0x8000 && !(id >= 0xE700 && id <= 0xE7FF); }
}  // namespace

namespace kelui {
void HoldCommands(bool hold) {
  // Releasing with no hold on does nothing, so the count never goes negative.
  if (hold)
    ++g_commandHolds;
  else if (g_commandHolds > 0)
    --g_commandHolds;
}
bool CommandsHeld() { return g_commandHolds > 0; }
}  // namespace kelui

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
  // The flag is reset so that only an Enable from this pass counts.
  m_bEnableChanged = FALSE;
  BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
  if (disableIfNoHandler && !m_bEnableChanged) {
    AFX_CMDHANDLERINFO info;
    // The handler-info call only finds the command handler and does not run it; the item is
    // enabled exactly when one exists.
    Enable(target->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
  }
  // The hold is applied last, so it overrides whatever the handlers chose.
  if (IsHeldCommand(m_nID)) Enable(FALSE);
  return handled;
}

CActionCmdUI::CActionCmdUI(QAction* action, bool showText) : action_(action), showText_(showText) {
  m_nID = action->data().toUInt();
}

void CActionCmdUI::Enable(BOOL on) {
  CCmdUI::Enable(on);
  action_->setEnabled(on != FALSE);
}

void CActionCmdUI::SetCheck(int check) {
  CCmdUI::SetCheck(check);
  // The action is made checkable first, because Qt ignores setChecked on an action that is not
  // checkable.
  action_->setCheckable(true);
  action_->setChecked(check != 0);
}

void CActionCmdUI::SetText(LPCSTR text) {
  CCmdUI::SetText(text);
  if (showText_) action_->setText(QString::fromUtf8(m_strText.c_str()));
}
