// Ids of the shell's texts: the messages of start-up and shut-down, the
// track list's cells and status panes, and the drive window's title. Shared
// by the resources, the code and every language module.
#ifndef KEL_SHELL_IDS_H
#define KEL_SHELL_IDS_H

#define IDS_ASPI_CONFIG_CHANGED    130
#define IDS_ASPI_UNLOAD_FAILED     131
#define IDS_NO_DEVICE              226
#define IDS_ASPI_NOT_LOADED        321
#define IDS_NO_ASPI                322
#define IDS_NO_DRIVES_CHANGED      323
#define IDS_NO_DRIVES              324
// Start-up: the stand-in drives' file refused, the sample disc in its place
// or failing, and a stored plug-in output format that is dropped.
#define IDS_DEVICES_REFUSED        2490
#define IDS_SAMPLE_DRIVE_USED      2491
#define IDS_SAMPLE_DRIVE_FAILED    2492
#define IDS_PLUGIN_DROPPED         2493
#define IDS_PLUGIN_NOT_OFFERED     2494
#define IDS_PLUGIN_LIBRARIES_UNUSABLE 2495

// The track list's column headers, by column type.
#define IDS_COLUMN_TRACK           135
#define IDS_COLUMN_PLAYTIME        136
#define IDS_COLUMN_STARTTIME       137
#define IDS_COLUMN_DISKSPACE       138
#define IDS_COLUMN_COPYPROTECTION  139
#define IDS_COLUMN_PREEMPHASIS     205
#define IDS_COLUMN_TRACKNUMBER     338
#define IDS_COLUMN_ARTIST          373
#define IDS_COLUMN_ISRC            450

#define IDS_YES                    140
#define IDS_NO                     141
#define IDS_CD_INSERTED            142
#define IDS_PLAYTIME               144
#define IDS_CURRENT_TRACK          179
#define IDS_SELECTED               203
#define IDS_NO_BATCH               401
#define IDS_TITLE_LETTER           180
// The main window's refused close while a drive copies or looks up a disc.
#define IDS_CLOSE_WHILE_BUSY       2470

#endif  // KEL_SHELL_IDS_H
