// The script's variables: two parallel lists of names and values.
#pragma once
#include "base/string_list.h"

extern StringList VariableNames;
extern StringList VariableValues;
