#include "app_theme.h"
