// String lists: index-addressable slots over comctl32's dynamic pointer array,
// each slot empty or holding a text the list owns.  A list is plain data with a
// null array until Create, so the global lists need no constructor; every
// operation on a list that was never created is harmless and finds nothing.
#pragma once
#include <windows.h>

typedef struct _DPA* HDPA;

// The comctl32 list functions, fetched by ordinal 320..340 in this order.
enum ListFunction {
  kDsaCreate, kDsaDestroy, kDsaGetItem, kDsaGetItemPtr, kDsaInsertItem, kDsaSetItem,
  kDsaDeleteItem, kDsaDeleteAllItems, kDpaCreate, kDpaDestroy, kDpaGrow, kDpaClone,
  kDpaGetPtr, kDpaGetPtrIndex, kDpaInsertPtr, kDpaSetPtr, kDpaDeletePtr, kDpaDeleteAllPtrs,
  kDpaSort, kDpaSearch, kDpaCreateEx, kListFunctionCount
};
extern FARPROC ListFunctions[kListFunctionCount];

// A system library whose entry points the program fetched itself.
struct LoadedLibrary {
  HMODULE handle;
  bool loadedHere;  // only then is it freed at the end
};
extern LoadedLibrary ListLibrary;

// Fetches the list functions from COMCTL32.DLL; false unless all 21 are there.
bool LoadListFunctions();
void ReleaseListFunctions();

// Fetches `count` entry points of library `name` (ordinals as MAKEINTRESOURCE);
// the first `optional` may be missing.  On failure nothing stays loaded and every
// address is cleared.  Succeeds at once when `library` is already loaded.
bool LoadFunctions(LoadedLibrary* library, const char* name, const LPCSTR* names, int count,
                   int optional, FARPROC* addresses);
void ReleaseFunctions(LoadedLibrary* library, FARPROC* addresses, int count);

HDPA DpaCreate(int growth);
void DpaDestroy(HDPA array);

struct StringList {
  HDPA array;

  bool Create(int growth);
  // Index of the new last slot, or -1.
  int Append(const char* text);
  // Stores a copy at index, growing the list to index + 1 slots; 1 when stored.
  int Set(int index, const char* text);
  // The slot's text, owned by the list; NULL for an empty slot or a bad index.
  char* Get(int index);
  // Removes the slot, moving later ones down; 1 when it held a text.
  int DeleteAt(int index);
  void Clear();
  void Destroy();
  int Count();
};

// The shared scratch list of SplitFields: ten slots after every split.
extern StringList Fields;
// Splits line at every comma into Fields 0..9; missing fields are "", fields
// after the tenth are dropped.
void SplitFields(const char* line);
// The texts of slots 0..d each followed by a backslash (empty slots skipped), then
// name; a fresh block of exactly the needed size.
char* PathFromSlots(StringList* list, int d, const char* name);
