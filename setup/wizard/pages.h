// The wizard's page table: one record per page, 0..12.
#pragma once
#include "script/script.h"


extern HWND WizardFrame;       // the frame dialog
extern HWND PageDialog;        // the page it shows
extern int CurrentPage;        // index of the page shown, -1 before the first
extern int PreviousPage;       // the nearest enabled page before it, or -1
extern HANDLE WorkerThread;    // the thread a page started, NULL when none


// The frame's and the pages' dialog procedures.
INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Writes the current language's texts into the frame (or, for the uninstall
// page, the page's own caption) and the page.
void ApplyPageTexts(HWND page, int index);
// Lets the user pick a folder under the computer's drives, opening at start;
// TRUE with its path in result (MAX_PATH bytes) when one was chosen.
BOOL BrowseForFolder(HWND owner, const char* title, const char* start, char* result);
