// Resource and control IDs of the removal tool's windows, shared by the .rc and the code.
#pragma once

#define IDD_MAIN 102
#define IDD_HELP 129
#define IDI_MAIN 128
#define IDS_PICKER_TITLE 1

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
