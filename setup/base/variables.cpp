#include "base/variables.h"

StringList VariableNames;
StringList VariableValues;
