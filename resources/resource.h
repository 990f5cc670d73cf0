// The program's resource ids: commands, menus, toolbars, status panes and
// the strings of the frame. Shared by the program's resources, the code and
// every language module.
#ifndef KEL_RESOURCE_H
#define KEL_RESOURCE_H

// Language name (string 1), main frame (menu, accelerators, icon, title and
// the menu image strip), drive window (menu, icon), context menus.
#define IDS_LANGUAGE_NAME       1
#define IDR_MAINFRAME           128
#define IDR_KELTYPE             129
#define IDR_TRACKMENU           160
#define IDR_BARMENU             389

// The images of the track list's rows (audio, data).
#define IDB_TRACKIMAGES         134

// Toolbars: bar, toolbar resource, bitmap and show/hide command.
#define IDR_PLAYERBAR           386
#define IDR_COPYBAR             387
#define IDR_INFOBAR             388
#define IDR_NAMESBAR            390
#define IDR_CONFIGBAR           403
#define ID_VIEW_PLAYERBAR       IDR_PLAYERBAR
#define ID_VIEW_COPYBAR         IDR_COPYBAR
#define ID_VIEW_INFOBAR         IDR_INFOBAR
#define ID_VIEW_NAMESBAR        IDR_NAMESBAR
#define ID_VIEW_CONFIGBAR       IDR_CONFIGBAR

// Status bar panes.
#define ID_INDICATOR_DISC       173
#define ID_INDICATOR_TIME       174
#define ID_INDICATOR_TRACK      178

// Strings of the frame and the Names toolbar.
#define IDS_ARTIST_LABEL        320
#define IDS_UNKNOWN             372
#define IDS_TITLE_LABEL         374
#define IDS_CATEGORY_LABEL      375
#define IDS_BAR_PLAYER          376
#define IDS_BAR_COPY            377
#define IDS_BAR_INFO            378
#define IDS_BAR_NAMES           379
#define IDS_CONNECT_ERROR       385
#define IDS_FREEDB_ERROR        396
#define IDS_BAR_CONFIG          400

#include "discinfo_ids.h"
// Commands.
#define ID_CONFIGURE_DRIVE      32771
#define ID_ADD_DRIVE            32772
#define ID_DELETE_DRIVE         32773
#define ID_RESET_DRIVES         32774
#define ID_WAVE_FORMAT          32775
#define ID_VIEW_DRIVES          32776
#define ID_REFRESH              32777
#define ID_PLAY                 32778
#define ID_STOP                 32779
#define ID_PAUSE                32780
#define ID_EJECT                32781
#define ID_RELOAD_CD            32782
#define ID_COPY_TRACKS          32783
#define ID_COPY_RANGE           32784
#define ID_SELECT_ALL           32785
#define ID_INVERT_SELECTION     32786
#define ID_PLAY_TRACK           32791
#define ID_FORWARD              32793
#define ID_SKIP_BACK            32794
#define ID_SKIP                 32795
#define ID_REWIND               32796
#define ID_EDIT_SCRIPT          32797
#define ID_VIEW_COLUMNS         32802
#define ID_RENAME_TRACK         32803
#define ID_CD_INFO              32804
#define ID_GENERAL_SETTINGS     32806
#define ID_COPY_CLASSIC         32811
#define ID_CONFIGURE_JUKEBOX    32819
#define ID_COPY_JUKEBOX         32821
#define ID_NAMES_ARTIST         32827
#define ID_NAMES_ARTIST_LABEL   32831
#define ID_NAMES_TITLE_LABEL    32832
#define ID_NAMES_TITLE          32833
#define ID_NAMES_CATEGORY_LABEL 32834
#define ID_NAMES_CATEGORY       32835
#define ID_FOCUS_ARTIST         32840
#define ID_FOCUS_TITLE          32841
#define ID_FOCUS_CATEGORY       32842
#define ID_EDIT_CDINFO          32843
#define ID_QUERY_FREEDB         32849
#define ID_UPDATE_CATEGORIES    32852
#define ID_BATCH_QUERY          32859
#define ID_NAMES_END            32864
#define ID_ADD_TO_BATCH         32867
#define ID_EDIT_BATCH           32868
#define ID_CHECK_UPDATES        32873
#define ID_FREEDB_HOMEPAGE      32878
#define ID_NEXT_WINDOW          32879
#define ID_LOADUNLOAD_JUKEBOX   32880
#define ID_AUTO_COPY            32881
#define ID_COPY_ONE_FILE        32882
#define ID_COPY_DRIVES          32886
#define ID_LOAD_JUKEBOX         32895
#define ID_UNLOAD_JUKEBOX       32896
#define ID_RESCAN_JUKEBOX       32897
#define ID_IDENTIFY_DISCS       32898

#endif
