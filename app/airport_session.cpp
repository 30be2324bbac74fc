#include "app/airport_session.h"
