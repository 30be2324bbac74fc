#include "app/ui/theme.h"
