#include "base/string_list.h"

#include "base/text.h"

FARPROC ListFunctions[kListFunctionCount];
LoadedLibrary ListLibrary;
StringList Fields;

typedef HDPA(WINAPI* DpaCreateFn)(int);
typedef BOOL(WINAPI* DpaDestroyFn)(HDPA);
typedef void*(WINAPI* DpaGetPtrFn)(HDPA, INT_PTR);
typedef int(WINAPI* DpaInsertPtrFn)(HDPA, int, void*);
typedef BOOL(WINAPI* DpaSetPtrFn)(HDPA, int, void*);
typedef void*(WINAPI* DpaDeletePtrFn)(HDPA, int);
typedef BOOL(WINAPI* DpaDeleteAllPtrsFn)(HDPA);
#define CALL_LIST(fn, type) ((type)ListFunctions[fn])

bool LoadFunctions(LoadedLibrary* library, const char* name, const LPCSTR* names, int count,
                   int optional, FARPROC* addresses) {
  if (library->handle) return true;
  bool loadedHere = false;
  HMODULE module = GetModuleHandleA(name);
  if (!module) {
    if (!(module = LoadSystemLibrary(name))) return false;
    loadedHere = true;
  }
  for (int i = 0; i < count; i++) {
    addresses[i] = GetProcAddress(module, names[i]);
    if (!addresses[i] && i >= optional) {
      if (loadedHere) FreeLibrary(module);
      ZeroBytes(addresses, count * sizeof(FARPROC));
      return false;
    }
  }
  library->handle = module;
  library->loadedHere = loadedHere;
  return true;
}

void ReleaseFunctions(LoadedLibrary* library, FARPROC* addresses, int count) {
  if (library->loadedHere) FreeLibrary(library->handle);
  library->handle = NULL;
  library->loadedHere = false;
  ZeroBytes(addresses, count * sizeof(FARPROC));
}

bool LoadListFunctions() {
  // Where the system reads the program's manifest (its kernel has activation
  // contexts: XP and later), the name alone finds the common controls 6 that the
  // manifest names, in the side-by-side store and never beside the program, and
  // the wizard's controls take their look from them; the full path would give
  // the system folder's version 5.  Older systems take that one below.
  if (KernelFunction("ActivateActCtx")) LoadLibraryA("COMCTL32.DLL");
  LPCSTR ordinals[kListFunctionCount];
  for (int i = 0; i < kListFunctionCount; i++) ordinals[i] = MAKEINTRESOURCEA(320 + i);
  return LoadFunctions(&ListLibrary, "COMCTL32.DLL", ordinals, kListFunctionCount, 0,
                       ListFunctions);
}

void ReleaseListFunctions() { ReleaseFunctions(&ListLibrary, ListFunctions, kListFunctionCount); }

HDPA DpaCreate(int growth) { return CALL_LIST(kDpaCreate, DpaCreateFn)(growth); }
void DpaDestroy(HDPA array) { CALL_LIST(kDpaDestroy, DpaDestroyFn)(array); }

bool StringList::Create(int growth) { return (array = DpaCreate(growth)) != NULL; }

int StringList::Count() {
  // The slot count is the first word of the array object.
  return array ? *(int*)array : 0;
}

char* StringList::Get(int index) {
  if (index < 0 || index >= Count()) return NULL;
  return (char*)CALL_LIST(kDpaGetPtr, DpaGetPtrFn)(array, index);
}

int StringList::Append(const char* text) {
  char* copy = DupString(text);
  if (!copy) return -1;
  int index = array ? CALL_LIST(kDpaInsertPtr, DpaInsertPtrFn)(array, 0x7FFFFFFF, copy) : -1;
  if (index < 0) FreeText(copy);
  return index;
}

int StringList::Set(int index, const char* text) {
  // The copy is made before the old text goes, so that storing a slot's own text
  // (or a part of it) back into it reads live memory.
  char* old = Get(index);
  char* copy = DupString(text);
  DpaSetPtrFn set = CALL_LIST(kDpaSetPtr, DpaSetPtrFn);
  if (!copy) {
    if (old) set(array, index, NULL);
  } else if (!array || !set(array, index, copy)) {
    FreeTextAt(&copy);
  }
  FreeText(old);
  return copy != NULL;
}

int StringList::DeleteAt(int index) {
  if (index < 0 || index >= Count()) return 0;
  char* text = (char*)CALL_LIST(kDpaDeletePtr, DpaDeletePtrFn)(array, index);
  FreeText(text);
  return text != NULL;
}

void StringList::Clear() {
  for (int i = Count(); --i >= 0;) FreeText(Get(i));
  if (array) CALL_LIST(kDpaDeleteAllPtrs, DpaDeleteAllPtrsFn)(array);
}

void StringList::Destroy() {
  if (!array) return;
  Clear();
  DpaDestroy(array);
  array = NULL;
}

void SplitFields(const char* line) {
  Fields.Clear();
  char* copy = DupString(line);
  char* rest = copy;
  for (int i = 0; i < 10; i++) {
    char* field = rest ? rest : (char*)"";
    if (rest) {
      char* comma = FindChar(rest, ',', -1);
      rest = comma ? comma + 1 : NULL;
      if (comma) *comma = 0;
    }
    Fields.Set(i, field);
  }
  FreeText(copy);
}

char* PathFromSlots(StringList* list, int d, const char* name) {
  int size = lstrlenA(name) + 1;
  for (int i = 0; i <= d; i++)
    if (char* part = list->Get(i)) size += lstrlenA(part) + 1;
  char* path = NewText(size);
  if (!path) return NULL;
  *path = 0;
  for (int i = 0; i <= d; i++)
    if (char* part = list->Get(i)) {
      lstrcatA(path, part);
      lstrcatA(path, "\\");
    }
  lstrcatA(path, name);
  return path;
}
