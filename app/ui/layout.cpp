#include "app/ui/layout.h"
