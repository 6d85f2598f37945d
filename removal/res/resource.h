// Resource and control IDs of the removal tool's windows, shared by the .rc and the code.
#pragma once

#define IDD_MAIN 102
#define IDD_HELP 129
#define IDI_MAIN 128

// Strings, one table per language.
#define IDS_PICKER_TITLE 1
#define IDS_TITLE 2
#define IDS_ALL_DRIVES 3
#define IDS_PICKER_PRESET 4
#define IDS_COLUMN_PATH 5
#define IDS_COLUMN_NAME 6
#define IDS_COLUMN_RESULT 7
#define IDS_MEMORY_CHECK 8
#define IDS_SELECT_PROCESS 9
#define IDS_CONFIRM_END_BEFORE 10
#define IDS_CONFIRM_END_AFTER 11
#define IDS_WARNING 12
#define IDS_END_FAILED 13
#define IDS_END_DONE 14
#define IDS_LINK_ERROR_CAPTION 15
#define IDS_RESULT_FOUND 16
#define IDS_RESULT_CLEANED 17
#define IDS_RESULT_RESTART 18
#define IDS_RESULT_NOT_REMOVED 19
#define IDS_RESULT_LOCKED 20
#define IDS_NOTE_DELETED 21
#define IDS_NOTE_NOT_DELETED 22
#define IDS_CLOSING_DONE 23
#define IDS_CLOSING_RESTART 24

// Main dialog (102)
#define IDC_PATH 1001
#define IDC_BROWSE 1002
#define IDC_SCAN 1004
#define IDC_CLEAN 1005
#define IDC_RESULTS 1006
#define IDC_FILE_COUNT 1007
#define IDC_VIRUS_COUNT 1008
#define IDC_CLEAN_COUNT 1010
#define IDC_STATUS 1011
#define IDC_HELP_BUTTON 1012
#define IDC_STOP 1014
#define IDC_PROCESSES 1017
#define IDC_CLEAR_LIST 1018
#define IDC_REFRESH 1021
#define IDC_END_PROCESS 1022

// Help dialog (129)
#define IDC_LINK_FIRST 1013
#define IDC_LINK_SECOND 1016
