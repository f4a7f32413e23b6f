// The script's variables: two parallel lists of names and values.  Names are
// matched whole and case-sensitively; the first definition of a name wins.
#pragma once
#include "base/string_list.h"

extern StringList VariableNames;
extern StringList VariableValues;

// A fresh copy of text with each variable replaced once, in definition order.
char* ExpandVariables(const char* text);
// The value owned by the table, or NULL.
char* LookupVariable(const char* name);
// Replaces the first definition's value, or appends a new variable.  False when
// the replacement could not be stored.
BOOL SetVariable(const char* name, const char* value);
