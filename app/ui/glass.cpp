#include "app/ui/glass.h"
