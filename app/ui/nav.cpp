#include "app/ui/nav.h"
