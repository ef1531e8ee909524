/*
 * Plain preprocessor numbers, because a resource compiler reads these but not C++ constants.
 * Commands and dialog controls have separate ranges, so a WM_COMMAND id tells them apart.
 */
#pragma once
// Identifiers shared by the resource script and the code.

#define IDI_VORKAL 1
#define IDR_MENU 100
#define IDR_ACCELERATORS 101
#define IDR_POPUP 102
#define IDR_ABOUT_PNG 110
#define IDR_ABOUT2X_PNG 111
#define IDD_SETTINGS 200
#define IDD_ABOUT 201

#define ID_OPEN 1001
#define ID_CLOSE 1002
#define ID_SAVE 1003
#define ID_EXIT 1004
#define ID_SETTINGS 1005
#define ID_ABOUT 1006
#define ID_VIEW 1007
#define ID_STOP 1008
// Keep 1100 to 1104 free of other commands, as the items are numbered by addition.
#define ID_RECENT 1100 // the recent files are ID_RECENT + 0 .. 4

#define IDW_TABS 2001
#define IDW_PRESET_LABEL 2002
#define IDW_PRESET 2003
#define IDW_GROUP 2004
#define IDW_SIZE_LABEL 2005
#define IDW_SIZE 2006
#define IDW_ORDER_LABEL 2007
#define IDW_ORDER 2008
#define IDW_MATCH_LABEL 2009
#define IDW_MATCH 2010
#define IDW_TYPES_LABEL 2011
#define IDW_TYPES 2012
#define IDW_IMAGE 2020
#define IDW_VERSION 2021
