#include "app/ui/toast.h"
