// The sheet "General Program Settings": General, User Interface, Output
// File, CD-Database and Proxy over one copy of the settings record, stored
// into the record once every shown page accepted OK or Apply.
#pragma once
#include "platform/ui/wnd.h"
#include "settings/settings.h"

INT_PTR RunGeneralSettingsSheet(CWnd* parent, TSettings* settings);
