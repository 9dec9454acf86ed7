// Resources of the adapter tests' own program file.
#pragma once

#define IDD_TEST_DIALOG 200
#define IDD_TEST_ABOUT 201
#define IDC_TEST_TEXT 2001
#define IDC_TEST_PROGRESS 2002
#define IDC_TEST_BUTTON 2003
#define IDC_TEST_PLAIN_PROGRESS 2004
#define IDS_TEST_TEXT 37
#define IDR_TEST_DATA 77
#define IDR_TEST_EMPTY 78
