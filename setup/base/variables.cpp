/*
 * Keeps the table as two lists joined only by index, so slot i of both must belong to the same
 * variable.
 */
#include "base/variables.h"

#include "base/text.h"

StringList VariableNames;
StringList VariableValues;

char* ExpandVariables(const char* text) {
  char* result = DupString(text);
  // Each pass rescans the last result, so a variable named inside a value is expanded only if it
  // was defined later.
  for (int i = 0; result && i < VariableNames.Count(); i++) {
    char* value = VariableValues.Get(i);
    char* next = ReplaceAll(result, VariableNames.Get(i), value ? value : "");
    FreeText(result);
    result = next;
  }
  return result;
}

static int FindVariable(const char* name) {
  for (int i = 0; i < VariableNames.Count(); i++)
    if (!lstrcmpA(VariableNames.Get(i), name)) return i;
  return -1;
}

char* LookupVariable(const char* name) {
  int i = FindVariable(name);
  return i < 0 ? NULL : VariableValues.Get(i);
}

BOOL SetVariable(const char* name, const char* value) {
  int i = FindVariable(name);
  // Set frees the old text, so a pointer LookupVariable gave for this name is dead afterwards.
  if (i >= 0) return VariableValues.Set(i, value);
  VariableNames.Append(name);
  VariableValues.Append(value);
  return TRUE;
}
